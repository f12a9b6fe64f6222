// The sample program: parses its options, then drives Velt in its windows.
#include <iostream>

#include "webgpu/webgpu_enums.h"
#include "velt/utils/CommandLineParser.h"

int main(int argc, char** argv) {
    velt::utils::CommandLineParser parser;
    auto& helpOption = parser.AddHelpOption();
    parser.AddStringList("enable-toggles", "Toggles to enable in Velt")
        .SetShortName("e")
        .SetParameterText("comma separated list");
    parser.AddStringList("disable-toggles", "Toggles to disable in Velt")
        .SetShortName("d")
        .SetParameterText("comma separated list");
    parser
        .AddEnum<wgpu::BackendType>(
            {
                {"d3d11", wgpu::BackendType::D3D11},
                {"d3d12", wgpu::BackendType::D3D12},
                {"metal", wgpu::BackendType::Metal},
                {"null", wgpu::BackendType::Null},
                {"opengl", wgpu::BackendType::OpenGL},
                {"opengles", wgpu::BackendType::OpenGLES},
                {"vulkan", wgpu::BackendType::Vulkan},
            },
            "backend", "The backend to get an adapter from")
        .SetShortName("b")
        .SetParsedValue(wgpu::BackendType::Undefined);

    velt::utils::ParseOutcome outcome =
        parser.Parse(argc, argv, velt::utils::ParseSettings{.rejectUnknown = true});
    if (!outcome.success) {
        std::cerr << outcome.errorMessage << "\n";
        return 1;
    }

    if (helpOption.GetParsedValue()) {
        std::cout << "Usage: " << argv[0] << " <options>\n\noptions\n";
        parser.PrintHelp(std::cout);
        return 0;
    }

    // GLFW start-up, instance and adapter come with the API entry points (issue 8).
    return 0;
}

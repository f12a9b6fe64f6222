// Test-only access to the sample's shader, the specification's examples and the conformance cases.
#include "lumo/lang/wgsl/reader/test_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "nlohmann/json.hpp"

namespace lumo::wgsl::reader::test {

const char* const kSampleShaderWgsl = R"(
        @vertex fn vs(@builtin(vertex_index) VertexIndex : u32)
                            -> @builtin(position) vec4f {
            var pos = array(
                vec2f( 0.0,  0.5),
                vec2f(-0.5, -0.5),
                vec2f( 0.5, -0.5)
            );
            return vec4f(pos[VertexIndex], 0, 1);
        }

        @fragment fn fs() -> @location(0) vec4f {
            return vec4f(1, 0, 0, 1);
        }
    )";

std::string SourceDir() {
    const char* dir = std::getenv("VELT_SOURCE_DIR");
    return dir ? dir : "";
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

namespace {

std::string DecodeHtml(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool decoded = false;
        if (text[i] == '&') {
            for (auto [entity, ch] : {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                      std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}}) {
                std::string_view e(entity);
                if (text.substr(i, e.size()) == e) {
                    out += ch;
                    i += e.size() - 1;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<SpecExample> SpecExamples() {
    std::string spec;
    if (SourceDir().empty() || !ReadFile(SourceDir() + "/../shared/reference/wgsl-spec.bs", spec)) {
        return {};
    }
    std::vector<SpecExample> examples;
    const std::string kDiv = "<div class='example";
    const std::string kXmp = "<xmp highlight=wgsl>";
    for (size_t pos = spec.find(kDiv); pos != std::string::npos; pos = spec.find(kDiv, pos + 1)) {
        const size_t class_end = spec.find('\'', pos + kDiv.size());
        const std::string classes = spec.substr(pos + 12, class_end - pos - 12);
        const size_t xmp = spec.find(kXmp, class_end);
        const size_t next_div = spec.find("<div class=", class_end);
        if (xmp == std::string::npos || (next_div != std::string::npos && next_div < xmp) ||
            classes.find("wgsl") == std::string::npos) {
            continue;  // not a WGSL example
        }
        if (classes.find("expect-error") != std::string::npos) {
            continue;  // invalid on purpose
        }
        const size_t body = xmp + kXmp.size();
        const size_t end = spec.find("</xmp>", body);
        std::string wgsl = DecodeHtml(std::string_view(spec).substr(body, end - body));
        if (classes.find("function-scope") != std::string::npos) {
            wgsl = "fn example() {\n" + wgsl + "\n}\n";
        } else if (classes.find("type-scope") != std::string::npos) {
            wgsl = "alias example =\n" + wgsl + "\n;\n";
        }
        const size_t line =
            static_cast<size_t>(std::count(spec.begin(), spec.begin() + pos, '\n')) + 1;
        examples.push_back(SpecExample{line, wgsl});
    }
    return examples;
}

namespace {

std::vector<ConformanceCase> ReadConformanceCases() {
    std::vector<ConformanceCase> cases;
    if (SourceDir().empty()) {
        return cases;
    }
    const std::string dir = SourceDir() + "/../shared/conformance/wgsl/";
    for (const char* area :
         {"parse", "types", "decl", "statement", "expression", "expression_builtin", "functions",
          "shader_io", "const_assert", "extension", "uniformity", "parse_warnings"}) {
        std::string text;
        if (!ReadFile(dir + area + ".jsonl", text)) {
            continue;
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            const nlohmann::json json =
                nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
            auto text_of = [&](const char* key, std::string& out) {
                auto it = json.is_object() ? json.find(key) : json.end();
                if (it == json.end() || !it->is_string()) {
                    return false;
                }
                out = it->get<std::string>();
                return true;
            };
            ConformanceCase c;
            if (text_of("id", c.id) && text_of("wgsl", c.wgsl) && text_of("expect", c.expect)) {
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

}  // namespace

const std::vector<ConformanceCase>& ConformanceCases() {
    // Reading the suite parses a few megabytes of JSON, seconds under the sanitizers, and a test
    // process may sweep it several times (the parts of a sharded sweep, several sweeps): it is
    // read once per process and shared.
    static const std::vector<ConformanceCase> cases = ReadConformanceCases();
    return cases;
}

std::vector<CorpusShader> BenchCorpus() {
    std::vector<CorpusShader> shaders;
    if (SourceDir().empty()) {
        return shaders;
    }
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(SourceDir() + "/bench/corpus", error)) {
        if (entry.path().extension() != ".wgsl") {
            continue;
        }
        CorpusShader shader{entry.path().filename().string(), {}};
        if (ReadFile(entry.path().string(), shader.wgsl)) {
            shaders.push_back(std::move(shader));
        }
    }
    std::sort(shaders.begin(), shaders.end(),
              [](const CorpusShader& a, const CorpusShader& b) { return a.name < b.name; });
    return shaders;
}

}  // namespace lumo::wgsl::reader::test

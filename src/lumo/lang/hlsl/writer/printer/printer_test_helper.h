// Test fixture of the HLSL printer: builds raised IR with the builder and prints it.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_TEST_HELPER_H_

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/hlsl/writer/printer/printer.h"

namespace lumo::hlsl::writer {

/// The module, builder, options and printed output of one printer test.
class HlslPrinterTestHelper : public core::ir::IRTestHelper {
  public:
    Options options;
    Output output;
    /// The printed text, or the failure.
    std::string text;
    /// Why glslang rejected the text when the rejection is excused (empty otherwise).
    std::string excused;
    /// Set by a test whose text holds a construct glslang is known to reject; then a rejection
    /// must come, and be excused. Otherwise every entry point must compile.
    bool expect_excuse = false;

    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* vec(const core::type::Type* el, uint32_t n) { return Ty().vec(el, n); }

    /// A structure named @p name with the given members (name, type, attributes).
    const core::type::Struct* Struct(
        const char* name,
        std::vector<std::pair<const char*, const core::type::Type*>> members,
        std::vector<core::InterfaceAttributes> attributes = {}) {
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (size_t i = 0; i < members.size(); i++) {
            core::InterfaceAttributes attrs =
                i < attributes.size() ? attributes[i] : core::InterfaceAttributes{};
            descs.Push({mod.symbols.Register(members[i].first), members[i].second, attrs});
        }
        return Ty().Struct(mod.symbols.Register(name), descs, /*internal=*/false);
    }

    /// A compute entry point named @p name with workgroup size (1, 1, 1) and an empty body.
    core::ir::Function* ComputeEntry(const char* name = "main") {
        auto* fn = b.Function(name, void_(), core::ir::Function::PipelineStage::kCompute);
        fn->SetWorkgroupSize(U(1), U(1), U(1));
        return fn;
    }

    /// A plain function named @p name returning @p ret with one parameter per type in
    /// @p params, named "p0", "p1"...
    core::ir::Function* Func(const char* name,
                             const core::type::Type* ret,
                             std::vector<const core::type::Type*> params = {}) {
        auto* fn = b.Function(name, ret);
        Vector<core::ir::FunctionParam*, 4> ps;
        for (size_t i = 0; i < params.size(); i++) {
            ps.Push(b.FunctionParam("p" + std::to_string(i), params[i]));
        }
        fn->SetParams(ps);
        return fn;
    }

    /// Prints the module into `text` and `output`. @returns false on failure (text holds it).
    /// Every entry point of the text is then compiled with glslang and validated with spirv-val;
    /// a rejection that the glslang helper's exception table does not excuse fails the test.
    bool Print() {
        auto result = writer::Print(mod, options);
        if (result != Success) {
            std::stringstream ss;
            ss << result.Failure();
            text = ss.str();
            return false;
        }
        output = result.Move();
        text = output.hlsl;
        for (const auto& entry_point : output.entry_points) {
            test::HlslStage stage = test::HlslStage::kCompute;
            switch (entry_point.stage) {
                case PipelineStage::kVertex:
                    stage = test::HlslStage::kVertex;
                    break;
                case PipelineStage::kFragment:
                    stage = test::HlslStage::kFragment;
                    break;
                case PipelineStage::kCompute:
                    stage = test::HlslStage::kCompute;
                    break;
            }
            auto compiled = test::CompileHlsl(text, stage, entry_point.name);
            if (compiled.error.empty()) {
                EXPECT_FALSE(expect_excuse) << "glslang now takes this text:\n" << text;
                continue;
            }
            if (compiled.excused.empty() || !expect_excuse) {
                ADD_FAILURE() << "glslang rejects the printed HLSL:\n"
                              << compiled.error << "\n"
                              << text;
            } else {
                excused = compiled.excused;
            }
        }
        return true;
    }
};

class HlslPrinterTest : public testing::Test, public HlslPrinterTestHelper {};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_TEST_HELPER_H_

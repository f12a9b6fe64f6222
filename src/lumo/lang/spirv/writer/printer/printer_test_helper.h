// Test fixture of the SPIR-V printer: builds IR with the builder, prints it, validates the words
// with spirv-val (Vulkan 1.1) and disassembles them for the checks.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_TEST_HELPER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_TEST_HELPER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "spirv-tools/libspirv.h"

namespace lumo::spirv::writer {

/// One instruction of a printed module as SPIRV-Tools' parser reads it.
struct ParsedInstruction {
    uint32_t opcode = 0;
    /// The instruction's words, the opcode word included.
    std::vector<uint32_t> words;
    /// For OpExtInst, the extended instruction's number; otherwise 0.
    uint32_t ext_inst = 0;
};

/// @returns the instructions of @p words in order, parsed by SPIRV-Tools.
inline std::vector<ParsedInstruction> ParseInstructions(const std::vector<uint32_t>& words) {
    std::vector<ParsedInstruction> out;
    spv_context context = spvContextCreate(SPV_ENV_UNIVERSAL_1_3);
    auto on_inst = [](void* user, const spv_parsed_instruction_t* inst) -> spv_result_t {
        auto* list = static_cast<std::vector<ParsedInstruction>*>(user);
        ParsedInstruction parsed;
        parsed.opcode = inst->opcode;
        parsed.words.assign(inst->words, inst->words + inst->num_words);
        if (inst->ext_inst_type != SPV_EXT_INST_TYPE_NONE && inst->num_words > 4) {
            parsed.ext_inst = inst->words[4];
        }
        list->push_back(parsed);
        return SPV_SUCCESS;
    };
    spvBinaryParse(context, &out, words.data(), words.size(), nullptr, on_inst, nullptr);
    spvContextDestroy(context);
    return out;
}

/// @returns the disassembly of @p words without the header comment, with friendly names (%float,
/// %main) when @p friendly is set, else with numeric ids; or the tools' messages.
inline std::string DisassembleBody(const std::vector<uint32_t>& words, bool friendly) {
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_3);
    std::string messages;
    test::CollectMessages(tools, messages);
    std::string text;
    uint32_t opts = SPV_BINARY_TO_TEXT_OPTION_NO_HEADER;
    if (friendly) {
        opts |= SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES;
    }
    if (!tools.Disassemble(words, &text, opts)) {
        return "disassembly failed: " + messages;
    }
    return text;
}

/// The module, builder, options and printed output of one printer test.
class SpirvPrinterTestHelper : public core::ir::IRTestHelper {
  public:
    Options options;
    Output output;
    /// The printed words.
    std::vector<uint32_t> words;
    /// The friendly disassembly of the words.
    std::string dis;
    /// The printer's failure or the validator's messages, with the disassembly.
    std::string error;

    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* vec(const core::type::Type* el, uint32_t n) { return Ty().vec(el, n); }

    /// A structure named @p name with the Block and explicit-layout flags (a buffer's store
    /// type after the raise pipeline), laid out by the type manager.
    const core::type::Struct* BlockStruct(
        const char* name,
        std::vector<std::pair<const char*, const core::type::Type*>> members) {
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [member_name, type] : members) {
            descs.Push({mod.symbols.Register(member_name), type});
        }
        auto* str = Ty().Struct(mod.symbols.New(name), descs, /*internal=*/false);
        str->SetStructFlag(core::type::kBlock);
        str->SetStructFlag(core::type::kExplicitLayout);
        return str;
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

    /// Prints the module (adding an empty compute entry point when it has none, as spirv-val
    /// wants one), validates and disassembles it. @returns false with `error` set when the
    /// printer fails or the words do not validate.
    bool Generate() {
        bool has_entry = false;
        for (auto* fn : mod.functions) {
            has_entry = has_entry || fn->IsEntryPoint();
        }
        if (!has_entry) {
            auto* ep = ComputeEntry("unused_entry_point");
            b.Append(ep->Block(), [&] { b.Return(ep); });
        }
        auto result = Print(mod, options);
        if (result != Success) {
            error = result.Failure().diagnostics.Str();
            return false;
        }
        output = result.Get();
        words = output.spirv;
        dis = DisassembleBody(words, /*friendly=*/true);
        std::string messages = test::Validate(words);
        if (!messages.empty()) {
            error = "spirv-val: " + messages + "\n" + dis;
            return false;
        }
        return true;
    }

    /// @returns the last instruction before the terminator of the module's first function
    /// (the instruction a test's function computes its result with).
    ParsedInstruction LastInstruction() {
        auto insts = ParseInstructions(words);
        for (size_t i = 2; i < insts.size(); i++) {
            if (insts[i].opcode == static_cast<uint32_t>(spv::Op::OpFunctionEnd)) {
                return insts[i - 2];
            }
        }
        return {};
    }
};

class SpirvPrinterTest : public ::testing::Test, public SpirvPrinterTestHelper {};

template <typename PARAM>
class SpirvPrinterTestWithParam : public ::testing::TestWithParam<PARAM>,
                                  public SpirvPrinterTestHelper {};

/// Expects the friendly disassembly to hold @p text.
#define EXPECT_INST(text) \
    EXPECT_NE(dis.find(text), std::string::npos) << "missing: " << (text) << "\n" << dis

}  // namespace lumo::spirv::writer

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_PRINTER_PRINTER_TEST_HELPER_H_

// lumo::hlsl::writer::Printer: the class that turns a raised module into HLSL text. Private to the
// printer's source files, which split it by concern: names, module scope and functions
// (printer.cc), types and structure declarations (printer_types.cc), statements and control flow
// (printer_statements.cc), expressions (printer_expressions.cc) and constants
// (printer_constants.cc).
#ifndef SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_IMPL_H_
#define SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_IMPL_H_

#include <functional>
#include <string>
#include <string_view>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/hlsl/writer/common/options.h"
#include "lumo/lang/hlsl/writer/common/output.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/text_generator/text_generator.h"

namespace lumo::core::constant {
class Value;
}
namespace lumo::core::type {
class Struct;
class StructMember;
class Type;
}  // namespace lumo::core::type
namespace lumo::hlsl::ir {
class BuiltinCall;
class MemberBuiltinCall;
}  // namespace lumo::hlsl::ir

namespace lumo::hlsl::writer {

/// @returns the HLSL text of an f32 value: the shortest decimal that reads back as @p value, then
/// "f"; an infinity or NaN, which no HLSL literal spells, is "0.0f" with a comment saying which.
std::string F32Literal(float value);
/// @returns "float16_t(" then @p value rounded to half precision as a literal with suffix "h",
/// then ")"; values that round beyond the half range are written as infinities ("0.0h /* inf */").
std::string F16Literal(float value);

/// Walks a raised module once and writes it as HLSL. Every name it writes sticks to its object
/// from the first use on.
class Printer : public TextGenerator {
  public:
    Printer(core::ir::Module& module, const Options& options);
    ~Printer() override;

    /// Validates the module, then prints it. @returns the filled output or the hook's failure.
    lumo::Result<Output> Generate();

  private:
    // Names (printer.cc).

    /// The name of a value or function: the IR's name when usable, else a fresh "v" symbol.
    std::string NameOf(const core::ir::Value* value);
    /// A structure's name: a leading "__" is dropped (through a fresh symbol); an unusable name
    /// becomes a fresh "lumo_struct" symbol.
    std::string StructName(const core::type::Struct* str);
    /// A member's name, or a fresh "lumo_member" symbol.
    std::string MemberName(const core::type::StructMember* member);
    /// True when @p name may appear in the output: names are not stripped, it is no HLSL
    /// reserved word, and it is ASCII.
    bool IsUsableName(std::string_view name) const;

    // Module scope and functions (printer.cc).

    void EmitRootInstruction(core::ir::Instruction* inst);
    void EmitStorageBufferVar(core::ir::Var* var);
    void EmitHandleVar(core::ir::Var* var);
    void EmitUniformVar(core::ir::Var* var);
    void EmitWorkgroupVar(core::ir::Var* var);
    /// The type, name and initializer of a variable, then ";".
    void EmitVar(StringStream& out, core::ir::Var* var);
    /// A let declaration; "static const " first at module scope.
    void EmitLet(StringStream& out, core::ir::Let* let, bool module_scope);
    /// " : register(<letter><binding>[, space<group>])".
    void EmitRegister(StringStream& out, char register_space, const BindingPoint& bp);
    void EmitFunction(core::ir::Function* func);

    // Types (printer_types.cc).

    /// Writes @p type. Only arrays write @p name themselves (setting @p name_printed).
    void EmitType(StringStream& out,
                  const core::type::Type* type,
                  const std::string& name = "",
                  bool* name_printed = nullptr);
    /// EmitType, then " " and @p name unless it is empty or the type wrote it.
    void EmitTypeAndName(StringStream& out, const core::type::Type* type, const std::string& name);
    /// Declares @p str in the preamble unless it was; nested structures come first.
    void EmitStructType(const core::type::Struct* str);
    void EmitTextureType(StringStream& out, const core::type::Type* texture);

    // Statements (printer_statements.cc).

    void EmitBlock(core::ir::Block* block);
    void EmitInstruction(core::ir::Instruction* inst);
    void EmitIf(core::ir::If* if_);
    void EmitSwitch(core::ir::Switch* s);
    void EmitLoop(core::ir::Loop* loop);
    void EmitReturn(core::ir::Return* ret);

    // Expressions (printer_expressions.cc).

    void EmitValue(StringStream& out, core::ir::Value* value);
    void EmitInstructionValue(StringStream& out, core::ir::Instruction* inst);
    void EmitArgs(StringStream& out, core::ir::Call* call);
    void EmitAccess(StringStream& out, core::ir::Access* access);
    void EmitVectorConstruct(StringStream& out, core::ir::Construct* construct);
    void EmitBinary(StringStream& out, core::ir::CoreBinary* binary);
    void EmitUnary(StringStream& out, core::ir::CoreUnary* unary);
    void EmitCoreBuiltinCall(StringStream& out, core::ir::CoreBuiltinCall* call);
    void EmitHlslBuiltinCall(StringStream& out, hlsl::ir::BuiltinCall* call);
    void EmitHlslMemberBuiltinCall(StringStream& out, hlsl::ir::MemberBuiltinCall* call);
    /// ".x" to ".w" for a constant index, else "[index]".
    void EmitElementIndex(StringStream& out, core::ir::Value* index);

    // Constants (printer_constants.cc).

    void EmitConstant(StringStream& out, const core::constant::Value* c);

    Output result_;
    core::ir::Module* ir_;
    const Options& options_;
    TextBuffer preamble_buffer_;
    Hashmap<const CastableBase*, std::string, 32> names_;
    Hashset<const core::type::Struct*, 8> emitted_structs_;
    core::ir::Function* current_function_ = nullptr;
    core::ir::Block* current_block_ = nullptr;
    /// Writes the continuing block of the innermost loop; empty outside loops.
    std::function<void()> emit_continuing_;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_PRINTER_PRINTER_IMPL_H_

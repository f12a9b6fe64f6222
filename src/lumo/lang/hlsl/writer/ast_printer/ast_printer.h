// lumo::hlsl::writer::ASTPrinter: prints a sanitized WGSL program as HLSL text.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/text_generator/text_generator.h"

namespace lumo::ast {
class AssignmentStatement;
class BinaryExpression;
class BlockStatement;
class CallExpression;
class CaseStatement;
class Expression;
class ForLoopStatement;
class Function;
class IfStatement;
class IndexAccessorExpression;
class LiteralExpression;
class Let;
class LoopStatement;
class Module;
class Statement;
class Struct;
class StructMember;
class SwitchStatement;
class Var;
class Variable;
class WhileStatement;
}  // namespace lumo::ast

namespace lumo::core::constant {
class Value;
}  // namespace lumo::core::constant

namespace lumo::core::type {
class Matrix;
class Struct;
class Type;
class Vector;
}  // namespace lumo::core::type

namespace lumo::sem {
class BuiltinFn;
class Call;
class Function;
class GlobalVariable;
class Variable;
class ValueConstructor;
}  // namespace lumo::sem

namespace lumo::hlsl::writer {

/// Prints a program that the HLSL sanitizer has prepared (entry-point inputs and outputs as
/// structures, buffers as byte-address buffers and uint4 arrays) as HLSL text.
class ASTPrinter : public TextGenerator {
  public:
    /// Continues @p program, which must outlive the printer.
    explicit ASTPrinter(const Program& program);
    ~ASTPrinter() override;

    /// Writes the whole module into the main buffer. @returns false after the first error, which
    /// is then in Diagnostics().
    bool Generate();

    /// Adds an error for the first extension that @p module enables and @p supported lacks.
    static bool CheckSupportedExtensions(std::string_view writer_name,
                                         const ast::Module& module,
                                         diag::List& diags,
                                         VectorRef<wgsl::Extension> supported);

    /// A fresh name of the program from @p prefix ("prefix", then "prefix_1", ...).
    std::string MakeUniqueName(std::string_view prefix);

    // Module scope.
    bool EmitGlobalVariable(const ast::Variable* var);
    bool EmitHandleVariable(const ast::Var* var, const sem::GlobalVariable* sem);
    bool EmitPrivateVariable(const ast::Var* var, const sem::GlobalVariable* sem);
    bool EmitStorageVariable(const ast::Var* var, const sem::GlobalVariable* sem);
    bool EmitUniformVariable(const ast::Var* var, const sem::GlobalVariable* sem);
    bool EmitWorkgroupVariable(const ast::Var* var, const sem::GlobalVariable* sem);
    bool EmitFunction(const ast::Function* func);
    bool EmitFunctionBodyWithDiscard(const ast::Function* func);
    bool EmitEntryPointFunction(const ast::Function* func);

    // Structures.
    bool EmitStructType(TextBuffer* buffer,
                        const core::type::Struct* str,
                        VectorRef<const ast::StructMember*> ast_members);
    std::string StructureName(const core::type::Struct* str);

    // Types.
    bool EmitType(StringStream& out,
                  const core::type::Type* type,
                  core::AddressSpace address_space,
                  core::Access access,
                  const std::string& name,
                  bool* name_printed = nullptr);
    bool EmitTypeAndName(StringStream& out,
                         const core::type::Type* type,
                         core::AddressSpace address_space,
                         core::Access access,
                         const std::string& name);

    // Constants and literals.
    static void PrintFloat32(StringStream& out, float value);
    static void PrintFloat16(StringStream& out, float value);
    bool EmitConstant(StringStream& out,
                      const core::constant::Value* constant,
                      bool is_variable_initializer);
    bool EmitLiteral(StringStream& out, const ast::LiteralExpression* lit);
    bool EmitZeroValue(StringStream& out, const core::type::Type* type);

    // Expressions.
    bool EmitExpression(StringStream& out, const ast::Expression* expr);
    bool EmitBinary(StringStream& out, const ast::BinaryExpression* expr);
    /// @returns the call of a new vector constructor that appends @p scalar (converted to the
    /// element type when it differs) to @p vector (a vector, or a scalar that becomes the first
    /// of two components); its syntax and semantic nodes are made in the printer's builder.
    const sem::Call* ExtendVectorExpression(const ast::Expression* vector,
                                            const ast::Expression* scalar);

    // Statements.
    bool EmitStatement(const ast::Statement* stmt);
    bool EmitStatements(VectorRef<const ast::Statement*> stmts);
    bool EmitStatementsWithIndent(VectorRef<const ast::Statement*> stmts);
    bool EmitBlock(const ast::BlockStatement* stmt);
    bool EmitIf(const ast::IfStatement* stmt);
    bool EmitSwitch(const ast::SwitchStatement* stmt);
    bool EmitCase(const ast::SwitchStatement* stmt, size_t case_idx);
    bool EmitDefaultOnlySwitch(const ast::SwitchStatement* stmt);
    bool EmitAssign(const ast::AssignmentStatement* stmt);
    bool EmitVectorElementAssign(const ast::AssignmentStatement* stmt);
    bool EmitMatrixColumnAssign(const ast::AssignmentStatement* stmt);
    bool EmitMatrixScalarAssign(const ast::AssignmentStatement* stmt);
    bool EmitVar(const ast::Var* var);
    bool EmitLet(const ast::Let* let);
    bool EmitLoop(const ast::LoopStatement* stmt);
    bool EmitForLoop(const ast::ForLoopStatement* stmt);
    bool EmitWhile(const ast::WhileStatement* stmt);

    // Calls.
    bool EmitCall(StringStream& out, const ast::CallExpression* expr);
    bool EmitFunctionCall(StringStream& out, const sem::Call* call, const sem::Function* fn);
    bool EmitValueConstructor(StringStream& out,
                              const sem::Call* call,
                              const sem::ValueConstructor* ctor);
    bool EmitBuiltinCall(StringStream& out, const sem::Call* call, const sem::BuiltinFn* builtin);
    bool EmitSubgroupInclusiveCall(StringStream& out,
                                   const sem::Call* call,
                                   const sem::BuiltinFn* builtin);
    bool EmitQuantizeToF16Call(StringStream& out, const sem::Call* call);
    bool EmitPacked4x8Builtin(StringStream& out,
                              const sem::Call* call,
                              const sem::BuiltinFn* builtin);
    bool EmitTextureOrBufferArgument(StringStream& out, const ast::Expression* expr);
    std::string HLSLNameOfBuiltin(const sem::BuiltinFn* builtin);

    // Builtin helper functions.
    /// Writes the body lines of a builtin's helper into the buffer given, from the parameter
    /// names (param_0, param_1, ...); false on failure.
    using HelperBodyWriter = std::function<bool(TextBuffer*, const std::vector<std::string>&)>;
    /// Prints @p expr as a call of the helper function of @p builtin's overload, creating the
    /// helper (in the helper buffer, through @p body) on the overload's first call.
    bool EmitBuiltinHelperCall(StringStream& out,
                               const ast::CallExpression* expr,
                               const sem::BuiltinFn* builtin,
                               const HelperBodyWriter& body);
    /// The body writer of the helper of @p builtin (degrees, radians, trunc, frexp, modf, the
    /// data packing and unpacking builtins, dot4I8Packed and dot4U8Packed).
    HelperBodyWriter BuiltinHelperBody(const sem::BuiltinFn* builtin);

    // Texture builtins and bitcasts.
    bool EmitTextureCall(StringStream& out, const sem::Call* call, const sem::BuiltinFn* builtin);
    bool EmitBitcastCall(StringStream& out, const ast::CallExpression* expr);

    // Buffers and atomics.
    /// A load or store function call of DecomposeMemoryAccess on a (RW)ByteAddressBuffer.
    bool EmitStorageBufferAccess(StringStream& out,
                                 const ast::CallExpression* expr,
                                 const DecomposeMemoryAccess::Intrinsic* intrinsic);
    /// A load function call of DecomposeMemoryAccess on a cbuffer of uint4 rows.
    bool EmitUniformBufferAccess(StringStream& out,
                                 const ast::CallExpression* expr,
                                 const DecomposeMemoryAccess::Intrinsic* intrinsic);
    /// An atomic builtin on workgroup memory: interlocked pre-statement lines and a temporary.
    bool EmitWorkgroupAtomicCall(StringStream& out,
                                 const ast::CallExpression* expr,
                                 const sem::BuiltinFn* builtin);
    /// The whole definition of a storage atomic function of DecomposeMemoryAccess.
    bool EmitStorageAtomicIntrinsic(const ast::Function* func,
                                    const DecomposeMemoryAccess::Intrinsic* intrinsic);
    /// The shared shape of the read-modify-write atomics: @p method with the (for atomicSub,
    /// negated) operand, returning the previous value.
    bool EmitStorageAtomicReadModifyWrite(const std::string& name,
                                          const core::type::Type* result_type,
                                          const std::string& buffer,
                                          const char* method,
                                          bool negate);

    // Dynamic-index setters; each @returns the setter's name, empty on failure.
    std::string VectorElementSetter(const core::type::Vector* vec);
    std::string MatrixColumnSetter(const core::type::Matrix* mat);
    std::string MatrixScalarSetter(const core::type::Matrix* mat);

    /// The lines put in front of everything else (helper functions, setters, result structures).
    TextBuffer& Helpers() { return helpers_; }

  private:
    /// Writes the arguments of @p call separated by ", ".
    bool EmitCallArguments(StringStream& out, const sem::Call* call);
    /// The separator between module-scope declarations of different kinds.
    void Separator(const char* kind, bool force);

    ProgramBuilder builder_;
    TextBuffer helpers_;
    std::unordered_map<const core::type::Struct*, std::string> builtin_result_struct_names_;
    std::function<bool()> continuing_printer_;
    std::unordered_map<const core::type::Vector*, std::string> vector_element_setters_;
    std::unordered_map<const core::type::Matrix*, std::string> matrix_column_setters_;
    std::unordered_map<const core::type::Matrix*, std::string> matrix_scalar_setters_;
    std::unordered_set<const core::type::Struct*> printed_structures_;
    /// Structures passed or returned by value by some function, and those they hold.
    std::unordered_set<const core::type::Struct*> value_structures_;
    /// The semantic structure of each structure declaration of the program.
    std::unordered_map<const ast::Struct*, const core::type::Struct*> struct_by_declaration_;
    /// The stage uses of each structure that an entry point takes or returns.
    std::unordered_map<const core::type::Struct*,
                       std::unordered_set<core::type::PipelineStageUsage>>
        entry_point_uses_;
    /// The helper function of each builtin overload; empty after a failed creation.
    std::unordered_map<const sem::BuiltinFn*, std::string> builtin_helpers_;
    /// The f16 bitcast helper of each (destination, source) type pair.
    std::map<std::pair<const core::type::Type*, const core::type::Type*>, std::string>
        bitcast_helpers_;
    size_t global_insert_line_ = 0;
    size_t separator_last_line_ = 0;
    const char* separator_last_kind_ = nullptr;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_PRINTER_AST_PRINTER_H_

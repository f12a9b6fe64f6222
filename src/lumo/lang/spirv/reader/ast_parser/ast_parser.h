// lumo::spirv::reader::ast_parser::ASTParser: the state of one SPIR-V module parse and its driver.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/spirv/reader/ast_parser/entry_point_info.h"
#include "lumo/lang/spirv/reader/ast_parser/enum_mapper.h"
#include "lumo/lang/spirv/reader/ast_parser/fail_stream.h"
#include "lumo/lang/spirv/reader/ast_parser/namer.h"
#include "lumo/lang/spirv/reader/ast_parser/pipeline_attributes.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/spirv/reader/ast_parser/type.h"
#include "lumo/lang/spirv/reader/ast_parser/typed_expression.h"
#include "lumo/lang/spirv/reader/ast_parser/usage.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/text/string_stream.h"
#include "spirv-tools/libspirv.hpp"

namespace lumo::ast {
class Attribute;
class Expression;
class Let;
class Parameter;
class Statement;
class TypeDecl;
class Var;
}  // namespace lumo::ast

namespace lumo::spirv::reader::ast_parser {

/// Hashes a symbol by its id, for the parser's tables keyed by name.
struct SymbolHash {
    size_t operator()(const Symbol& symbol) const { return symbol.HashCode(); }
};

/// Whether ParseModule() runs the SPIRV-Tools validator first. Tests skip it, to reach the
/// reader's own messages for input the validator would reject; the reader skips it only for words
/// that passed it already (a module converted a second time).
enum class ValidationKind : uint8_t {
    kValidate,
    kSkipValidationForTesting,
    kAlreadyValidated,
};

/// Validates @p words for the reader's target environment. The validator runs without its friendly
/// names: building them costs time quadratic in the number of ids that share a debug name (a module
/// of many functions with the same local names), and they only shape the messages. So only when
/// the words are invalid does the validator run again with its default options, to give
/// @p consumer the messages with their friendly names. True when the words are valid.
bool ValidateWords(const std::vector<uint32_t>& words, const spvtools::MessageConsumer& consumer);

/// How the function emitter writes the operands of an instruction that computes from constants
/// alone (every operand a constant, a specialization constant or an undefined value).
enum class ConstantOperandsKind : uint8_t {
    /// As the constants themselves: the instruction becomes a WGSL const-expression (or
    /// override-expression), which WGSL evaluates at shader (pipeline) creation and refuses where
    /// the value cannot be represented, as a NaN, an infinity or an integer division by zero.
    kInline,
    /// Each read from a function-scope `var` it initializes: WGSL then computes the instruction
    /// at run time, as SPIR-V does.
    kInVariables,
};

/// What a SPIR-V pointer type becomes: a pointer value (`Ptr`) or the memory it names (`Ref`).
enum class PtrAs : uint8_t {
    kPtr = 0,
    kRef = 1,
};

/// Where the gl_PerVertex structure and its Position and PointSize members are.
struct PerVertexPositionInfo {
    /// 0 when the module has none.
    uint32_t struct_type_id = 0;
    uint32_t position_member_index = 0;
    uint32_t pointsize_member_index = 0;
    uint32_t position_member_type_id = 0;
    uint32_t pointer_type_id = 0;
    /// Output until type conversion meets the pointer to the structure, then Private.
    spv::StorageClass storage_class = spv::StorageClass::Output;
    uint32_t position_member_pointer_type_id = 0;
    uint32_t per_vertex_var_id = 0;
    uint32_t per_vertex_var_init_id = 0;
};

/// The run-time form of the float constants WGSL has no literal for (NaNs and infinities) in the
/// function being written: a function-scope `var` of the bits of each such scalar constant (a u32,
/// which each use bitcasts back), and one of each composite constant holding one that is used
/// more than once, declared at the start of the function. A `var`, not a `let`: the reader's
/// lowering substitutes single-use lets into their uses, which would give a const-expression again.
struct RunTimeConstants {
    /// The constants whose `var` the function declares.
    std::unordered_set<uint32_t> declared;
    /// Their declarations, each after those its initializer reads.
    std::vector<const ast::Statement*> declarations;
};

/// A module-scope variable whose initializer holds a NaN or an infinity: declared without one,
/// and assigned its initializer first thing in each entry point.
struct RunTimeInitializer {
    uint32_t var_id = 0;
    uint32_t init_id = 0;
};

/// What the parser declared for one module-scope OpVariable.
struct ModuleVariable {
    const ast::Var* decl = nullptr;
    core::AddressSpace address_space = core::AddressSpace::kUndefined;
    core::Access access = core::Access::kUndefined;
};

/// A decoration's words: its kind (the SPIR-V Decoration number), then its literal operands.
using Decoration = std::vector<uint32_t>;
using DecorationList = std::vector<Decoration>;

/// One parse of one SPIR-V module into a WGSL syntax tree. Every step reports failures through
/// one failure stream; after the first failure every later step answers false at once, so the
/// first message starts the error text.
class ASTParser {
  public:
    explicit ASTParser(const std::vector<uint32_t>& words,
                       ValidationKind validation = ValidationKind::kValidate);
    ~ASTParser();
    ASTParser(const ASTParser&) = delete;
    ASTParser& operator=(const ASTParser&) = delete;

    /// Validates, runs the pre-passes, builds the module and converts it, in a fixed order. True
    /// means the builder holds the complete syntax tree. Run once.
    bool ParseModule();
    /// The steps of ParseModule() before the functions: every declaration at module scope. Run
    /// once, instead of ParseModule() (tests of the declarations alone).
    bool ParseDeclarations();

    ProgramBuilder& builder() { return builder_; }
    Namer& namer() { return namer_; }
    /// The symbol of namer().GetName(@p id), kept per id once made.
    Symbol SymbolOf(uint32_t id);
    EnumMapper& enum_mapper() { return enum_mapper_; }
    FailStream& fail_stream() { return fail_stream_; }
    bool success() const { return success_flag_; }
    std::string error() const { return error_text_.str(); }
    /// Turns SPIRV-Tools messages into failures ("line:" + index + ": " + text); warnings and
    /// infos are dropped.
    const spvtools::MessageConsumer& tools_consumer() const { return tools_consumer_; }
    /// The words the module was built from: the input after the pre-passes.
    const std::vector<uint32_t>& words() const { return module_ ? module_->words() : words_; }
    /// Null until the module is built.
    SpirvModule* module() { return module_.get(); }

    /// Every function, each after all the functions it calls; otherwise in module order.
    const std::vector<const SpirvFunction*>& callee_first_functions() const {
        return callee_first_functions_;
    }
    /// The source of @p inst: its OpLine position, or its 1-based position in the module (OpLine
    /// and OpNoLine counted) with column 0; empty for an instruction without an entry.
    Source GetSourceForInst(const SpirvInstruction* inst) const;
    /// True for an OpExtInst of the imported "GLSL.std.450" set.
    bool IsGlslExtInst(const SpirvInstruction& inst) const;
    /// True for an OpExtInst of an imported "NonSemantic." set; such instructions are skipped.
    bool IsIgnoredExtInst(const SpirvInstruction& inst) const;

    /// How the function emitter writes the operands of instructions that compute from constants
    /// alone; kInline unless set before ParseModule().
    ConstantOperandsKind constant_operands() const { return constant_operands_; }
    void SetConstantOperands(ConstantOperandsKind kind) { constant_operands_ = kind; }
    /// Notes that the function emitter met an instruction that computes from constants alone.
    void NoteInstructionOfConstants() { met_instruction_of_constants_ = true; }
    /// Whether it met one: without, kInVariables writes the same program.
    bool met_instruction_of_constants() const { return met_instruction_of_constants_; }

    /// Adds an enable directive for @p extension the first time it is asked for; the conversion
    /// steps ask for "f16", "clip_distances" and "dual_source_blending".
    void Enable(wgsl::Extension extension);

    TypeManager& type_manager() { return type_manager_; }

    // Entry points and the workgroup size ---------------------------------------------------------

    /// Records the constant decorated BuiltIn WorkgroupSize (the last such decoration counts).
    bool FindWorkgroupSizeBuiltin();
    /// One EntryPointInfo per OpEntryPoint, in order, grouped by function.
    bool CollectEntryPoints();
    const WorkgroupSizeBuiltin& workgroup_size_builtin() const { return wgsize_builtin_; }
    const std::unordered_map<uint32_t, std::vector<EntryPointInfo>>& entry_points_by_function()
        const {
        return entry_points_by_function_;
    }

    // Decorations ------------------------------------------------------------------------------

    /// The OpDecorate decorations of @p id, Restrict and RestrictPointer dropped, only the first
    /// of each kind kept.
    DecorationList DecorationsOfId(uint32_t id) const;
    /// The same for member @p member_index of structure type @p struct_id (OpMemberDecorate).
    DecorationList DecorationsOfMember(uint32_t struct_id, uint32_t member_index) const;
    /// Group, binding and builtin attributes of a variable or parameter, and with @p transfer the
    /// location, interpolation and blend-source ones. May force @p store_type unsigned for the
    /// builtins WGSL types u32. False after a failure, for PointSize (without failure: the caller
    /// drops the variable) and for a builtin WGSL lacks.
    bool VariableAttributesFor(uint32_t id,
                               const Type** store_type,
                               PipelineAttributes& attributes,
                               bool transfer);
    /// Location, interpolation and blend-source attributes of one pipeline IO leaf.
    bool IoAttributesFor(const Type* store_type,
                         const DecorationList& decorations,
                         PipelineAttributes& attributes);
    /// The attributes of member decoration @p decoration; empty after a failure.
    PipelineAttributes MemberAttributeFor(uint32_t struct_id,
                                          uint32_t member_index,
                                          const Type* member_type,
                                          const Decoration& decoration);
    /// The pipeline decorations of member @p member_index of the structure @p s came from.
    DecorationList MemberPipelineDecorations(const ast_parser::Struct& s, uint32_t member_index);
    /// Replaces the first location attribute of @p attributes with @p location, or appends it.
    void AppendLocationAttribute(PipelineAttributes& attributes,
                                 const ast::Attribute* location) const;
    /// The one-line text of the instruction defining type @p id, or "SPIR-V type " + id.
    std::string DescribeType(uint32_t id) const;

    const std::unordered_map<uint32_t, uint32_t>& builtin_variable_kinds() const {
        return builtin_variable_kinds_;
    }
    const std::unordered_set<uint32_t>& non_writable_var_ids() const {
        return non_writable_var_ids_;
    }

    // Type conversion ---------------------------------------------------------------------------

    /// The reader type of SPIR-V type @p id; null without failure for function types, the
    /// gl_PerVertex pointer and all-builtin structures; null with the flag down on failure.
    const Type* ConvertType(uint32_t id, PtrAs ptr_as = PtrAs::kPtr);
    /// Converts every type of the module in module order; the success flag.
    bool ConvertModuleTypes();
    /// The ArrayStride of array type @p array (0 when none) into @p stride.
    bool ReadArrayStride(const SpirvInstruction* array, uint32_t* stride);
    /// An alias for decorated sized arrays ("Arr") and every runtime array ("RTArr"); otherwise
    /// @p type itself.
    const Type* AliasArrayIfNeeded(uint32_t id,
                                   const SpirvInstruction* spirv_type,
                                   const Type* type);
    /// Adds @p decl to the module unless a declaration named @p name was added before.
    void DeclareTypeOnce(Symbol name, const ast::TypeDecl* decl);

    const PerVertexPositionInfo& per_vertex() const { return per_vertex_; }
    const std::unordered_set<uint32_t>& buffer_block_ids() const { return buffer_block_ids_; }
    const std::unordered_set<Symbol, SymbolHash>& read_only_struct_names() const {
        return read_only_struct_names_;
    }
    const std::unordered_map<Symbol, uint32_t, SymbolHash>& struct_id_by_name() const {
        return struct_id_by_name_;
    }

    // Constants and overrides -------------------------------------------------------------------

    /// The expression of constant @p id (OpConstant*, OpConstantComposite, OpConstantNull,
    /// OpUndef).
    TypedExpression MakeConstantExpression(uint32_t id);
    /// A literal of scalar @p type from the first word @p bits of constant @p id. An f32 or f16
    /// infinity or NaN has no literal: inside a function (SetRunTimeConstants()) it reads its bits
    /// from a `var` and bitcasts them, elsewhere it fails (FailUnrepresentableFloat()).
    TypedExpression MakeScalarLiteral(const Source& source,
                                      const Type* type,
                                      uint64_t bits,
                                      uint32_t id);
    /// Where the function being written declares the run-time form of its NaN and infinite float
    /// constants; null (outside a function) makes them fail. The caller owns @p constants and
    /// puts its declarations first in the function.
    void SetRunTimeConstants(RunTimeConstants* constants) { run_time_constants_ = constants; }
    /// Whether constant @p id is an f32 or f16 NaN or infinity, or a composite holding one.
    bool HoldsNonFiniteFloat(uint32_t id);
    /// The module-scope variables whose initializers each entry point assigns, in module order.
    const std::vector<RunTimeInitializer>& run_time_initializers() const {
        return run_time_initializers_;
    }
    /// Fails with "value cannot be represented as '" + @p type_name + "': ", the value (any NaN
    /// as "nan"), then the constant's @p bits in hexadecimal and its @p id. Always false.
    bool FailUnrepresentableFloat(const char* type_name, double value, uint32_t bits, uint32_t id);
    /// The zero value of @p type.
    const ast::Expression* ZeroValueFor(const Type* type);
    TypedExpression TypedZeroValueFor(const Type* type);
    /// One `override` per scalar specialization constant, in module order.
    bool EmitOverrides();
    /// The source of @p inst: GetSourceForInst().
    Source SourceFor(const SpirvInstruction* inst) const { return GetSourceForInst(inst); }
    const std::unordered_set<uint32_t>& override_ids() const { return override_ids_; }

    // Operand signedness and numeric shapes -----------------------------------------------------

    TypedExpression RectifyOperandSignedness(const SpirvInstruction& inst, TypedExpression operand);
    TypedExpression MatchSecondOperandSignedness(const SpirvInstruction& inst,
                                                 const Type* first_type,
                                                 TypedExpression second);
    TypedExpression RectifyResultSignedness(TypedExpression result,
                                            const SpirvInstruction& inst,
                                            const Type* first_type);
    /// u32 of the same shape as @p type (scalar or vecN), or null after a failure.
    const Type* IntegerTypeMatchingShape(const Type* type);
    /// i32 of the same shape as @p type, or null after a failure.
    const Type* SignedIntegerTypeMatchingShape(const Type* type);
    TypedExpression AsSignedValue(TypedExpression value);
    TypedExpression AsUnsignedValue(TypedExpression value);
    /// u32 for i32, vecN<u32> for vecN<i32>; else null.
    const Type* UnsignedCounterpartOf(const Type* type);

    // Handles --------------------------------------------------------------------------------

    /// Records how the image instructions use each image and sampler declaration, callee
    /// parameters' uses passed on to the callers' arguments.
    bool RegisterHandleUsage();
    /// The OpVariable or OpFunctionParameter the handle @p id comes from (the image side of a
    /// sampled image with @p follow_image, else the sampler side), or null. Memoised, failures
    /// included.
    const SpirvInstruction* FindMemoryObjectDeclaration(uint32_t id, bool follow_image);
    /// The recorded uses of the declaration defining @p id; empty when there are none.
    Usage HandleUsageOf(uint32_t id) const;
    /// The OpTypeImage or OpTypeSampler of a handle declaration, or null after a failure.
    const SpirvInstruction* HandleSpirvType(const SpirvInstruction* declaration);
    /// The texture or sampler type of a handle declaration, or null after a failure.
    const Type* GetHandleType(const SpirvInstruction* declaration);
    /// The channels of storage texel format @p format (1, 2 or 4); 0 with "unknown format " and
    /// the format's number for a format a SPIR-V storage image cannot have.
    uint32_t ChannelCountForFormat(core::TexelFormat format);
    /// The texel type textureStore takes for @p format: vec4 of f32, i32 or u32; null with
    /// "unknown format " and the format's number as ChannelCountForFormat().
    const Type* TexelTypeForFormat(core::TexelFormat format);
    /// Adds `requires readonly_and_readwrite_storage_textures;` the first time it is asked for.
    void RequireReadWriteStorageTextures();

    // Module-scope variables and declarations ----------------------------------------------------

    /// Fails for module-scope pointer values other than variables.
    bool CheckModulePointers();
    /// One module-scope `var` per OpVariable; gl_PerVertex becomes gl_Position.
    bool DeclareModuleVariables();
    /// A `var` for @p id; null after a failure, and for a variable the caller must drop.
    const ast::Var* NewVariableDecl(uint32_t id,
                                    core::AddressSpace address_space,
                                    const Type* store_type,
                                    const ast::Expression* initializer,
                                    PipelineAttributes attributes);
    const ast::Parameter* NewParameterDecl(uint32_t id,
                                           const Type* type,
                                           PipelineAttributes attributes);
    const ast::Let* MakeLetFor(uint32_t id, const ast::Expression* initializer);
    /// read or read_write for storage variables, else undefined.
    core::Access StorageAccessFor(uint32_t id,
                                  const Type* store_type,
                                  core::AddressSpace address_space) const;
    const std::unordered_map<uint32_t, ModuleVariable>& module_variables() const {
        return module_variables_;
    }

    // The steps of ParseModule(), public for their tests.
    bool BuildInternalRepresentation();
    bool RegisterLineNumbers();
    bool RegisterExtInstImports();
    bool RegisterNames();
    /// One FunctionEmitter per function, callees first (one per entry point of an entry-point
    /// function).
    bool EmitAllFunctions();

    /// bitcast<T>(@p expr), without source.
    const ast::Expression* Bitcast(const Type* type, const ast::Expression* expr);

  private:
    bool RunPrePasses();
    /// ConvertType() without its memo.
    const Type* ConvertTypeOnce(uint32_t id, PtrAs ptr_as);
    const Type* ConvertStruct(uint32_t id, const SpirvInstruction* def);
    const Type* ConvertPointer(uint32_t id, const SpirvInstruction* def, PtrAs ptr_as);
    const Type* ConvertArray(uint32_t id, const SpirvInstruction* def);
    TypedExpression MakeCompositeConstant(uint32_t id,
                                          const SpirvInstruction* def,
                                          const Type* type,
                                          const Source& source);
    bool IsZeroConstant(uint32_t id) const;
    /// The run-time form of the f32 or f16 (@p half) NaN or infinity @p bits of constant @p id:
    /// bitcast<f32>(x_bits), or bitcast<vec2<f16>>(x_bits).x, x_bits declared in the function.
    TypedExpression RunTimeFloat(const Type* type, uint32_t bits, uint32_t id, bool half);
    /// The initializer of module-scope variable @p var_id, constant @p init_id: null, the variable
    /// then assigned by each entry point, when it holds a NaN or an infinity.
    const ast::Expression* ModuleVariableInitializer(uint32_t var_id, uint32_t init_id);

    std::vector<uint32_t> words_;
    ProgramBuilder builder_;
    bool success_flag_ = true;
    StringStream error_text_;
    FailStream fail_stream_;
    spvtools::MessageConsumer tools_consumer_;
    Namer namer_;
    /// SymbolOf() by id; an invalid symbol where none was made yet.
    std::vector<Symbol> id_symbols_;
    EnumMapper enum_mapper_;
    ValidationKind validation_;
    ConstantOperandsKind constant_operands_ = ConstantOperandsKind::kInline;
    bool met_instruction_of_constants_ = false;
    std::unique_ptr<SpirvModule> module_;

    std::vector<const SpirvFunction*> callee_first_functions_;
    /// The source location of each instruction of the module's list, by index.
    std::vector<Source::Location> instruction_sources_;
    std::unordered_set<uint32_t> glsl_import_ids_;
    std::unordered_set<uint32_t> ignored_import_ids_;
    TypeManager type_manager_;
    PerVertexPositionInfo per_vertex_;
    std::unordered_set<uint32_t> buffer_block_ids_;
    std::unordered_set<Symbol, SymbolHash> read_only_struct_names_;
    std::unordered_set<uint32_t> non_writable_var_ids_;
    std::unordered_map<uint32_t, Symbol> composite_constant_names_;
    RunTimeConstants* run_time_constants_ = nullptr;
    /// The name of the run-time `var` of each constant, the same in every function.
    std::unordered_map<uint32_t, Symbol> run_time_constant_names_;
    /// HoldsNonFiniteFloat() of each composite asked about.
    std::unordered_map<uint32_t, bool> composite_holds_non_finite_;
    std::vector<RunTimeInitializer> run_time_initializers_;
    std::unordered_set<uint32_t> override_ids_;
    std::unordered_map<uint32_t, std::vector<EntryPointInfo>> entry_points_by_function_;
    std::unordered_set<Symbol, SymbolHash> declared_type_names_;
    std::unordered_map<Symbol, uint32_t, SymbolHash> struct_id_by_name_;
    std::unordered_map<uint32_t, uint32_t> builtin_variable_kinds_;
    WorkgroupSizeBuiltin wgsize_builtin_;
    Hashset<wgsl::Extension, 4> enabled_extensions_;
    std::unordered_map<const SpirvInstruction*, Usage> handle_usages_;
    std::unordered_map<const SpirvInstruction*, const Type*> handle_types_;
    std::unordered_map<uint32_t, const SpirvInstruction*> image_handle_roots_;
    std::unordered_map<uint32_t, const SpirvInstruction*> sampler_handle_roots_;
    /// Set once ConvertModuleTypes() has converted every type of the module.
    bool module_types_converted_ = false;
    /// ConvertType()'s results after that, by id, for PtrAs::kPtr and PtrAs::kRef.
    std::vector<const Type*> converted_types_[2];
    /// Whether the requires directive for read_write storage textures was added.
    bool required_read_write_textures_ = false;
    std::unordered_map<uint32_t, ModuleVariable> module_variables_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_AST_PARSER_H_

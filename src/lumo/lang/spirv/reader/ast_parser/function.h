// lumo::spirv::reader::ast_parser::FunctionEmitter: translates one SPIR-V function, with its
// structured control flow, into a WGSL function.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/spirv/reader/ast_parser/local_id_map.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/utils/containers/hashmap.h"

namespace lumo::ast {
class BlockStatement;
class Identifier;
class Parameter;
class Statement;
class StructMember;
}  // namespace lumo::ast

namespace lumo::spirv::reader::ast_parser {

/// A structured control-flow construct: a span of the structured block order.
struct Construct {
    enum Kind : uint8_t {
        kFunction = 0,
        kIfSelection = 1,
        kSwitchSelection = 2,
        kLoop = 3,
        kContinue = 4,
    };

    Construct(const Construct* parent,
              int depth,
              Kind kind,
              uint32_t begin_id,
              uint32_t end_id,
              uint32_t begin_pos,
              uint32_t end_pos,
              uint32_t scope_limit_pos);

    bool ContainsPos(uint32_t pos) const { return begin_pos <= pos && pos < end_pos; }

    const Construct* const parent;
    /// Links inherited from the parent only when the parent is shallower: a loop construct and
    /// its continue construct are siblings and never see each other's links.
    const Construct* innermost_loop;
    const Construct* innermost_continue;
    const Construct* innermost_breakable;
    const int depth;
    const Kind kind;
    const uint32_t begin_id;
    const uint32_t end_id;
    const uint32_t begin_pos;
    const uint32_t end_pos;
    const uint32_t scope_limit_pos;
};

/// What a CFG edge becomes in WGSL.
enum class EdgeClass : uint8_t {
    kBackEdge = 0,
    kSwitchExit = 1,
    kLoopExit = 2,
    kContinueEdge = 3,
    kIfExit = 4,
    kIntoNextCase = 5,
    kForwardEdge = 6,
};

/// Why a value is not emitted as an ordinary definition.
enum class SkipKind : uint32_t {
    kEmit = 0,
    /// An image, sampler or sampled image (or a pointer to one): image instructions find the
    /// declaration themselves.
    kOpaqueHandle = 1,
    /// A pointer into a vector component: WGSL cannot take its address, so every use repeats the
    /// reference (`sunk_reference`).
    kSinkPointer = 2,
    kPointSizePointer = 3,
    kPointSizeValue = 4,
    kSampleMaskInPointer = 5,
    kSampleMaskOutPointer = 6,
};

/// The address space and access mode of a pointer value.
struct PointerInfo {
    core::AddressSpace address_space = core::AddressSpace::kUndefined;
    core::Access access = core::Access::kUndefined;
};

/// What the emitter knows of one value defined by the function.
struct DefInfo {
    /// Facts about a value defined in one of the function's blocks.
    struct Local {
        uint32_t def_block_pos = 0;
        uint32_t use_count = 0;
        uint32_t first_use_block_pos = 0xFFFFFFFFu;
        uint32_t last_use_block_pos = 0;
        /// A use lies in a block whose innermost construct is not the defining block's.
        bool used_outside_def_construct = false;
        bool is_phi_result = false;
    };

    uint32_t id = 0;
    size_t order_index = 0;
    const SpirvInstruction* defining_inst = nullptr;
    std::optional<Local> local;
    bool needs_named_let = false;
    bool needs_hoisted_var = false;
    /// The reference a kSinkPointer value stands for.
    TypedExpression sunk_reference;
    PointerInfo pointer_info;
    SkipKind skip_kind = SkipKind::kEmit;
};

/// The analysis results of one basic block.
struct BlockInfo {
    static constexpr uint32_t kInvalidPos = 0xFFFFFFFFu;

    const SpirvBlock* spirv_block = nullptr;
    uint32_t id = 0;
    uint32_t order_pos = kInvalidPos;
    uint32_t merge_id = 0;
    uint32_t continue_id = 0;
    uint32_t merge_owner = 0;
    uint32_t continue_owner = 0;
    bool continue_is_whole_loop = false;
    const Construct* construct = nullptr;
    /// The class of the edge to each successor; most blocks have one or two, held in the map.
    lumo::Hashmap<uint32_t, EdgeClass, 4> edge_classes;
    const Construct* case_of_switch = nullptr;
    const Construct* default_of_switch = nullptr;
    std::optional<std::vector<uint64_t>> case_literals;
    EdgeClass true_edge = EdgeClass::kForwardEdge;
    EdgeClass false_edge = EdgeClass::kForwardEdge;
    uint32_t then_start = 0;
    uint32_t else_start = 0;
    uint32_t join_start = 0;
    std::string guard_name;
    /// Values whose `var` is declared at the start of this block.
    std::vector<uint32_t> hoisted_value_ids;
    /// {phi id, value id}: the phis this block assigns at its end.
    std::vector<std::pair<uint32_t, uint32_t>> phi_writes;
};

/// The WGSL builtin function of GLSL.std.450 instruction @p number; the empty text for an
/// instruction without one.
const char* GlslBuiltinName(uint32_t number);

/// Translates one function. Used once: construct, EmitFunction(), destroy.
class FunctionEmitter {
  public:
    /// @p ep_info is the entry point this emitter serves, or null.
    FunctionEmitter(ASTParser& parser,
                    const SpirvFunction& function,
                    const EntryPointInfo* ep_info = nullptr);
    ~FunctionEmitter();
    FunctionEmitter(const FunctionEmitter&) = delete;
    FunctionEmitter& operator=(const FunctionEmitter&) = delete;

    /// Adds the WGSL function to the module. True for a function without blocks (nothing added).
    bool EmitFunction();

    /// The record of value @p id, or null.
    DefInfo* DefInfoFor(uint32_t id);

    /// The record of block @p id, or null.
    const BlockInfo* GetBlockInfo(uint32_t id) const;
    const std::vector<uint32_t>& block_order() const { return block_order_; }
    const std::vector<std::unique_ptr<Construct>>& constructs() const { return constructs_; }

    /// Names the function and makes its parameters and return type (handles typed by usage).
    bool ParseFunctionDeclaration();
    const lumo::Vector<const ast::Parameter*, 8>& params() const { return params_; }

    // The analyses, in the order TranslateBody() runs them; public for their tests.
    bool RegisterBlocks();
    bool TerminatorsAreValid();
    bool RegisterMerges();
    void ComputeBlockOrder();
    bool CheckHeaderOrder();
    bool LabelControlFlowConstructs();
    bool MarkSwitchCaseTargets();
    bool ClassifyCFGEdges();
    bool MarkIfClauseStarts();
    bool RegisterSpecialBuiltins();
    bool RegisterLocalDefinitions();
    void FindValuesNeedingNamedOrHoistedDefinition();

    class StatementBuilder;
    struct StatementFrame;

  private:
    using StatementList = std::vector<const ast::Statement*>;
    using CloseAction = std::function<void(const StatementList&)>;

    const ast::BlockStatement* BuildFunctionBody();
    bool TranslateBody();
    bool EmitStatementsInBlockOrder();
    bool EmitBlock(const BlockInfo& block);
    bool EmitBlockStatements(const BlockInfo& block);
    bool EmitLoopStart(const Construct* construct);
    bool EmitContinuingStart(const Construct* construct);
    bool EmitIfStart(const BlockInfo& block);
    bool EmitSwitchStart(const BlockInfo& block);
    bool EmitTerminator(const BlockInfo& block);
    const ast::Statement* BranchStatementForEdge(const BlockInfo& src,
                                                 const BlockInfo& dest,
                                                 std::string* guard_out);
    const ast::Statement* MakeIfOfBranches(const ast::Expression* condition,
                                           const ast::Statement* then_stmt,
                                           const ast::Statement* else_stmt);
    void PushGuard(const std::string& guard_name, uint32_t end_id);
    void PushTrueGuard(uint32_t end_id);
    void PushStatementFrame(const Construct* construct, uint32_t end_id, CloseAction on_close);
    void AppendStatement(const ast::Statement* statement);
    template <typename BUILDER>
    BUILDER* AppendBuilder(std::unique_ptr<BUILDER> builder);
    // Values and their definitions.
    bool EmitFunctionScopeVariables();
    bool EmitLetOrHoistedWrite(const SpirvInstruction& inst, TypedExpression value);
    bool EmitLetDefinition(const SpirvInstruction& inst, TypedExpression value);
    /// Appends `name = value;` when the result lives in a hoisted var; whether it did.
    bool AssignToHoistedVar(const SpirvInstruction& inst, TypedExpression value);
    bool EmitPhiWrites(const BlockInfo& block);
    const Construct* SmallestEnclosingScope(uint32_t first_pos, uint32_t last_pos) const;
    std::vector<uint32_t> SortByDefinitionIndex(const std::vector<uint32_t>& ids) const;
    PointerInfo PointerInfoForId(uint32_t id);

    // Instructions and expressions.
    bool EmitInstruction(const SpirvInstruction& inst);
    /// True when @p inst's result is a SPIR-V pointer.
    bool IsPointerResult(const SpirvInstruction& inst) const;
    /// The expression that stands for @p id at a use.
    TypedExpression ExpressionForId(uint32_t id);
    /// Whether @p id is a constant, a specialization constant or an undefined value.
    bool IsConstantValue(uint32_t id) const;
    /// Whether every id operand of @p inst (the instruction set of OpExtInst aside) is a
    /// constant value, and it has one: WGSL would evaluate its expression at shader or pipeline
    /// creation.
    bool ComputesFromConstantsOnly(const SpirvInstruction& inst) const;
    /// A name for @p value, the expression of constant value @p id: a new function-scope `var`
    /// initialized with it, declared at the current statement.
    TypedExpression HoldInVariable(uint32_t id, TypedExpression value);
    /// ExpressionForId() of in-operand @p index, with the operand's signedness rectified.
    TypedExpression OperandExpression(const SpirvInstruction& inst, uint32_t index);
    /// The value of a combinatorial instruction; empty when it is none, or on failure.
    TypedExpression TryCombinatorialValue(const SpirvInstruction& inst);
    bool EmitLoad(const SpirvInstruction& inst);
    bool EmitStore(const SpirvInstruction& inst);
    bool EmitCopyObject(const SpirvInstruction& inst);
    bool EmitCopyMemory(const SpirvInstruction& inst);
    TypedExpression TranslateBuiltinCall(const SpirvInstruction& inst, const char* name);
    TypedExpression TranslateExtractBits(const SpirvInstruction& inst);
    TypedExpression TranslateInsertBits(const SpirvInstruction& inst);
    TypedExpression TranslateFMod(const SpirvInstruction& inst);
    TypedExpression TranslateSMod(const SpirvInstruction& inst, const Type* result_type);
    TypedExpression TranslateFloatClassTest(const SpirvInstruction& inst, const Type* result_type);
    TypedExpression TranslateSelect(const SpirvInstruction& inst);
    TypedExpression AsU32Expression(TypedExpression value);

    // GLSL.std.450 extended instructions.
    /// The expression of one GLSL.std.450 OpExtInst; empty after a failure. May append the
    /// matrix inverse's `let` to the current statement block.
    TypedExpression TranslateGlslInstruction(const SpirvInstruction& inst);
    /// The inverse of a square 2x2, 3x3 or 4x4 matrix (instruction 34).
    TypedExpression InvertMatrix(const SpirvInstruction& inst);
    /// Fails with "invalid matrix operand for " and @p inst's text; an empty result.
    TypedExpression NotAMatrix(const SpirvInstruction& inst);
    /// A float literal of @p type's width: the h suffix for f16, else the f suffix.
    const ast::Expression* FloatLiteralOf(const Type* type, double value);

    // Atomic instructions.
    /// Emits the stub call of one atomic instruction (opcodes OpAtomicLoad to OpAtomicXor, the
    /// flag and float forms); false after a failure. The flag and float atomics fail with
    /// "unsupported atomic op: ".
    bool EmitAtomicInstruction(const SpirvInstruction& inst);
    /// Adds a body-less stub function standing for @p builtin, with one parameter per argument,
    /// and emits its call: as the value of the result id, or as a call statement.
    bool EmitAtomicStubCall(const SpirvInstruction& inst,
                            wgsl::BuiltinFn builtin,
                            const std::vector<TypedExpression>& args);

    // Image and sampler instructions.
    /// Sampling, gather, depth-reference sampling, OpImageFetch, OpImageRead and OpImageWrite:
    /// a texture builtin call naming the image (and sampler) declarations.
    bool TranslateImageAccess(const SpirvInstruction& inst);
    /// OpImageQuerySize(Lod), OpImageQueryLevels and OpImageQuerySamples; OpImageQueryLod fails.
    bool TranslateImageQuery(const SpirvInstruction& inst);
    /// The coordinates, then the array index for arrayed textures, made signed; a projective
    /// access divides by its last coordinate. Empty after a failure.
    lumo::Vector<const ast::Expression*, 2> ImageCoordinates(const SpirvInstruction& inst);
    /// @p texel as textureStore takes it for @p texture: four components of the format's texel
    /// type; null after a failure (not a storage texture, another component kind, too few
    /// components).
    const ast::Expression* TexelForStorageWrite(const SpirvInstruction& inst,
                                                TypedExpression texel,
                                                const Texture* texture);
    /// The declaration of the image in-operand 0 comes from; null after a failure.
    const SpirvInstruction* ImageDeclarationFor(const SpirvInstruction& inst);
    /// An identifier naming the image's (sampler's) declaration, at the instruction's source;
    /// null after a failure.
    const ast::Expression* ImageExpressionFor(const SpirvInstruction& inst);
    const ast::Expression* SamplerExpressionFor(const SpirvInstruction& inst);
    /// The texture type of a handle declaration; null after a failure.
    const Texture* TextureTypeFor(const SpirvInstruction* declaration);
    /// i32(@p value) unless it is i32 already.
    TypedExpression AsI32Expression(TypedExpression value);
    /// An unsigned scalar or vector converted (by value) to its signed counterpart; anything else
    /// unchanged.
    TypedExpression AsSignedExpression(TypedExpression value);
    /// The opcodes that take a sampled image: the samples, the gathers and OpImageQueryLod.
    static bool IsSampledImageOpcode(spv::Op op);
    /// OpImageQuerySizeLod, OpImageQuerySize, OpImageQueryLod, OpImageQueryLevels and
    /// OpImageQuerySamples.
    static bool IsImageQueryOpcode(spv::Op op);
    /// The opcodes TranslateImageAccess() takes.
    static bool IsImageAccessOpcode(spv::Op op);

    // Composites, access chains, conversions and pointers.
    TypedExpression TranslateAccessChain(const SpirvInstruction& inst);
    TypedExpression TranslateArrayLength(const SpirvInstruction& inst);
    TypedExpression TranslateCompositeExtract(const SpirvInstruction& inst);
    TypedExpression DecomposeCompositeValue(const SpirvInstruction& inst,
                                            TypedExpression value,
                                            uint32_t type_id,
                                            uint32_t first_index_pos);
    TypedExpression TranslateVectorShuffle(const SpirvInstruction& inst);
    TypedExpression TranslateConversion(const SpirvInstruction& inst);
    TypedExpression TranslateOuterProduct(const SpirvInstruction& inst);
    bool TranslateCompositeInsert(const SpirvInstruction& inst);
    bool TranslateVectorInsertDynamic(const SpirvInstruction& inst);
    TypedExpression AddressOf(TypedExpression value);
    TypedExpression TakeAddressIfPointerResult(TypedExpression value, const SpirvInstruction* inst);
    TypedExpression Dereference(TypedExpression value);
    const Type* ApplyPointerInfo(const Type* type, uint32_t id);
    const ast::Identifier* SwizzleMember(uint32_t index);
    const ast::Identifier* PrefixSwizzleMember(uint32_t count);

    // Calls and barriers.
    bool EmitCall(const SpirvInstruction& inst);
    bool EmitBarrier(const SpirvInstruction& inst);

    // Builtin variables inside bodies.
    bool CheckPerVertexResult(const SpirvInstruction& inst);
    bool StoreToPointSize(const SpirvInstruction& inst);

    // The entry-point wrapper.
    bool EmitWrapperFunction();
    bool FlattenPipelineInput(const std::string& var_name,
                              const Type* store_type,
                              lumo::Vector<int32_t, 8> index_path,
                              const Type* tip_type,
                              const Type* forced_type,
                              PipelineAttributes& attributes,
                              lumo::Vector<const ast::Parameter*, 8>& params,
                              lumo::Vector<const ast::Statement*, 8>& statements);
    bool FlattenPipelineOutput(const std::string& var_name,
                               const Type* store_type,
                               lumo::Vector<int32_t, 8> index_path,
                               const Type* tip_type,
                               const Type* forced_type,
                               PipelineAttributes& attributes,
                               lumo::Vector<const ast::StructMember*, 8>& members,
                               lumo::Vector<const ast::Expression*, 8>& return_exprs);
    void BumpLocations(PipelineAttributes& attributes);
    TypedExpression ApplyIndexPath(TypedExpression value, int32_t index);
    BlockInfo* BlockInfoFor(uint32_t id);
    /// The record of value @p id, which must have one.
    DefInfo& RegisteredDefInfo(uint32_t id);
    const ast::BlockStatement* MakeBlock(const StatementList& statements);
    void AddConstruct(std::vector<const Construct*>& stack,
                      int depth,
                      Construct::Kind kind,
                      uint32_t begin_id,
                      uint32_t end_id);

    ASTParser& parser_;
    ProgramBuilder& builder_;
    SpirvModule& module_;
    FailStream& fail_stream_;
    Namer& namer_;
    const SpirvFunction& function_;
    /// The ids the function defines: the per-id maps below hold them in tables.
    const LocalIdRange local_ids_;
    std::vector<std::unique_ptr<StatementFrame>> statements_stack_;
    LocalIdMap<const Type*> named_value_types_;
    std::vector<uint32_t> block_order_;
    LocalIdMap<std::unique_ptr<BlockInfo>> block_infos_;
    std::vector<std::unique_ptr<Construct>> constructs_;
    const EntryPointInfo* ep_info_;
    /// The records of def_infos_, made in one run of blocks rather than one allocation each, in
    /// the order they were registered.
    std::deque<DefInfo> def_storage_;
    LocalIdMap<DefInfo*> def_infos_;
    LocalIdMap<TypedExpression> deferred_values_;
    /// The blocks whose statements were emitted.
    LocalIdMap<bool> emitted_blocks_;
    /// Loop-header phis used after their loop, with the name of the variable their parents
    /// write: the phi's own variable takes that value at the top of each iteration, so that a
    /// use after an exit from the back-edge block still sees the iteration's value.
    std::unordered_map<uint32_t, std::string> phi_next_names_;
    /// Set while an instruction that computes from constants alone is translated with
    /// ConstantOperandsKind::kInVariables: its constant operands are read from variables.
    bool hold_constants_ = false;
    uint32_t sample_mask_in_id_ = 0;
    uint32_t sample_mask_out_id_ = 0;

    std::string name_;
    lumo::Vector<const ast::Parameter*, 8> params_;
    const Type* return_type_ = nullptr;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_

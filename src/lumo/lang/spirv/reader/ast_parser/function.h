// lumo::spirv::reader::ast_parser::FunctionEmitter: translates one SPIR-V function, with its
// structured control flow, into a WGSL function.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"

namespace lumo::ast {
class BlockStatement;
class Parameter;
class Statement;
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
    std::unordered_map<uint32_t, EdgeClass> edge_classes;
    const Construct* case_of_switch = nullptr;
    const Construct* default_of_switch = nullptr;
    std::optional<std::vector<uint64_t>> case_literals;
    EdgeClass true_edge = EdgeClass::kForwardEdge;
    EdgeClass false_edge = EdgeClass::kForwardEdge;
    uint32_t then_start = 0;
    uint32_t else_start = 0;
    uint32_t join_start = 0;
    std::string guard_name;
};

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

    /// The record of block @p id, or null.
    const BlockInfo* GetBlockInfo(uint32_t id) const;
    const std::vector<uint32_t>& block_order() const { return block_order_; }
    const std::vector<std::unique_ptr<Construct>>& constructs() const { return constructs_; }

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

    class StatementBuilder;
    struct StatementFrame;

  private:
    using StatementList = std::vector<const ast::Statement*>;
    using CloseAction = std::function<void(const StatementList&)>;

    bool ParseFunctionDeclaration();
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
    /// The value of @p id: a parameter or a constant, for now.
    TypedExpression ExpressionForId(uint32_t id);
    BlockInfo* BlockInfoFor(uint32_t id);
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
    std::vector<std::unique_ptr<StatementFrame>> statements_stack_;
    std::unordered_map<uint32_t, const Type*> named_value_types_;
    std::vector<uint32_t> block_order_;
    std::unordered_map<uint32_t, std::unique_ptr<BlockInfo>> block_infos_;
    std::vector<std::unique_ptr<Construct>> constructs_;
    const EntryPointInfo* ep_info_;

    std::string name_;
    lumo::Vector<const ast::Parameter*, 8> params_;
    const Type* return_type_ = nullptr;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_FUNCTION_H_

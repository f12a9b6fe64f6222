// FunctionEmitter: the function declaration, the analyses of the structured control flow (block
// order, constructs, edge classes, selection clauses) and the emission of structured statements.

#include "lumo/lang/spirv/reader/ast_parser/function.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/break_if_statement.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/case_selector.h"
#include "lumo/lang/wgsl/ast/case_statement.h"
#include "lumo/lang/wgsl/ast/continue_statement.h"
#include "lumo/lang/wgsl/ast/discard_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/loop_statement.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/switch_statement.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"

namespace lumo::spirv::reader::ast_parser {

// Statement builders stand in a frame's list while the parts of a compound statement are still
// being emitted; finalizing the frame replaces each by the statement it builds.
class FunctionEmitter::StatementBuilder {
  public:
    // Frames own builders through unique_ptr<StatementBuilder>, so the destructor must be virtual
    // for the derived parts, such as the vector in SwitchStatementBuilder, to be released.
    virtual ~StatementBuilder() = default;
    // Called from StatementFrame::Finalize of the frame that holds the builder. By then the frames
    // opened above that one must have closed, because it is their close actions that fill in the
    // bodies, clauses and continuing block read here.
    virtual const ast::Statement* Build(ProgramBuilder& b) const = 0;
    /// True for the builder of a loop, the only one a continue construct attaches to.
    virtual bool IsLoop() const { return false; }
};

namespace {

/// The range of the ids @p function defines; empty when a table over it would hold more than
/// twice as many free slots as ids.
LocalIdRange LocalIdsOf(const SpirvFunction& function) {
    // The start values are inverted so that the first id taken sets both bounds. If no id is
    // taken, low stays above high, and the count test below has to catch that case before the
    // difference means anything.
    uint32_t low = 0xFFFFFFFFu;
    uint32_t high = 0;
    size_t count = 0;
    auto take = [&](const SpirvInstruction* inst) {
        const uint32_t id = inst->result_id();
        // A result id of 0 stands for an instruction without a result, such as a store or a
        // branch. Counting it would drag low down to 0 and stretch the range.
        if (id != 0) {
            low = std::min(low, id);
            high = std::max(high, id);
            ++count;
        }
    };
    for (const SpirvInstruction* param : function.parameters) {
        take(param);
    }
    for (const auto& block : function.blocks) {
        if (block->label != nullptr) {
            take(block->label);
        }
        for (const SpirvInstruction* inst : block->instructions) {
            take(inst);
        }
    }
    // The constant 64 lets small functions keep a table even when their ids are spread out. With 4
    // ids the limit is 3 * 4 + 64 = 76: a distance of 75 between lowest and highest id still gives
    // a range, a distance of 76 gives the empty one.
    if (count == 0 || size_t{high - low} >= 3 * count + 64) {
        return {};
    }
    // The second value is a length, not an end: ids 10 to 20 give {10, 11}.
    return {low, high - low + 1};
}

/// The class of the edge from @p block to @p successor, which the edge classification recorded.
EdgeClass ClassOfEdge(const BlockInfo& block, uint32_t successor) {
    // Precondition: ClassifyCFGEdges has run over the block and successor is one of its branch
    // targets. That pass records a class for each distinct successor of the blocks in
    // block_order_, so a missing entry means a caller has broken this rule.
    const EdgeClass* edge_class = block.edge_classes.Get(successor);
    LUMO_ASSERT(edge_class != nullptr);
    return *edge_class;
}

lumo::Vector<const ast::Attribute*, 1> NoAttributes() {
    return {};
}

// The condition is known when the builder is appended, the two branches are not: EmitIfStart,
// PushGuard and PushTrueGuard open frames whose close actions set them. else_branch stays null
// when the else frame closes empty, and then the statement has no else part.
class IfStatementBuilder final : public FunctionEmitter::StatementBuilder {
  public:
    explicit IfStatementBuilder(const ast::Expression* c) : condition(c) {}
    const ast::Statement* Build(ProgramBuilder& b) const override {
        return b.Create<ast::IfStatement>(Source{}, condition, body, else_branch, NoAttributes());
    }
    const ast::Expression* condition;
    const ast::BlockStatement* body = nullptr;
    const ast::Statement* else_branch = nullptr;
};

// The body arrives when the frame opened by EmitLoopStart closes, the continuing block when the
// one opened by EmitContinuingStart closes. For a loop whose header is its own continue target no
// continuing frame is opened, so continuing stays null and the whole loop is in the body.
class LoopStatementBuilder final : public FunctionEmitter::StatementBuilder {
  public:
    bool IsLoop() const override { return true; }
    const ast::Statement* Build(ProgramBuilder& b) const override {
        return b.Create<ast::LoopStatement>(Source{}, body, continuing, NoAttributes());
    }
    const ast::BlockStatement* body = nullptr;
    const ast::BlockStatement* continuing = nullptr;
};

// EmitSwitchStart opens the clause frames from last to first and reserves a slot here for each, so
// the vector runs backwards compared with the block order. Build turns it round without changing
// the member.
class SwitchStatementBuilder final : public FunctionEmitter::StatementBuilder {
  public:
    explicit SwitchStatementBuilder(const ast::Expression* c) : condition(c) {}
    const ast::Statement* Build(ProgramBuilder& b) const override {
        // The clauses were collected last first.
        lumo::Vector<const ast::CaseStatement*, 4> reversed;
        for (auto it = cases.rbegin(); it != cases.rend(); ++it) {
            reversed.Push(*it);
        }
        return b.Create<ast::SwitchStatement>(Source{}, condition, std::move(reversed),
                                              NoAttributes(), NoAttributes());
    }
    const ast::Expression* condition;
    // Slots are null until the matching clause frame closes. Close actions address them by index,
    // because a pointer into the vector would dangle once it grows.
    std::vector<const ast::CaseStatement*> cases;
};

// The successors of @p block without repeats, in successor order, into @p result (emptied
// first, its storage kept).
void DistinctSuccessorsInto(const SpirvBlock& block, std::vector<uint32_t>* result) {
    // The caller's vector is reused from block to block in ClassifyCFGEdges; clearing drops the
    // old ids but keeps the capacity.
    result->clear();
    result->reserve(block.successors.size());
    // Most blocks have one or two successors: a scan of the result beats a hash set. A switch
    // with many cases gets the set.
    constexpr size_t kScanLimit = 16;
    // The scan is quadratic in the number of successors, which at 16 entries stays small. Both
    // paths keep the first occurrence, so successors 7, 9, 7 give 7, 9 either way.
    if (block.successors.size() <= kScanLimit) {
        for (uint32_t succ : block.successors) {
            if (std::find(result->begin(), result->end(), succ) == result->end()) {
                result->push_back(succ);
            }
        }
        return;
    }
    std::unordered_set<uint32_t> seen;
    for (uint32_t succ : block.successors) {
        // The set only answers whether an id is new. The order comes from the vector, which
        // matters because failures further on name the edges in that order.
        if (seen.insert(succ).second) {
            result->push_back(succ);
        }
    }
}

// The successors of @p block without repeats, in successor order.
std::vector<uint32_t> DistinctSuccessors(const SpirvBlock& block) {
    std::vector<uint32_t> result;
    DistinctSuccessorsInto(block, &result);
    return result;
}

}  // namespace

/// One WGSL statement list under construction. An entry is a statement or a builder.
struct FunctionEmitter::StatementFrame {
    // Exactly one of the two pointers is set: Append fills statement, AppendBuilder fills builder.
    // Finalize tests builder first and otherwise takes the statement as it is.
    struct Entry {
        const ast::Statement* statement = nullptr;
        StatementBuilder* builder = nullptr;
    };

    // The construct whose statements go into this frame. EmitBlock stops its walk up the parents
    // here, so a construct that already has a frame is not opened again.
    const Construct* construct = nullptr;
    // The frame closes when EmitBlock reaches the block with this id, before anything of that
    // block is emitted. 0 matches no block, which keeps the outermost frame open until
    // BuildFunctionBody finalizes it.
    uint32_t end_id = 0;
    // Hands the finished list to the compound statement that waits for it, for example as the body
    // of a loop builder. It may be empty, and then the list reaches nobody but the caller of
    // Finalize.
    CloseAction on_close;
    std::vector<Entry> entries;
    // Owns the builders that entries and close actions refer to by raw pointer. Growth of this
    // vector moves the unique_ptrs, not the builders, so those pointers hold until the frame is
    // destroyed. Frames stacked above must therefore close before this one goes.
    std::vector<std::unique_ptr<StatementBuilder>> builders;
    bool finalized = false;

    void Append(const ast::Statement* statement) {
        LUMO_ASSERT(!finalized);
        entries.push_back({statement, nullptr});
    }
    // Turns the entries into statements in their order, then passes the list to the close action.
    // It may run once per frame: a second run would build the compound statements again and attach
    // them twice, hence the finalized flag that both this method and Append assert.
    StatementList Finalize(ProgramBuilder& b) {
        LUMO_ASSERT(!finalized);
        StatementList list;
        list.reserve(entries.size());
        for (const Entry& entry : entries) {
            list.push_back(entry.builder != nullptr ? entry.builder->Build(b) : entry.statement);
        }
        if (on_close) {
            on_close(list);
        }
        finalized = true;
        return list;
    }
};

// The three innermost links are worked out once, from the parent's links, so a lookup needs no
// walk. A continue construct does not count as a loop: its innermost_loop is that of the
// surrounding construct. A loop nested in a continue construct still inherits that
// innermost_continue, which is how ClassifyCFGEdges notices a function exit deep inside one. The
// depth test lets a construct inherit from a shallower parent but not from one at its own level.
Construct::Construct(const Construct* the_parent,
                     int the_depth,
                     Kind the_kind,
                     uint32_t the_begin_id,
                     uint32_t the_end_id,
                     uint32_t the_begin_pos,
                     uint32_t the_end_pos,
                     uint32_t the_scope_limit_pos)
    : parent(the_parent),
      innermost_loop(the_kind == kLoop                               ? this
                     : (the_parent && the_parent->depth < the_depth) ? the_parent->innermost_loop
                                                                     : nullptr),
      innermost_continue(the_kind == kContinue ? this
                         : (the_parent && the_parent->depth < the_depth)
                             ? the_parent->innermost_continue
                             : nullptr),
      innermost_breakable(
          (the_kind == kSwitchSelection || the_kind == kLoop || the_kind == kContinue) ? this
          : (the_parent && the_parent->depth < the_depth) ? the_parent->innermost_breakable
                                                          : nullptr),
      depth(the_depth),
      kind(the_kind),
      begin_id(the_begin_id),
      end_id(the_end_id),
      begin_pos(the_begin_pos),
      end_pos(the_end_pos),
      scope_limit_pos(the_scope_limit_pos) {}

// Members are built in the order the class declares them, whatever the order here, so local_ids_
// has to be declared before the tables that are constructed from it.
FunctionEmitter::FunctionEmitter(ASTParser& parser,
                                 const SpirvFunction& function,
                                 const EntryPointInfo* ep_info)
    : parser_(parser),
      builder_(parser.builder()),
      module_(*parser.module()),
      fail_stream_(parser.fail_stream()),
      namer_(parser.namer()),
      function_(function),
      local_ids_(LocalIdsOf(function)),
      named_value_types_(local_ids_),
      block_infos_(local_ids_),
      ep_info_(ep_info),
      def_infos_(local_ids_),
      deferred_values_(local_ids_),
      emitted_blocks_(local_ids_) {
    // The outermost frame, with no construct yet and an end id of 0. EmitStatementsInBlockOrder
    // gives it the function construct, and BuildFunctionBody expects to find exactly this one
    // frame.
    PushStatementFrame(nullptr, 0, nullptr);
}

// Defined here, where StatementFrame is a complete type, since destroying a unique_ptr to it needs
// the full definition.
FunctionEmitter::~FunctionEmitter() = default;

// Declares the function, translates its body and, for an entry point, adds the wrapper. The
// declaration comes first because the body needs the parameter types that it registers. A function
// without blocks is a bare declaration: it counts as success and adds nothing to the module.
bool FunctionEmitter::EmitFunction() {
    if (!parser_.success()) {
        return false;
    }
    if (function_.blocks.empty()) {
        return true;
    }
    if (!ParseFunctionDeclaration()) {
        return false;
    }
    bool make_body = true;
    if (ep_info_ != nullptr) {
        LUMO_ASSERT(!ep_info_->inner_name.empty());
        // An entry point may ask for its wrapper alone. The body is then not translated in this
        // call, yet name_ still becomes the inner name before EmitWrapperFunction runs.
        make_body = ep_info_->emits_inner;
        name_ = ep_info_->inner_name;
    }
    if (make_body) {
        const ast::BlockStatement* body = BuildFunctionBody();
        if (body == nullptr) {
            return false;
        }
        // The function is added once its body is complete, so a failed translation leaves no
        // half-built function in the module.
        builder_.AST().AddFunction(builder_.Create<ast::Function>(
            Source{}, builder_.Ident(Source{}, builder_.Sym(name_)), params_,
            return_type_->Build(builder_).expr, body, NoAttributes(), NoAttributes()));
    }
    if (ep_info_ != nullptr && !EmitWrapperFunction()) {
        return false;
    }
    return parser_.success();
}

// Fills name_, return_type_ and params_ and records the type of each accepted parameter in
// named_value_types_. The value returned comes from the parser's success flag, so a failure
// recorded during a conversion is reported even when the loop over the parameters runs to its end.
bool FunctionEmitter::ParseFunctionDeclaration() {
    if (!parser_.success()) {
        return false;
    }
    name_ = namer_.GetName(function_.result_id());
    return_type_ = parser_.ConvertType(function_.definition->type_id());
    if (!parser_.success()) {
        return false;
    }
    if (return_type_ == nullptr) {
        return fail_stream_.Fail()
               << "internal error: unregistered return type for function with ID "
               << function_.result_id();
    }
    for (const SpirvInstruction* param : function_.parameters) {
        LUMO_ASSERT(param != nullptr);
        const SpirvInstruction* type_def = module_.GetDef(param->type_id());
        // Images and samplers, taken by value or through a UniformConstant pointer, are handles.
        // Their type is asked for by parameter through GetHandleType, whereas another type follows
        // from the type id alone.
        bool is_handle = false;
        if (type_def != nullptr) {
            switch (type_def->opcode()) {
                case spv::Op::OpTypeImage:
                case spv::Op::OpTypeSampler:
                case spv::Op::OpTypeSampledImage:
                    is_handle = true;
                    break;
                case spv::Op::OpTypePointer:
                    is_handle = type_def->GetSingleWordInOperand(0) ==
                                static_cast<uint32_t>(spv::StorageClass::UniformConstant);
                    break;
                default:
                    break;
            }
        }
        const Type* type =
            is_handle ? parser_.GetHandleType(param) : parser_.ConvertType(param->type_id());
        if (type == nullptr) {
            continue;
        }
        const ast::Parameter* decl = parser_.NewParameterDecl(param->result_id(), type, {});
        if (decl == nullptr) {
            continue;
        }
        params_.Push(decl);
        // Registered after the declaration has succeeded, so the table holds just the parameters
        // that are in params_ too.
        named_value_types_.Emplace(param->result_id(), type);
    }
    return parser_.success();
}

const ast::BlockStatement* FunctionEmitter::BuildFunctionBody() {
    LUMO_ASSERT(statements_stack_.size() == 1);
    // This object lives on the stack while the parser holds its address. The address is withdrawn
    // straight after TranslateBody, ahead of the test for failure, so that no return path leaves
    // the parser with a pointer to a dead object.
    RunTimeConstants run_time;
    parser_.SetRunTimeConstants(&run_time);
    const bool translated = TranslateBody();
    parser_.SetRunTimeConstants(nullptr);
    if (!translated) {
        return nullptr;
    }
    // The other frames end at a block of the function and have closed by now. More than one left
    // means that an end block was not reached during emission, and the statements gathered above
    // the outermost frame would be lost.
    if (statements_stack_.size() != 1) {
        fail_stream_.Fail() << "internal error: statement-list stack should have 1 element but has "
                            << statements_stack_.size();
        return nullptr;
    }
    StatementList list = statements_stack_[0]->Finalize(builder_);
    // The `var`s of the NaN and infinite constants first: every statement may read them.
    list.insert(list.begin(), run_time.declarations.begin(), run_time.declarations.end());
    const ast::BlockStatement* body = MakeBlock(list);
    // The finished frame cannot take statements any more. A fresh one replaces it, so the emitter
    // again has one open outermost frame, as after construction.
    statements_stack_.clear();
    PushStatementFrame(constructs_.empty() ? nullptr : constructs_[0].get(), 0, nullptr);
    return body;
}

// The order is binding, and the first failure stops the chain. Positions from ComputeBlockOrder
// feed the header checks and the constructs; constructs feed the switch marks; those marks decide
// the edge classes; the classes feed the clause starts; emission reads them all. The two steps
// that return nothing join the chain through the comma operator with true.
bool FunctionEmitter::TranslateBody() {
    return RegisterBlocks() && TerminatorsAreValid() && RegisterMerges() &&
           (ComputeBlockOrder(), true) && CheckHeaderOrder() && LabelControlFlowConstructs() &&
           MarkSwitchCaseTargets() && ClassifyCFGEdges() && MarkIfClauseStarts() &&
           RegisterSpecialBuiltins() && RegisterLocalDefinitions() &&
           (FindValuesNeedingNamedOrHoistedDefinition(), true) && EmitFunctionScopeVariables() &&
           EmitStatementsInBlockOrder() && parser_.success();
}

bool FunctionEmitter::RegisterBlocks() {
    for (const auto& block : function_.blocks) {
        auto info = std::make_unique<BlockInfo>();
        info->spirv_block = block;
        info->id = block->id();
        const uint32_t id = info->id;
        // Covers the blocks that control flow does not reach as well, since a merge or branch may
        // name them. order_pos and construct are filled in later, for the blocks that enter the
        // block order.
        block_infos_.Set(id, std::move(info));
    }
    return parser_.success();
}

// Returns null for an id that is not a block of this function; TerminatorsAreValid and
// RegisterMerges rely on that to detect bad targets. Later passes dereference the result without a
// test because those two have already vouched for the ids they use.
const BlockInfo* FunctionEmitter::GetBlockInfo(uint32_t id) const {
    const std::unique_ptr<BlockInfo>* info = block_infos_.Find(id);
    return info != nullptr ? info->get() : nullptr;
}

DefInfo* FunctionEmitter::DefInfoFor(uint32_t id) {
    DefInfo* const* info = def_infos_.Find(id);
    return info != nullptr ? *info : nullptr;
}

// For ids that must have been registered. Use DefInfoFor where a missing entry is a normal answer.
DefInfo& FunctionEmitter::RegisteredDefInfo(uint32_t id) {
    DefInfo* info = DefInfoFor(id);
    LUMO_ASSERT(info != nullptr);
    return *info;
}

BlockInfo* FunctionEmitter::BlockInfoFor(uint32_t id) {
    std::unique_ptr<BlockInfo>* info = block_infos_.Find(id);
    return info != nullptr ? info->get() : nullptr;
}

// Block order and constructs -----------------------------------------------------------------

bool FunctionEmitter::TerminatorsAreValid() {
    if (!parser_.success()) {
        return false;
    }
    const uint32_t entry_id = function_.blocks.front()->id();
    for (const auto& block : function_.blocks) {
        const SpirvInstruction* term = block->terminator();
        bool is_terminator = false;
        if (term != nullptr) {
            switch (term->opcode()) {
                case spv::Op::OpBranch:
                case spv::Op::OpBranchConditional:
                case spv::Op::OpSwitch:
                case spv::Op::OpReturn:
                case spv::Op::OpReturnValue:
                case spv::Op::OpKill:
                case spv::Op::OpUnreachable:
                case spv::Op::OpTerminateInvocation:
                    is_terminator = true;
                    break;
                default:
                    break;
            }
        }
        if (!is_terminator) {
            return fail_stream_.Fail() << "Block " << block->id() << " has no terminator";
        }
    }
    for (const auto& block : function_.blocks) {
        for (uint32_t succ : block->successors) {
            if (succ == entry_id) {
                fail_stream_.Fail()
                    << "Block " << block->id() << " branches to function entry block " << entry_id;
                // Leaves the successor loop alone. One block thus reports at most one bad branch,
                // while the remaining blocks are still examined and may add messages.
                break;
            }
            if (GetBlockInfo(succ) == nullptr) {
                fail_stream_.Fail()
                    << "Block " << block->id() << " in function " << function_.result_id()
                    << " branches to " << succ << " which is not a block in the function";
                break;
            }
        }
    }
    return parser_.success();
}

// Links headers with their merge blocks and continue targets in both directions: merge_id and
// continue_id on the header, merge_owner and continue_owner on the target. In these fields 0 means
// none. The checks keep the links one to one, so that going from a merge block back to its header
// has a single answer.
bool FunctionEmitter::RegisterMerges() {
    if (!parser_.success()) {
        return false;
    }
    const uint32_t entry_id = function_.blocks.front()->id();
    for (const auto& block : function_.blocks) {
        const uint32_t id = block->id();
        BlockInfo* info = BlockInfoFor(id);
        if (info == nullptr) {
            return fail_stream_.Fail() << "internal error: block " << id
                                       << " missing; blocks should already have been registered";
        }
        if (const SpirvInstruction* merge = block->merge_instruction) {
            const spv::Op term = block->terminator()->opcode();
            if (merge->opcode() == spv::Op::OpSelectionMerge) {
                // LabelControlFlowConstructs chooses between if and switch by this terminator
                // alone, so a selection header must not get past here with another kind.
                if (term != spv::Op::OpBranchConditional && term != spv::Op::OpSwitch) {
                    return fail_stream_.Fail()
                           << "Selection header " << id
                           << " does not end in an OpBranchConditional or OpSwitch instruction";
                }
            } else if (term != spv::Op::OpBranch && term != spv::Op::OpBranchConditional) {
                return fail_stream_.Fail()
                       << "Loop header " << id
                       << " does not end in an OpBranch or OpBranchConditional instruction";
            }
            const uint32_t merge_id = merge->GetSingleWordInOperand(0);
            BlockInfo* merge_info = BlockInfoFor(merge_id);
            if (merge_info == nullptr) {
                return fail_stream_.Fail() << "Structured header block " << id
                                           << " declares invalid merge block " << merge_id;
            }
            if (merge_id == id) {
                return fail_stream_.Fail()
                       << "Structured header block " << id << " cannot be its own merge block";
            }
            // Blocks are taken in module order, so the header named first in the message is the
            // one that appeared earlier.
            if (merge_info->merge_owner != 0) {
                return fail_stream_.Fail() << "Block " << merge_id
                                           << " declared as merge block for more than one header: "
                                           << merge_info->merge_owner << ", " << id;
            }
            merge_info->merge_owner = id;
            info->merge_id = merge_id;
            if (merge->opcode() == spv::Op::OpLoopMerge) {
                // The back edge of such a loop would have to branch to the entry block, which
                // SPIR-V forbids.
                if (id == entry_id) {
                    return fail_stream_.Fail()
                           << "Function entry block " << id << " cannot be a loop header";
                }
                const uint32_t ct = merge->GetSingleWordInOperand(1);
                BlockInfo* ct_info = BlockInfoFor(ct);
                if (ct_info == nullptr) {
                    return fail_stream_.Fail() << "Structured header " << id
                                               << " declares invalid continue target " << ct;
                }
                // The continue construct runs from the continue target up to the merge block. If
                // the two were the same block, it would hold no blocks.
                if (ct == merge_id) {
                    return fail_stream_.Fail()
                           << "Invalid structured header block " << id << ": declares block " << ct
                           << " as both its merge block and continue target";
                }
                if (ct_info->continue_owner != 0) {
                    return fail_stream_.Fail()
                           << "Block " << ct
                           << " declared as continue target for more than one header: "
                           << ct_info->continue_owner << ", " << id;
                }
                ct_info->continue_owner = id;
                info->continue_id = ct;
            }
        }
        const bool branches_to_self = std::find(block->successors.begin(), block->successors.end(),
                                                id) != block->successors.end();
        // True for a loop headed at its own continue target, for example a block 20 whose
        // OpLoopMerge names 20 as the continue target. The continue construct then starts at the
        // header and there is no separate loop construct. Plain blocks have continue_id 0 and so
        // never match, as ids start above 0.
        info->continue_is_whole_loop = info->continue_id == id;
        if (branches_to_self && !info->continue_is_whole_loop) {
            return fail_stream_.Fail()
                   << "Block " << id << " branches to itself but is not its own continue target";
        }
    }
    return parser_.success();
}

void FunctionEmitter::ComputeBlockOrder() {
    // A post-order in which a merge block comes before its construct and a continue target
    // before its loop body; reversed, headers lead and merges follow their constructs.
    std::vector<uint32_t> postorder;
    // Worked example: header 10 branches to 20 or 30, both go to merge block 40. From 10 the walk
    // finishes 40 first, then the false target 30, then the true target 20, then 10 itself. The
    // post-order 40, 30, 20, 10 reversed gives 10, 20, 30, 40.
    postorder.reserve(function_.blocks.size());
    LocalIdMap<bool> visited(local_ids_);
    auto visit_from = [&](auto& visit, uint32_t id) -> void {
        // The id 0 is a missing merge block or continue target. A block is marked on entry, before
        // its targets are visited, so a back edge to a loop header returns at once instead of
        // recursing without end.
        if (id == 0 || !visited.Emplace(id, true)) {
            return;
        }
        const SpirvBlock* block = module_.GetBlock(id);
        // Merge block and continue target are visited even if no branch leads to them, so they get
        // a position although unreachable. Frames and constructs end at these blocks and would
        // stay open if one were absent from the order.
        visit(visit, block->merge_block);
        visit(visit, block->continue_target);
        const SpirvInstruction* term = block->terminator();
        switch (term->opcode()) {
            case spv::Op::OpBranchConditional:
                // The false target goes first so that, after the reversal, the true clause stands
                // before the false one. When the false side itself leads to the true target, the
                // true target has been finished by then and ends up later instead.
                visit(visit, term->GetSingleWordInOperand(2));
                visit(visit, term->GetSingleWordInOperand(1));
                break;
            case spv::Op::OpBranch:
                visit(visit, term->GetSingleWordInOperand(0));
                break;
            case spv::Op::OpSwitch: {
                const std::vector<uint32_t>& successors = block->successors;
                for (uint32_t succ : successors) {
                    visit(visit, succ);
                }
                break;
            }
            default:
                break;
        }
        postorder.push_back(id);
    };
    visit_from(visit_from, function_.blocks.front()->id());
    block_order_.assign(postorder.rbegin(), postorder.rend());
    for (uint32_t i = 0; i < block_order_.size(); ++i) {
        // From here on, blocks are compared by position instead of by following edges. A construct
        // covers a run of consecutive positions, so membership is a range test.
        BlockInfoFor(block_order_[i])->order_pos = i;
    }
}

bool FunctionEmitter::CheckHeaderOrder() {
    if (!parser_.success()) {
        return false;
    }
    for (uint32_t id : block_order_) {
        const BlockInfo* info = GetBlockInfo(id);
        const uint32_t merge = info->merge_id;
        if (merge == 0) {
            continue;
        }
        const BlockInfo* merge_info = GetBlockInfo(merge);
        // With consistent nesting the reversed post-order puts a header before its merge block. If
        // the merge block is not later, the range from begin to end would be empty or inverted.
        if (merge_info->order_pos <= info->order_pos) {
            return fail_stream_.Fail()
                   << "Header " << id << " does not strictly dominate its merge block " << merge;
        }
        const uint32_t ct = info->continue_id;
        if (ct == 0) {
            continue;
        }
        const BlockInfo* ct_info = GetBlockInfo(ct);
        if (ct_info->order_pos < info->order_pos) {
            // Goes on with the later checks, which may add messages.
            fail_stream_.Fail() << "Loop header " << id << " does not dominate its continue target "
                                << ct;
        }
        // The continue construct occupies the positions from the continue target up to the merge
        // block, so the merge block has to come strictly later.
        if (merge_info->order_pos <= ct_info->order_pos) {
            return fail_stream_.Fail()
                   << "Merge block " << merge << " for loop headed at block " << id
                   << " appears at or before the loop's continue construct headed by block " << ct;
        }
    }
    return parser_.success();
}

// Creates a construct and leaves it on top of the stack. begin_id need not be the block being
// labelled: the continue construct is added at the loop header, although it starts further on.
// Constructs are held by unique_ptr, so the pointers kept in the stack and in BlockInfo stay valid
// as the list grows.
void FunctionEmitter::AddConstruct(std::vector<const Construct*>& stack,
                                   int depth,
                                   Construct::Kind kind,
                                   uint32_t begin_id,
                                   uint32_t end_id) {
    const uint32_t begin_pos = GetBlockInfo(begin_id)->order_pos;
    // An end id of 0 is used for the function construct, which runs to the end of the block order.
    const uint32_t end_pos =
        end_id == 0 ? static_cast<uint32_t>(block_order_.size()) : GetBlockInfo(end_id)->order_pos;
    const Construct* parent = stack.empty() ? nullptr : stack.back();
    uint32_t scope_limit_pos = end_pos;
    if (kind == Construct::kLoop) {
        // A loop construct is the sibling of its continue construct, not its child.
        LUMO_ASSERT(parent);
        LUMO_ASSERT(parent->kind == Construct::kContinue);
        // The loop construct stops at the continue target, but its scope limit extends over the
        // continue construct to the merge block. With header, body, continue target and merge
        // block at positions 1, 2, 3 and 4, the loop covers 1 to 2, the continue construct covers
        // 3, and the loop's scope limit is 4.
        scope_limit_pos = parent->end_pos;
        parent = parent->parent;
    }
    constructs_.push_back(std::make_unique<Construct>(parent, depth, kind, begin_id, end_id,
                                                      begin_pos, end_pos, scope_limit_pos));
    stack.push_back(constructs_.back().get());
}

// Walks the block order once with a stack of open constructs, closing those that end at the
// current block before opening those it heads. The top of the stack afterwards is the innermost
// construct containing the block, and it is recorded in BlockInfo.
bool FunctionEmitter::LabelControlFlowConstructs() {
    if (!parser_.success()) {
        return false;
    }
    LUMO_ASSERT(block_order_.size() > 0);
    constructs_.clear();
    std::vector<const Construct*> stack;
    AddConstruct(stack, 0, Construct::kFunction, block_order_[0], 0);
    for (uint32_t i = 0; i < block_order_.size(); ++i) {
        const uint32_t id = block_order_[i];
        LUMO_ASSERT(id > 0);
        BlockInfo* info = BlockInfoFor(id);
        LUMO_ASSERT(info);
        if (stack.empty()) {
            return fail_stream_.Fail()
                   << "internal error: too many merge blocks before block " << id;
        }
        // Several constructs may end at one block: a loop and the if-selection headed by the same
        // block both end at the continue target. The function construct has end id 0 and is not
        // popped here, since ids are above 0.
        while (id == stack.back()->end_id) {
            stack.pop_back();
            if (stack.empty()) {
                return fail_stream_.Fail()
                       << "internal error: too many merge blocks before block " << id;
            }
        }
        if (info->merge_id != 0) {
            const int depth = stack.back()->depth + 1;
            if (info->continue_id != 0) {
                // The continue construct goes under the loop although its blocks come later. When
                // the loop is popped at the continue target, the continue construct is on top and
                // labels the blocks up to the merge block. Both have the same depth, as
                // AddConstruct makes them siblings.
                AddConstruct(stack, depth, Construct::kContinue, info->continue_id, info->merge_id);
                if (info->continue_id != id) {
                    AddConstruct(stack, depth, Construct::kLoop, id, info->continue_id);
                    const std::vector<uint32_t>& succs = info->spirv_block->successors;
                    // A loop header that branches to two different blocks within the loop also
                    // acts as an if. It gets an if-selection inside the loop that ends at the
                    // continue target, because the header's single merge instruction already
                    // describes the loop. If one target lies outside, the branch is a break or
                    // continue and EmitTerminator handles it.
                    if (succs.size() == 2 && succs[0] != succs[1]) {
                        const Construct* loop = stack.back();
                        if (loop->ContainsPos(GetBlockInfo(succs[0])->order_pos) &&
                            loop->ContainsPos(GetBlockInfo(succs[1])->order_pos)) {
                            AddConstruct(stack, depth + 1, Construct::kIfSelection, id,
                                         info->continue_id);
                        }
                    }
                }
            } else {
                AddConstruct(
                    stack, depth,
                    info->spirv_block->terminator()->opcode() == spv::Op::OpBranchConditional
                        ? Construct::kIfSelection
                        : Construct::kSwitchSelection,
                    id, info->merge_id);
            }
        }
        LUMO_ASSERT(!stack.empty());
        info->construct = stack.back();
    }
    // A leftover construct has an end block that did not come up after its header. Since frames
    // close at the same blocks, emission could not balance either.
    if (stack.size() != 1) {
        return fail_stream_.Fail() << "internal error: unbalanced structured constructs when "
                                      "labeling structured constructs: ended with "
                                   << (stack.size() - 1) << " unterminated constructs";
    }
    if (stack[0]->kind != Construct::kFunction || stack[0]->depth != 0) {
        return fail_stream_.Fail() << "internal error: outermost construct is not a function?!";
    }
    return parser_.success();
}

// Edge classes and selection headers ----------------------------------------------------------

bool FunctionEmitter::MarkSwitchCaseTargets() {
    if (!parser_.success()) {
        return false;
    }
    for (const auto& construct : constructs_) {
        if (construct->kind != Construct::kSwitchSelection) {
            continue;
        }
        const uint32_t header = construct->begin_id;
        const SpirvInstruction* sw = GetBlockInfo(header)->spirv_block->terminator();
        const uint32_t default_id = sw->GetSingleWordInOperand(1);
        BlockInfo* default_info = BlockInfoFor(default_id);
        if (construct->begin_pos >= default_info->order_pos) {
            return fail_stream_.Fail()
                   << "Switch branch from block " << header << " to default target block "
                   << default_id << " can't be a back-edge";
        }
        // Equality is allowed: the default target may be the merge block itself, which is how a
        // switch without a default clause looks in SPIR-V.
        if (construct->end_pos < default_info->order_pos) {
            return fail_stream_.Fail()
                   << "Switch branch from block " << header << " to default block " << default_id
                   << " escapes the selection construct";
        }
        if (default_info->default_of_switch != nullptr) {
            return fail_stream_.Fail()
                   << "Block " << default_id
                   << " is declared as the default target for two OpSwitch instructions, at blocks "
                   << default_info->default_of_switch->begin_id << " and " << header;
        }
        // A target that closes some other construct is reached from inside that construct as well,
        // so that construct's header could not dominate its own merge block. Being the merge block
        // of this same switch is fine.
        if (default_info->merge_owner != 0 && default_info->merge_owner != header) {
            return fail_stream_.Fail()
                   << "Block " << default_id << " is the default block for switch-selection header "
                   << header << " and also the merge block for " << default_info->merge_owner
                   << " (violates dominance rule)";
        }
        default_info->default_of_switch = construct.get();

        std::unordered_map<uint32_t, std::vector<uint64_t>> literals_of;
        // Keeps the targets in operand order. The map has no defined order, and walking it would
        // make the choice of the first failure vary.
        std::vector<uint32_t> targets;
        std::unordered_set<uint64_t> seen;
        // Operand 0 is the selector and operand 1 the default target; from 2 on, literals and
        // targets alternate. A switch with two cases has operands 2 to 5, and i takes the values 2
        // and 4.
        for (uint32_t i = 2; i + 1 < sw->NumInOperands(); i += 2) {
            const SpirvOperand& operand = sw->InOperand(i);
            // Literals are zero-extended.
            uint64_t literal = sw->words()[operand.offset];
            // A two-word literal has its low-order word first: the words 5 and 1 give 0x100000005.
            if (operand.num_words == 2) {
                literal |= static_cast<uint64_t>(sw->words()[operand.offset + 1]) << 32;
            }
            const uint32_t target = sw->GetSingleWordInOperand(i + 1);
            // Duplicates are looked for across the whole switch, not per target, because two
            // clauses with the same value would be ambiguous.
            if (!seen.insert(literal).second) {
                return fail_stream_.Fail()
                       << "Duplicate case value " << literal << " in OpSwitch in block " << header;
            }
            if (literals_of.find(target) == literals_of.end()) {
                targets.push_back(target);
            }
            literals_of[target].push_back(literal);
        }
        for (uint32_t target : targets) {
            BlockInfo* info = BlockInfoFor(target);
            // Several literals may share a target: cases 1 and 2 both going to block 30 leave {1,
            // 2} on block 30 and later make one clause with two selectors. A target reached solely
            // as the default gets no list here, and EmitSwitchStart reads the absence as a plain
            // default clause.
            info->case_literals = literals_of[target];
            if (construct->begin_pos >= info->order_pos) {
                return fail_stream_.Fail()
                       << "Switch branch from block " << header << " to case target block "
                       << target << " can't be a back-edge";
            }
            if (construct->end_pos < info->order_pos) {
                return fail_stream_.Fail()
                       << "Switch branch from block " << header << " to case target block "
                       << target << " escapes the selection construct";
            }
            if (info->merge_owner != 0 && info->merge_owner != header) {
                return fail_stream_.Fail()
                       << "Block " << target << " is a case block for switch-selection header "
                       << header << " and also the merge block for " << info->merge_owner
                       << " (violates dominance rule)";
            }
            if (info->case_of_switch != nullptr) {
                return fail_stream_.Fail() << "Block " << target
                                           << " is declared as the switch case target for two "
                                              "OpSwitch instructions, at blocks "
                                           << info->case_of_switch->begin_id << " and " << header;
            }
            info->case_of_switch = construct.get();
        }
    }
    return parser_.success();
}

namespace {

// The header a break out of @p construct leaves, or null.
const BlockInfo* BreakableHeaderOf(const FunctionEmitter& emitter, const Construct* construct) {
    if (construct == nullptr) {
        return nullptr;
    }
    switch (construct->kind) {
        case Construct::kLoop:
        case Construct::kSwitchSelection:
            return emitter.GetBlockInfo(construct->begin_id);
        case Construct::kContinue: {
            // A continue construct begins at the continue target, which does not hold the merge
            // id. The loop header is found through continue_owner.
            const BlockInfo* ct = emitter.GetBlockInfo(construct->begin_id);
            return ct == nullptr ? nullptr : emitter.GetBlockInfo(ct->continue_owner);
        }
        case Construct::kFunction:
        case Construct::kIfSelection:
            return nullptr;
    }
    return nullptr;
}

}  // namespace

// Gives each edge the meaning it will have in WGSL: back edge, loop or switch exit, continue, if
// exit or plain forward. It rejects edges that structured control flow does not allow and decides
// which selections need a guard variable. Emission trusts these classes and does not look at
// dominance again.
bool FunctionEmitter::ClassifyCFGEdges() {
    if (!parser_.success()) {
        return false;
    }
    // Per block, emptied each time: their storage serves every block.
    std::vector<uint32_t> successors;
    std::vector<uint32_t> normal_forward_edges;
    std::vector<uint32_t> if_break_edges;
    for (uint32_t src : block_order_) {
        LUMO_ASSERT(src > 0);
        BlockInfo* src_info = BlockInfoFor(src);
        LUMO_ASSERT(src_info);
        const uint32_t src_pos = src_info->order_pos;
        const Construct* src_construct = src_info->construct;
        DistinctSuccessorsInto(*src_info->spirv_block, &successors);
        // A block without successors returns, discards or is unreachable. WGSL does not allow
        // leaving the function from a continuing block, and the test also covers constructs nested
        // within one.
        if (successors.empty() && src_construct->innermost_continue != nullptr) {
            return fail_stream_.Fail() << "Invalid function exit at block " << src
                                       << " from continue construct starting at "
                                       << src_construct->innermost_continue->begin_id;
        }
        uint32_t num_backedges = 0;
        normal_forward_edges.clear();
        if_break_edges.clear();
        for (uint32_t dest : successors) {
            const BlockInfo* dest_info = GetBlockInfo(dest);
            LUMO_ASSERT(dest_info);
            const uint32_t dest_pos = dest_info->order_pos;
            EdgeClass edge_class = EdgeClass::kForwardEdge;
            // A target at or before the source in the block order is a back edge. Equality is the
            // single-block loop that branches to itself.
            if (src_pos >= dest_pos) {
                edge_class = EdgeClass::kBackEdge;
                ++num_backedges;
                const Construct* cont = src_construct->innermost_continue;
                if (cont == nullptr) {
                    return fail_stream_.Fail() << "Invalid backedge (" << src << "->" << dest
                                               << "): " << src << " is not in a continue construct";
                }
                // end_pos is the position of the merge block, so the last block of the continue
                // construct stands one before it. The loop is closed there and nowhere else,
                // because WGSL jumps back at the end of the continuing block without a statement
                // for it.
                if (src_pos != cont->end_pos - 1) {
                    return fail_stream_.Fail()
                           << "Invalid exit (" << src << "->" << dest
                           << ") from continue construct: " << src
                           << " is not the last block in the continue construct starting at "
                           << cont->begin_id << " (violates post-dominance rule)";
                }
                const BlockInfo* ct_info = GetBlockInfo(cont->begin_id);
                LUMO_ASSERT(ct_info);
                if (dest != ct_info->continue_owner) {
                    return fail_stream_.Fail()
                           << "Invalid backedge (" << src << "->" << dest
                           << "): does not branch to the corresponding loop header, expected "
                           << ct_info->continue_owner;
                }
            } else {
                const Construct* cont = src_construct->innermost_continue;
                // Within a continue construct a forward branch may leave from its last block
                // alone; that becomes the closing `break if`. An edge that stays inside is left
                // for the checks below.
                if (cont != nullptr && cont->ContainsPos(src_pos) && !cont->ContainsPos(dest_pos) &&
                    src_pos != cont->end_pos - 1) {
                    return fail_stream_.Fail()
                           << "Invalid exit (" << src << "->" << dest
                           << ") from continue construct: " << src
                           << " is not the last block in the continue construct starting at "
                           << cont->begin_id << " (violates post-dominance rule)";
                }
                const BlockInfo* breakable =
                    BreakableHeaderOf(*this, src_construct->innermost_breakable);
                const BlockInfo* loop = BreakableHeaderOf(*this, src_construct->innermost_loop);
                // The order of the tests matters. For an if-selection sharing its header with a
                // loop, the header's merge_id is the loop's merge block; tested last, such an edge
                // would count as an if exit instead of a loop exit. A switch within a loop is the
                // innermost breakable, so its merge block gives a switch exit, while the loop's
                // continue target is still found through innermost_loop.
                if (breakable != nullptr && dest == breakable->merge_id) {
                    edge_class = breakable->construct->kind == Construct::kSwitchSelection
                                     ? EdgeClass::kSwitchExit
                                     : EdgeClass::kLoopExit;
                } else if (loop != nullptr && dest == loop->continue_id) {
                    edge_class = EdgeClass::kContinueEdge;
                } else if (dest == GetBlockInfo(src_construct->begin_id)->merge_id) {
                    edge_class = EdgeClass::kIfExit;
                }
                if (edge_class == EdgeClass::kForwardEdge) {
                    const Construct* w = dest_info->case_of_switch != nullptr
                                             ? dest_info->case_of_switch
                                             : dest_info->default_of_switch;
                    // A switch reaches its clauses from its header. Coming from a different block,
                    // the edge runs from one clause into another.
                    if (w != nullptr && src != w->begin_id) {
                        edge_class = EdgeClass::kIntoNextCase;
                    }
                }
                if (edge_class == EdgeClass::kForwardEdge ||
                    edge_class == EdgeClass::kIntoNextCase) {
                    // The order of these checks decides which message a bad edge gets.
                    if (dest_pos > src_construct->end_pos) {
                        const char* what = "merge block";
                        uint32_t bypassed = src_construct->end_id;
                        // The end of a loop construct is its continue target, but the branch may
                        // jump past the merge block too. The message then names the merge block,
                        // the farther of the two.
                        if (src_construct->kind == Construct::kLoop) {
                            const uint32_t loop_merge =
                                GetBlockInfo(src_construct->begin_id)->merge_id;
                            if (dest_pos >= GetBlockInfo(loop_merge)->order_pos) {
                                bypassed = loop_merge;
                            } else {
                                what = "continue target";
                            }
                        }
                        return fail_stream_.Fail()
                               << "Branch from block " << src << " to block " << dest
                               << " is an invalid exit from construct starting at block "
                               << src_construct->begin_id << "; branch bypasses " << what << " "
                               << bypassed;
                    }
                    const Construct* q = dest_info->construct;
                    // A construct may be entered from outside through its first block alone. A
                    // branch into its middle would skip the header, and the emitted nesting has no
                    // place for such a jump.
                    if (dest != q->begin_id && !q->ContainsPos(src_pos)) {
                        return fail_stream_.Fail()
                               << "Branch from " << src << " to " << dest << " bypasses "
                               << (q->kind == Construct::kContinue ? "continue target " : "header ")
                               << q->begin_id << " (dominance rule violated)";
                    }
                    if (edge_class == EdgeClass::kIntoNextCase) {
                        return fail_stream_.Fail() << "Fallthrough not permitted in WGSL";
                    }
                }
                if (edge_class == EdgeClass::kForwardEdge ||
                    edge_class == EdgeClass::kIntoNextCase) {
                    normal_forward_edges.push_back(dest);
                } else if (edge_class == EdgeClass::kIfExit) {
                    if_break_edges.push_back(dest);
                }
            }
            // Recorded for back edges as well as forward ones. BranchStatementForEdge and
            // ClassOfEdge look the class up by target id, which is unambiguous because repeated
            // successors were removed.
            src_info->edge_classes.Replace(dest, edge_class);
        }
        if (num_backedges > 1) {
            return fail_stream_.Fail()
                   << "Block " << src << " has too many backedges: " << num_backedges;
        }
        // One forward edge means that the next blocks simply follow. Two mean a choice, and
        // without a merge instruction nothing tells where the paths meet and the if statement
        // ends.
        if (normal_forward_edges.size() >= 2 && src_info->merge_id == 0) {
            return fail_stream_.Fail()
                   << "Control flow diverges at block " << src << " (to " << normal_forward_edges[0]
                   << ", " << normal_forward_edges[1]
                   << ") but it is not a structured header (it has no merge instruction)";
        }
        // Say header 10 has merge block 40, and block 20 inside the selection branches to 40 or on
        // to 21. WGSL cannot break out of an if, so the branch to 40 sets a variable of header 10
        // to false and the statements from 21 on are wrapped in an if on that variable.
        if (normal_forward_edges.size() + if_break_edges.size() > 1 && src_info->merge_id == 0) {
            // Leaving an if-selection while also flowing on: a guard variable carries the exit.
            for (uint32_t exit : if_break_edges) {
                BlockInfo* header = BlockInfoFor(GetBlockInfo(exit)->merge_owner);
                // Several blocks may leave the same selection early; they share one variable. The
                // name has to be settled before emission, as EmitIfStart declares the variable
                // ahead of the blocks that clear it.
                if (header->guard_name.empty()) {
                    header->guard_name =
                        namer_.TakeDerivedName("guard" + std::to_string(header->id));
                }
            }
        }
    }
    return parser_.success();
}

// Finds, for each if-selection, where the true and false clauses start and whether the two meet
// again before the merge block. EmitIfStart turns these into frame boundaries. A start of 0 means
// that the branch leaves the selection at once and the clause has no blocks of its own.
bool FunctionEmitter::MarkIfClauseStarts() {
    if (!parser_.success()) {
        return false;
    }
    for (const auto& construct : constructs_) {
        if (construct->kind != Construct::kIfSelection) {
            continue;
        }
        BlockInfo* header = BlockInfoFor(construct->begin_id);
        const SpirvInstruction* term = header->spirv_block->terminator();
        const uint32_t t = term->GetSingleWordInOperand(1);
        const uint32_t f = term->GetSingleWordInOperand(2);
        const BlockInfo* t_info = GetBlockInfo(t);
        const BlockInfo* f_info = GetBlockInfo(f);
        const bool contains_true = construct->ContainsPos(t_info->order_pos);
        const bool contains_false = construct->ContainsPos(f_info->order_pos);
        header->true_edge = header->edge_classes.GetOrAddZero(t);
        header->false_edge = header->edge_classes.GetOrAddZero(f);
        if (contains_true) {
            header->then_start = t;
        }
        if (contains_false) {
            header->else_start = f;
        }
        if (contains_true && t_info->merge_owner != 0 && t_info->merge_owner != header->id) {
            return fail_stream_.Fail()
                   << "Block " << t << " is the true branch for if-selection header " << header->id
                   << " and also the merge block for header block " << t_info->merge_owner
                   << " (violates dominance rule)";
        }
        if (contains_false && f_info->merge_owner != 0 && f_info->merge_owner != header->id) {
            return fail_stream_.Fail()
                   << "Block " << f << " is the false branch for if-selection header " << header->id
                   << " and also the merge block for header block " << f_info->merge_owner
                   << " (violates dominance rule)";
        }
        if (contains_true && contains_false && t != f) {
            // The clause that comes first in block order ends just before the other one starts.
            // With the true target at position 4 and the false target at 7, the first clause ends
            // at position 6, and the block there shows where that clause goes next.
            const uint32_t end_first_clause_pos =
                std::max(t_info->order_pos, f_info->order_pos) - 1;
            LUMO_ASSERT(end_first_clause_pos < block_order_.size());
            const uint32_t e = block_order_[end_first_clause_pos];
            const BlockInfo* e_info = GetBlockInfo(e);
            uint32_t if_exit = 0;
            uint32_t join = 0;
            for (uint32_t succ : DistinctSuccessors(*e_info->spirv_block)) {
                const EdgeClass edge = ClassOfEdge(*e_info, succ);
                if (edge == EdgeClass::kIfExit) {
                    if_exit = succ;
                } else if (edge == EdgeClass::kForwardEdge &&
                           construct->ContainsPos(GetBlockInfo(succ)->order_pos)) {
                    if (join != 0) {
                        return fail_stream_.Fail()
                               << "invalid structure: then-clause headed by block " << t
                               << " ending at block " << e
                               << " has two forward edges to within selection going to " << join
                               << " and " << succ;
                    }
                    join = succ;
                    header->join_start = succ;
                    const BlockInfo* j_info = GetBlockInfo(succ);
                    // A join that is also the merge block of a nested construct can be reached
                    // without passing that construct's header, so the header would not dominate
                    // its merge block.
                    if (j_info->merge_owner != 0) {
                        return fail_stream_.Fail()
                               << "Block " << succ << " is the merge block for "
                               << j_info->merge_owner
                               << " but has alternate paths reaching it, starting from blocks " << t
                               << " and " << f
                               << " which are the true and false branches for the if-selection "
                                  "header block "
                               << header->id << " (violates dominance rule)";
                    }
                }
            }
            // One block cannot both end the selection and continue to the join: the clause would
            // have two different ends, and EmitIfStart places a single one.
            if (if_exit != 0 && join != 0) {
                return fail_stream_.Fail()
                       << "Block " << e << " in if-selection headed at block " << header->id
                       << " branches to both the merge block " << if_exit << " and also to block "
                       << join << " later in the selection";
            }
        }
    }
    return parser_.success();
}

// Statement emission --------------------------------------------------------------------------

void FunctionEmitter::PushStatementFrame(const Construct* construct,
                                         uint32_t end_id,
                                         CloseAction on_close) {
    auto frame = std::make_unique<StatementFrame>();
    frame->construct = construct;
    frame->end_id = end_id;
    frame->on_close = std::move(on_close);
    statements_stack_.push_back(std::move(frame));
}

void FunctionEmitter::AppendStatement(const ast::Statement* statement) {
    LUMO_ASSERT(!statements_stack_.empty());
    // Null means that there is nothing to emit. BranchStatementForEdge and MakeIfOfBranches return
    // it when control simply falls through, so their results can be passed on untested.
    if (statement != nullptr) {
        statements_stack_.back()->Append(statement);
    }
}

template <typename BUILDER>
BUILDER* FunctionEmitter::AppendBuilder(std::unique_ptr<BUILDER> builder) {
    LUMO_ASSERT(!statements_stack_.empty());
    StatementFrame& frame = *statements_stack_.back();
    LUMO_ASSERT(!frame.finalized);
    BUILDER* result = builder.get();
    frame.entries.push_back({nullptr, result});
    frame.builders.push_back(std::move(builder));
    return result;
}

const ast::BlockStatement* FunctionEmitter::MakeBlock(const StatementList& statements) {
    lumo::Vector<const ast::Statement*, 8> list;
    for (const ast::Statement* s : statements) {
        list.Push(s);
    }
    return builder_.Create<ast::BlockStatement>(Source{}, std::move(list), NoAttributes());
}

bool FunctionEmitter::EmitStatementsInBlockOrder() {
    if (!parser_.success()) {
        return false;
    }
    LUMO_ASSERT(!constructs_.empty());
    const Construct* function_construct = constructs_[0].get();
    LUMO_ASSERT(function_construct != nullptr);
    LUMO_ASSERT(function_construct->kind == Construct::kFunction);
    LUMO_ASSERT(statements_stack_.size() == 1);
    // Without this, the walk in EmitBlock would pass the outermost frame on the entry block and
    // come upon the function construct, which it rejects as nested.
    statements_stack_[0]->construct = function_construct;
    for (uint32_t id : block_order_) {
        if (!EmitBlock(*GetBlockInfo(id))) {
            return false;
        }
    }
    return parser_.success();
}

// Closes the frames that end here, opens the constructs that begin here, then emits the block's
// statements and its terminator. As an example, for an if with clauses at 20 and 30 and merge
// block 40, the then frame closes on reaching 30 and the else frame on reaching 40.
bool FunctionEmitter::EmitBlock(const BlockInfo& block) {
    const uint32_t id = block.id;
    // Frames close before anything of this block is emitted, innermost first.
    while (!statements_stack_.empty() && statements_stack_.back()->end_id == id) {
        // The returned list is not needed here, since the close action has passed it on. Popping
        // follows directly, before the next frame is examined, so an inner body is in its builder
        // by the time the outer frame builds its statements.
        statements_stack_.back()->Finalize(builder_);
        statements_stack_.pop_back();
    }
    if (statements_stack_.empty()) {
        return fail_stream_.Fail() << "internal error: statements stack empty at block " << id;
    }
    // The constructs this block begins, innermost first: at most two, a third is an error.
    const Construct* entering[3] = {};
    size_t entering_count = 0;
    for (const Construct* c = block.construct;
         c != nullptr && c != statements_stack_.back()->construct && entering_count < 3;
         c = c->parent) {
        // Parents reached on the way up that begin at another block are skipped.
        if (c->begin_id == id) {
            entering[entering_count++] = c;
        }
    }
    if (entering_count > 2) {
        return fail_stream_.Fail() << "internal error: bad construct nesting found";
    }
    if (entering_count == 2) {
        const Construct::Kind outer = entering[1]->kind;
        const Construct::Kind inner = entering[0]->kind;
        // Two constructs share a first block when a loop header also branches within the loop: the
        // if-selection is the inner one and the loop the outer. An if or switch cannot be the
        // outer one, since a block has a single merge instruction.
        if (outer != Construct::kLoop && outer != Construct::kContinue) {
            return fail_stream_.Fail()
                   << "internal error: bad construct nesting. Only a Continue or a Loop construct "
                      "can be outer construct on same block.  Got outer kind "
                   << static_cast<int>(outer) << " inner kind " << static_cast<int>(inner);
        }
        if (inner == Construct::kContinue) {
            return fail_stream_.Fail()
                   << "internal error: unsupported construct nesting: Continue around Continue";
        }
        if (inner != Construct::kIfSelection && inner != Construct::kSwitchSelection &&
            inner != Construct::kLoop) {
            return fail_stream_.Fail() << "internal error: bad construct nesting. Continue around "
                                          "something other than if, switch, or loop";
        }
    }
    bool normal_terminator = true;
    // Runs backwards, as the innermost construct was stored first. For a loop header that is also
    // an if header, the loop frame is opened first and the if goes into it.
    for (size_t i = entering_count; i-- > 0;) {
        const Construct* c = entering[i];
        bool ok = true;
        switch (c->kind) {
            case Construct::kFunction:
                return fail_stream_.Fail() << "internal error: nested function construct";
            case Construct::kLoop:
                // The header's own statements belong to the loop body and run on each iteration,
                // so they are emitted after the loop's frame has been opened.
                ok = EmitLoopStart(c) && EmitBlockStatements(block);
                break;
            case Construct::kContinue:
                // If the continue target is the header, no loop frame precedes it. The construct
                // opens a loop of its own and its blocks form the loop body. Otherwise the loop
                // already exists and a continuing block is attached to it.
                ok = block.continue_is_whole_loop ? (EmitLoopStart(c) && EmitBlockStatements(block))
                                                  : EmitContinuingStart(c);
                break;
            case Construct::kIfSelection:
                // The statements come first because the condition may use values they define, and
                // they must land in the enclosing list ahead of the if. The terminator is used up
                // by the start of the if, so the normal one is switched off.
                ok = EmitBlockStatements(block) && EmitIfStart(block);
                normal_terminator = false;
                break;
            case Construct::kSwitchSelection:
                ok = EmitBlockStatements(block) && EmitSwitchStart(block);
                normal_terminator = false;
                break;
        }
        if (!ok) {
            return false;
        }
    }
    // A block can arrive here after the loop above has already asked for its statements, even
    // twice when it heads both a loop and an if. The sequence relies on EmitBlockStatements
    // emitting a block's statements once, however often it is asked.
    if (!EmitBlockStatements(block)) {
        return false;
    }
    if (normal_terminator && !EmitTerminator(block)) {
        return false;
    }
    return parser_.success();
}

// Serves both loop forms. For a loop construct the end id is the continue target, and the
// continuing block is attached afterwards; for a continue construct that is the whole loop, it is
// the merge block.
bool FunctionEmitter::EmitLoopStart(const Construct* construct) {
    auto* loop = AppendBuilder(std::make_unique<LoopStatementBuilder>());
    PushStatementFrame(construct, construct->end_id,
                       [this, loop](const StatementList& list) { loop->body = MakeBlock(list); });
    return parser_.success();
}

bool FunctionEmitter::EmitContinuingStart(const Construct* construct) {
    LUMO_ASSERT(!statements_stack_.empty());
    const StatementFrame& top = *statements_stack_.back();
    LUMO_ASSERT(!top.entries.empty());
    // The loop frame ended at this very block and has just been closed, which uncovers the list
    // whose last entry is the loop's builder. Nothing may be appended between the two steps, or
    // the loop would no longer be last.
    FunctionEmitter::StatementBuilder* top_builder = top.entries.back().builder;
    if (top_builder == nullptr || !top_builder->IsLoop()) {
        return fail_stream_.Fail()
               << "internal error: starting continue construct, expected loop on top of stack";
    }
    // The cast holds because LoopStatementBuilder is the one builder whose IsLoop answers true.
    // Another class returning true there would break it.
    auto* loop = static_cast<LoopStatementBuilder*>(top_builder);
    PushStatementFrame(construct, construct->end_id, [this, loop](const StatementList& list) {
        loop->continuing = MakeBlock(list);
    });
    return parser_.success();
}

void FunctionEmitter::PushGuard(const std::string& guard_name, uint32_t end_id) {
    LUMO_ASSERT(!statements_stack_.empty());
    LUMO_ASSERT(!guard_name.empty());
    // A guard is not a construct of its own. Its frame keeps the construct of the frame below, so
    // the walk in EmitBlock stops where it would have stopped without the guard.
    const Construct* construct = statements_stack_.back()->construct;
    auto* guard = AppendBuilder(
        std::make_unique<IfStatementBuilder>(builder_.Expr(builder_.Sym(guard_name))));
    PushStatementFrame(construct, end_id,
                       [this, guard](const StatementList& list) { guard->body = MakeBlock(list); });
}

// Like PushGuard, with the literal true as the condition. It is used for a join when no branch
// leaves the selection early, so there is no variable to test.
void FunctionEmitter::PushTrueGuard(uint32_t end_id) {
    LUMO_ASSERT(!statements_stack_.empty());
    const Construct* construct = statements_stack_.back()->construct;
    auto* guard = AppendBuilder(std::make_unique<IfStatementBuilder>(
        builder_.Create<ast::BoolLiteralExpression>(Source{}, true)));
    PushStatementFrame(construct, end_id,
                       [this, guard](const StatementList& list) { guard->body = MakeBlock(list); });
}

// Emits the if and stacks the frames for its parts in reverse order of their blocks: first the
// join, if there is one, then the else clause, then the then clause. Blocks arrive in the opposite
// order, so each finds its own frame on top. An else or then frame may stay empty.
bool FunctionEmitter::EmitIfStart(const BlockInfo& block) {
    const Construct* construct = block.construct;
    LUMO_ASSERT(construct->kind == Construct::kIfSelection);
    LUMO_ASSERT(construct->begin_id == block.id);
    const std::string& guard_name = block.guard_name;
    if (!guard_name.empty()) {
        const auto* var = builder_.Create<ast::Var>(
            Source{}, builder_.Ident(Source{}, builder_.Sym(guard_name)), nullptr, nullptr, nullptr,
            builder_.Create<ast::BoolLiteralExpression>(Source{}, true), NoAttributes());
        // The variable goes in front of the if, in the enclosing list, because the clauses and the
        // join behind them all have to see it. It starts as true, and an early exit sets it to
        // false.
        AppendStatement(builder_.Create<ast::VariableDeclStatement>(Source{}, var));
    }
    const TypedExpression condition =
        ExpressionForId(block.spirv_block->terminator()->GetSingleWordInOperand(0));
    if (condition.expression == nullptr) {
        return false;
    }
    auto* if_builder = AppendBuilder(std::make_unique<IfStatementBuilder>(condition.expression));
    // Say the header has clauses at 20 and 30, a join at 40 and merge block 50. The then clause
    // ends at 30, the else clause at 40, and the join's frame at 50. Without a join the else
    // clause would run to 50, and with no else blocks the then clause would as well.
    const uint32_t effective_merge = block.join_start != 0 ? block.join_start : construct->end_id;
    const uint32_t then_end = block.else_start != 0 ? block.else_start : effective_merge;
    const uint32_t else_end = effective_merge;
    auto exits = [](EdgeClass e) {
        return e == EdgeClass::kSwitchExit || e == EdgeClass::kLoopExit;
    };
    // Pushed before the else frame is opened, so the builder lands in the same list as the if and
    // directly after it. The blocks from the join on are then emitted behind the if and not inside
    // a clause.
    if (block.join_start != 0) {
        if (guard_name.empty()) {
            PushTrueGuard(construct->end_id);
        } else {
            PushGuard(guard_name, construct->end_id);
        }
    }
    PushStatementFrame(construct, else_end, [this, if_builder](const StatementList& list) {
        // An empty list leaves else_branch null, so no empty else block is written.
        if (!list.empty()) {
            if_builder->else_branch = MakeBlock(list);
        }
    });
    // A false branch that leaves a loop or switch has no blocks of its own, so the break is its
    // whole else clause. It must be appended now, while the else frame is on top and before the
    // then frame covers it.
    if (exits(block.false_edge)) {
        AppendStatement(builder_.Create<ast::BreakStatement>(Source{}));
    }
    if (block.false_edge == EdgeClass::kContinueEdge) {
        AppendStatement(builder_.Create<ast::ContinueStatement>(Source{}));
    }
    // This guard lies inside the else frame and ends at the same block. Both therefore close
    // together, the guard first, so its body is complete before the else list is built.
    if (block.then_start != 0 && block.else_start != 0 && !guard_name.empty()) {
        PushGuard(guard_name, else_end);
    }
    PushStatementFrame(construct, then_end, [this, if_builder](const StatementList& list) {
        if_builder->body = MakeBlock(list);
    });
    if (exits(block.true_edge)) {
        AppendStatement(builder_.Create<ast::BreakStatement>(Source{}));
    }
    if (block.true_edge == EdgeClass::kContinueEdge) {
        AppendStatement(builder_.Create<ast::ContinueStatement>(Source{}));
    }
    return parser_.success();
}

// Emits the switch and opens a frame for each clause. The first clause in block order ends on top,
// and as each clause frame closes at the start of the next, the blocks sort themselves into their
// clauses.
bool FunctionEmitter::EmitSwitchStart(const BlockInfo& block) {
    const Construct* construct = block.construct;
    LUMO_ASSERT(construct->kind == Construct::kSwitchSelection);
    LUMO_ASSERT(construct->begin_id == block.id);
    const SpirvInstruction* sw = block.spirv_block->terminator();
    const TypedExpression selector = ExpressionForId(sw->GetSingleWordInOperand(0));
    if (selector.type == nullptr || selector.expression == nullptr) {
        return false;
    }
    auto* switch_builder =
        AppendBuilder(std::make_unique<SwitchStatementBuilder>(selector.expression));
    // This frame has no close action and gathers no statements: the clause frames above it take
    // them, and the last of those ends at the same block. It marks the extent of the switch on the
    // stack.
    PushStatementFrame(construct, construct->end_id, nullptr);

    std::vector<const BlockInfo*> clause_heads;
    const BlockInfo* default_info = GetBlockInfo(sw->GetSingleWordInOperand(1));
    clause_heads.push_back(default_info);
    for (uint32_t i = 3; i < sw->NumInOperands(); i += 2) {
        clause_heads.push_back(GetBlockInfo(sw->GetSingleWordInOperand(i)));
    }
    std::stable_sort(
        clause_heads.begin(), clause_heads.end(),
        [](const BlockInfo* a, const BlockInfo* b) { return a->order_pos < b->order_pos; });
    // unique drops neighbours alone. That suffices here, because positions differ between blocks,
    // so repeated targets have become adjacent after the sort.
    clause_heads.erase(std::unique(clause_heads.begin(), clause_heads.end()), clause_heads.end());
    LUMO_ASSERT(!clause_heads.empty());

    const bool unsigned_selector = Type::IsUnsignedScalarOrVector(selector.type);
    for (size_t i = clause_heads.size(); i-- > 0;) {
        const BlockInfo* head = clause_heads[i];
        lumo::Vector<const ast::CaseSelector*, 4> selectors;
        // No literals means that the block is the target of the default branch alone; a null
        // expression makes the default selector.
        if (!head->case_literals.has_value()) {
            selectors.Push(builder_.Create<ast::CaseSelector>(Source{}, nullptr));
        } else {
            // Sorting a copy gives the selectors a fixed order, by unsigned value: literals
            // 0xFFFFFFFF and 1 come out as 1, then 0xFFFFFFFF.
            std::vector<uint64_t> literals = *head->case_literals;
            std::stable_sort(literals.begin(), literals.end());
            for (uint64_t literal : literals) {
                // The selector's type decides how the low word is read. 0xFFFFFFFF becomes
                // 4294967295u for an unsigned selector and -1i for a signed one; the suffix has to
                // agree with the selector, as WGSL does not convert between the two.
                const uint32_t low = static_cast<uint32_t>(literal);
                const ast::Expression* expr =
                    unsigned_selector
                        ? builder_.Create<ast::IntLiteralExpression>(
                              Source{}, static_cast<int64_t>(low),
                              ast::IntLiteralExpression::Suffix::kU)
                        : builder_.Create<ast::IntLiteralExpression>(
                              Source{}, static_cast<int64_t>(static_cast<int32_t>(low)),
                              ast::IntLiteralExpression::Suffix::kI);
                selectors.Push(builder_.Create<ast::CaseSelector>(Source{}, expr));
            }
            // WGSL requires a default clause. The default target can also be a case target,
            // even when it is the merge block, outside the construct: the clause takes the
            // default selector as well.
            if (head == default_info) {
                selectors.Push(builder_.Create<ast::CaseSelector>(Source{}, nullptr));
            }
        }
        LUMO_ASSERT(!selectors.IsEmpty());
        // With clauses at 20 and 30 and merge block 40, the clause at 30 is pushed first and ends
        // at 40, then the one at 20, which ends at 30. If the default target is the merge block
        // 40, its frame also ends at 40, closes without statements and gives an empty default
        // clause.
        const uint32_t clause_end =
            i + 1 < clause_heads.size() ? clause_heads[i + 1]->id : construct->end_id;
        // The slot is claimed now and filled when the frame closes. Frames close in block order,
        // opposite to the slots, so appending at closing time would break the order that Build
        // reverses.
        const size_t slot = switch_builder->cases.size();
        switch_builder->cases.push_back(nullptr);
        PushStatementFrame(construct, clause_end,
                           [this, switch_builder, slot, selectors](const StatementList& list) {
                               switch_builder->cases[slot] = builder_.Create<ast::CaseStatement>(
                                   Source{}, selectors, MakeBlock(list));
                           });
    }
    return parser_.success();
}

// Handles the blocks whose terminator was not used up by the start of an if or switch. It appends
// what the branch needs in WGSL, which is often nothing, since the next block's statements follow
// anyway.
bool FunctionEmitter::EmitTerminator(const BlockInfo& block) {
    const SpirvInstruction* term = block.spirv_block->terminator();
    switch (term->opcode()) {
        case spv::Op::OpReturn:
            AppendStatement(builder_.Create<ast::ReturnStatement>(Source{}));
            return true;
        case spv::Op::OpReturnValue: {
            const TypedExpression value = ExpressionForId(term->GetSingleWordInOperand(0));
            if (value.type == nullptr || value.expression == nullptr) {
                return false;
            }
            AppendStatement(builder_.Create<ast::ReturnStatement>(Source{}, value.expression));
            return true;
        }
        case spv::Op::OpKill:
            AppendStatement(builder_.Create<ast::DiscardStatement>(Source{}));
            return true;
        case spv::Op::OpUnreachable: {
            // WGSL has no statement for unreachable code, yet a function with a result must return
            // one on each path. A zero value of the return type satisfies this; a void function
            // gets a plain return.
            const SpirvInstruction* ret = module_.GetDef(function_.definition->type_id());
            if (ret != nullptr && ret->opcode() == spv::Op::OpTypeVoid) {
                AppendStatement(builder_.Create<ast::ReturnStatement>(Source{}));
            } else {
                AppendStatement(builder_.Create<ast::ReturnStatement>(
                    Source{},
                    parser_.ZeroValueFor(parser_.ConvertType(function_.definition->type_id()))));
            }
            return true;
        }
        case spv::Op::OpBranch:
            AppendStatement(BranchStatementForEdge(
                block, *GetBlockInfo(term->GetSingleWordInOperand(0)), nullptr));
            return true;
        case spv::Op::OpBranchConditional: {
            const uint32_t t = term->GetSingleWordInOperand(1);
            const uint32_t f = term->GetSingleWordInOperand(2);
            const BlockInfo& t_info = *GetBlockInfo(t);
            const BlockInfo& f_info = *GetBlockInfo(f);
            // Both branches lead to the same block, so the condition does not matter and the
            // branch is treated as unconditional.
            if (t == f) {
                AppendStatement(BranchStatementForEdge(block, t_info, nullptr));
                return true;
            }
            const EdgeClass t_class = ClassOfEdge(block, t);
            const EdgeClass f_class = ClassOfEdge(block, f);
            const TypedExpression condition = ExpressionForId(term->GetSingleWordInOperand(0));
            if (condition.expression == nullptr) {
                return false;
            }
            if (t_class == EdgeClass::kIntoNextCase || f_class == EdgeClass::kIntoNextCase) {
                return fail_stream_.Fail() << "Fallthrough not supported in WGSL";
            }
            if ((t_class == EdgeClass::kLoopExit || f_class == EdgeClass::kLoopExit) &&
                block.construct->kind == Construct::kContinue &&
                !GetBlockInfo(block.construct->begin_id)->continue_is_whole_loop) {
                // The end of a continuing block.
                if (t_class == EdgeClass::kLoopExit && f_class == EdgeClass::kLoopExit) {
                    return fail_stream_.Fail() << "Both branches of if inside continuing break.";
                }
                // WGSL ends a continuing block with `break if`, which leaves the loop when its
                // condition is true. If it is the false edge that leaves, the condition is
                // negated: exit on false with condition c becomes `break if !c`. The other edge is
                // the back edge and needs no statement.
                const ast::Expression* cond =
                    t_class == EdgeClass::kLoopExit
                        ? condition.expression
                        : builder_.Create<ast::UnaryOpExpression>(Source{}, core::UnaryOp::kNot,
                                                                  condition.expression);
                AppendStatement(builder_.Create<ast::BreakIfStatement>(Source{}, cond));
                return true;
            }
            // One string serves both edges. An if exit leads to the merge block of the block's own
            // construct, and as the two targets differ here, at most one edge can be such an exit.
            std::string guard;
            const ast::Statement* then_stmt = BranchStatementForEdge(block, t_info, &guard);
            const ast::Statement* else_stmt = BranchStatementForEdge(block, f_info, &guard);
            if (!parser_.success()) {
                return false;
            }
            AppendStatement(MakeIfOfBranches(condition.expression, then_stmt, else_stmt));
            // After an if that may have set the guard to false, the rest of the current list goes
            // into `if (guard) { ... }`. The guard's frame ends with the current one, so whatever
            // would have followed in this list is skipped once the exit was taken.
            if (!guard.empty()) {
                PushGuard(guard, statements_stack_.back()->end_id);
            }
            return true;
        }
        case spv::Op::OpSwitch:
            return fail_stream_.Fail() << "invalid structured control flow: found an OpSwitch "
                                          "that is not preceded by an OpSelectionMerge: "
                                       << module_.Text(term);
        default:
            return parser_.success();
    }
}

// Returns the statement an edge needs, or null if control gets there by itself. For an if exit
// that sets a guard variable, guard_out, when given, receives the variable's name, so that the
// caller can wrap what follows.
const ast::Statement* FunctionEmitter::BranchStatementForEdge(const BlockInfo& src,
                                                              const BlockInfo& dest,
                                                              std::string* guard_out) {
    const EdgeClass* edge_class = src.edge_classes.Get(dest.id);
    if (edge_class == nullptr) {
        return nullptr;
    }
    switch (*edge_class) {
        // Neither needs a statement: the loop jumps back by itself, and the target of a forward
        // edge is emitted later in the block order.
        case EdgeClass::kBackEdge:
        case EdgeClass::kForwardEdge:
            return nullptr;
        case EdgeClass::kSwitchExit: {
            const uint32_t header = dest.merge_owner;
            LUMO_ASSERT(header != 0);
            const Construct* exiting = GetBlockInfo(header)->construct;
            LUMO_ASSERT(exiting->kind == Construct::kSwitchSelection);
            // A WGSL clause does not run on into the next, so a break at its end is superfluous.
            // With clauses at positions 1 and 2 and the merge block at 3, the exit from 1 meets
            // the next clause head and the exit from 2 the merge block; both give null. If
            // position 2 belonged to the first clause instead, the exit from 1 would need the
            // break.
            const uint32_t next_pos = src.order_pos + 1;
            if (next_pos == dest.order_pos) {
                return nullptr;
            }
            if (exiting->ContainsPos(next_pos)) {
                const BlockInfo* next = GetBlockInfo(block_order_[next_pos]);
                if (next->case_of_switch == exiting || next->default_of_switch == exiting) {
                    return nullptr;
                }
            }
            return builder_.Create<ast::BreakStatement>(Source{});
        }
        case EdgeClass::kLoopExit:
            return builder_.Create<ast::BreakStatement>(Source{});
        case EdgeClass::kContinueEdge:
            // The block directly before the continue target runs into the continuing part anyway,
            // so the statement is left out.
            if (dest.order_pos == src.order_pos + 1) {
                return nullptr;
            }
            return builder_.Create<ast::ContinueStatement>(Source{});
        case EdgeClass::kIfExit: {
            const std::string& guard = GetBlockInfo(dest.merge_owner)->guard_name;
            // Without a guard no statement is needed: the exit is the end of the clause, and the
            // merge block's statements follow after the if.
            if (guard.empty()) {
                return nullptr;
            }
            if (guard_out != nullptr) {
                *guard_out = guard;
            }
            return builder_.Create<ast::AssignmentStatement>(
                Source{}, builder_.Expr(builder_.Sym(guard)),
                builder_.Create<ast::BoolLiteralExpression>(Source{}, false));
        }
        case EdgeClass::kIntoNextCase:
            fail_stream_.Fail() << "Fallthrough not supported in WGSL";
            return nullptr;
    }
    return nullptr;
}

// Builds the if for a conditional branch from the statements of its two edges. When neither edge
// needs one, the whole if is dropped along with its condition.
const ast::Statement* FunctionEmitter::MakeIfOfBranches(const ast::Expression* condition,
                                                        const ast::Statement* then_stmt,
                                                        const ast::Statement* else_stmt) {
    if (then_stmt == nullptr && else_stmt == nullptr) {
        return nullptr;
    }
    // WGSL requires a body, so a missing then statement gives an empty block: with a break on the
    // false edge alone the result is `if (c) { } else { break; }`. The else part may be left out
    // and stays null.
    StatementList then_list;
    if (then_stmt != nullptr) {
        then_list.push_back(then_stmt);
    }
    const ast::Statement* else_block = nullptr;
    if (else_stmt != nullptr) {
        else_block = MakeBlock({else_stmt});
    }
    return builder_.Create<ast::IfStatement>(Source{}, condition, MakeBlock(then_list), else_block,
                                             NoAttributes());
}

}  // namespace lumo::spirv::reader::ast_parser

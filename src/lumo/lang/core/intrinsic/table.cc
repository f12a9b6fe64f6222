// Overload resolution: early rejection, full scoring for diagnostics, and the choice between
// several matching overloads by conversion rank.
#include "lumo/lang/core/intrinsic/table.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::core::intrinsic {
namespace {

// The larger operand is always the minuend because size_t would wrap on a negative difference. One
// parameter against three arguments gives 2, the same as three against one.
size_t Diff(size_t a, size_t b) {
    return a > b ? a - b : b - a;
}

/// The matcher state that reads the stream at @p stream_index.
MatchState StreamState(Context& context,
                       const OverloadEntry& overload,
                       TemplateBindings& templates,
                       EvaluationStage stage,
                       uint16_t stream_index) {
    // The bindings belong to the caller and are written through the state: what one stream binds
    // is what the next stream of the same overload sees, and what the caller reads back from its
    // own TemplateBindings.
    return MatchState{context.types,
                      context.symbols,
                      templates,
                      context.data,
                      overload,
                      stage,
                      context.data.MatcherIndices(stream_index)};
}

/// Runs the stream at @p stream_index on @p type with @p templates.
const type::Type* RunType(Context& context,
                          const OverloadEntry& overload,
                          TemplateBindings& templates,
                          EvaluationStage stage,
                          uint16_t stream_index,
                          const type::Type* type) {
    // Each run gets a new state, so it reads its stream from the beginning, while the bindings
    // carry over between runs. A null result means that the stream does not accept the type.
    MatchState state = StreamState(context, overload, templates, stage, stream_index);
    return state.MatchNextType(type);
}

// The counterpart of RunType for number templates. A mismatch comes back as an invalid number, not
// as null, so callers have to test IsValid().
TemplateNumber RunNumber(Context& context,
                         const OverloadEntry& overload,
                         TemplateBindings& templates,
                         EvaluationStage stage,
                         uint16_t stream_index,
                         TemplateNumber number) {
    MatchState state = StreamState(context, overload, templates, stage, stream_index);
    return state.MatchNextNumber(number);
}

/// The ParamShape bits of an argument of type @p type. A reference also has the shape of its
/// store type, which it unifies to when bound to a template along with a value of that type.
uint8_t ArgumentShapes(const type::Type* type) {
    if (type->Is<type::Scalar>()) {
        return kShapeScalar;
    }
    if (type->Is<type::Vector>()) {
        return kShapeVector;
    }
    if (type->Is<type::Matrix>()) {
        return kShapeMatrix;
    }
    if (type->Is<type::Pointer>()) {
        return kShapePointer;
    }
    if (auto* ref = type->As<type::Reference>()) {
        // The recursion adds the store type's bit to the reference's own: a reference to a
        // vec3<f32> yields kShapeOther | kShapeVector, so it gets past the shape test for a
        // parameter taking references and for one taking vectors. The matcher then decides.
        return kShapeOther | ArgumentShapes(ref->StoreType());
    }
    if (type->Is<Any>()) {
        return kShapeAny;
    }
    return kShapeOther;
}

/// Adds @p overload to @p matched, with its template bindings and parameter types, when it takes
/// @p template_args and @p args, whose ParamShape bits are @p arg_shapes. @returns whether it
/// does.
bool EarlyMatch(Context& context,
                const OverloadEntry& overload,
                VectorRef<const type::Type*> template_args,
                VectorRef<const type::Type*> args,
                VectorRef<uint8_t> arg_shapes,
                EvaluationStage stage,
                Candidates& matched) {
    // The counts must be equal before anything else runs, since the loops below index parameters,
    // arguments and shapes with the same i. An overload whose explicit templates are only partly
    // given is not a match either.
    if (overload.num_parameters != args.Length() ||
        overload.num_explicit_templates != template_args.Length()) {
        return false;
    }
    // Most overloads of an operator or builtin differ in the shape of a parameter (scalar,
    // vector, matrix): those are passed over here, before any matcher runs.
    for (size_t i = 0; i < args.Length(); i++) {
        // One common bit is enough to go on: a parameter with kShapeScalar | kShapeVector lets a
        // vector argument through and turns a matrix away. The bits in the table must therefore
        // cover everything the parameter's matcher accepts, or a valid call is dropped here
        // without the matcher being asked.
        if ((context.data.parameters[overload.parameters + i].shapes & arg_shapes[i]) == 0) {
            return false;
        }
    }
    // Bindings start empty for each overload, so a failed attempt leaves nothing behind for the
    // next one.
    TemplateBindings templates;
    for (size_t i = 0; i < overload.num_explicit_templates; i++) {
        const TemplateEntry& t = context.data.templates[overload.templates + i];
        const type::Type* type = template_args[i];
        if (t.matcher_indices != kNoMatcher) {
            // Explicit templates are handled in order, so a constraint can refer to the ones bound
            // before it. What gets bound is the type the constraint returns, which need not be the
            // type the caller wrote.
            type = RunType(context, overload, templates, stage, t.matcher_indices, type);
            if (type == nullptr) {
                return false;
            }
        }
        templates.SetType(i, type);
    }
    // What each parameter's matcher gave, and the bindings' change count when it started: the
    // parameter types are those the matchers give with the final bindings, which are these
    // unless a binding changed since (a later argument unified a template to a common type, a
    // constraint made an abstract one concrete), when the matcher runs again below.
    constexpr size_t kMaxRemembered = 8;
    // Both arrays are left uninitialised. The loop below either fills every entry up to the
    // argument count (at most 8) or leaves the function, so the later reads see only written
    // entries.
    const type::Type* matched_types[kMaxRemembered];
    uint16_t changes_before_match[kMaxRemembered];
    for (size_t i = 0; i < args.Length(); i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        // The count is read before the matcher runs, so a change made by this parameter's own
        // matcher also makes the remembered type stale. For two parameters of one template T
        // called with an abstract integer and an i32, the second argument turns T into i32: both
        // counts then differ from the final one, and both parameter types are worked out again as
        // i32.
        const uint16_t changes = templates.Changes();
        const type::Type* type =
            RunType(context, overload, templates, stage, p.matcher_indices, args[i]);
        if (type == nullptr) {
            return false;
        }
        if (i < kMaxRemembered) {
            matched_types[i] = type;
            changes_before_match[i] = changes;
        }
    }
    // Implicit templates are checked only after all arguments have been matched, because the
    // arguments are what binds them and a later one can still change the binding. Explicit
    // templates had their constraints applied above. A template without a constraint is accepted
    // as it is, even when nothing bound it.
    for (size_t i = overload.num_explicit_templates; i < overload.num_templates; i++) {
        const TemplateEntry& t = context.data.templates[overload.templates + i];
        if (t.matcher_indices == kNoMatcher) {
            continue;
        }
        if (t.kind == TemplateEntry::kType) {
            const type::Type* bound = templates.Type(i);
            // No argument bound this template, so there is nothing to hold against its constraint
            // and the overload cannot be used.
            if (bound == nullptr) {
                return false;
            }
            // A bound abstract type is replaced here by the type the constraint picks.
            bound = RunType(context, overload, templates, stage, t.matcher_indices, bound);
            if (bound == nullptr) {
                return false;
            }
            templates.SetType(i, bound);
        } else {
            TemplateNumber bound = templates.Number(i);
            // Unlike a type, a number is only tested: the number the constraint returns is dropped
            // and the binding stays as the arguments made it.
            if (!bound.IsValid() ||
                !RunNumber(context, overload, templates, stage, t.matcher_indices, bound)
                     .IsValid()) {
                return false;
            }
        }
    }
    // Score 0 marks a match, which ResolveCandidate and the ambiguity text rely on. The candidate
    // is pushed first and filled in place. The local bindings have been moved from, so the code
    // below must use candidate.templates.
    Candidate& candidate = matched.Push(Candidate{0, &overload, std::move(templates), {}});
    for (size_t i = 0; i < args.Length(); i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        const type::Type* type = nullptr;
        // The index test comes first to keep the arrays in bounds. From the ninth argument on
        // nothing was remembered, and the matcher always runs again.
        if (i < kMaxRemembered && changes_before_match[i] == candidate.templates.Changes()) {
            type = matched_types[i];
        } else {
            // The matcher gets the original argument again, not the type it returned before, this
            // time with the final bindings. It can refuse now what it took earlier, for instance
            // when a constraint has since replaced an abstract type with a concrete one.
            type =
                RunType(context, overload, candidate.templates, stage, p.matcher_indices, args[i]);
            if (type == nullptr) {
                // The half-filled candidate is still the last element, so Pop removes exactly this
                // one. The reference to it is dead from here on.
                matched.Pop();
                return false;
            }
        }
        // There is one entry per argument, in argument order. ResolveCandidate indexes the
        // parameters by argument position and depends on this.
        candidate.parameters.Push(MatchedParam{type, p.usage});
    }
    return true;
}

// Measures how far an overload is from accepting the call, for the order of the candidate list.
// Where EarlyMatch stops at the first mismatch, this goes on and adds a penalty for each: 10 per
// explicit template too many or too few, 3 per argument too many or too few, 2 per argument its
// parameter refuses, and 1 per template whose constraint fails. Lower is closer.
Candidate ScoreFull(Context& context,
                    const OverloadEntry& overload,
                    VectorRef<const type::Type*> template_args,
                    VectorRef<const type::Type*> args,
                    EvaluationStage stage) {
    // An overload of two parameters called with three arguments, one of which does not fit, scores
    // 3 * 1 + 2 = 5. It is listed before one that takes three arguments but refuses all of them,
    // which scores 3 * 2 = 6.
    uint64_t score = 3 * Diff(overload.num_parameters, args.Length()) +
                     10 * Diff(overload.num_explicit_templates, template_args.Length());
    TemplateBindings templates;
    const size_t num_explicit =
        std::min<size_t>(overload.num_explicit_templates, template_args.Length());
    for (size_t i = 0; i < num_explicit; i++) {
        const TemplateEntry& t = context.data.templates[overload.templates + i];
        const type::Type* type = template_args[i];
        if (t.matcher_indices != kNoMatcher) {
            type = RunType(context, overload, templates, stage, t.matcher_indices, type);
            if (type == nullptr) {
                score += 1;
                // A refused template argument is not bound, so the parameters below are not
                // matched against a type that the template cannot have.
                continue;
            }
        }
        templates.SetType(i, type);
    }
    // Only positions present on both sides are compared. Surplus parameters or arguments have
    // already been paid for in the initial score.
    const size_t num_params = std::min<size_t>(overload.num_parameters, args.Length());
    for (size_t i = 0; i < num_params; i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        // This pass is run for its verdict and for the bindings it leaves behind. The types it
        // returns are dropped, since a later argument may still change a template; the last loop
        // collects them.
        if (!RunType(context, overload, templates, stage, p.matcher_indices, args[i])) {
            score += 2;
        }
    }
    for (size_t i = overload.num_explicit_templates; i < overload.num_templates; i++) {
        const TemplateEntry& t = context.data.templates[overload.templates + i];
        if (t.matcher_indices == kNoMatcher) {
            continue;
        }
        if (t.kind == TemplateEntry::kType) {
            // An unbound template and one whose constraint refuses its type end up the same: the
            // null falls through to the else branch and costs 1.
            const type::Type* bound = templates.Type(i);
            if (bound != nullptr) {
                bound = RunType(context, overload, templates, stage, t.matcher_indices, bound);
            }
            if (bound != nullptr) {
                templates.SetType(i, bound);
            } else {
                // The failed template is pinned to the Invalid type, so the final pass over the
                // parameters works with that and not with the type that was refused.
                templates.SetType(i, context.types.Get<type::Invalid>());
                score += 1;
            }
        } else {
            TemplateNumber bound = templates.Number(i);
            if (!bound.IsValid() ||
                !RunNumber(context, overload, templates, stage, t.matcher_indices, bound)
                     .IsValid()) {
                templates.SetNumber(i, TemplateNumber::Invalid());
                score += 1;
            }
        }
    }
    // The score is final here. A parameter that matched in the first pass but fails in the loop
    // below adds no penalty.
    Candidate candidate{score, &overload, std::move(templates), {}};
    for (size_t i = 0; i < num_params; i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        auto* type =
            RunType(context, overload, candidate.templates, stage, p.matcher_indices, args[i]);
        // The type is null where the parameter does not accept its argument. The list can also be
        // shorter than the overload's parameters when the call has too few arguments, so readers
        // must check its length before indexing it.
        candidate.parameters.Push(MatchedParam{type, p.usage});
    }
    return candidate;
}

// The sort is stable so that candidates with equal scores keep the order of the table, which makes
// the messages the same on every run.
void SortCandidates(Candidates& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
}

/// The name of the intrinsic a lookup is for, in its messages: given, or the friendly name of a
/// type, which is built only when a message is made (most lookups make none).
struct IntrinsicName {
    // This is a view that owns nothing: the text must outlive the lookup, including the failure
    // callback.
    std::string_view given;
    /// When set, the name is this type's.
    const type::Type* type = nullptr;

    // The result is an owned string, built anew at each call. Passed directly as a string_view
    // argument, it lives until the end of the full expression, which is long enough for a function
    // that formats it at once.
    std::string Get() const { return type != nullptr ? type->FriendlyName() : std::string(given); }
};

/// Chooses between several matching candidates: the one whose parameters need the cheapest
/// conversion of at least one argument and a dearer one of none. @p name names the intrinsic in
/// the internal compiler error of a tie.
Candidate& ResolveCandidate(Context& context,
                            Candidates& candidates,
                            const IntrinsicName& name,
                            VectorRef<const type::Type*> template_args,
                            VectorRef<const type::Type*> args,
                            EvaluationStage stage) {
    // Holds, for each argument, the cheapest rank seen so far over all candidates, not the ranks
    // of one particular candidate. It starts at the largest value, so the first candidate wins
    // wherever its rank is lower than that.
    Vector<uint32_t, 8> best_ranks;
    best_ranks.Resize(args.Length(), 0xffffffffu);
    Candidate* best = nullptr;
    size_t num_matched = 0;
    for (auto& candidate : candidates) {
        if (candidate.score > 0) {
            continue;
        }
        bool some_won = false;
        bool some_lost = false;
        for (size_t i = 0; i < args.Length(); i++) {
            uint32_t rank = type::Type::ConversionRank(args[i], candidate.parameters[i].type);
            // The minimum is updated even if this candidate loses on another argument, so later
            // candidates are measured against the best of all earlier ones together.
            if (rank < best_ranks[i]) {
                best_ranks[i] = rank;
                some_won = true;
            } else if (rank > best_ranks[i]) {
                some_lost = true;
            }
        }
        // A candidate that improves on nothing is dropped, and that includes one that merely
        // equals the best ranks. Among overloads with identical ranks the earliest in the table is
        // therefore chosen without an error, so the order of overloads matters.
        if (!some_won) {
            candidate.score = 1;
            continue;
        }
        num_matched++;
        // Cheaper somewhere and dearer nowhere: this candidate replaces the previous best. With
        // ranks (1, 1) and then (0, 1), the first counts as a match and becomes best; the second
        // wins argument 0 and ties on argument 1, so the first is demoted and the count goes from
        // 2 back to 1.
        if (!some_lost) {
            if (best != nullptr) {
                best->score = 1;
                num_matched--;
            }
            // A pointer into the list is usable here because the loop adds and removes no
            // candidates.
            best = &candidate;
        }
    }
    // Ranks (0, 2) followed by (1, 0) end here: each candidate is cheaper for one argument, the
    // second never becomes best, and the count stays at 2. A call without arguments has nothing to
    // rank, so two overloads matching it leave best null and end here as well.
    if (num_matched > 1 || best == nullptr) {
        // Sorting brings the undecided candidates, still at score 0, to the front. It also moves
        // elements, so best no longer identifies its candidate afterwards; the return below is
        // meant for the path that skips this block.
        SortCandidates(candidates);
        StyledText text =
            AmbiguityText(context, candidates, name.Get(), template_args, args, stage);
        LUMO_ICE() << text.Plain();
    }
    return *best;
}

/// MatchIntrinsic, with the intrinsic named by @p intrinsic_name.
Result<Overload, StyledText> MatchNamedBy(Context& context,
                                          const IntrinsicEntry& intrinsic,
                                          const IntrinsicName& intrinsic_name,
                                          VectorRef<const type::Type*> template_args,
                                          VectorRef<const type::Type*> args,
                                          EvaluationStage earliest_eval_stage,
                                          bool member_function,
                                          const OnNoMatch& on_no_match) {
    // Only the overloads that match are kept: most calls match one overload of many.
    Candidates candidates;
    auto is_wanted = [&](const OverloadEntry& overload) {
        // Member functions and free functions of one intrinsic form separate sets. Overloads of
        // the other set are neither matched nor listed in the failure message.
        return ((overload.flags & kMemberFn) != 0) == member_function;
    };
    // The shapes depend on the arguments alone, so they are computed once and shared by all
    // overloads.
    Vector<uint8_t, 8> arg_shapes;
    arg_shapes.Reserve(args.Length());
    for (const type::Type* arg : args) {
        arg_shapes.Push(ArgumentShapes(arg));
    }
    // The loop does not stop at the first match, since a later overload may need cheaper
    // conversions. EarlyMatch's result can be ignored because it adds to the list exactly when it
    // matches.
    for (size_t i = 0; i < intrinsic.num_overloads; i++) {
        const OverloadEntry& overload = context.data.overloads[intrinsic.overloads + i];
        if (is_wanted(overload)) {
            EarlyMatch(context, overload, template_args, args, arg_shapes, earliest_eval_stage,
                       candidates);
        }
    }

    // The costly scoring is put off until the call is known to fail, so successful lookups never
    // pay for diagnostics.
    if (candidates.IsEmpty()) {
        candidates.Reserve(intrinsic.num_overloads);
        for (size_t i = 0; i < intrinsic.num_overloads; i++) {
            const OverloadEntry& overload = context.data.overloads[intrinsic.overloads + i];
            if (is_wanted(overload)) {
                candidates.Push(
                    ScoreFull(context, overload, template_args, args, earliest_eval_stage));
            }
        }
        SortCandidates(candidates);
        // The callback receives the candidates closest first, or an empty list if no overload was
        // wanted. The list is local to this function, so the callback has to build its text before
        // it returns and must not keep the reference.
        return on_no_match(candidates);
    }

    // With a single match there is nothing to compare, so no conversion ranks are computed.
    Candidate* chosen = &candidates[0];
    if (candidates.Length() > 1) {
        chosen = &ResolveCandidate(context, candidates, intrinsic_name, template_args, args,
                                   earliest_eval_stage);
    }

    const OverloadEntry& overload = *chosen->overload;
    const type::Type* return_type = nullptr;
    if (overload.return_matcher_indices != kNoMatcher) {
        // There is no argument to match a return type against. The placeholder makes the stream
        // build the type from the chosen bindings: for a vector of N elements of T, N = 3 and T =
        // f32 give vec3<f32>.
        Any any;
        return_type = RunType(context, overload, chosen->templates, earliest_eval_stage,
                              overload.return_matcher_indices, &any);
        // The arguments have already been accepted, so a null here means that the table's return
        // stream does not fit its own templates. That is an error in the table, not in the user's
        // program.
        if (return_type == nullptr) {
            LUMO_ICE() << "MatchState.MatchState() returned null";
        }
    } else {
        return_type = context.types.Get<type::Void>();
    }

    Overload result;
    // The result points into the table data and does not copy the entry, so comparing this address
    // is enough to tell which overload was picked.
    result.info = &overload;
    result.return_type = return_type;
    // The parameters are moved out of the candidate, which is not read again after this.
    result.parameters = std::move(chosen->parameters);
    if (overload.const_eval_fn != kNoConstEvalFn) {
        result.const_eval_fn = context.data.const_eval_functions[overload.const_eval_fn];
    }
    return result;
}

}  // namespace

Result<Overload, StyledText> MatchIntrinsic(Context& context,
                                            const IntrinsicEntry& intrinsic,
                                            std::string_view intrinsic_name,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage,
                                            bool member_function,
                                            const OnNoMatch& on_no_match) {
    // Only the text is given, so the name's type stays null and Get() returns the text itself.
    return MatchNamedBy(context, intrinsic, IntrinsicName{intrinsic_name}, template_args, args,
                        earliest_eval_stage, member_function, on_no_match);
}

Result<Overload, StyledText> LookupFn(Context& context,
                                      std::string_view name,
                                      size_t builtin_id,
                                      VectorRef<const type::Type*> template_args,
                                      VectorRef<const type::Type*> args,
                                      EvaluationStage earliest_eval_stage) {
    // The id is a position in this context's own table, so it has to come from the same table that
    // context.data refers to.
    const IntrinsicEntry& intrinsic = context.data.builtins[builtin_id];
    // Capturing by reference is fine because the callback runs, if at all, before MatchIntrinsic
    // returns.
    return MatchIntrinsic(context, intrinsic, name, template_args, args, earliest_eval_stage,
                          /* member_function */ false, [&](VectorRef<Candidate> candidates) {
                              return NoMatchText(context, "no matching call to ", "function",
                                                 candidates, name, template_args, args,
                                                 earliest_eval_stage);
                          });
}

// The names end in a space because the signature printer puts the parenthesis straight after the
// name: a negation reads "operator - (bool)". The views refer to string literals and stay valid
// for good.
std::string_view OperatorName(core::UnaryOp op) {
    switch (op) {
        case core::UnaryOp::kAddressOf:
            return "operator & ";
        case core::UnaryOp::kComplement:
            return "operator ~ ";
        case core::UnaryOp::kIndirection:
            return "operator * ";
        case core::UnaryOp::kNegation:
            return "operator - ";
        case core::UnaryOp::kNot:
            return "operator ! ";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added operator.
    return "operator <unknown> ";
}

// The compound flag changes the spelling of arithmetic, bitwise and shift operators. Logical and
// comparison operators have no compound form and ignore it.
std::string_view OperatorName(core::BinaryOp op, bool is_compound) {
    switch (op) {
        case core::BinaryOp::kAnd:
            return is_compound ? "operator &= " : "operator & ";
        case core::BinaryOp::kOr:
            return is_compound ? "operator |= " : "operator | ";
        case core::BinaryOp::kXor:
            return is_compound ? "operator ^= " : "operator ^ ";
        case core::BinaryOp::kLogicalAnd:
            return "operator && ";
        case core::BinaryOp::kLogicalOr:
            return "operator || ";
        case core::BinaryOp::kEqual:
            return "operator == ";
        case core::BinaryOp::kNotEqual:
            return "operator != ";
        case core::BinaryOp::kLessThan:
            return "operator < ";
        case core::BinaryOp::kGreaterThan:
            return "operator > ";
        case core::BinaryOp::kLessThanEqual:
            return "operator <= ";
        case core::BinaryOp::kGreaterThanEqual:
            return "operator >= ";
        case core::BinaryOp::kShiftLeft:
            return is_compound ? "operator <<= " : "operator << ";
        case core::BinaryOp::kShiftRight:
            return is_compound ? "operator >>= " : "operator >> ";
        case core::BinaryOp::kAdd:
            return is_compound ? "operator += " : "operator + ";
        case core::BinaryOp::kSubtract:
            return is_compound ? "operator -= " : "operator - ";
        case core::BinaryOp::kMultiply:
            return is_compound ? "operator *= " : "operator * ";
        case core::BinaryOp::kDivide:
            return is_compound ? "operator /= " : "operator / ";
        case core::BinaryOp::kModulo:
            return is_compound ? "operator %= " : "operator % ";
    }
    return "operator <unknown> ";
}

namespace {

// Gives null for a value that is not an enumerator, which LookupUnary reports as an internal
// error. A new operator needs a case both here and in OperatorName.
const IntrinsicEntry* UnaryEntry(const TableData& data, core::UnaryOp op) {
    switch (op) {
        case core::UnaryOp::kAddressOf:
            return &data.unary_address_of;
        case core::UnaryOp::kComplement:
            return &data.unary_complement;
        case core::UnaryOp::kIndirection:
            return &data.unary_indirection;
        case core::UnaryOp::kNegation:
            return &data.unary_negation;
        case core::UnaryOp::kNot:
            return &data.unary_not;
    }
    return nullptr;
}

// Covers the same operators as the binary OperatorName, and the two switches have to be kept in
// step: an operator missing here cannot be looked up at all, while one missing there would be
// printed as unknown.
const IntrinsicEntry* BinaryEntry(const TableData& data, core::BinaryOp op) {
    switch (op) {
        case core::BinaryOp::kAnd:
            return &data.binary_and;
        case core::BinaryOp::kOr:
            return &data.binary_or;
        case core::BinaryOp::kXor:
            return &data.binary_xor;
        case core::BinaryOp::kLogicalAnd:
            return &data.binary_logical_and;
        case core::BinaryOp::kLogicalOr:
            return &data.binary_logical_or;
        case core::BinaryOp::kEqual:
            return &data.binary_equal;
        case core::BinaryOp::kNotEqual:
            return &data.binary_not_equal;
        case core::BinaryOp::kLessThan:
            return &data.binary_less_than;
        case core::BinaryOp::kGreaterThan:
            return &data.binary_greater_than;
        case core::BinaryOp::kLessThanEqual:
            return &data.binary_less_than_equal;
        case core::BinaryOp::kGreaterThanEqual:
            return &data.binary_greater_than_equal;
        case core::BinaryOp::kShiftLeft:
            return &data.binary_shift_left;
        case core::BinaryOp::kShiftRight:
            return &data.binary_shift_right;
        case core::BinaryOp::kAdd:
            return &data.binary_add;
        case core::BinaryOp::kSubtract:
            return &data.binary_subtract;
        case core::BinaryOp::kMultiply:
            return &data.binary_multiply;
        case core::BinaryOp::kDivide:
            return &data.binary_divide;
        case core::BinaryOp::kModulo:
            return &data.binary_modulo;
    }
    return nullptr;
}

}  // namespace

Result<Overload, StyledText> LookupUnary(Context& context,
                                         core::UnaryOp op,
                                         const type::Type* arg,
                                         EvaluationStage earliest_eval_stage) {
    const IntrinsicEntry* intrinsic = UnaryEntry(context.data, op);
    // This test has to come before the entry is dereferenced in the lookup below.
    if (intrinsic == nullptr) {
        LUMO_ICE() << "invalid unary operator " << static_cast<int>(op);
    }
    const std::string_view name = OperatorName(op);
    Vector<const type::Type*, 1> args{arg};
    // Operators are called without template arguments, so an overload that declares explicit
    // templates could not match here.
    return MatchIntrinsic(context, *intrinsic, name, {}, args, earliest_eval_stage,
                          /* member_function */ false, [&](VectorRef<Candidate> candidates) {
                              return NoMatchText(context, "no matching overload for ", "operator",
                                                 candidates, name, {}, args, earliest_eval_stage);
                          });
}

Result<Overload, StyledText> LookupBinary(Context& context,
                                          core::BinaryOp op,
                                          const type::Type* lhs,
                                          const type::Type* rhs,
                                          EvaluationStage earliest_eval_stage,
                                          bool is_compound) {
    const IntrinsicEntry* intrinsic = BinaryEntry(context.data, op);
    if (intrinsic == nullptr) {
        LUMO_ICE() << "invalid binary operator " << static_cast<int>(op);
    }
    // The compound flag affects only this name. `a += b` is resolved against the same overloads as
    // `a + b`, and whether the result can be stored back into the left operand is not examined
    // here.
    const std::string_view name = OperatorName(op, is_compound);
    // The order is significant: the left operand is matched against parameter 0 and the right one
    // against parameter 1, as for a vector shifted by some amount or a matrix times a vector.
    Vector<const type::Type*, 2> args{lhs, rhs};
    return MatchIntrinsic(context, *intrinsic, name, {}, args, earliest_eval_stage,
                          /* member_function */ false, [&](VectorRef<Candidate> candidates) {
                              return NoMatchText(context, "no matching overload for ", "operator",
                                                 candidates, name, {}, args, earliest_eval_stage);
                          });
}

Result<Overload, StyledText> LookupCtorConv(Context& context,
                                            std::string_view type_name,
                                            size_t ctor_conv,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage) {
    const IntrinsicEntry& intrinsic = context.data.ctor_conv[ctor_conv];
    // Constructors and conversions of a type share one entry, so they compete in a single
    // resolution. They are told apart only in the failure text.
    return MatchIntrinsic(context, intrinsic, type_name, template_args, args, earliest_eval_stage,
                          /* member_function */ false, [&](VectorRef<Candidate> candidates) {
                              return NoMatchCtorConvText(context, candidates, type_name,
                                                         template_args, args, earliest_eval_stage);
                          });
}

Result<Overload, StyledText> LookupCtorConv(Context& context,
                                            const type::Type* type,
                                            size_t ctor_conv,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage) {
    const IntrinsicEntry& intrinsic = context.data.ctor_conv[ctor_conv];
    // Only the type is stored, so a successful lookup does not build its friendly name. This is
    // also why MatchNamedBy is called directly: MatchIntrinsic would need the finished text.
    const IntrinsicName name{"", type};
    return MatchNamedBy(context, intrinsic, name, template_args, args, earliest_eval_stage,
                        /* member_function */ false, [&](VectorRef<Candidate> candidates) {
                            // The type's name spells its template arguments ("vec3<f32>"),
                            // which the message prints after the name: it takes the name
                            // without them ("vec3").
                            std::string type_name = name.Get();
                            // Without explicit template arguments nothing is printed after the
                            // name, so the full "vec3<f32>" is kept to show which type was meant.
                            if (!template_args.IsEmpty()) {
                                // A name without '<' survives unchanged: find returns npos, and
                                // substr(0, npos) is the whole string, so "f32" stays "f32".
                                type_name = type_name.substr(0, type_name.find('<'));
                            }
                            return NoMatchCtorConvText(context, candidates, type_name,
                                                       template_args, args, earliest_eval_stage);
                        });
}

}  // namespace lumo::core::intrinsic

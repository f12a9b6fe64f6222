// Overload resolution over a dialect's intrinsic table: the lookups of builtin calls, operators,
// value constructors and conversions.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/result/result.h"
#include "lumo/utils/text/styled_text.h"

namespace lumo::core::intrinsic {

/// A parameter of a chosen overload: the type the argument must be converted to, and its role.
struct MatchedParam {
    const type::Type* type = nullptr;
    core::ParameterUsage usage = core::ParameterUsage::kNone;
};

/// The result of a successful lookup.
struct Overload {
    /// The chosen overload: its flags give the stages, must-use and kind.
    const OverloadEntry* info = nullptr;
    /// The built return type; void when the overload returns nothing.
    const type::Type* return_type = nullptr;
    Vector<MatchedParam, 8> parameters;
    /// The folding function, or null when the overload cannot be folded.
    ConstEvalFn const_eval_fn = nullptr;
};

/// One overload while resolution runs.
struct Candidate {
    /// Penalty; 0 means the overload matches.
    uint64_t score = 0;
    /// Null for a candidate rejected in early-reject mode.
    const OverloadEntry* overload = nullptr;
    TemplateBindings templates;
    Vector<MatchedParam, 8> parameters;
};

using Candidates = Vector<Candidate, 8>;

/// Builds the failure text from the candidates (sorted best first) when nothing matched. It
/// refers to the caller's callable, which must outlive the lookup it is given to (a lambda
/// written in the call does): unlike a std::function of a capturing lambda, it costs no heap
/// allocation on every lookup, whose text is almost never wanted.
class OnNoMatch {
  public:
    template <typename F>
    OnNoMatch(const F& callable)  // NOLINT(runtime/explicit): takes lambdas as they are passed
        : callable_(&callable), call_([](const void* c, VectorRef<Candidate> candidates) {
              return StyledText((*static_cast<const F*>(c))(candidates));
          }) {}
    StyledText operator()(VectorRef<Candidate> candidates) const {
        return call_(callable_, candidates);
    }

  private:
    const void* callable_;
    StyledText (*call_)(const void*, VectorRef<Candidate>);
};

/// Looks up builtin @p builtin_id of the table. @p name is used only in messages. An id beyond
/// the table is an internal compiler error.
Result<Overload, StyledText> LookupFn(Context& context,
                                      std::string_view name,
                                      size_t builtin_id,
                                      VectorRef<const type::Type*> template_args,
                                      VectorRef<const type::Type*> args,
                                      EvaluationStage earliest_eval_stage);

/// Looks up a unary operator on @p arg.
Result<Overload, StyledText> LookupUnary(Context& context,
                                         core::UnaryOp op,
                                         const type::Type* arg,
                                         EvaluationStage earliest_eval_stage);

/// Looks up a binary operator; @p is_compound only selects the message name ("operator += ").
Result<Overload, StyledText> LookupBinary(Context& context,
                                          core::BinaryOp op,
                                          const type::Type* lhs,
                                          const type::Type* rhs,
                                          EvaluationStage earliest_eval_stage,
                                          bool is_compound);

/// Looks up value constructor or conversion @p ctor_conv (an index into the table's ctor_conv).
Result<Overload, StyledText> LookupCtorConv(Context& context,
                                            std::string_view type_name,
                                            size_t ctor_conv,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage);

/// LookupCtorConv above, with messages naming the type by @p type's friendly name ("" for null),
/// which is built only for a message.
Result<Overload, StyledText> LookupCtorConv(Context& context,
                                            const type::Type* type,
                                            size_t ctor_conv,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage);

/// The common worker of the lookups: picks the overload of @p intrinsic that the use selects.
/// An ambiguous match is an internal compiler error.
Result<Overload, StyledText> MatchIntrinsic(Context& context,
                                            const IntrinsicEntry& intrinsic,
                                            std::string_view intrinsic_name,
                                            VectorRef<const type::Type*> template_args,
                                            VectorRef<const type::Type*> args,
                                            EvaluationStage earliest_eval_stage,
                                            bool member_function,
                                            const OnNoMatch& on_no_match);

/// The message name of @p op ("operator + ", or "operator += " when @p is_compound and the
/// operator has a compound form).
std::string_view OperatorName(core::BinaryOp op, bool is_compound);
std::string_view OperatorName(core::UnaryOp op);

}  // namespace lumo::core::intrinsic

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_H_

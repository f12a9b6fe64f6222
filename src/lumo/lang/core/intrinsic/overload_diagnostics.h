// The texts of failed overload resolution: call signatures and candidate lists.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_OVERLOAD_DIAGNOSTICS_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_OVERLOAD_DIAGNOSTICS_H_

#include <string_view>

#include "lumo/lang/core/intrinsic/table.h"

namespace lumo::core::intrinsic {

/// Appends `name<templates>(args)` in code style; a null type prints as "undef".
void PrintCallSignature(StyledText& out,
                        std::string_view name,
                        VectorRef<const type::Type*> template_args,
                        VectorRef<const type::Type*> args);

/// Appends one candidate: its signature with a check or cross per template argument and
/// parameter, its return type, then its notes and template constraints.
void PrintCandidate(StyledText& out,
                    Context& context,
                    const Candidate& candidate,
                    std::string_view name,
                    VectorRef<const type::Type*> template_args,
                    VectorRef<const type::Type*> args,
                    EvaluationStage earliest_eval_stage);

/// What a failing lookup returns; @p kind_word is "function" or "operator".
StyledText NoMatchText(Context& context,
                       std::string_view intro,
                       std::string_view kind_word,
                       VectorRef<Candidate> candidates,
                       std::string_view name,
                       VectorRef<const type::Type*> template_args,
                       VectorRef<const type::Type*> args,
                       EvaluationStage earliest_eval_stage);

/// What a failing constructor lookup returns: constructors, then conversions.
StyledText NoMatchCtorConvText(Context& context,
                               VectorRef<Candidate> candidates,
                               std::string_view name,
                               VectorRef<const type::Type*> template_args,
                               VectorRef<const type::Type*> args,
                               EvaluationStage earliest_eval_stage);

/// The internal-compiler-error text of an ambiguous match (candidates with score 0 only).
StyledText AmbiguityText(Context& context,
                         VectorRef<Candidate> candidates,
                         std::string_view name,
                         VectorRef<const type::Type*> template_args,
                         VectorRef<const type::Type*> args,
                         EvaluationStage earliest_eval_stage);

}  // namespace lumo::core::intrinsic

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_OVERLOAD_DIAGNOSTICS_H_

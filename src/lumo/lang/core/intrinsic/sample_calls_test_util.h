// Test support shared by the intrinsic-table tests of every dialect: builds, for each overload
// of a table, a call that the overload accepts (template arguments and argument types made by
// running the overload's own streams), so that a test can look the call up again and check that
// resolution picks that overload, without ambiguity and with the same return type.
#ifndef LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_
#define LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_

#include <optional>
#include <string>
#include <vector>

#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"

namespace lumo::core::intrinsic::test {

/// A call made for one overload.
struct SampleCall {
    Vector<const type::Type*, 2> template_args;
    Vector<const type::Type*, 4> args;
    /// The return type the overload builds for these arguments (void without a return stream).
    const type::Type* return_type = nullptr;
    /// The stage the call is made at.
    EvaluationStage stage = EvaluationStage::kRuntime;
};

/// Makes a call that @p overload accepts at @p stage, or nothing when one of its patterns cannot
/// be instantiated from sample values (a constraint that no sample satisfies, or a set of numbers
/// inside a pattern, which cannot be built from the placeholder type).
inline std::optional<SampleCall> MakeSampleCallAt(Context& context,
                                                  const OverloadEntry& overload,
                                                  EvaluationStage stage) {
    TemplateBindings bindings;
    auto state_at = [&](uint16_t stream) {
        return MatchState{context.types,
                          context.symbols,
                          bindings,
                          context.data,
                          overload,
                          stage,
                          context.data.MatcherIndices(stream)};
    };

    // Numbers a template may stand for: small counts, then the address spaces, accesses, texel
    // formats and subgroup-matrix kinds of the number matchers.
    static constexpr uint32_t kNumbers[] = {2, 3,  4,  8,  1,  6,  10, 5,  7,
                                            9, 11, 12, 13, 14, 15, 16, 17, 18};
    type::Manager& ty = context.types;
    const type::Type* const kTypes[] = {ty.Get<type::F32>(), ty.Get<type::I32>(),
                                        ty.Get<type::U32>(), ty.Get<type::F16>(),
                                        ty.Get<type::Bool>()};

    const size_t count = overload.num_templates;
    Vector<bool, 6> bound;
    bound.Resize(count, false);
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < count; i++) {
            if (bound[i]) {
                continue;
            }
            const TemplateEntry& t = context.data.templates[overload.templates + i];
            if (t.kind == 1) {
                for (uint32_t n : kNumbers) {
                    TemplateNumber number = TemplateNumber::Valid(n);
                    if (t.matcher_indices != kNoMatcher) {
                        number = state_at(t.matcher_indices).MatchNextNumber(number);
                    }
                    if (number.IsValid()) {
                        bindings.SetNumber(i, number);
                        bound[i] = progress = true;
                        break;
                    }
                }
                continue;
            }
            const type::Type* type = nullptr;
            if (t.matcher_indices == kNoMatcher) {
                type = kTypes[0];
            } else {
                // A composite constraint builds its type once the templates inside it are bound;
                // a union or a family constraint takes the first sample it accepts.
                Any any;
                TemplateBindings saved = bindings;
                type = state_at(t.matcher_indices).MatchNextType(&any);
                bindings = saved;
                for (size_t k = 0; type == nullptr && k < std::size(kTypes); k++) {
                    type = state_at(t.matcher_indices).MatchNextType(kTypes[k]);
                    bindings = saved;
                }
            }
            if (type != nullptr) {
                bindings.SetType(i, type);
                bound[i] = progress = true;
            }
        }
    }
    for (bool b : bound) {
        if (!b) {
            return std::nullopt;
        }
    }

    SampleCall call;
    call.stage = stage;
    for (size_t i = 0; i < overload.num_explicit_templates; i++) {
        call.template_args.Push(bindings.Type(i));
    }
    for (size_t i = 0; i < overload.num_parameters; i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        Any any;
        const type::Type* type = state_at(p.matcher_indices).MatchNextType(&any);
        if (type == nullptr) {
            return std::nullopt;
        }
        call.args.Push(type);
    }
    if (overload.return_matcher_indices == kNoMatcher) {
        call.return_type = ty.Get<type::Void>();
    } else {
        Any any;
        MatchState state = state_at(overload.return_matcher_indices);
        state.earliest_eval_stage = call.stage;
        call.return_type = state.MatchNextType(&any);
    }
    return call;
}

/// The sample call of @p overload at run-time stage, or at constant stage when it has no
/// arguments (such a call is always a constant expression) or takes abstract numbers only.
inline std::optional<SampleCall> MakeSampleCall(Context& context, const OverloadEntry& overload) {
    if (overload.num_parameters > 0) {
        if (auto call = MakeSampleCallAt(context, overload, EvaluationStage::kRuntime)) {
            return call;
        }
    }
    return MakeSampleCallAt(context, overload, EvaluationStage::kConstant);
}

/// What CheckSampleCalls found.
struct SampleCallReport {
    size_t calls = 0;
    /// Overloads for which no call could be made.
    std::vector<std::string> skipped;
    /// Calls that did not resolve, or resolved to an overload with another return type.
    std::vector<std::string> failures;
    /// Calls that resolved to another overload of the same intrinsic.
    std::vector<std::string> other_overload;
};

/// Makes the sample call of every overload of every intrinsic of the context's table and looks
/// it up again. An ambiguous match would be an internal compiler error.
inline SampleCallReport CheckSampleCalls(Context& context, const char* const* builtin_names) {
    SampleCallReport report;
    auto check = [&](const IntrinsicEntry& entry, const std::string& name) {
        for (size_t i = 0; i < entry.num_overloads; i++) {
            const OverloadEntry& overload = context.data.overloads[entry.overloads + i];
            const std::string where = name + " overload " + std::to_string(i);
            auto call = MakeSampleCall(context, overload);
            if (!call) {
                report.skipped.push_back(where);
                continue;
            }
            report.calls++;
            auto result = MatchIntrinsic(
                context, entry, name, call->template_args, call->args, call->stage,
                /* member_function */ false, [](VectorRef<Candidate>) { return StyledText{}; });
            std::string signature = name + "(";
            for (size_t a = 0; a < call->args.Length(); a++) {
                signature += (a ? ", " : "") + call->args[a]->FriendlyName();
            }
            signature += ")";
            if (result != Success) {
                report.failures.push_back(where + ": " + signature + " does not resolve");
            } else if (result->info != &overload) {
                report.other_overload.push_back(
                    where + ": " + signature + " picks overload " +
                    std::to_string(result->info - &context.data.overloads[entry.overloads]));
            } else if (result->return_type != call->return_type) {
                report.failures.push_back(where + ": " + signature + " returns " +
                                          result->return_type->FriendlyName() + ", not " +
                                          call->return_type->FriendlyName());
            }
        }
    };
    for (size_t i = 0; i < context.data.builtins.Length(); i++) {
        check(context.data.builtins[i], builtin_names[i]);
    }
    for (size_t i = 0; i < context.data.ctor_conv.Length(); i++) {
        check(context.data.ctor_conv[i], "constructor " + std::to_string(i));
    }
    const IntrinsicEntry* const kOperators[] = {
        &context.data.binary_add,
        &context.data.binary_subtract,
        &context.data.binary_multiply,
        &context.data.binary_divide,
        &context.data.binary_modulo,
        &context.data.binary_xor,
        &context.data.binary_and,
        &context.data.binary_or,
        &context.data.binary_logical_and,
        &context.data.binary_logical_or,
        &context.data.binary_equal,
        &context.data.binary_not_equal,
        &context.data.binary_less_than,
        &context.data.binary_greater_than,
        &context.data.binary_less_than_equal,
        &context.data.binary_greater_than_equal,
        &context.data.binary_shift_left,
        &context.data.binary_shift_right,
        &context.data.unary_not,
        &context.data.unary_complement,
        &context.data.unary_negation,
        &context.data.unary_indirection,
        &context.data.unary_address_of,
    };
    for (size_t i = 0; i < std::size(kOperators); i++) {
        check(*kOperators[i], "operator " + std::to_string(i));
    }
    return report;
}

}  // namespace lumo::core::intrinsic::test

#endif  // LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_

// Test support shared by the intrinsic-table tests of every dialect: builds, for each overload
// of a table, a call that the overload accepts (template arguments and argument types made by
// running the overload's own streams), so that a test can look the call up again and check that
// resolution picks that overload, without ambiguity and with the same return type.
#ifndef LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_
#define LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"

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
        call.return_type = state_at(overload.return_matcher_indices).MatchNextType(&any);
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

/// The operator entries of @p data, in the table's order.
inline std::array<const IntrinsicEntry*, 23> Operators(const TableData& data) {
    return {&data.binary_add,
            &data.binary_subtract,
            &data.binary_multiply,
            &data.binary_divide,
            &data.binary_modulo,
            &data.binary_xor,
            &data.binary_and,
            &data.binary_or,
            &data.binary_logical_and,
            &data.binary_logical_or,
            &data.binary_equal,
            &data.binary_not_equal,
            &data.binary_less_than,
            &data.binary_greater_than,
            &data.binary_less_than_equal,
            &data.binary_greater_than_equal,
            &data.binary_shift_left,
            &data.binary_shift_right,
            &data.unary_not,
            &data.unary_complement,
            &data.unary_negation,
            &data.unary_indirection,
            &data.unary_address_of};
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
/// it up again; then does the same with the constant-stage sample call, where abstract numbers
/// stay abstract. An ambiguous match would be an internal compiler error.
inline SampleCallReport CheckSampleCalls(Context& context, const char* const* builtin_names) {
    SampleCallReport report;
    auto look_up = [&](const IntrinsicEntry& entry, const std::string& name,
                       const OverloadEntry& overload, const SampleCall& call,
                       const std::string& where) {
        report.calls++;
        auto result = MatchIntrinsic(
            context, entry, name, call.template_args, call.args, call.stage,
            /* member_function */ false, [](VectorRef<Candidate>) { return StyledText{}; });
        std::string signature = name + "(";
        for (size_t a = 0; a < call.args.Length(); a++) {
            signature += (a ? ", " : "") + call.args[a]->FriendlyName();
        }
        signature += ")";
        if (result != Success) {
            report.failures.push_back(where + ": " + signature + " does not resolve");
        } else if (result->info != &overload) {
            report.other_overload.push_back(
                where + ": " + signature + " picks overload " +
                std::to_string(result->info - &context.data.overloads[entry.overloads]));
        } else if (result->return_type != call.return_type) {
            report.failures.push_back(where + ": " + signature + " returns " +
                                      result->return_type->FriendlyName() + ", not " +
                                      call.return_type->FriendlyName());
        }
    };
    auto check = [&](const IntrinsicEntry& entry, const std::string& name) {
        for (size_t i = 0; i < entry.num_overloads; i++) {
            const OverloadEntry& overload = context.data.overloads[entry.overloads + i];
            const std::string where = name + " overload " + std::to_string(i);
            auto call = MakeSampleCall(context, overload);
            if (!call) {
                report.skipped.push_back(where);
                continue;
            }
            look_up(entry, name, overload, *call, where);
            if (call->stage != EvaluationStage::kConstant) {
                if (auto constant =
                        MakeSampleCallAt(context, overload, EvaluationStage::kConstant)) {
                    look_up(entry, name, overload, *constant, where + " at constant stage");
                }
            }
        }
    };
    for (size_t i = 0; i < context.data.builtins.Length(); i++) {
        check(context.data.builtins[i], builtin_names[i]);
    }
    for (size_t i = 0; i < context.data.ctor_conv.Length(); i++) {
        check(context.data.ctor_conv[i], "constructor " + std::to_string(i));
    }
    const auto operators = Operators(context.data);
    for (size_t i = 0; i < operators.size(); i++) {
        check(*operators[i], "operator " + std::to_string(i));
    }
    return report;
}

/// Makes calls that fail (or happen to match) for every intrinsic of the context's table, with
/// and without a template argument, and builds the candidate list of every failure, so that the
/// full scoring and the printing of every overload run. @returns how many failure texts were
/// built; each is checked to name the intrinsic.
inline size_t PrintFailuresOfEveryIntrinsic(Context& context) {
    type::Manager& ty = context.types;
    const type::Type* f32 = ty.Get<type::F32>();
    const type::Type* odd[] = {ty.Get<type::Bool>(),
                               ty.Get<type::Sampler>(type::SamplerKind::kSampler), ty.vec3(f32),
                               ty.mat(f32, 2, 2)};
    size_t texts = 0;
    auto fail = [&](const IntrinsicEntry& entry, std::string_view name, bool ctor) {
        for (size_t count = 0; count <= 4; count++) {
            for (const type::Type* arg : odd) {
                Vector<const type::Type*, 4> args;
                args.Resize(count, arg);
                for (size_t explicit_count = 0; explicit_count <= 1; explicit_count++) {
                    Vector<const type::Type*, 1> templates;
                    templates.Resize(explicit_count, f32);
                    // A call without arguments is a constant expression.
                    const EvaluationStage stage =
                        count == 0 ? EvaluationStage::kConstant : EvaluationStage::kRuntime;
                    bool printed = false;
                    auto on_no_match = [&](VectorRef<Candidate> candidates) {
                        printed = true;
                        return ctor ? NoMatchCtorConvText(context, candidates, name, templates,
                                                          args, stage)
                                    : NoMatchText(context, "no matching call to ", "function",
                                                  candidates, name, templates, args, stage);
                    };
                    auto result = MatchIntrinsic(context, entry, name, templates, args, stage,
                                                 /* member_function */ false, on_no_match);
                    if (printed) {
                        texts++;
                        if (result == Success ||
                            result.Failure().Plain().find(name) == std::string::npos) {
                            ADD_FAILURE() << "the failure text does not name " << name;
                        }
                    }
                }
            }
        }
    };
    for (size_t i = 0; i < context.data.builtins.Length(); i++) {
        fail(context.data.builtins[i], "builtin", false);
    }
    for (size_t i = 0; i < context.data.ctor_conv.Length(); i++) {
        fail(context.data.ctor_conv[i], "constructor", true);
    }
    for (const IntrinsicEntry* entry : Operators(context.data)) {
        fail(*entry, "operator", false);
    }
    return texts;
}

/// The constant of @p type whose every element is @p v (true for a non-zero bool), or null for a
/// type that is not a scalar, vector or matrix.
inline const constant::Value* SampleValue(constant::Manager& consts,
                                          const type::Type* type,
                                          int v) {
    if (auto* vec = type->As<type::Vector>()) {
        auto* element = SampleValue(consts, vec->Type(), v);
        return element ? consts.Splat(type, element) : nullptr;
    }
    if (auto* mat = type->As<type::Matrix>()) {
        auto* column = SampleValue(consts, mat->ColumnType(), v);
        return column ? consts.Splat(type, column) : nullptr;
    }
    if (type->Is<type::AbstractInt>()) {
        return consts.Get(AInt(v));
    }
    if (type->Is<type::AbstractFloat>()) {
        return consts.Get(AFloat(v));
    }
    if (type->Is<type::I32>()) {
        return consts.Get(i32(v));
    }
    if (type->Is<type::U32>()) {
        return consts.Get(u32(static_cast<uint32_t>(v)));
    }
    if (type->Is<type::F32>()) {
        return consts.Get(f32(static_cast<float>(v)));
    }
    if (type->Is<type::F16>()) {
        return consts.Get(f16(static_cast<float>(v)));
    }
    if (type->Is<type::Bool>()) {
        return consts.Get(v != 0);
    }
    return nullptr;
}

/// Folds every foldable overload of the table of @p context (whose type manager must be
/// @p consts.types) on its constant-stage sample call, with every argument element 0, then 1,
/// then -1 (the largest u32 for unsigned ones). Evaluation errors are expected (acosh(0), a
/// division by zero, ...); a crash, an internal compiler error or undefined behaviour is a fault.
/// @returns how many folds ran.
inline size_t FoldSampleValues(Context& context, constant::Manager& consts) {
    diag::List diagnostics;
    constant::Eval eval(consts, diagnostics);
    size_t folds = 0;
    auto fold = [&](const IntrinsicEntry& entry, std::initializer_list<int> values) {
        for (size_t i = 0; i < entry.num_overloads; i++) {
            const OverloadEntry& overload = context.data.overloads[entry.overloads + i];
            if (overload.const_eval_fn == kNoConstEvalFn) {
                continue;
            }
            auto call = MakeSampleCallAt(context, overload, EvaluationStage::kConstant);
            if (!call) {
                continue;
            }
            auto result = MatchIntrinsic(context, entry, "", call->template_args, call->args,
                                         EvaluationStage::kConstant, /* member_function */ false,
                                         [](VectorRef<Candidate>) { return StyledText{}; });
            if (result != Success || result->const_eval_fn == nullptr) {
                continue;
            }
            for (int v : values) {
                Vector<const constant::Value*, 4> args;
                for (auto& param : result->parameters) {
                    args.Push(SampleValue(consts, param.type, v));
                }
                (void)(eval.*(result->const_eval_fn))(result->return_type, args, Source{});
                folds++;
            }
        }
    };
    const auto kAll = {0, 1, -1};
    for (const IntrinsicEntry& entry : context.data.builtins) {
        fold(entry, kAll);
    }
    for (const IntrinsicEntry& entry : context.data.ctor_conv) {
        fold(entry, kAll);
    }
    for (const IntrinsicEntry* entry : Operators(context.data)) {
        // The resolver short-circuits the logical operators itself: && reaches the evaluator
        // only after a true left operand, || only after a false one.
        if (entry == &context.data.binary_logical_and) {
            fold(*entry, {1});
        } else if (entry == &context.data.binary_logical_or) {
            fold(*entry, {0});
        } else {
            fold(*entry, kAll);
        }
    }
    return folds;
}

}  // namespace lumo::core::intrinsic::test

#endif  // LUMO_LANG_CORE_INTRINSIC_SAMPLE_CALLS_TEST_UTIL_H_

// Validator checks of expressions, value constructors and builtin calls, and of the module's
// enable and diagnostic directives.

#include <string>
#include <utility>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/diagnostic_control.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/lang/wgsl/resolver/sem_helper.h"
#include "lumo/lang/wgsl/resolver/validator.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// The most arguments an array constructor takes.
constexpr size_t kMaxArrayConstructorArguments = 32767;
/// Subgroup lane arguments are below this.
constexpr int64_t kMaxSubgroupLanes = 128;
/// quadBroadcast ids are below this.
constexpr int64_t kQuadSize = 4;

// The names carry their article because CheckEvaluationStage places them straight after "requires"
// and "is". The switch has no default, so a value outside the enumerators falls through to the
// last return.
const char* EvaluationStageName(core::EvaluationStage stage) {
    switch (stage) {
        case core::EvaluationStage::kNotEvaluated:
            return "an unevaluated expression";
        case core::EvaluationStage::kConstant:
            return "a const-expression";
        case core::EvaluationStage::kOverride:
            return "an override-expression";
        case core::EvaluationStage::kRuntime:
            return "a runtime-expression";
    }
    return "<unknown>";
}

}  // namespace

// Looks only at operands whose values are known while compiling. Shifts and integer divisions have
// rules; the other operators pass, and so would one that the switch does not list.
bool Validator::CheckBinaryExpression(const ast::Node* node,
                                      core::BinaryOp op,
                                      const sem::ValueExpression* lhs,
                                      const sem::ValueExpression* rhs) const {
    switch (op) {
        case core::BinaryOp::kShiftLeft:
        case core::BinaryOp::kShiftRight: {
            // The left operand may be a reference or a vector. What counts is the width of the
            // scalar inside, for example that of u32 for a vec4<u32>.
            const core::type::Type* element = lhs->Type()->UnwrapRef()->DeepestElement();
            const core::constant::Value* amount = rhs->ConstantValue();
            // An abstract integer has no fixed bit width to compare with, and an amount that is
            // not a constant has no value to test yet. Both pass.
            if (element->HoldsAbstract() || rhs->Stage() != core::EvaluationStage::kConstant ||
                amount == nullptr) {
                return true;
            }
            // Size() is in bytes. For a 4 byte element the width is 32, so a shift by 31 passes
            // and one by 32 is refused.
            const uint32_t width = element->Size() * 8;
            const size_t count = amount->NumElements();
            for (size_t i = 0; i < count; ++i) {
                // A scalar amount is its own single element and is used directly, while a vector
                // amount is tested component by component. One component out of range is enough to
                // fail.
                const core::constant::Value* e = count > 1 ? amount->Index(i) : amount;
                if (e->ValueAs<uint32_t>() >= width) {
                    // As the evaluator's failures: a value the shift cannot take, known at shader
                    // creation (the same shift computed at run time is not refused).
                    diag::Diagnostic& error = AddError(node->source);
                    error.origin = diag::OriginKind::kConstantEvaluation;
                    error << "shift " << (op == core::BinaryOp::kShiftLeft ? "left" : "right")
                          << " value must be less than the bit width of the lhs, which is "
                          << width;
                    return false;
                }
            }
            return true;
        }
        case core::BinaryOp::kDivide:
        case core::BinaryOp::kModulo: {
            const core::type::Type* type = rhs->Type()->UnwrapRef();
            const core::constant::Value* divisor = rhs->ConstantValue();
            // Restricted to integers, since floating point division has no such rule here.
            // AnyZero() covers vectors too: a constant divisor vec3<i32>(4, 0, 2) is refused
            // because of its middle component.
            if ((type->IsIntegerScalar() || type->IsIntegerVector()) &&
                rhs->Stage() == core::EvaluationStage::kConstant && divisor != nullptr &&
                divisor->AnyZero()) {
                diag::Diagnostic& error = AddError(node->source);
                // Marks the error as one of constant evaluation, as the shift check does, because
                // the same division with a divisor known only at run time is accepted.
                error.origin = diag::OriginKind::kConstantEvaluation;
                error << "integer division by zero is invalid";
                return false;
            }
            return true;
        }
        case core::BinaryOp::kAnd:
        case core::BinaryOp::kOr:
        case core::BinaryOp::kXor:
        case core::BinaryOp::kLogicalAnd:
        case core::BinaryOp::kLogicalOr:
        case core::BinaryOp::kEqual:
        case core::BinaryOp::kNotEqual:
        case core::BinaryOp::kLessThan:
        case core::BinaryOp::kGreaterThan:
        case core::BinaryOp::kLessThanEqual:
        case core::BinaryOp::kGreaterThanEqual:
        case core::BinaryOp::kAdd:
        case core::BinaryOp::kSubtract:
        case core::BinaryOp::kMultiply:
            return true;
    }
    return true;
}

// Takes the target type first and the source type second, the opposite of ConversionRank().
// Swapping them would test the conversion in the wrong direction.
bool Validator::CheckMaterialize(const core::type::Type* to,
                                 const core::type::Type* from,
                                 const Source& source) const {
    // Only the existence of a conversion matters; how good its rank is makes no difference here.
    if (core::type::Type::ConversionRank(from, to) != core::type::Type::kNoConversion) {
        return true;
    }
    AddError(source) << "cannot convert value of type " << style::kType << sem_.TypeNameOf(from)
                     << lumo::style::kPlain << " to type " << style::kType << sem_.TypeNameOf(to);
    return false;
}

// `constraint` is the start of the message and should name the construct that sets the limit,
// since " requires " is appended to it directly.
bool Validator::CheckEvaluationStage(const sem::ValueExpression* expr,
                                     core::EvaluationStage latest_stage,
                                     std::string_view constraint) const {
    // The comparison relies on the enumerators being ordered from early to late. With a limit of
    // kOverride, a constant passes and a runtime expression fails. An unevaluated expression has
    // no stage that could be too late, so it is let through first.
    if (expr->Stage() == core::EvaluationStage::kNotEvaluated || expr->Stage() <= latest_stage) {
        return true;
    }
    AddError(expr->Declaration()->source)
        << constraint << " requires " << EvaluationStageName(latest_stage) << ", but expression is "
        << EvaluationStageName(expr->Stage());
    // An expression at module scope has no statement, so it gets the error without the hint.
    if (auto* stmt = expr->Stmt()) {
        // The hint is given only if the expression belongs to a function-level const declaration,
        // the case where turning it into a let lifts the limit.
        if (auto* decl = stmt->Declaration()->As<ast::VariableDeclStatement>();
            decl && decl->variable->Is<ast::Const>()) {
            AddNote(decl->source) << "consider changing " << style::kKeyword << "const"
                                  << lumo::style::kPlain << " to " << style::kKeyword << "let";
        }
    }
    return false;
}

// The tests go from the arguments to the array type and end with the number of arguments. That
// last one needs a constant count, which the tests before it establish.
bool Validator::CheckArrayConstructor(const ast::CallExpression* ctor,
                                      const sem::Array* array) const {
    const size_t count = ctor->args.Length();
    // Tested before the loop, so an oversized constructor is refused without resolving the type of
    // each argument. Exactly 32767 arguments still pass.
    if (count > kMaxArrayConstructorArguments) {
        AddError(ctor->target->source) << "array constructor has excessive number of elements (>"
                                       << kMaxArrayConstructorArguments << ")";
        return false;
    }
    const core::type::Type* element = array->ElemType();
    for (auto* arg : ctor->args) {
        const core::type::Type* arg_type = sem_.TypeOf(arg);
        // No type is available for this argument, so the check fails without adding a message of
        // its own.
        if (arg_type == nullptr) {
            return false;
        }
        arg_type = arg_type->UnwrapRef();
        // An implicit conversion is enough, so the abstract integer 1 can initialise an f32
        // element. The structure constructor below is stricter and wants the exact type.
        if (core::type::Type::ConversionRank(arg_type, element) ==
            core::type::Type::kNoConversion) {
            AddError(arg->source) << style::kType << sem_.TypeNameOf(arg_type)
                                  << lumo::style::kPlain
                                  << " cannot be used to construct an array of " << style::kType
                                  << sem_.TypeNameOf(element);
            return false;
        }
    }
    const core::type::ArrayCount* array_count = array->Count();
    // The length of a runtime-sized array comes from the bound buffer, so there is no number of
    // elements to construct.
    if (array_count->Is<core::type::RuntimeArrayCount>()) {
        AddError(ctor->source) << "cannot construct a runtime-sized array";
        return false;
    }
    // An override has its value only when the pipeline is created, too late to compare with the
    // arguments here.
    if (array_count->IsAnyOf<sem::NamedOverrideArrayCount, sem::UnnamedOverrideArrayCount>()) {
        AddError(ctor->source) << "cannot construct an array that has an override-expression count";
        return false;
    }
    if (!element->IsConstructible()) {
        AddError(ctor->source) << "array constructor has non-constructible element type";
        return false;
    }
    // With the runtime and override counts ruled out, a constant count is what remains. Another
    // kind means that a new count type was introduced without being handled here.
    auto* constant = array_count->As<core::type::ConstantArrayCount>();
    if (constant == nullptr) {
        LUMO_ICE() << "Invalid ArrayCount found";
        return false;
    }
    // No arguments means the zero value. For array<i32, 4>, zero or four arguments pass, three are
    // too few and five are too many.
    if (count == 0 || count == constant->value) {
        return true;
    }
    AddError(ctor->source) << "array constructor has too "
                           << (count < constant->value ? "few" : "many") << " elements: expected "
                           << constant->value << ", found " << count;
    return false;
}

// Unlike the array check, this one tests the type itself first, so a structure that cannot be
// constructed is refused even when no arguments are given.
bool Validator::CheckStructureConstructor(const ast::CallExpression* ctor,
                                          const core::type::Struct* str) const {
    if (!str->IsConstructible()) {
        AddError(ctor->source) << "structure constructor has non-constructible type";
        return false;
    }
    const size_t count = ctor->args.Length();
    // An empty argument list asks for the zero value, which needs no matching with the members.
    if (count == 0) {
        return true;
    }
    const auto& members = str->Members();
    // Besides giving the message, this equality keeps the index into the arguments below within
    // range.
    if (count != members.Length()) {
        AddError(ctor->source) << "structure constructor has too "
                               << (count < members.Length() ? "few" : "many")
                               << " inputs: expected " << members.Length() << ", found " << count;
        return false;
    }
    for (auto* member : members) {
        // Arguments are paired with members by position: the member with index 2 takes the third
        // argument.
        const ast::Expression* arg = ctor->args[member->Index()];
        const core::type::Type* arg_type = sem_.TypeOf(arg);
        if (arg_type == nullptr) {
            return false;
        }
        // An argument may be a reference to a variable. The reference is removed because a member
        // type is the plain value type.
        arg_type = arg_type->UnwrapRef();
        // The types are compared by identity, with no conversion accepted. An abstract argument
        // must therefore have been converted to the member's type before this check, or it is
        // refused.
        if (arg_type != member->Type()) {
            AddError(arg->source)
                << "type in structure constructor does not match struct member type: expected "
                << style::kType << sem_.TypeNameOf(member->Type()) << lumo::style::kPlain
                << ", found " << style::kType << sem_.TypeNameOf(arg_type);
            return false;
        }
    }
    return true;
}

// A single argument supplies the value for the matrix, so one or none is accepted, whatever the
// number of rows and columns.
bool Validator::CheckSubgroupMatrixConstructor(const ast::CallExpression* ctor,
                                               const core::type::SubgroupMatrix* matrix) const {
    const size_t count = ctor->args.Length();
    if (count == 0) {
        return true;
    }
    if (count > 1) {
        AddError(ctor->target->source)
            << "subgroup_matrix constructor can only have zero or one elements";
        return false;
    }
    const ast::Expression* arg = ctor->args[0];
    const core::type::Type* arg_type = sem_.TypeOf(arg);
    if (arg_type == nullptr) {
        return false;
    }
    arg_type = arg_type->UnwrapRef();
    // Compared with the component type of the matrix, not the matrix type. As with arrays, an
    // implicit conversion is sufficient.
    if (core::type::Type::ConversionRank(arg_type, matrix->Type()) ==
        core::type::Type::kNoConversion) {
        AddError(arg->source) << style::kType << sem_.TypeNameOf(arg_type) << lumo::style::kPlain
                              << " cannot be used to construct a subgroup matrix of "
                              << style::kType << sem_.TypeNameOf(matrix->Type());
        return false;
    }
    return true;
}

// Covers two separate conditions: an extension that the shader has to enable itself, and a
// language feature that the environment has to allow. Calls to anything but a builtin pass.
bool Validator::CheckBuiltinRequirements(const sem::Call* call) const {
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    if (builtin == nullptr) {
        return true;
    }
    if (builtin->IsSubgroup() && !Enabled(wgsl::Extension::kSubgroups)) {
        AddError(call->Declaration()->source)
            << "cannot call built-in function " << style::kFunction << builtin->Name()
            << lumo::style::kPlain << " without extension " << style::kCode << "subgroups";
        return false;
    }
    const wgsl::LanguageFeature feature = builtin->RequiredLanguageFeature();
    // kUndefined stands for a builtin that needs no feature and must not be passed on to
    // Allowed().
    if (feature != wgsl::LanguageFeature::kUndefined && !Allowed(feature)) {
        AddError(call->Declaration()->source)
            << "built-in function " << style::kFunction << builtin->Name() << lumo::style::kPlain
            << " requires the " << style::kCode << wgsl::LanguageFeatureName(feature)
            << lumo::style::kPlain
            << " language feature, which is not allowed in the current environment";
        return false;
    }
    return true;
}

// Finds the arguments by their role in the signature and not by a fixed position, because
// overloads place them differently. Calls to other targets pass.
bool Validator::CheckTextureBuiltinArguments(const sem::Call* call) const {
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    if (builtin == nullptr) {
        return true;
    }
    // Both bounds are inclusive. The lambda returns true when there is nothing to object to, which
    // includes a builtin without such a parameter.
    auto check = [&](core::ParameterUsage usage, int64_t min, int64_t max) {
        const int32_t index = builtin->Signature().IndexOf(usage);
        // The index is negative if the signature lacks the parameter. The sign has to be tested
        // before the cast, which would turn -1 into a huge number.
        if (index < 0 || static_cast<size_t>(index) >= call->Arguments().Length()) {
            return true;
        }
        const sem::ValueExpression* arg = call->Arguments()[static_cast<size_t>(index)];
        const std::string_view name = core::ToString(usage);
        const core::constant::Value* value = arg->ConstantValue();
        // The range can only be judged on a known value, so an argument without one is an error
        // here, not a case to skip.
        if (value == nullptr) {
            AddError(arg->Declaration()->source)
                << "the " << name << " argument must be a const-expression";
            return false;
        }
        // An offset has one component per coordinate. An offset of (0, 8) fails at its second
        // component, reported as component 1 because the count starts at zero.
        if (value->Type()->Is<core::type::Vector>()) {
            for (size_t i = 0; i < value->NumElements(); ++i) {
                // Read as a signed 64-bit number, so negative offsets keep their sign in the
                // comparison with the lower bound.
                const int64_t v = value->Index(i)->ValueAs<int64_t>();
                if (v < min || v > max) {
                    AddError(arg->Declaration()->source)
                        << "each component of the " << name << " argument must be at least " << min
                        << " and at most " << max << ". " << name << " component " << i << " is "
                        << v;
                    return false;
                }
            }
            return true;
        }
        const int64_t v = value->ValueAs<int64_t>();
        if (v < min || v > max) {
            AddError(arg->Declaration()->source)
                << "the " << name << " argument must be at least " << min << " and at most " << max
                << ". " << name << " is " << v;
            return false;
        }
        return true;
    };
    // The component is looked at only if the offset has passed, so one call yields at most one of
    // these errors.
    return check(core::ParameterUsage::kOffset, -8, 7) &&
           check(core::ParameterUsage::kComponent, 0, 3);
}

namespace {

/// The rule of a lane argument: @p must_be_constant, values in [0, @p limit).
struct LaneRule {
    // Both names serve the messages only; the check does not look anything up by them.
    std::string_view argument;
    std::string_view builtin;
    // If false, an argument without a constant value is accepted unchecked.
    bool must_be_constant;
    // Exclusive: with a limit of 4, the value 3 passes and 4 is refused.
    int64_t limit;
};

}  // namespace

// The lane argument is the second one. A signed value is read as i32 and an unsigned one as u32;
// abstract integers are not range-checked.
static bool CheckLaneArgument(const Validator& v, const sem::Call* call, const LaneRule& rule) {
    // Callers may hand in only calls with exactly two arguments, since the lane is read from index
    // 1 without a further test.
    LUMO_ASSERT(call->Arguments().Length() == 2);
    const sem::ValueExpression* arg = call->Arguments()[1];
    const Source& source = arg->Declaration()->source;
    const core::constant::Value* value = arg->ConstantValue();
    if (value == nullptr) {
        if (rule.must_be_constant) {
            v.AddError(source) << "the " << rule.argument << " argument of " << rule.builtin
                               << " must be a const-expression";
            return false;
        }
        return true;
    }
    const core::type::Type* type = arg->Type()->UnwrapRef();
    int64_t lane = 0;
    if (type->IsSignedIntegerScalar() && !type->Is<core::type::AbstractInt>()) {
        lane = value->ValueAs<int32_t>();
        // Tested apart from the upper limit because a negative lane would pass the comparison
        // below and has its own message.
        if (lane < 0) {
            v.AddError(source) << "the " << rule.argument << " argument of " << rule.builtin
                               << " must be greater than or equal to zero";
            return false;
        }
    } else if (type->IsUnsignedIntegerScalar()) {
        // The 64-bit variable holds the whole u32 range. A value such as 4294967295 stays positive
        // and fails the limit instead of turning into -1.
        lane = value->ValueAs<uint32_t>();
    } else {
        return true;
    }
    if (lane >= rule.limit) {
        v.AddError(source) << "the " << rule.argument << " argument of " << rule.builtin
                           << " must be less than " << rule.limit;
        return false;
    }
    return true;
}

bool Validator::CheckSubgroupBroadcast(const sem::Call* call) const {
    // The lane must be a constant here, and 127 is the highest value accepted.
    return CheckLaneArgument(*this, call,
                             {"sourceLaneIndex", "subgroupBroadcast", true, kMaxSubgroupLanes});
}

bool Validator::CheckQuadBroadcast(const sem::Call* call) const {
    return CheckLaneArgument(*this, call, {"id", "quadBroadcast", true, kQuadSize});
}

// Shared by the shuffle builtins, which differ only in the names shown in messages. Their lane may
// be computed at run time; if it is a constant, it has to lie in 0 to 127.
bool Validator::CheckSubgroupShuffle(wgsl::BuiltinFn fn, const sem::Call* call) const {
    // The default for the functions not singled out below. A further shuffle builtin whose
    // argument has another name needs its own branch.
    std::string_view argument = "delta";
    if (fn == wgsl::BuiltinFn::kSubgroupShuffle) {
        argument = "sourceLaneIndex";
    } else if (fn == wgsl::BuiltinFn::kSubgroupShuffleXor) {
        argument = "mask";
    }
    return CheckLaneArgument(*this, call,
                             {argument, wgsl::BuiltinFnName(fn), false, kMaxSubgroupLanes});
}

bool Validator::CheckEnables(VectorRef<const ast::Enable*> enables) const {
    // Yields the place where the extension is first named in a directive, or an empty source if no
    // directive names it. Enabled() decides whether an extension is on; this lookup only supplies
    // the position for messages.
    auto source_of = [&](wgsl::Extension ext) {
        for (auto* enable : enables) {
            for (auto* e : enable->extensions) {
                if (e->name == ext) {
                    return e->source;
                }
            }
        }
        return Source{};
    };

    // Extensions that cannot be used together.
    constexpr std::pair<wgsl::Extension, wgsl::Extension> kIncompatible[] = {
        {wgsl::Extension::kQuorvexExperimentalPixelLocal,
         wgsl::Extension::kQuorvexExperimentalFramebufferFetch},
    };
    // The order inside a pair decides the message: the error points at the first extension and the
    // note at the second.
    for (auto [a, b] : kIncompatible) {
        if (Enabled(a) && Enabled(b)) {
            AddError(source_of(a))
                << "extension " << style::kCode << wgsl::ExtensionName(a) << lumo::style::kPlain
                << " cannot be used with extension " << style::kCode << wgsl::ExtensionName(b);
            AddNote(source_of(b)) << style::kCode << wgsl::ExtensionName(b) << lumo::style::kPlain
                                  << " enabled here";
            return false;
        }
    }

    // subgroups_f16 does not switch on the extensions it builds on; both must be enabled as well.
    // If both are absent, only subgroups is reported, since it comes first in the list.
    if (Enabled(wgsl::Extension::kSubgroupsF16)) {
        for (auto needed : {wgsl::Extension::kSubgroups, wgsl::Extension::kF16}) {
            if (!Enabled(needed)) {
                AddError(source_of(wgsl::Extension::kSubgroupsF16))
                    << "extension " << style::kCode << "subgroups_f16" << lumo::style::kPlain
                    << " cannot be used without extension " << style::kCode
                    << wgsl::ExtensionName(needed);
                return false;
            }
        }
    }
    return true;
}

// Compares the controls of one list with each other. `use` is the noun put into the messages, and
// `duplicates_are_errors` decides whether repeating a rule with the same severity is refused or
// tolerated.
bool Validator::CheckDiagnosticControls(VectorRef<const ast::DiagnosticControl*> controls,
                                        std::string_view use,
                                        bool duplicates_are_errors) const {
    // Keyed by (category, name); a rule without a category has the invalid symbol there.
    Hashmap<std::pair<Symbol, Symbol>, const ast::DiagnosticControl*, 8> seen;
    for (auto* control : controls) {
        const ast::DiagnosticRuleName* rule = control->rule_name;
        // With the category as part of the key, two rules that share a name but differ in category
        // do not clash.
        const Symbol category = rule->category ? rule->category->symbol : Symbol{};
        // If the key exists, Add() keeps the old entry, so later controls are compared with the
        // first one for that rule.
        auto added = seen.Add(std::make_pair(category, rule->name->symbol), control);
        if (added.added) {
            continue;
        }
        const ast::DiagnosticControl* first = added.entry->value;
        // Comes before the duplicate test, so a rule set once to off and once to error is reported
        // as a conflict whatever the flag says. A rule set twice to off gets past this point.
        if (first->severity != control->severity) {
            AddError(rule->source) << "conflicting diagnostic " << use;
            AddNote(first->rule_name->source)
                << "severity of " << style::kCode << first->rule_name->String()
                << lumo::style::kPlain << " set to " << style::kCode
                << wgsl::DiagnosticSeverityName(first->severity) << lumo::style::kPlain << " here";
            return false;
        }
        if (duplicates_are_errors) {
            AddError(rule->source) << "duplicate diagnostic " << use;
            AddNote(first->rule_name->source) << "first " << use << " declared here";
            return false;
        }
    }
    return true;
}

}  // namespace lumo::resolver

// The uniformity graph of expressions, assignment targets and calls: where non-uniform values
// enter, which calls and arguments must be uniform, and how a callee's summary applies at a call.

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/resolver/uniformity_checker.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/info.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

namespace {

/// True for the builtin inputs that hold the same value in every invocation of a workgroup.
bool IsUniformBuiltin(core::BuiltinValue builtin, ast::PipelineStage stage) {
    switch (builtin) {
        case core::BuiltinValue::kNumWorkgroups:
        case core::BuiltinValue::kWorkgroupId:
            return true;
        case core::BuiltinValue::kSubgroupSize:
            // One subgroup size per compute dispatch; fragments may be packed into subgroups of
            // different sizes.
            return stage == ast::PipelineStage::kCompute;
        case core::BuiltinValue::kUndefined:
        case core::BuiltinValue::kCullDistance:
        case core::BuiltinValue::kPointSize:
        case core::BuiltinValue::kClipDistances:
        case core::BuiltinValue::kFragDepth:
        case core::BuiltinValue::kFrontFacing:
        case core::BuiltinValue::kGlobalInvocationId:
        case core::BuiltinValue::kInstanceIndex:
        case core::BuiltinValue::kLocalInvocationId:
        case core::BuiltinValue::kLocalInvocationIndex:
        case core::BuiltinValue::kPosition:
        case core::BuiltinValue::kSampleIndex:
        case core::BuiltinValue::kSampleMask:
        case core::BuiltinValue::kSubgroupInvocationId:
        case core::BuiltinValue::kVertexIndex:
            return false;
    }
    // A value outside the enumeration counts as non-uniform, the cautious answer.
    return false;
}

const sem::VariableUser* VariableUserOf(const sem::Info& sem, const ast::Expression* expr) {
    // Null when the expression, with any load or materialization taken off, is not the use of a
    // variable; callers assert on the result or test it.
    return As<sem::VariableUser>(sem::StripLoadOrMaterialize(sem.Get<sem::Expression>(expr)));
}

}  // namespace

bool UniformityChecker::IsMutableGlobal(const sem::Variable* var) {
    // Module-scope constants and overrides are declared without `var` and cannot change while the
    // shader runs.
    if (!var->Declaration()->Is<ast::Var>()) {
        return false;
    }
    switch (var->AddressSpace()) {
        case core::AddressSpace::kPrivate:
        case core::AddressSpace::kWorkgroup:
        case core::AddressSpace::kPixelLocal:
            return true;
        case core::AddressSpace::kStorage:
            // The shader cannot write a read-only buffer, so what is loaded from one depends only
            // on where it is read.
            return var->Access() != core::Access::kRead;
        case core::AddressSpace::kUndefined:
        case core::AddressSpace::kIn:
        case core::AddressSpace::kOut:
        case core::AddressSpace::kFunction:
        case core::AddressSpace::kHandle:
        case core::AddressSpace::kPushConstant:
        case core::AddressSpace::kUniform:
            return false;
    }
    return false;
}

wgsl::DiagnosticSeverity UniformityChecker::SeverityAt(const ast::Node* node,
                                                       wgsl::DiagnosticRule rule) const {
    return sem_.DiagnosticSeverity(node, rule);
}

FlowNode* UniformityChecker::CreateDecision(const ast::Node* origin, FlowNode* value) {
    // The flag marks a place where invocations may part, and ReportViolation looks for it to note
    // where control flow diverged. The node then serves as the control flow of whatever the value
    // guards, such as the right operand of `&&`.
    FlowNode* decision = CreateNode(origin);
    decision->decides_flow = true;
    decision->AddEdge(value);
    return decision;
}

// Returns the control flow after the expression and the node of its value. An edge means "depends
// on": a value whose edges lead to possibly_non_uniform may be non-uniform. load_rule says that
// the memory an expression names is read, not just referred to; it is switched on at a load and
// handed down through operators, members and indexed objects to the identifier at the bottom.
UniformityChecker::FlowValue UniformityChecker::CheckExpression(FlowNode* cf,
                                                                const ast::Expression* expr,
                                                                bool load_rule) {
    // Expression nesting is bounded by the resolver's depth limit, so the recursion is too.
    if (Is<sem::Load>(sem_.Get(expr))) {
        load_rule = true;
    }
    if (expr->Is<ast::LiteralExpression>()) {
        // A literal is the same everywhere, so its value depends on nothing but the control flow
        // it is evaluated in.
        return {cf, cf};
    }
    if (expr->Is<ast::IdentifierExpression>()) {
        return Identifier(cf, expr, load_rule);
    }
    if (auto* unary = expr->As<ast::UnaryOpExpression>()) {
        // This covers `&` and `*` as well. No node is made for them: when `*p` is loaded,
        // load_rule is set at the `*` and reaches p, where Identifier adds the contents of the
        // memory.
        return CheckExpression(cf, unary->expr, load_rule);
    }
    if (auto* member = expr->As<ast::MemberAccessorExpression>()) {
        // Uniformity is tracked per variable, not per member: once s.a has been given a
        // non-uniform value, reading s.b counts as non-uniform too.
        return CheckExpression(cf, member->object, load_rule);
    }
    if (auto* index = expr->As<ast::IndexAccessorExpression>()) {
        FlowValue object = CheckExpression(cf, index->object, load_rule);
        // The index is an expression of its own, so the object's load_rule is not passed on to it.
        FlowValue idx = CheckExpression(object.cf, index->index);
        // The value depends on the index too, since a non-uniform index picks different elements
        // of a uniform array. The node has no origin, so diagnostics pass over it to one that has.
        FlowNode* result = CreateNode(nullptr);
        result->AddEdge(object.value);
        result->AddEdge(idx.value);
        return {idx.cf, result};
    }
    if (auto* binary = expr->As<ast::BinaryExpression>()) {
        if (binary->op == core::BinaryOp::kLogicalAnd || binary->op == core::BinaryOp::kLogicalOr) {
            // The right operand runs only for some invocations when the left one is non-uniform;
            // control flow after the expression is the control flow before it.
            FlowValue lhs = CheckExpression(cf, binary->lhs);
            FlowNode* decision = CreateDecision(binary, lhs.value);
            FlowValue rhs = CheckExpression(decision, binary->rhs);
            // The left operand needs no edge to the result, as it is reached through the decision:
            // in `a && true` the literal returns the decision itself as its value, and the
            // decision depends on a.
            return {cf, rhs.value};
        }
        // Both operands run here, so the right one is checked in the control flow the left one
        // leaves, which a call on the left moves on.
        FlowValue lhs = CheckExpression(cf, binary->lhs);
        FlowValue rhs = CheckExpression(lhs.cf, binary->rhs);
        FlowNode* result = CreateNode(binary);
        result->AddEdge(lhs.value);
        result->AddEdge(rhs.value);
        return {rhs.cf, result};
    }
    if (auto* call = expr->As<ast::CallExpression>()) {
        return CheckCall(cf, call);
    }
    LUMO_ICE() << "uniformity analysis met an unexpected expression: " << expr->TypeInfo().name;
    return {cf, cf};
}

UniformityChecker::FlowValue UniformityChecker::Identifier(FlowNode* cf,
                                                           const ast::Expression* ident,
                                                           bool load_rule) {
    FunctionSummary& f = *current_;
    // The identifier is the origin, so that a diagnostic can name the variable at the place where
    // it is used.
    FlowNode* node = CreateNode(ident);
    const sem::VariableUser* user = VariableUserOf(sem_, ident);
    LUMO_ASSERT(user != nullptr);
    const sem::Variable* var = user->Variable();

    if (var->Is<sem::GlobalVariable>()) {
        // Loading a private variable g gives possibly_non_uniform, while `&g` or a module-scope
        // constant depends only on control flow. What was last stored in g is not consulted.
        node->AddEdge(load_rule && IsMutableGlobal(var) ? f.possibly_non_uniform : cf);
        return {cf, node};
    }

    if (var->Is<sem::LocalVariable>()) {
        node->AddEdge(cf);
        FlowNode* current = ValueOf(var);
        if (var->Type()->Is<core::type::Pointer>()) {
            if (load_rule) {
                // The contents are looked up as they are now, not as they were when the pointer
                // was made. After `let p = &x; x = v;` with a non-uniform v, p itself may be
                // uniform, but loading `*p` finds the new value of x through this edge.
                const sem::Variable* root = user->RootIdentifier();
                if (root != nullptr && root->Is<sem::GlobalVariable>()) {
                    if (IsMutableGlobal(root)) {
                        node->AddEdge(f.possibly_non_uniform);
                    }
                } else if (root != nullptr) {
                    if (FlowNode* contents = ValueOf(root)) {
                        node->AddEdge(contents);
                    }
                }
            }
            // The pointer's own value counts whether or not it is loaded through: with `let p =
            // &arr[i]` and a non-uniform i, invocations name different elements.
            if (current != nullptr) {
                node->AddEdge(current);
            }
        } else if (var->Declaration()->Is<ast::Var>()) {
            // Without a load, as in `&x`, the variable is only named, and which memory that is
            // does not depend on what it holds.
            if (load_rule && current != nullptr) {
                node->AddEdge(current);
            }
        } else if (current != nullptr) {
            // Other local declarations, such as `let`, are values and not memory, so load_rule
            // makes no difference.
            node->AddEdge(current);
        }
        return {cf, node};
    }

    auto* param = var->As<sem::Parameter>();
    LUMO_ASSERT(param != nullptr);
    const ast::PipelineStage stage = f.function->PipelineStage();
    // Only an entry point has a stage. Its inputs come from the pipeline and are judged by their
    // attributes: workgroup_id depends on control flow alone, global_invocation_id on
    // possibly_non_uniform.
    if (stage != ast::PipelineStage::kNone) {
        // Stays false for an input that is neither a structure nor a builtin, such as one with a
        // location.
        bool uniform = false;
        if (auto* str = param->Type()->As<core::type::Struct>()) {
            // A structure of inputs is uniform only when each of its members is.
            uniform = true;
            for (auto* member : str->Members()) {
                auto builtin = member->Attributes().builtin;
                // A member with a location has no builtin value, and one such member makes the
                // whole structure non-uniform, even for reads of its other members.
                if (!builtin.has_value() || !IsUniformBuiltin(*builtin, stage)) {
                    uniform = false;
                    break;
                }
            }
        } else if (auto* builtin =
                       ast::GetAttribute<ast::BuiltinAttribute>(param->Declaration()->attributes)) {
            uniform = IsUniformBuiltin(builtin->builtin, stage);
        }
        node->AddEdge(uniform ? cf : f.possibly_non_uniform);
        return {cf, node};
    }

    // In other functions a parameter's uniformity is not known yet, so the edges lead to nodes
    // that stand for it. CheckCall later applies what the summary says of each parameter to the
    // actual arguments.
    node->AddEdge(cf);
    FlowNode* current = ValueOf(param);
    auto* ptr = param->Type()->As<core::type::Pointer>();
    if (ptr == nullptr) {
        node->AddEdge(current);
    } else if (!load_rule) {
        // The pointer itself is wanted here, not what it points to, so the edge goes to the
        // parameter's value node; `current` stands for the contents.
        node->AddEdge(f.params[param->Index()].value);
    } else if (ptr->AddressSpace() == core::AddressSpace::kFunction ||
               ptr->Access() == core::Access::kRead) {
        // Function memory belongs to one invocation, and read access rules out writes, so the
        // tracked contents are enough.
        node->AddEdge(current);
    } else {
        // Memory that other invocations can write.
        node->AddEdge(f.possibly_non_uniform);
    }
    return {cf, node};
}

// Checks the target of a write. Returns the control flow after it, the node that gathers what the
// written memory depends on, and the variable whose tracked value is affected, or null if there is
// none. The walk goes inwards to the identifier, where both flags are used: is_dereferencing says
// that a pointer is followed, partial that less than the whole variable is written.
UniformityChecker::LValue UniformityChecker::CheckLValue(FlowNode* cf,
                                                         const ast::Expression* expr,
                                                         bool is_dereferencing,
                                                         bool partial) {
    FunctionSummary& f = *current_;
    auto is_pointer = [&](const ast::Expression* e) {
        auto* value = sem_.Get<sem::ValueExpression>(e);
        return value != nullptr && value->Type()->Is<core::type::Pointer>();
    };
    if (auto* index = expr->As<ast::IndexAccessorExpression>()) {
        // An access on a pointer, as in `p[i]` or `p.x`, follows the pointer without a written
        // `*`, so it counts as a dereference.
        LValue object =
            CheckLValue(cf, index->object, is_dereferencing || is_pointer(index->object), true);
        FlowValue idx = CheckExpression(object.cf, index->index);
        // With a non-uniform i, `arr[i] = 1` may change a different element in each invocation, so
        // arr is non-uniform afterwards although 1 is not.
        object.target->AddEdge(idx.value);
        return {idx.cf, object.target, object.root};
    }
    if (auto* member = expr->As<ast::MemberAccessorExpression>()) {
        return CheckLValue(cf, member->object, is_dereferencing || is_pointer(member->object),
                           true);
    }
    if (auto* unary = expr->As<ast::UnaryOpExpression>()) {
        if (unary->op == core::UnaryOp::kIndirection) {
            // With `let p = &v.x`, the write `*p = 1` leaves the rest of v alone although no
            // accessor appears in the target, so the pointer has to be asked about as well.
            return CheckLValue(cf, unary->expr, true, partial || IsPartialPointer(unary));
        }
        // An `&` undoes the `*` around it: `*&x` sets is_dereferencing to true and then back to
        // false, and x is treated as a plain variable.
        return CheckLValue(cf, unary->expr, false, partial);
    }

    auto* ident = expr->As<ast::IdentifierExpression>();
    LUMO_ASSERT(ident != nullptr);
    const sem::VariableUser* user = VariableUserOf(sem_, ident);
    LUMO_ASSERT(user != nullptr);
    const sem::Variable* var = user->Variable();
    if (var->Is<sem::GlobalVariable>()) {
        // Module-scope memory: what is stored there becomes a source of non-uniformity.
        return {cf, f.possibly_non_uniform, nullptr};
    }

    // The target starts with no edge to the old value, so overwriting the whole of x forgets what
    // x held.
    FlowNode* target = CreateNode(nullptr);
    const sem::Variable* root = nullptr;
    if (auto* param = var->As<sem::Parameter>()) {
        // A parameter cannot be assigned to; only the memory behind a pointer parameter can. The
        // edge goes to the pointer's own value, since a different pointer means that different
        // memory is written.
        LUMO_ASSERT(is_dereferencing && param->Type()->Is<core::type::Pointer>());
        target->AddEdge(f.params[param->Index()].value);
        root = param;
    } else if (is_dereferencing && var->Type()->Is<core::type::Pointer>()) {
        // A pointer `let`: the target depends on which memory the pointer names.
        if (FlowNode* pointer = ValueOf(var)) {
            target->AddEdge(pointer);
        }
        root = LValueRoot(expr);
    } else {
        root = var;
    }
    // If arr holds a non-uniform value, `arr[0] = 1` must leave it non-uniform; without the edge
    // to the old value, the target would depend on the index alone here.
    if (partial && root != nullptr) {
        // Writing part of a variable leaves the rest of it as it was.
        if (FlowNode* old = ValueOf(root)) {
            target->AddEdge(old);
        }
    }
    return {cf, target, root};
}

// Operators are stripped first, so `*&v.x` ends at the accessor `v.x` and is partial. A name is
// looked up among the pointers recorded as partial, and what is neither a name nor an accessor
// counts as whole.
bool UniformityChecker::IsPartialPointer(const ast::UnaryOpExpression* u) const {
    const ast::Expression* e = u->expr;
    while (auto* unary = e->As<ast::UnaryOpExpression>()) {
        e = unary->expr;
    }
    if (auto* ident = e->As<ast::IdentifierExpression>()) {
        const sem::VariableUser* user = VariableUserOf(sem_, ident);
        return user != nullptr && scratch_->partial_pointers.Contains(user->Variable());
    }
    return e->Is<ast::AccessorExpression>();
}

bool UniformityChecker::ContainsSubgroupMatrix(const core::type::Type* type) {
    if (type == nullptr) {
        return false;
    }
    if (type->Is<core::type::SubgroupMatrix>()) {
        return true;
    }
    // The answer for a type does not change, so it is worked out once, and element or member types
    // shared by several types are not searched again.
    if (const bool* known = matrix_types_.Get(type)) {
        return *known;
    }
    bool result = false;
    // The recursion ends because a WGSL type cannot contain itself. For array<S, 4> where S has a
    // subgroup matrix member, it goes to S, then to the member, and returns true.
    if (auto* arr = type->As<core::type::Array>()) {
        result = ContainsSubgroupMatrix(arr->ElemType());
    } else if (auto* str = type->As<core::type::Struct>()) {
        for (auto* member : str->Members()) {
            if (ContainsSubgroupMatrix(member->Type())) {
                result = true;
                break;
            }
        }
    }
    matrix_types_.Add(type, result);
    return result;
}

// Evaluates the arguments, works out what the target demands and how its result behaves, then
// links each argument to a requirement, to the result or to the memory behind a pointer. The body
// of a user function is not visited again: its summary must already be in functions_, so callees
// have to be analysed before their callers.
UniformityChecker::FlowValue UniformityChecker::CheckCall(FlowNode* cf,
                                                          const ast::CallExpression* call) {
    FunctionSummary& f = *current_;
    const size_t num_args = call->args.Length();

    // Arguments, left to right, each in the control flow the previous one left.
    Vector<FlowNode*, 8> args;
    // Runs parallel to args: entry i is null when argument i is not a pointer.
    Vector<FlowNode*, 8> pointees;
    for (size_t i = 0; i < num_args; i++) {
        const ast::Expression* arg = call->args[i];
        FlowValue value = CheckExpression(cf, arg);
        cf = value.cf;
        // The kind and index let ReportViolation point at this argument and carry on at the
        // callee's matching parameter.
        FlowNode* arg_value = CreateNode(call, FlowNode::Kind::kArgValue);
        arg_value->argument = static_cast<uint32_t>(i);
        arg_value->AddEdge(value.value);
        args.Push(arg_value);

        FlowNode* pointee = nullptr;
        auto* arg_sem = sem_.Get<sem::ValueExpression>(arg);
        if (arg_sem != nullptr && arg_sem->Type()->Is<core::type::Pointer>()) {
            pointee = CreateNode(call, FlowNode::Kind::kArgPointee);
            pointee->argument = static_cast<uint32_t>(i);
            const sem::Variable* root = arg_sem->RootIdentifier();
            if (root != nullptr && root->Is<sem::GlobalVariable>()) {
                // Module-scope memory that cannot be written adds no edge, so its contents depend
                // only on which memory the pointer names.
                if (IsMutableGlobal(root)) {
                    pointee->AddEdge(f.possibly_non_uniform);
                }
            } else if (root != nullptr) {
                // Read before the second loop records new contents, so this is the value from
                // before the call, even when several arguments point into the same variable.
                if (FlowNode* contents = ValueOf(root)) {
                    pointee->AddEdge(contents);
                }
            }
            // A non-uniform pointer makes the contents seen through it non-uniform, even if each
            // variable it may name holds uniform data.
            pointee->AddEdge(arg_value);
        }
        pointees.Push(pointee);
    }

    // Stands for the call being made. A call-site requirement is put on this node, which leads
    // through cf to the conditions that guard the call. `after` depends on it and is returned as
    // the control flow for what follows.
    FlowNode* call_node = CreateNode(call);
    call_node->AddEdge(cf);
    FlowNode* result = CreateNode(call, FlowNode::Kind::kCallResult);
    FlowNode* after = CreateNode(call);

    CallRequirement call_rule;
    ResultRule result_rule = ResultRule::kUniform;
    const FunctionSummary* callee = nullptr;
    const sem::BuiltinFn* builtin = nullptr;
    bool matrix_constructor = false;

    auto* sem_call = As<sem::Call>(sem::StripLoadOrMaterialize(sem_.Get<sem::Expression>(call)));
    LUMO_ASSERT(sem_call != nullptr);
    const sem::CallTarget* target = sem_call->Target();
    if (auto* fn = target->As<sem::Function>()) {
        auto* info = functions_.Get(fn->Declaration());
        LUMO_ASSERT(info);
        callee = *info;
        call_rule = callee->call_requirement;
        result_rule = callee->result_rule;
    } else if ((builtin = target->As<sem::BuiltinFn>()) != nullptr) {
        // The call site must be uniform at the severity @p rule has there, unless it is off.
        auto require_under = [&](wgsl::DiagnosticRule rule) {
            const auto severity = SeverityAt(call, rule);
            // Switching the rule off drops only the requirement; the result rule that a case sets
            // is not affected.
            if (severity != wgsl::DiagnosticSeverity::kOff) {
                call_rule = {CallSiteRule::kUniformRequired, severity};
            }
        };
        const wgsl::BuiltinFn fn_kind = builtin->Fn();
        switch (BuiltinUniformityOf(fn_kind)) {
            case BuiltinUniformity::kBarrier:
                // Barriers are errors whatever the diagnostic filters say.
                call_rule = {CallSiteRule::kUniformRequired, wgsl::DiagnosticSeverity::kError};
                break;
            case BuiltinUniformity::kDerivative:
                require_under(
                    wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kDerivativeUniformity});
                result_rule = ResultRule::kMayBeNonUniform;
                break;
            case BuiltinUniformity::kSubgroup:
                require_under(wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kSubgroupUniformity});
                result_rule = ResultRule::kMayBeNonUniform;
                break;
            case BuiltinUniformity::kSubgroupMatrix:
                require_under(
                    wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity});
                break;
            case BuiltinUniformity::kNone:
                // No requirement; only the result may be non-uniform.
                if (wgsl::IsAtomic(fn_kind)) {
                    // An atomic returns what its memory held at that moment, which other
                    // invocations may change between one call and the next.
                    result_rule = ResultRule::kMayBeNonUniform;
                } else if (fn_kind == wgsl::BuiltinFn::kTextureLoad) {
                    // Only a read_write storage texture can be written by the shader that loads
                    // from it; for other textures the result depends on the arguments and control
                    // flow alone. The test for an empty list keeps index 0 in range.
                    auto& params = builtin->Parameters();
                    auto* storage = params.IsEmpty()
                                        ? nullptr
                                        : params[0]->Type()->As<core::type::StorageTexture>();
                    if (storage != nullptr && storage->Access() == core::Access::kReadWrite) {
                        result_rule = ResultRule::kMayBeNonUniform;
                    }
                }
                break;
        }
    } else if (target->Is<sem::ValueConstructor>()) {
        // True only for the matrix type itself, whose arguments must be uniform as well. A
        // structure or array that holds a matrix needs a uniform call site through the test below,
        // while its arguments just feed the result.
        matrix_constructor = target->ReturnType()->Is<core::type::SubgroupMatrix>();
        if (ContainsSubgroupMatrix(target->ReturnType())) {
            auto severity = SeverityAt(
                call, wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity});
            if (severity != wgsl::DiagnosticSeverity::kOff) {
                call_rule = {CallSiteRule::kUniformRequired, severity};
            }
        }
    }

    after->AddEdge(call_node);
    if (result_rule == ResultRule::kMayBeNonUniform) {
        result->AddEdge(f.possibly_non_uniform);
    }
    // Through `after` the result leads back to cf, so a call under a non-uniform condition gives a
    // non-uniform value even if its arguments are uniform.
    result->AddEdge(after);

    for (size_t i = 0; i < num_args; i++) {
        FlowNode* arg_value = args[i];
        FlowNode* pointee = pointees[i];
        if (callee != nullptr && i < callee->params.Length()) {
            const ParamSummary& param = callee->params[i];
            // Turns a rule of the callee's summary into the node of this call that it speaks of.
            // Null means there is nothing to link: no rule, or a rule on contents for an argument
            // that is not a pointer.
            auto edge_for = [&](ParamRule rule) -> FlowNode* {
                switch (rule) {
                    case ParamRule::kValueUniform:
                        return arg_value;
                    case ParamRule::kPointeeUniform:
                        return pointee;
                    case ParamRule::kUnrestricted:
                        break;
                }
                return nullptr;
            };
            // The callee's demand becomes one of the calling function, at the severity the callee
            // recorded, and so can pass further up the call chain.
            if (FlowNode* required = edge_for(param.direct_rule.rule)) {
                f.RequirementRoot(param.direct_rule.severity)->AddEdge(required);
            }
            // Only what the callee lets through to its result is linked, so a non-uniform argument
            // that it ignores leaves the result uniform.
            if (FlowNode* fed = edge_for(param.feeds_result.rule)) {
                result->AddEdge(fed);
            }
            if (pointee != nullptr) {
                FlowNode* after_call = CreateNode(call, FlowNode::Kind::kPtrArgAfterCall);
                after_call->argument = static_cast<uint32_t>(i);
                if (param.pointee_may_become_non_uniform) {
                    after_call->AddEdge(f.possibly_non_uniform);
                } else {
                    after_call->AddEdge(call_node);
                    // For a callee that does `*p = v`, with v listed among the values that reach
                    // p, a non-uniform second argument reaches the new contents through args[1].
                    for (const sem::Parameter* k : param.pointee_from_values) {
                        if (k->Index() < num_args) {
                            after_call->AddEdge(args[k->Index()]);
                        }
                    }
                    for (const sem::Parameter* k : param.pointee_from_pointees) {
                        // These are the contents from before the call, so a callee that copies
                        // `*q` to `*p` ties the variable behind p to what q pointed to when the
                        // call was made.
                        if (k->Index() < num_args && pointees[k->Index()] != nullptr) {
                            after_call->AddEdge(pointees[k->Index()]);
                        }
                    }
                }
                // Replacing the tracked value makes later reads of the variable see its contents
                // after the call. Without a root there is no tracked variable to update.
                if (const sem::Variable* root = PointerArgRoot(call->args[i])) {
                    scratch_->current_values.Set(root, after_call);
                }
            }
            continue;
        }

        // Argument requirements are those of builtins whose call site has one too (the
        // resolver's shortcut relies on it).
        const wgsl::BuiltinFn fn_kind = builtin != nullptr ? builtin->Fn() : wgsl::BuiltinFn::kNone;
        const BuiltinUniformity uniformity =
            builtin != nullptr ? BuiltinUniformityOf(fn_kind) : BuiltinUniformity::kNone;
        // The argument goes straight to the error root, so diagnostic filters do not apply to it,
        // and it gets no edge to the result.
        if (uniformity == BuiltinUniformity::kBarrier &&
            fn_kind == wgsl::BuiltinFn::kWorkgroupUniformLoad) {
            // The pointer must name the same memory in every invocation; the loaded value is
            // uniform whatever the memory holds.
            f.require_uniform_error->AddEdge(arg_value);
        } else if (uniformity == BuiltinUniformity::kSubgroup &&
                   (fn_kind == wgsl::BuiltinFn::kSubgroupShuffleXor ||
                    fn_kind == wgsl::BuiltinFn::kSubgroupShuffleUp ||
                    fn_kind == wgsl::BuiltinFn::kSubgroupShuffleDown) &&
                   i == 1) {
            // The severity is asked for at the argument, not at the call. With the rule off no
            // edge is made at all, which loses nothing: the result of a subgroup builtin already
            // depends on possibly_non_uniform.
            auto severity = SeverityAt(
                call->args[i], wgsl::DiagnosticRule{wgsl::CoreDiagnosticRule::kSubgroupUniformity});
            if (severity != wgsl::DiagnosticSeverity::kOff) {
                f.RequirementRoot(severity)->AddEdge(arg_value);
            }
        } else if (uniformity == BuiltinUniformity::kSubgroupMatrix || matrix_constructor) {
            // Unlike the shuffles, which restrict only their second argument, this puts the
            // requirement on each argument.
            auto severity = SeverityAt(
                call->args[i],
                wgsl::DiagnosticRule{wgsl::QuorvexDiagnosticRule::kSubgroupMatrixUniformity});
            if (severity != wgsl::DiagnosticSeverity::kOff) {
                f.RequirementRoot(severity)->AddEdge(arg_value);
            }
        } else {
            // An argument without a requirement of its own feeds the result: the first argument of
            // a shuffle, the operand of a derivative, or a member value of a structure
            // constructor.
            result->AddEdge(arg_value);
        }
    }

    if (call_rule.rule == CallSiteRule::kUniformRequired) {
        // In `v && f()`, where f needs uniform control flow, the root leads to call_node, then to
        // the decision on v, and on to possibly_non_uniform if v may be non-uniform. Such a path
        // is what ReportViolation explains.
        f.RequirementRoot(call_rule.severity)->AddEdge(call_node);
    }
    return {after, result};
}

}  // namespace lumo::resolver

// lumo::ast::transform::ArrayLengthFromUniform.
#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Replaces arrayLength calls by arithmetic on buffer sizes read from a generated uniform buffer.
// Apply traces each call's argument back to a variable with LengthOf: a global yields the
// arithmetic, a pointer parameter yields a new length parameter and is queued. The queue is then
// drained by extending every call site, which can queue parameters of the callers in turn. The
// indices met on the way are collected in the shared state; they size the buffer declaration, so
// that comes after the queue is empty, and they then become the Result.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ArrayLengthFromUniform);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ArrayLengthFromUniform::Config);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ArrayLengthFromUniform::Result);

namespace lumo::ast::transform {
namespace {

// A call to anything but a builtin function makes the cast null and so gives false.
bool IsArrayLengthCall(const sem::Call* call) {
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    return builtin != nullptr && builtin->Fn() == wgsl::BuiltinFn::kArrayLength;
}

/// The work of one run.
struct ArrayLengthState {
    const Program& src;
    const ArrayLengthFromUniform::Config& cfg;
    ProgramRewriteState& state;
    // This and the next member are initialized from `state`, so they must stay declared after it.
    ProgramBuilder& b = state.b;
    ast::CloneContext& ctx = state.ctx.ctx;
    /// The uniform buffer variable's name.
    Symbol lengths_var;
    /// The length parameter made for each pointer parameter.
    Hashmap<const sem::Parameter*, Symbol, 4> length_params;
    // Filled by GlobalLength, read by DeclareLengthsBuffer and finally moved into the Result.
    std::unordered_set<uint32_t> used_indices;
    /// Parameters whose callers still have to pass a length, each listed once; taken from the
    /// back (last in, first out).
    Vector<const sem::Parameter*, 4> work_list;
    Hashset<const sem::Parameter*, 4> listed;

    // The literal is typed u32, so it matches the u32 buffer sizes it is combined with.
    const ast::Expression* U32(uint32_t value) { return b.Expr(core::u32(value)); }

    const ast::Expression* Binary(core::BinaryOp op,
                                  const ast::Expression* lhs,
                                  const ast::Expression* rhs) {
        return b.Create<ast::BinaryExpression>(b.source, op, lhs, rhs);
    }

    /// The length of the array that @p expr (a pointer to it) points into, or null when the
    /// buffer behind it has no index.
    const ast::Expression* LengthOf(const sem::Expression* expr) {
        // Walks from the pointer expression towards its root variable. For `&buf.data` the steps
        // are the address-of, the member access and then the use of `buf`, which ends the walk.
        while (expr != nullptr) {
            if (auto* user = expr->As<sem::VariableUser>()) {
                const sem::Variable* var = user->Variable();
                if (auto* global = lumo::As<sem::GlobalVariable>(var)) {
                    return GlobalLength(global);
                }
                if (auto* param = lumo::As<sem::Parameter>(var)) {
                    return ParameterLength(param);
                }
                // A pointer held in a `let` ends here, which is why such declarations must have
                // been removed beforehand.
                LUMO_ICE() << "Switch() matched no cases. Type: "
                           << (var ? var->TypeInfo().name : "nullptr");
            }
            if (auto* member = expr->As<sem::MemberAccessorExpression>()) {
                // The member's identity can be dropped: a runtime-sized array can only be the last
                // member, and GlobalLength looks that one up itself.
                expr = member->Object();
                continue;
            }
            auto* unary = expr->Declaration()->As<ast::UnaryOpExpression>();
            if (unary == nullptr) {
                LUMO_ICE() << "Switch() matched no cases. Type: "
                           << expr->Declaration()->TypeInfo().name;
            }
            // Address-of and indirection only switch between pointer and reference, so the buffer
            // behind the operand is the same.
            if (unary->op != core::UnaryOp::kAddressOf &&
                unary->op != core::UnaryOp::kIndirection) {
                LUMO_ICE() << "unexpected unary op: " << core::ToString(unary->op);
            }
            expr = src.Sem().Get<sem::Expression>(unary->expr);
        }
        return nullptr;
    }

    const ast::Expression* GlobalLength(const sem::GlobalVariable* global) {
        auto bp = global->BindingPointValue();
        LUMO_ASSERT(bp.has_value());
        auto index = cfg.size_index_of.find(*bp);
        // Returns before the index is recorded. The null makes Apply keep the original call and
        // makes PassLengthArguments pass the builtin's length.
        if (index == cfg.size_index_of.end()) {
            return nullptr;
        }
        const uint32_t i = index->second;
        used_indices.insert(i);
        // Four sizes are packed in each vec4, so index 5 reads element 5 / 4 = 1, lane 5 % 4 = 1.
        const ast::Expression* size = b.Create<ast::IndexAccessorExpression>(
            b.source,
            b.Create<ast::IndexAccessorExpression>(
                b.source, b.MemberAccessor(b.Expr(lengths_var), "array_lengths"), U32(i / 4)),
            U32(i % 4));
        const core::type::Type* ty = global->Type();
        if (ty->Is<core::type::Pointer>()) {
            LUMO_ICE() << "storage buffer variable should not be a pointer. These should have "
                          "been removed by the SimplifyPointers transform";
        }
        // The type of a `var` is a reference; the store type beneath it is the structure or the
        // array.
        ty = ty->UnwrapRef();
        if (auto* str = ty->As<core::type::Struct>()) {
            LUMO_ASSERT(!str->Members().IsEmpty());
            const core::type::StructMember* last = str->Members().Back();
            // The supplied size covers the whole buffer, so the bytes before the array are taken
            // off. With the array at offset 16, a 64-byte buffer leaves 48 bytes, which at stride
            // 16 gives 3 elements.
            size = Binary(core::BinaryOp::kSubtract, size, U32(last->Offset()));
            ty = last->Type();
        }
        auto* arr = ty->As<core::type::Array>();
        if (arr == nullptr) {
            LUMO_ICE() << "expected form of arrayLength argument to be &array_var or "
                          "&struct_var.array_member";
        }
        // The stride includes the padding between elements, and the integer division drops an
        // incomplete last element.
        return Binary(core::BinaryOp::kDivide, size, U32(arr->Stride()));
    }

    const ast::Expression* ParameterLength(const sem::Parameter* param) {
        // Later requests for the same parameter reuse its name, so the function gets one length
        // parameter however many calls ask for it.
        if (auto* existing = length_params.Get(param)) {
            return b.Expr(*existing);
        }
        // A parameter `p` gives `p_length`, with a suffix if that name is taken.
        const Symbol name = b.Symbols().New(param->Declaration()->name->symbol.Name() + "_length");
        auto* fn = lumo::As<sem::Function>(param->Owner());
        LUMO_ASSERT(fn != nullptr);
        // The insertion is recorded for the clone; the source function keeps its parameter list,
        // so parameter indices stay usable.
        ctx.InsertAfter(fn->Declaration()->params, param->Declaration()->As<ast::Parameter>(),
                        b.Param(b.source, b.Ident(name), b.types.NamedType("u32")));
        length_params.Add(param, name);
        if (listed.Add(param)) {
            // The new signature breaks the existing calls until PassLengthArguments has handled
            // this parameter.
            work_list.Push(param);
        }
        return b.Expr(name);
    }

    /// Makes every caller of @p param's function pass the length after @p param's argument.
    void PassLengthArguments(const sem::Parameter* param) {
        auto* fn = lumo::As<sem::Function>(param->Owner());
        // An index into the source signature, which matches the source argument lists because
        // added lengths appear only in the clone.
        const uint32_t index = param->Index();
        for (const sem::Call* call : fn->CallSites()) {
            LUMO_ASSERT(index < call->Arguments().Length());
            auto* call_expr = call->Declaration()->As<ast::CallExpression>();
            const ast::Expression* arg = call_expr->args[index];
            // If the argument is itself a parameter of the caller, this adds a length parameter
            // there and queues it. When `g(q)` calls `f(q)`, handling f's parameter passes
            // `q_length` and puts `q` on the work list.
            if (const ast::Expression* length = LengthOf(call->Arguments()[index])) {
                ctx.InsertAfter(call_expr->args, arg, length);
            } else {
                // The buffer behind the argument has no index: its length is computed the
                // builtin way.
                ctx.InsertAfter(call_expr->args, arg, [this, arg]() -> const ast::Node* {
                    // The argument belongs to the source program, so it is cloned for this second
                    // use: `f(&c)` becomes `f(&c, arrayLength(&c))`.
                    return b.Call(wgsl::BuiltinFn::kArrayLength, ctx.Clone(arg));
                });
            }
        }
    }

    /// Declares the structure and the uniform buffer, before every cloned declaration.
    void DeclareLengthsBuffer() {
        // Starting at zero also covers the case where no index was used.
        uint32_t max_index = 0;
        for (uint32_t i : used_indices) {
            max_index = std::max(max_index, i);
        }
        // The highest index decides, not the number of indices: 5 alone needs 5 / 4 + 1 = 2
        // elements, and no index at all still gives 1, so the array is never empty.
        const uint32_t count = max_index / 4 + 1;
        const Symbol struct_name = b.Symbols().New("LumoArrayLengths");
        // Uniform arrays need a stride that is a multiple of 16 bytes; a vec4 of u32 meets this
        // without wasting lanes.
        ast::Type vec = b.types.TemplatedTypeExpr("vec4", b.types.NamedType("u32"));
        ast::Type arr = b.types.TemplatedTypeExpr("array", vec, U32(count));
        auto* str = b.Create<ast::Struct>(
            b.source, b.Ident(struct_name),
            Vector<const ast::StructMember*, 1>{b.Member(b.source, b.Ident("array_lengths"), arr)},
            VectorRef<const ast::Attribute*>{});
        // Added straight to the new module before anything is cloned into it, which puts both
        // declarations first in the output.
        b.AST().AddTypeDecl(str);
        b.AST().AddGlobalVariable(
            b.Var(lengths_var, b.types.NamedType(struct_name), core::AddressSpace::kUniform,
                  static_cast<const ast::Attribute*>(b.Group(cfg.uniform_binding.group)),
                  static_cast<const ast::Attribute*>(b.Binding(cfg.uniform_binding.binding))));
    }
};

}  // namespace

// The index map starts empty, and Apply does nothing until the caller fills it.
ArrayLengthFromUniform::Config::Config(BindingPoint ubo_bp) : uniform_binding(ubo_bp) {}
ArrayLengthFromUniform::Config::Config(const Config&) = default;
ArrayLengthFromUniform::Config& ArrayLengthFromUniform::Config::operator=(const Config&) = default;
ArrayLengthFromUniform::Config::~Config() = default;

ArrayLengthFromUniform::Result::Result(std::unordered_set<uint32_t> used)
    : used_indices(std::move(used)) {}
ArrayLengthFromUniform::Result::~Result() = default;

ArrayLengthFromUniform::ArrayLengthFromUniform() = default;
ArrayLengthFromUniform::~ArrayLengthFromUniform() = default;

ApplyResult ArrayLengthFromUniform::Apply(const Program& src,
                                          const DataMap& inputs,
                                          DataMap& outputs) const {
    ProgramRewriteState rewrite(src);

    // The missing record is reported before the should-run test.
    const Config* cfg = inputs.Get<Config>();
    if (cfg == nullptr) {
        rewrite.b.Diagnostics().AddError(Source{})
            << "missing transform data for " << TypeInfo::Of<ArrayLengthFromUniform>().name;
        // Resolves without cloning, so the returned program carries the error and none of the
        // source declarations.
        return rewrite.Resolve();
    }
    if (cfg->size_index_of.empty()) {
        return std::nullopt;
    }
    // Looks at every function, not just entry points, since the call may sit in a helper.
    bool calls_array_length = false;
    for (const ast::Function* f : src.AST().Functions()) {
        for (const sem::BuiltinFn* builtin :
             src.Sem().Get<sem::Function>(f)->DirectlyCalledBuiltins()) {
            calls_array_length |= builtin->Fn() == wgsl::BuiltinFn::kArrayLength;
        }
    }
    if (!calls_array_length) {
        return std::nullopt;
    }

    ArrayLengthState state{src, *cfg, rewrite};
    // Must be set before the first LengthOf call, because the expressions built there already
    // refer to the buffer by this name, long before it is declared.
    state.lengths_var = rewrite.b.Symbols().New("lumo_array_lengths");
    for (const ast::Function* f : src.AST().Functions()) {
        for (const sem::Call* call : src.Sem().Get<sem::Function>(f)->DirectCalls()) {
            if (!IsArrayLengthCall(call)) {
                continue;
            }
            LUMO_ASSERT(!call->Arguments().IsEmpty());
            if (const ast::Expression* length = state.LengthOf(call->Arguments()[0])) {
                // Replacements are keyed by the source node and take effect in CloneAndResolve.
                state.ctx.Replace(call->Declaration(), length);
            }
        }
    }
    // Handling one parameter may push others. The loop ends because a parameter is pushed only
    // when its length parameter is first made.
    while (!state.work_list.IsEmpty()) {
        state.PassLengthArguments(state.work_list.Pop());
    }
    // Needs the complete set of indices, including those first met while call sites were extended.
    state.DeclareLengthsBuffer();
    // Moves the set away, so the buffer has to be declared before this. The record is added even
    // when the set is empty.
    outputs.Add<Result>(std::move(state.used_indices));
    return rewrite.CloneAndResolve();
}

}  // namespace lumo::ast::transform

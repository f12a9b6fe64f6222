// lumo::hlsl::writer::CalculateArrayLength and its BufferSizeIntrinsic attribute.
#include "lumo/lang/hlsl/writer/ast_raise/calculate_array_length.h"

#include <map>
#include <utility>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/block_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/statement.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Replaces each WGSL arrayLength call with arithmetic on a buffer size obtained from a generated
// function without a body. Apply first looks for any use of the builtin, then walks the program's
// nodes and records edits in a clone context, and the final clone carries them out.
// ArrayLengthCall filters the nodes, while the BufferSizeIntrinsic attribute marks the generated
// functions. Two maps keep the output small: one reuses size functions per reference type, the
// other reuses computed lengths per block and variable.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::CalculateArrayLength);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::CalculateArrayLength::BufferSizeIntrinsic);

namespace lumo::hlsl::writer {
namespace {

const char kArrayLengthForm[] =
    "expected form of arrayLength argument to be &array_var or &struct_var.array_member";

// The arrayLength call behind @p node, or null.
const sem::Call* ArrayLengthCall(const Program& src, const ast::CallExpression* node) {
    const sem::Node* sem = src.Sem().Get(node);
    // A call whose result is converted from an abstract type has a Materialize node in its place,
    // so the call inside has to be unwrapped first.
    if (auto* materialize = lumo::As<sem::Materialize>(sem)) {
        sem = materialize->Expr();
    }
    auto* call = lumo::As<sem::Call>(sem);
    if (call == nullptr) {
        return nullptr;
    }
    // A call target can also be something other than a builtin, such as a user function, hence the
    // null check before Fn().
    auto* builtin = call->Target()->As<sem::BuiltinFn>();
    if (builtin == nullptr || builtin->Fn() != wgsl::BuiltinFn::kArrayLength) {
        return nullptr;
    }
    return call;
}

}  // namespace

CalculateArrayLength::BufferSizeIntrinsic::BufferSizeIntrinsic(GenerationID pid, ast::NodeID nid)
    : Base(pid, nid, VectorRef<const ast::IdentifierExpression*>{}) {}
CalculateArrayLength::BufferSizeIntrinsic::~BufferSizeIntrinsic() = default;

const CalculateArrayLength::BufferSizeIntrinsic* CalculateArrayLength::BufferSizeIntrinsic::Clone(
    ast::CloneContext& ctx) const {
    // The attribute has no state of its own, so a fresh one created in the destination program is
    // a complete copy.
    return ctx.dst->Create<BufferSizeIntrinsic>();
}

std::string CalculateArrayLength::BufferSizeIntrinsic::InternalName() const {
    return "intrinsic_buffer_size";
}

CalculateArrayLength::CalculateArrayLength() = default;
CalculateArrayLength::~CalculateArrayLength() = default;

ast::transform::ApplyResult CalculateArrayLength::Apply(const Program& src,
                                                        const ast::transform::DataMap&,
                                                        ast::transform::DataMap&) const {
    // Looking at direct calls is enough because every function is visited. Returning nullopt here
    // avoids cloning a program that has nothing to rewrite.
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

    ast::transform::ProgramRewriteState rewrite(src);
    ProgramBuilder& b = rewrite.b;
    ast::CloneContext& ctx = rewrite.ctx.ctx;
    std::map<const core::type::Reference*, Symbol> buffer_size_functions;
    // The block is part of the key because a length declared in one block is not visible in its
    // siblings. Two calls on the same variable in one block share a single let.
    std::map<std::pair<const ast::BlockStatement*, const sem::Variable*>, Symbol> array_lengths;

    auto u32 = [&](uint32_t value) { return b.Expr(core::u32(value)); };

    // Returns the size function for a reference type, creating it on first use. The function
    // returns nothing and delivers the size through its second parameter, so callers must supply a
    // u32 variable.
    auto buffer_size_function = [&](const core::type::Reference* ref) {
        if (auto it = buffer_size_functions.find(ref); it != buffer_size_functions.end()) {
            return it->second;
        }
        Symbol name = b.Symbols().New();
        ast::Type store = ast::transform::Transform::CreateASTTypeFor(rewrite.ctx, ref->StoreType());
        // The access mode is written in the pointer type only when the reference has one, since
        // kUndefined has no spelling.
        ast::Type ptr = ref->Access() == core::Access::kUndefined
                            ? b.types.TemplatedTypeExpr("ptr", ref->AddressSpace(), store)
                            : b.types.TemplatedTypeExpr("ptr", ref->AddressSpace(), store,
                                                        ref->Access());
        Vector<const ast::Parameter*, 2> params{
            b.Param("buffer", ptr,
                    Vector<const ast::Attribute*, 1>{
                        b.DisableValidation(ast::DisabledValidation::kFunctionParameter)}),
            b.Param("result", b.types.TemplatedTypeExpr("ptr", core::AddressSpace::kFunction,
                                                        b.types.NamedType("u32"))),
        };
        b.AST().AddFunction(b.Func(
            b.source, b.Ident(name), std::move(params), ast::Type{}, nullptr,
            // The resolver accepts a function without body only where validation is off.
            Vector<const ast::Attribute*, 2>{
                b.Create<BufferSizeIntrinsic>(),
                b.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody)},
            VectorRef<const ast::Attribute*>{}));
        buffer_size_functions.emplace(ref, name);
        return name;
    };

    // The walk covers src's own nodes, while edits are only recorded in ctx, so the list does not
    // change during the loop.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        auto* call_expr = node->As<ast::CallExpression>();
        if (call_expr == nullptr) {
            continue;
        }
        const sem::Call* call = ArrayLengthCall(src, call_expr);
        if (call == nullptr) {
            continue;
        }
        const sem::Statement* stmt = call->Stmt();
        // The comparison with call_expr matters: in f(arrayLength(&a)); the statement's expression
        // is the call to f, so the statement stays and only the argument is replaced.
        if (auto* call_stmt = stmt->Declaration()->As<ast::CallStatement>();
            call_stmt != nullptr && call_stmt->expr == call_expr) {
            // Its value is unused and computing it has no effect.
            ast::transform::Transform::RemoveStatement(rewrite.ctx, call_stmt);
            continue;
        }

        auto* address_of = call_expr->args[0]->As<ast::UnaryOpExpression>();
        if (address_of == nullptr || address_of->op != core::UnaryOp::kAddressOf) {
            LUMO_ICE() << "arrayLength() expected address-of, got "
                       << call_expr->args[0]->TypeInfo().name;
        }
        const ast::Expression* storage_buffer_expr = address_of->expr;
        // For &sb.arr this steps from the member to sb. Only one level is removed, so what remains
        // must name a variable directly or the check below fails.
        if (auto* accessor = storage_buffer_expr->As<ast::MemberAccessorExpression>()) {
            storage_buffer_expr = accessor->object;
        }
        auto* user = storage_buffer_expr != nullptr
                         ? src.Sem().Get<sem::VariableUser>(storage_buffer_expr)
                         : nullptr;
        if (user == nullptr) {
            LUMO_ICE() << kArrayLengthForm;
        }
        if (user->Type()->Is<core::type::Pointer>()) {
            LUMO_ICE() << "storage buffer variable should not be a pointer. These should have "
                          "been removed by the SimplifyPointers transform";
        }
        auto* ref = user->Type()->As<core::type::Reference>();
        LUMO_ASSERT(ref != nullptr);
        const sem::Variable* var = user->Variable();
        Symbol size_fn = buffer_size_function(ref);

        // The search starts at the statement's parent, giving the block around the statement. It
        // must hold a statement, because the new declarations are inserted before its first one.
        const sem::BlockStatement* sem_block =
            stmt->Parent() != nullptr ? stmt->Parent()->NearestBlockStatement() : nullptr;
        const ast::BlockStatement* block = sem_block != nullptr ? sem_block->Declaration() : nullptr;
        LUMO_ASSERT(block != nullptr && !block->statements.IsEmpty());

        auto key = std::make_pair(block, var);
        auto found = array_lengths.find(key);
        if (found == array_lengths.end()) {
            Symbol size = b.Symbols().New();
            // This is a var because the size function writes through its address; a let has none.
            auto* size_decl = b.Decl(b.Var(size, b.types.NamedType("u32"), u32(0)));
            // The whole buffer variable is passed, not the array member, so the size also covers
            // any members in front of the array.
            auto* size_call = b.CallStmt(b.Call(
                size_fn, Vector<const ast::Expression*, 2>{
                             b.AddressOf(ctx.Clone(storage_buffer_expr)), b.AddressOf(b.Expr(size))}));
            const ast::Expression* total = b.Expr(size);
            const core::type::Type* array_type = ref->StoreType();
            // A runtime-sized array can only be a struct's last member, so its offset is the
            // number of bytes ahead of it. With a size of 80, an offset of 16 and a stride of 4,
            // the length is (80 - 16) / 4 = 16; a bare array of the same size and stride gives 80
            // / 4 = 20. Integer division drops trailing bytes that do not fill an element.
            if (auto* str = array_type->As<core::type::Struct>()) {
                LUMO_ASSERT(!str->Members().IsEmpty());
                const core::type::StructMember* last = str->Members().Back();
                total = b.Create<ast::BinaryExpression>(b.source, core::BinaryOp::kSubtract, total,
                                                        u32(last->Offset()));
                array_type = last->Type();
            }
            auto* arr = array_type->As<core::type::Array>();
            if (arr == nullptr) {
                LUMO_ICE() << kArrayLengthForm;
            }
            Symbol length = b.Symbols().New();
            // The size of a runtime-sized array is its stride.
            auto* length_decl = b.Decl(
                b.Let(length, b.types.NamedType("u32"),
                      b.Create<ast::BinaryExpression>(b.source, core::BinaryOp::kDivide, total,
                                                      u32(arr->Stride()))));
            const ast::Statement* first = block->statements[0];
            // The order is needed: the variable must exist before the call fills it, and the
            // division must read it afterwards. Placing all three at the top of the block puts the
            // length in scope for every statement there, whichever call the walk reaches first.
            ctx.InsertBefore(block->statements, first, size_decl);
            ctx.InsertBefore(block->statements, first, size_call);
            ctx.InsertBefore(block->statements, first, length_decl);
            found = array_lengths.emplace(key, length).first;
        }
        // Runs for the first call and for later ones alike, since found points at the stored
        // length in both cases.
        ctx.Replace(call_expr, b.Expr(found->second));
    }
    return rewrite.CloneAndResolve();
}

}  // namespace lumo::hlsl::writer

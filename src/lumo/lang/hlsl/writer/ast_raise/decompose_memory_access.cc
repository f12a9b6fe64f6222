// lumo::hlsl::writer::DecomposeMemoryAccess and its Intrinsic attribute.
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_raise/decompose_memory_access_offset.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/load.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

// Rewrites reads, writes and atomic builtins on storage and uniform buffers into calls to
// generated helper functions that take a byte offset. Apply has Scan walk the source nodes,
// passing an access record from an inner expression to the one around it until an assignment, an
// atomic call or arrayLength claims it. RegisterReplacements then treats the records still in the
// table as loads. The replacements are callbacks run by the clone, which make helpers on first use
// and cache them. Scalar and vector helpers have no body and carry an Intrinsic attribute;
// composite helpers are built from those.
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::DecomposeMemoryAccess);
LUMO_INSTANTIATE_TYPEINFO(lumo::hlsl::writer::DecomposeMemoryAccess::Intrinsic);

namespace lumo::hlsl::writer {

using IntrinsicOp = DecomposeMemoryAccess::IntrinsicOp;
using IntrinsicDataType = DecomposeMemoryAccess::IntrinsicDataType;

namespace {

using memory_access::Offset;
using memory_access::OffsetBuilder;

// The strings end in an underscore because InternalName appends the address space directly after
// them.
const char* OpPrefix(IntrinsicOp op) {
    switch (op) {
        case IntrinsicOp::kLoad:
            return "intrinsic_load_";
        case IntrinsicOp::kStore:
            return "intrinsic_store_";
        case IntrinsicOp::kAtomicLoad:
            return "intrinsic_atomic_load_";
        case IntrinsicOp::kAtomicStore:
            return "intrinsic_atomic_store_";
        case IntrinsicOp::kAtomicAdd:
            return "intrinsic_atomic_add_";
        case IntrinsicOp::kAtomicSub:
            return "intrinsic_atomic_sub_";
        case IntrinsicOp::kAtomicMax:
            return "intrinsic_atomic_max_";
        case IntrinsicOp::kAtomicMin:
            return "intrinsic_atomic_min_";
        case IntrinsicOp::kAtomicAnd:
            return "intrinsic_atomic_and_";
        case IntrinsicOp::kAtomicOr:
            return "intrinsic_atomic_or_";
        case IntrinsicOp::kAtomicXor:
            return "intrinsic_atomic_xor_";
        case IntrinsicOp::kAtomicExchange:
            return "intrinsic_atomic_exchange_";
        case IntrinsicOp::kAtomicCompareExchangeWeak:
            return "intrinsic_atomic_compare_exchange_weak_";
    }
    // Reached only when op matches none of the cases above; InternalName would then start with the
    // address space.
    return "";
}

// InternalName puts this last. The cases follow the numbering that DataTypeForIntrinsic computes:
// four scalars, then the same four for each vector width from 2 to 4.
const char* DataTypeName(IntrinsicDataType type) {
    switch (type) {
        case IntrinsicDataType::kU32:
            return "u32";
        case IntrinsicDataType::kF32:
            return "f32";
        case IntrinsicDataType::kI32:
            return "i32";
        case IntrinsicDataType::kF16:
            return "f16";
        case IntrinsicDataType::kVec2U32:
            return "vec2_u32";
        case IntrinsicDataType::kVec2F32:
            return "vec2_f32";
        case IntrinsicDataType::kVec2I32:
            return "vec2_i32";
        case IntrinsicDataType::kVec2F16:
            return "vec2_f16";
        case IntrinsicDataType::kVec3U32:
            return "vec3_u32";
        case IntrinsicDataType::kVec3F32:
            return "vec3_f32";
        case IntrinsicDataType::kVec3I32:
            return "vec3_i32";
        case IntrinsicDataType::kVec3F16:
            return "vec3_f16";
        case IntrinsicDataType::kVec4U32:
            return "vec4_u32";
        case IntrinsicDataType::kVec4F32:
            return "vec4_f32";
        case IntrinsicDataType::kVec4I32:
            return "vec4_i32";
        case IntrinsicDataType::kVec4F16:
            return "vec4_f16";
    }
    return "";
}

// The scalar's place in each group of four: u32, f32, i32, f16; -1 for other types.
int ScalarIndex(const core::type::Type* ty) {
    // DataTypeForIntrinsic casts these numbers straight to IntrinsicDataType, so they must stay in
    // step with the order of that enum's first four values.
    if (ty->Is<core::type::U32>()) {
        return 0;
    }
    if (ty->Is<core::type::F32>()) {
        return 1;
    }
    if (ty->Is<core::type::I32>()) {
        return 2;
    }
    if (ty->Is<core::type::F16>()) {
        return 3;
    }
    // Booleans, atomics and composites end here. The negative value is what tells
    // DataTypeForIntrinsic to try the type as a vector.
    return -1;
}

// The atomic operation of a WGSL atomic builtin.
bool AtomicOpOf(wgsl::BuiltinFn fn, IntrinsicOp& op) {
    if (const std::optional<wgsl::AtomicBuiltin> atomic_builtin = wgsl::AsAtomic(fn)) {
        switch (*atomic_builtin) {
            case wgsl::AtomicBuiltin::kAtomicLoad:
                op = IntrinsicOp::kAtomicLoad;
                return true;
            case wgsl::AtomicBuiltin::kAtomicStore:
                op = IntrinsicOp::kAtomicStore;
                return true;
            case wgsl::AtomicBuiltin::kAtomicAdd:
                op = IntrinsicOp::kAtomicAdd;
                return true;
            case wgsl::AtomicBuiltin::kAtomicSub:
                op = IntrinsicOp::kAtomicSub;
                return true;
            case wgsl::AtomicBuiltin::kAtomicMax:
                op = IntrinsicOp::kAtomicMax;
                return true;
            case wgsl::AtomicBuiltin::kAtomicMin:
                op = IntrinsicOp::kAtomicMin;
                return true;
            case wgsl::AtomicBuiltin::kAtomicAnd:
                op = IntrinsicOp::kAtomicAnd;
                return true;
            case wgsl::AtomicBuiltin::kAtomicOr:
                op = IntrinsicOp::kAtomicOr;
                return true;
            case wgsl::AtomicBuiltin::kAtomicXor:
                op = IntrinsicOp::kAtomicXor;
                return true;
            case wgsl::AtomicBuiltin::kAtomicExchange:
                op = IntrinsicOp::kAtomicExchange;
                return true;
            case wgsl::AtomicBuiltin::kAtomicCompareExchangeWeak:
                op = IntrinsicOp::kAtomicCompareExchangeWeak;
                return true;
        }
    }
    // op is left unwritten for a builtin that is not atomic, so a caller must test the result
    // before reading it. Scan uses this to pass over other builtins; GetAtomicFunction treats it
    // as an internal error.
    return false;
}

// The buffer memory an expression reaches; a null variable stands for none.
struct BufferAccessRecord {
    const sem::GlobalVariable* variable = nullptr;
    // Byte offset from the start of the buffer, held in symbolic form because an index may be
    // known only at run time. It becomes an AST expression when a replacement callback calls
    // BuildExpression.
    const Offset* offset = nullptr;
    // Type of the memory at the offset, taken from the source program. It decides how the next
    // accessor is scaled and, in the end, which helper function is used.
    const core::type::Type* type = nullptr;
};

// An assignment whose left side reaches a buffer, with the record claimed from that left side. Its
// right side stays outside the record, so buffer reads there are still replaced as loads.
struct StoreRecord {
    const ast::AssignmentStatement* assignment;
    BufferAccessRecord target;
};

// Strips the resolver's load (and materialisation) wrappers off a semantic expression.
const sem::ValueExpression* StripLoad(const sem::Node* node) {
    auto* expr = lumo::As<sem::ValueExpression>(node);
    // At most one Load is taken off; an expression that is not a Load comes back as it is. Scan
    // needs the reference below it to recognise a variable use or a swizzle even where the value
    // is read.
    if (auto* load = lumo::As<sem::Load>(expr)) {
        return load->Reference();
    }
    return expr;
}

// The work of one Apply.
struct MemoryAccessState {
    ProgramCloneContext& clone_context;
    ProgramBuilder& builder;
    // Accesses not yet claimed by an enclosing expression, keyed by source expression. During Scan
    // an entry may still move outwards; after Scan the remaining entries are the loads.
    std::unordered_map<const ast::Expression*, BufferAccessRecord> access_table;
    // Expressions in the order they were recorded, claimed ones included. It gives
    // RegisterReplacements a fixed order, which iterating the unordered access_table would not.
    std::vector<const ast::Expression*> visit_order;
    // The key has no address space because a buffer variable has just one, so the buffer symbol
    // already settles it. These maps are searched but not iterated, so the ordering of the type
    // pointers does not reach the output.
    std::map<std::pair<const core::type::Type*, Symbol>, Symbol> load_function_cache;
    std::map<std::pair<const core::type::Type*, Symbol>, Symbol> store_function_cache;
    // The builtin is part of the key because atomicAdd and atomicMax on one buffer and type need
    // separate functions.
    std::map<std::tuple<const core::type::Type*, wgsl::BuiltinFn, Symbol>, Symbol>
        atomic_function_cache;
    std::vector<StoreRecord> store_list;
    OffsetBuilder offsets;

    MemoryAccessState(ProgramCloneContext& ctx, ProgramBuilder& b)
        : clone_context(ctx), builder(b) {}

    // Every record needs a type, since later accessors and the choice of helper depend on it. An
    // expression is recorded by its own node, so a parent replaces a child's access by claiming
    // the child and recording itself.
    void RecordAccess(const ast::Expression* expr, const BufferAccessRecord& access) {
        LUMO_ASSERT(access.type);
        access_table.emplace(expr, access);
        visit_order.push_back(expr);
    }

    // Removes the record as well as returning it, so one access ends in one replacement: if sb.arr
    // kept its record after sb.arr[3] took it over, the whole array would be treated as a load
    // too. An expression without a record gives an empty one, which callers detect by its null
    // variable.
    BufferAccessRecord ClaimAccess(const ast::Expression* expr) {
        auto it = access_table.find(expr);
        if (it == access_table.end()) {
            return {};
        }
        BufferAccessRecord out = it->second;
        access_table.erase(it);
        return out;
    }

    const ast::Expression* U32(uint32_t value) { return builder.Expr(core::u32(value)); }

    const ast::Expression* Binary(core::BinaryOp op,
                                  const ast::Expression* lhs,
                                  const ast::Expression* rhs) {
        return builder.Create<ast::BinaryExpression>(builder.source, op, lhs, rhs);
    }

    // offset + value, for the composite functions' element offsets.
    const ast::Expression* OffsetPlus(Symbol offset, const ast::Expression* value) {
        return Binary(core::BinaryOp::kAdd, builder.Expr(offset), value);
    }

    ast::Type TypeOf(const core::type::Type* ty) {
        return ast::transform::Transform::CreateASTTypeFor(clone_context, ty);
    }

    // The helpers for scalars, vectors and atomics are declared without a body, which WGSL
    // validation would otherwise reject.
    const ast::Attribute* NoBody() {
        return builder.DisableValidation(ast::DisabledValidation::kFunctionHasNoBody);
    }

    // The for-loop header shared by array loads and stores: for (var i = 0u; i < N; i = i + 1u).
    const ast::ForLoopStatement* ArrayLoop(Symbol i,
                                           uint32_t count,
                                           VectorRef<const ast::Statement*> body) {
        // The new nodes belong to the destination program. The body must already use the same
        // symbol i, because the caller builds it before this header exists.
        auto& b = builder;
        auto* init = b.Decl(b.Var(i, U32(0)));
        auto* cond = Binary(core::BinaryOp::kLessThan, b.Expr(i), U32(count));
        auto* cont = b.Create<ast::AssignmentStatement>(
            b.source, b.Expr(i), Binary(core::BinaryOp::kAdd, b.Expr(i), U32(1)));
        return b.Create<ast::ForLoopStatement>(b.source, init, cond, cont, b.Block(body),
                                               VectorRef<const ast::Attribute*>{});
    }

    static uint32_t ConstantCount(const core::type::Array* arr) {
        auto count = arr->ConstantCount();
        // The loop needs a literal bound. A runtime-sized array has no constant count, and WGSL
        // does not let one be loaded or assigned as a value, so getting here means an earlier
        // assumption was broken.
        if (!count.has_value()) {
            LUMO_ICE() << "unexpected non-constant array count";
        }
        return *count;
    }

    Symbol GetLoadFunction(const core::type::Type* el_ty,
                           core::AddressSpace address_space,
                           Symbol buffer) {
        // The lookup comes before any symbol or node is made, so a second load of the same type
        // from the same buffer reuses the first function instead of declaring another.
        auto key = std::make_pair(el_ty, buffer);
        if (auto it = load_function_cache.find(key); it != load_function_cache.end()) {
            return it->second;
        }
        auto& b = builder;
        Symbol offset = b.Symbols().Register("offset");
        Vector<const ast::Parameter*, 1> params{b.Param(offset, b.types.NamedType("u32"))};
        // The name is reserved before the recursive calls below, so the outermost function gets
        // the plain _load name and its element functions get later variants. New keeps the names
        // distinct, unlike Register, which is used for the shared parameter name.
        Symbol name = b.Symbols().New(buffer.Name() + "_load");

        IntrinsicDataType data_type;
        // Scalars and vectors of width 2 to 4 end the recursion. Their function has only a
        // signature; the Intrinsic attribute carries the operation, the data type, the address
        // space and the buffer. data_type holds no value in the other branches.
        if (DataTypeForIntrinsic(el_ty, data_type)) {
            auto* intrinsic = b.Create<DecomposeMemoryAccess::Intrinsic>(
                IntrinsicOp::kLoad, data_type, address_space, b.Expr(buffer));
            b.AST().AddFunction(b.Func(b.source, b.Ident(name), std::move(params), TypeOf(el_ty),
                                       nullptr,
                                       Vector<const ast::Attribute*, 2>{intrinsic, NoBody()},
                                       VectorRef<const ast::Attribute*>{}));
        } else if (auto* arr = el_ty->As<core::type::Array>()) {
            Symbol el_fn = GetLoadFunction(arr->ElemType()->UnwrapRef(), address_space, buffer);
            Symbol arr_sym = b.Symbols().New("arr");
            Symbol i = b.Symbols().New("i");
            uint32_t count = ConstantCount(arr);
            // Element i is read at offset + i * stride. For array<vec3<f32>, 4> the stride is 16,
            // so element 2 comes from offset + 32, although a vec3<f32> holds only 12 bytes.
            auto* load = b.Call(el_fn, Vector<const ast::Expression*, 1>{OffsetPlus(
                                           offset, Binary(core::BinaryOp::kMultiply, b.Expr(i),
                                                          U32(arr->Stride())))});
            auto* assign = b.Create<ast::AssignmentStatement>(
                b.source,
                b.Create<ast::IndexAccessorExpression>(b.source, b.Expr(arr_sym), b.Expr(i)),
                load);
            Vector<const ast::Statement*, 3> body;
            body.Push(b.Decl(b.Var(arr_sym, TypeOf(arr))));
            body.Push(ArrayLoop(i, count, Vector<const ast::Statement*, 1>{assign}));
            body.Push(b.Return(b.Expr(arr_sym)));
            b.Func(name, std::move(params), TypeOf(arr), std::move(body));
        } else {
            Vector<const ast::Expression*, 8> values;
            if (auto* mat = el_ty->As<core::type::Matrix>()) {
                Symbol col_fn = GetLoadFunction(mat->ColumnType(), address_space, buffer);
                // Columns are spaced by alignment, not size. In a mat3x3<f32> each column has 12
                // bytes but aligns to 16, so the three loads use offset + 0, + 16 and + 32;
                // stepping by 12 would read the second column from the wrong place.
                const uint32_t stride = mat->ColumnType()->Align();
                for (uint32_t c = 0; c < mat->Columns(); c++) {
                    values.Push(b.Call(col_fn, Vector<const ast::Expression*, 1>{
                                                   OffsetPlus(offset, U32(c * stride))}));
                }
            } else if (auto* str = el_ty->As<core::type::Struct>()) {
                // Members are loaded in declaration order because the values become positional
                // constructor arguments. With struct { a : f32, b : vec3<f32> } the calls use
                // offset + 0 and offset + 16, b being aligned to 16.
                for (auto* member : str->Members()) {
                    const ast::Expression* arg = OffsetPlus(offset, U32(member->Offset()));
                    Symbol member_fn =
                        GetLoadFunction(member->Type()->UnwrapRef(), address_space, buffer);
                    values.Push(b.Call(member_fn, Vector<const ast::Expression*, 1>{arg}));
                }
            }
            Vector<const ast::Statement*, 1> body;
            // The type's own expression serves as the call target, so a matrix is constructed from
            // its columns and a structure from its members.
            body.Push(b.Return(b.Call(TypeOf(el_ty).expr, std::move(values))));
            b.Func(name, std::move(params), TypeOf(el_ty), std::move(body));
        }
        // Entered after the recursion, which may itself have added element types to the map. A
        // type cannot contain itself, so the late entry cannot cause endless recursion.
        load_function_cache.emplace(key, name);
        return name;
    }

    // Mirrors GetLoadFunction: intrinsic types end the recursion, composites are split into stores
    // of their parts. It takes no address space because WGSL allows writes to storage buffers but
    // not to uniform ones.
    Symbol GetStoreFunction(const core::type::Type* el_ty, Symbol buffer) {
        auto key = std::make_pair(el_ty, buffer);
        if (auto it = store_function_cache.find(key); it != store_function_cache.end()) {
            return it->second;
        }
        auto& b = builder;
        Symbol offset = b.Symbols().Register("offset");
        Symbol value = b.Symbols().Register("value");
        Vector<const ast::Parameter*, 2> params{b.Param(offset, b.types.NamedType("u32")),
                                                b.Param(value, TypeOf(el_ty))};
        Symbol name = b.Symbols().New(buffer.Name() + "_store");

        IntrinsicDataType data_type;
        if (DataTypeForIntrinsic(el_ty, data_type)) {
            auto* intrinsic = b.Create<DecomposeMemoryAccess::Intrinsic>(
                IntrinsicOp::kStore, data_type, core::AddressSpace::kStorage, b.Expr(buffer));
            b.AST().AddFunction(b.Func(b.source, b.Ident(name), std::move(params), ast::Type{},
                                       nullptr,
                                       Vector<const ast::Attribute*, 2>{intrinsic, NoBody()},
                                       VectorRef<const ast::Attribute*>{}));
        } else {
            Vector<const ast::Statement*, 8> body;
            if (auto* arr = el_ty->As<core::type::Array>()) {
                Symbol array_sym = b.Symbols().New("array");
                // The parameter is copied into a variable, and the loop below indexes that copy
                // with i instead of indexing the parameter itself.
                body.Push(b.Decl(b.Var(array_sym, b.Expr(value))));
                Symbol el_fn = GetStoreFunction(arr->ElemType()->UnwrapRef(), buffer);
                Symbol i = b.Symbols().New("i");
                uint32_t count = ConstantCount(arr);
                auto* store = b.CallStmt(b.Call(
                    el_fn, Vector<const ast::Expression*, 2>{
                               OffsetPlus(offset, Binary(core::BinaryOp::kMultiply, b.Expr(i),
                                                         U32(arr->Stride()))),
                               b.Create<ast::IndexAccessorExpression>(
                                   b.source, b.Expr(array_sym), b.Expr(i))}));
                body.Push(ArrayLoop(i, count, Vector<const ast::Statement*, 1>{store}));
            } else if (auto* mat = el_ty->As<core::type::Matrix>()) {
                Symbol col_fn = GetStoreFunction(mat->ColumnType(), buffer);
                // The same spacing as in GetLoadFunction; the two must agree, or a matrix written
                // by one would be read back shifted by the other. For mat2x3<f32> column 1 goes to
                // offset + 16.
                const uint32_t stride = mat->ColumnType()->Align();
                for (uint32_t c = 0; c < mat->Columns(); c++) {
                    body.Push(b.CallStmt(b.Call(
                        col_fn, Vector<const ast::Expression*, 2>{
                                    OffsetPlus(offset, U32(c * stride)),
                                    b.Create<ast::IndexAccessorExpression>(
                                        b.source, b.Expr(value), U32(c))})));
                }
            } else if (auto* str = el_ty->As<core::type::Struct>()) {
                for (auto* member : str->Members()) {
                    const ast::Expression* at = OffsetPlus(offset, U32(member->Offset()));
                    // The member's name is a symbol of the source program, so it has to be cloned
                    // before it can be used in an expression of the new one.
                    const ast::Expression* part = b.MemberAccessor(
                        b.source, b.Expr(value),
                        b.Ident(clone_context.ctx.CloneSymbol(member->Name())));
                    Symbol member_fn = GetStoreFunction(member->Type()->UnwrapRef(), buffer);
                    body.Push(
                        b.CallStmt(b.Call(member_fn, Vector<const ast::Expression*, 2>{at, part})));
                }
            }
            b.Func(name, std::move(params), ast::Type{}, std::move(body));
        }
        store_function_cache.emplace(key, name);
        return name;
    }

    // Builds a body-less function that replaces the builtin's pointer parameter with a byte offset
    // and keeps the other parameters and the return type. el_ty is the type inside the atomic,
    // such as u32 for atomic<u32>.
    Symbol GetAtomicFunction(const core::type::Type* el_ty,
                             const sem::BuiltinFn* builtin,
                             Symbol buffer) {
        auto key = std::make_tuple(el_ty, builtin->Fn(), buffer);
        if (auto it = atomic_function_cache.find(key); it != atomic_function_cache.end()) {
            return it->second;
        }
        auto& b = builder;
        Vector<const ast::Parameter*, 4> params{
            b.Param(b.Symbols().Register("offset"), b.types.NamedType("u32"))};
        // Starts at 1 because parameter 0 is the pointer, whose place the offset takes. The order
        // must match the arguments that the callback in Scan passes: atomicAdd gives (offset,
        // param_1), and atomicCompareExchangeWeak gives (offset, param_1, param_2).
        for (size_t i = 1; i < builtin->Parameters().Length(); i++) {
            params.Push(b.Param(b.Symbols().Register("param_" + std::to_string(i)),
                                TypeOf(builtin->Parameters()[i]->Type())));
        }
        IntrinsicOp op;
        // Scan calls AtomicOpOf on the same builtin before it registers the replacement, so a
        // failure here would be an internal inconsistency, not a user error.
        if (!AtomicOpOf(builtin->Fn(), op)) {
            LUMO_ICE() << "invalid IntrinsicType for DecomposeMemoryAccess::Intrinsic: "
                       << el_ty->TypeInfo().name;
        }
        IntrinsicDataType data_type;
        if (!DataTypeForIntrinsic(el_ty, data_type)) {
            LUMO_ICE() << "IntrinsicAtomicFor() returned nullptr for fn "
                       << wgsl::BuiltinFnName(builtin->Fn()) << " and type " << el_ty->TypeInfo().name;
        }
        auto* intrinsic = b.Create<DecomposeMemoryAccess::Intrinsic>(
            op, data_type, core::AddressSpace::kStorage, b.Expr(buffer));
        ast::Type ret = TypeOf(builtin->ReturnType());
        // No separator: buffer sb and atomicAdd give sbatomicAdd.
        Symbol name = b.Symbols().New(buffer.Name() + wgsl::BuiltinFnName(builtin->Fn()));
        b.AST().AddFunction(b.Func(b.source, b.Ident(name), std::move(params), ret, nullptr,
                                   Vector<const ast::Attribute*, 2>{intrinsic, NoBody()},
                                   VectorRef<const ast::Attribute*>{}));
        atomic_function_cache.emplace(key, name);
        return name;
    }

    // Gives the buffer's symbol in the new program. The caches, the helper names and the Intrinsic
    // attribute all use it, so cloning the same variable again must give the same symbol.
    Symbol BufferSymbol(const sem::GlobalVariable* var) {
        return clone_context.ctx.CloneSymbol(var->Declaration()->name->symbol);
    }

    void Scan(const Program& src);
    void RegisterReplacements();
};

// Follows a chain outwards. With SB { x : vec4<f32>, arr : array<u32> } and sb.arr[3] = 7u, sb is
// recorded at 0 with type SB, sb.arr claims that and records 16 with array<u32>, the index records
// 16 + 3 * 4 = 28 with u32, and the assignment claims this as a store at byte 28.
void MemoryAccessState::Scan(const Program& src) {
    // The scheme needs operands to come before the expressions that contain them. If a parent came
    // first, it would find no record to claim and the child would later be taken for a load.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* ident = node->As<ast::IdentifierExpression>()) {
            // Identifiers that name something other than a variable, such as a function or a type,
            // give no VariableUser and are passed over.
            auto* user = lumo::As<sem::VariableUser>(StripLoad(src.Sem().Get(ident)));
            if (user == nullptr) {
                continue;
            }
            auto* var = lumo::As<sem::GlobalVariable>(user->Variable());
            if (var != nullptr && (var->AddressSpace() == core::AddressSpace::kStorage ||
                                   var->AddressSpace() == core::AddressSpace::kUniform)) {
                // A chain starts at offset 0 with the whole store type. Variables in other address
                // spaces get no record, so accessors built on them find nothing to claim and are
                // cloned as they stand.
                RecordAccess(ident, {var, offsets.MakeOffset(0u), var->Type()->UnwrapRef()});
            }
        } else if (auto* member = node->As<ast::MemberAccessorExpression>()) {
            auto* sem = StripLoad(src.Sem().Get(member));
            if (auto* swizzle = lumo::As<sem::Swizzle>(sem)) {
                // A swizzle of two or more components applies to the loaded vector.
                if (swizzle->Indices().Length() != 1) {
                    continue;
                }
                BufferAccessRecord access = ClaimAccess(member->object);
                if (access.variable == nullptr) {
                    continue;
                }
                auto* vec = access.type->As<core::type::Vector>();
                LUMO_ASSERT(vec != nullptr);
                // A single component is addressed directly: .z of a vec4<f32> has index 2 and size
                // 4, so 8 is added to the vector's offset and the type becomes f32.
                auto* offset = offsets.AddOffsets(
                    access.offset, offsets.MulOffsets(vec->Type()->Size(), swizzle->Indices()[0]));
                RecordAccess(member, {access.variable, offset, vec->Type()});
                continue;
            }
            BufferAccessRecord access = ClaimAccess(member->object);
            if (access.variable == nullptr) {
                continue;
            }
            auto* str = access.type->As<core::type::Struct>();
            LUMO_ASSERT(str != nullptr);
            auto* str_member = str->FindMember(member->member->symbol);
            LUMO_ASSERT(str_member != nullptr);
            auto* offset = offsets.AddOffsets(access.offset, str_member->Offset());
            RecordAccess(member, {access.variable, offset, str_member->Type()});
        } else if (auto* index = node->As<ast::IndexAccessorExpression>()) {
            BufferAccessRecord access = ClaimAccess(index->object);
            if (access.variable == nullptr) {
                continue;
            }
            // factor is the distance in bytes between neighbouring elements. The index expression
            // is not claimed, so in sb.arr[sb.n] the read of sb.n keeps its record and becomes a
            // load of its own.
            uint32_t factor = 0;
            const core::type::Type* el_ty = nullptr;
            if (auto* arr = access.type->As<core::type::Array>()) {
                factor = arr->Stride();
                el_ty = arr->ElemType();
            } else if (auto* vec = access.type->As<core::type::Vector>()) {
                factor = vec->Type()->Size();
                el_ty = vec->Type();
            } else if (auto* mat = access.type->As<core::type::Matrix>()) {
                // A column's stride is its vector's alignment (WGSL's memory layout).
                factor = mat->ColumnType()->Align();
                el_ty = mat->ColumnType();
            } else {
                continue;
            }
            auto* offset =
                offsets.AddOffsets(access.offset, offsets.MulOffsets(factor, index->index));
            RecordAccess(index, {access.variable, offset, el_ty});
        } else if (auto* unary = node->As<ast::UnaryOpExpression>()) {
            if (unary->op != core::UnaryOp::kAddressOf) {
                continue;
            }
            // Moves the record from X to &X, since the builtins handled below look it up on their
            // pointer argument. Left on X, it would put a loaded value under the address-of
            // operator.
            BufferAccessRecord access = ClaimAccess(unary->expr);
            if (access.variable != nullptr) {
                RecordAccess(unary, access);
            }
        } else if (auto* assign = node->As<ast::AssignmentStatement>()) {
            // Claiming the left side keeps it from being replaced as a load. Assignments to
            // anything but a buffer find no record and stay unchanged.
            BufferAccessRecord access = ClaimAccess(assign->lhs);
            if (access.variable != nullptr) {
                store_list.push_back({assign, access});
            }
        } else if (auto* call_expr = node->As<ast::CallExpression>()) {
            const sem::Node* sem = src.Sem().Get(call_expr);
            // A call whose abstract result was converted to a concrete type is wrapped in a
            // Materialize, which hides the Call beneath it.
            if (auto* materialize = lumo::As<sem::Materialize>(sem)) {
                sem = materialize->Expr();
            }
            auto* call = lumo::As<sem::Call>(sem);
            if (call == nullptr) {
                continue;
            }
            auto* builtin = call->Target()->As<sem::BuiltinFn>();
            if (builtin == nullptr) {
                continue;
            }
            // The claimed record is dropped on purpose: with no entry left for the argument,
            // RegisterReplacements makes no load of it and the pointer expression is cloned
            // intact.
            if (builtin->Fn() == wgsl::BuiltinFn::kArrayLength) {
                // CalculateArrayLength reads the pointer argument as written.
                ClaimAccess(call_expr->args[0]);
                continue;
            }
            IntrinsicOp op;
            if (!AtomicOpOf(builtin->Fn(), op)) {
                continue;
            }
            BufferAccessRecord access = ClaimAccess(call_expr->args[0]);
            // Atomics on workgroup variables have no record and keep their builtin call.
            if (access.variable == nullptr) {
                continue;
            }
            // This can be registered during the scan because the call itself is not an access that
            // a parent could still claim. With an atomic member a at byte 4, atomicAdd(&sb.a, 5u)
            // becomes a call to sbatomicAdd with offset 4 and 5u.
            clone_context.ctx.Replace(call_expr, [this, access, builtin, call_expr] {
                const ast::Expression* offset = access.offset->BuildExpression(clone_context);
                auto* atomic = access.type->UnwrapRef()->As<core::type::Atomic>();
                LUMO_ASSERT(atomic != nullptr);
                Symbol buffer = BufferSymbol(access.variable);
                Symbol fn = GetAtomicFunction(atomic->Type(), builtin, buffer);
                Vector<const ast::Expression*, 4> args{offset};
                for (size_t i = 1; i < call_expr->args.Length(); i++) {
                    args.Push(clone_context.ctx.Clone(call_expr->args[i]));
                }
                return builder.Call(fn, std::move(args));
            });
        }
    }
}

// Must run after Scan has finished, because until then a later parent could still claim a record.
// What remains in the table is read as a value and becomes a load.
void MemoryAccessState::RegisterReplacements() {
    for (const ast::Expression* expr : visit_order) {
        auto it = access_table.find(expr);
        // Claimed since it was recorded, by a wider access, a store, an atomic or arrayLength.
        if (it == access_table.end()) {
            continue;
        }
        BufferAccessRecord access = it->second;
        // The record is captured by value because the local copy is gone by the time the clone
        // runs the callback. Helper functions are therefore made only for accesses that the clone
        // reaches.
        clone_context.ctx.Replace(expr, [this, access] {
            const ast::Expression* offset = access.offset->BuildExpression(clone_context);
            Symbol buffer = BufferSymbol(access.variable);
            Symbol fn = GetLoadFunction(access.type->UnwrapRef(),
                                        access.variable->AddressSpace(), buffer);
            return builder.Call(fn, Vector<const ast::Expression*, 1>{offset});
        });
    }
    for (const StoreRecord& store : store_list) {
        clone_context.ctx.Replace(store.assignment, [this, store] {
            const ast::Expression* offset = store.target.offset->BuildExpression(clone_context);
            Symbol buffer = BufferSymbol(store.target.variable);
            Symbol fn = GetStoreFunction(store.target.type->UnwrapRef(), buffer);
            // Cloning the right side applies its own replacements, so in sb.a = sb.b the load of
            // sb.b becomes the value argument of the store.
            const ast::Expression* value = clone_context.ctx.Clone(store.assignment->rhs);
            return builder.CallStmt(
                builder.Call(fn, Vector<const ast::Expression*, 2>{offset, value}));
        });
    }
}

}  // namespace

// The buffer identifier is handed to the base class as the sole dependency, the position from
// which GetBuffer reads it back.
DecomposeMemoryAccess::Intrinsic::Intrinsic(GenerationID pid,
                                            ast::NodeID nid,
                                            IntrinsicOp op,
                                            IntrinsicDataType type,
                                            core::AddressSpace space,
                                            const ast::IdentifierExpression* buffer)
    : Base(pid, nid, Vector<const ast::IdentifierExpression*, 1>{buffer}),
      operation(op),
      data_type(type),
      address_space(space) {}

DecomposeMemoryAccess::Intrinsic::~Intrinsic() = default;

const DecomposeMemoryAccess::Intrinsic* DecomposeMemoryAccess::Intrinsic::Clone(
    ast::CloneContext& ctx) const {
    // The identifier is a node of the old program and has to be cloned into the new one; the other
    // three fields are plain values and are copied.
    const ast::IdentifierExpression* buffer = ctx.Clone(GetBuffer());
    return ctx.dst->Create<Intrinsic>(operation, data_type, address_space, buffer);
}

std::string DecomposeMemoryAccess::Intrinsic::InternalName() const {
    // Joins operation, address space and data type. A load of vec3<f32> from a storage buffer
    // gives intrinsic_load_storage_vec3_f32.
    std::string name = OpPrefix(operation);
    name += core::ToString(address_space);
    name += "_";
    name += DataTypeName(data_type);
    return name;
}

bool DecomposeMemoryAccess::Intrinsic::IsAtomicOp() const {
    // Relies on the enum placing kLoad and kStore before the atomic operations. A new non-atomic
    // operation added after kStore would be reported as atomic.
    return static_cast<uint32_t>(operation) > static_cast<uint32_t>(IntrinsicOp::kStore);
}

const ast::IdentifierExpression* DecomposeMemoryAccess::Intrinsic::GetBuffer() const {
    return dependencies[0];
}

// Tells whether a type can be accessed by one intrinsic and, if so, which. When the result is
// false, out is not written; the load and store builders then split the type into parts, while the
// atomic builder reports an internal error.
bool DataTypeForIntrinsic(const core::type::Type* ty, IntrinsicDataType& out) {
    int scalar = ScalarIndex(ty);
    if (scalar >= 0) {
        out = static_cast<IntrinsicDataType>(scalar);
        return true;
    }
    if (auto* vec = ty->As<core::type::Vector>()) {
        scalar = ScalarIndex(vec->Type());
        if (scalar >= 0 && vec->Width() >= 2 && vec->Width() <= 4) {
            // Each width occupies a group of four values, with the scalars as group 0. For
            // vec3<f32> this is (3 - 1) * 4 + 1 = 9, which must be the value of kVec3F32, so the
            // enum's order cannot change without this formula.
            out = static_cast<IntrinsicDataType>((vec->Width() - 1) * 4 + uint32_t(scalar));
            return true;
        }
    }
    return false;
}

DecomposeMemoryAccess::DecomposeMemoryAccess() = default;
DecomposeMemoryAccess::~DecomposeMemoryAccess() = default;

ast::transform::ApplyResult DecomposeMemoryAccess::Apply(const Program& src,
                                                         const ast::transform::DataMap&,
                                                         ast::transform::DataMap&) const {
    bool has_buffer = false;
    for (auto* decl : src.AST().GlobalDeclarations()) {
        // Declarations that are not variables, such as functions and structures, have no
        // sem::Variable and are skipped.
        auto* var = src.Sem().Get<sem::Variable>(decl);
        if (var != nullptr && (var->AddressSpace() == core::AddressSpace::kStorage ||
                               var->AddressSpace() == core::AddressSpace::kUniform)) {
            has_buffer = true;
            break;
        }
    }
    if (!has_buffer) {
        // No program is returned when the module declares no storage or uniform buffer, which
        // spares a clone that would change nothing. A declared buffer is enough to go on, even if
        // no code uses it.
        return std::nullopt;
    }
    ast::transform::ProgramRewriteState rewrite(src);
    // The callbacks registered below hold a pointer to this object, and its caches fill while they
    // run, so it must stay alive until CloneAndResolve returns.
    MemoryAccessState state(rewrite.ctx, rewrite.b);
    state.Scan(src);
    state.RegisterReplacements();
    return rewrite.CloneAndResolve();
}

}  // namespace lumo::hlsl::writer

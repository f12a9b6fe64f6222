// The builtin result structures, declared under reserved names in the caller's type manager.
#include "lumo/lang/core/type/builtin_structs.h"

#include <string_view>

#include "lumo/lang/core/builtin_type.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/rtti/switch.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::type {
namespace {

// Vector rows indexed by width - 2.
constexpr BuiltinType kModfVecF32[] = {BuiltinType::kModfResultVec2F32,
                                       BuiltinType::kModfResultVec3F32,
                                       BuiltinType::kModfResultVec4F32};
// Laid out like kModfVecF32: a given row must mean the same width in each table, because one row
// index picks the abstract, f32 and f16 structures together.
constexpr BuiltinType kModfVecF16[] = {BuiltinType::kModfResultVec2F16,
                                       BuiltinType::kModfResultVec3F16,
                                       BuiltinType::kModfResultVec4F16};
constexpr BuiltinType kModfVecAbstract[] = {BuiltinType::kModfResultVec2Abstract,
                                            BuiltinType::kModfResultVec3Abstract,
                                            BuiltinType::kModfResultVec4Abstract};
constexpr BuiltinType kFrexpVecF32[] = {BuiltinType::kFrexpResultVec2F32,
                                        BuiltinType::kFrexpResultVec3F32,
                                        BuiltinType::kFrexpResultVec4F32};
constexpr BuiltinType kFrexpVecF16[] = {BuiltinType::kFrexpResultVec2F16,
                                        BuiltinType::kFrexpResultVec3F16,
                                        BuiltinType::kFrexpResultVec4F16};
constexpr BuiltinType kFrexpVecAbstract[] = {BuiltinType::kFrexpResultVec2Abstract,
                                             BuiltinType::kFrexpResultVec3Abstract,
                                             BuiltinType::kFrexpResultVec4Abstract};

// Finds the structure named after @p name, or makes it with two members.
const Struct* FindOrMake(Manager& types,
                         SymbolTable& symbols,
                         BuiltinType name,
                         std::string_view member0,
                         const type::Type* type0,
                         std::string_view member1,
                         const type::Type* type1) {
    Symbol symbol = symbols.Register(ToString(name));
    // The name alone decides a match. On a hit the member names and types passed in are not looked
    // at, so callers must pass the same ones for a given name. This is also what makes repeated
    // calls return the same structure and not a second one under a reserved name.
    if (const Struct* existing = types.Find<Struct>(symbol, true)) {
        return existing;
    }
    lumo::Vector<Manager::StructMemberDesc, 2> members;
    // The order of the pushes sets the order of the members.
    members.Push({symbols.Register(member0), type0, {}});
    members.Push({symbols.Register(member1), type1, {}});
    return types.Struct(symbol, std::move(members), /* internal */ true);
}

// Both members take the argument's own type: for vec3<f32>, "fract" and "whole" are each
// vec3<f32>.
const Struct* Modf(Manager& types, SymbolTable& symbols, BuiltinType name, const type::Type* t) {
    return FindOrMake(types, symbols, name, "fract", t, "whole", t);
}

// Takes the exponent type separately, because it is an integer type while the fraction keeps the
// argument's floating-point type.
const Struct* Frexp(Manager& types,
                    SymbolTable& symbols,
                    BuiltinType name,
                    const type::Type* fract,
                    const type::Type* exp) {
    return FindOrMake(types, symbols, name, "fract", fract, "exp", exp);
}

// Lists the f32 and f16 variants of an abstract structure, in that order of preference. Set on
// every call, also when the abstract structure already existed.
const Struct* WithConcrete(const Struct* abstract, const Struct* f32, const Struct* f16) {
    lumo::Vector<const Struct*, 2> concrete{f32, f16};
    // The setter is called through a pointer to const, so the list of concrete types is state that
    // can change after the structure is made.
    abstract->SetConcreteTypes(concrete);
    return abstract;
}

}  // namespace

// Chooses the structure by the argument's type and, for a vector, by its component type in a
// second Switch. A concrete type yields one structure; an abstract one yields three, with the f32
// and f16 variants attached to the abstract one that is returned. Other types, such as i32 or a
// vector of i32, end in an internal compiler error.
const Struct* CreateModfResult(Manager& types, SymbolTable& symbols, const type::Type* type) {
    // Types are made only inside the cases, so a bad argument creates nothing before the error.
    auto f32 = [&] { return types.Get<F32>(); };
    auto f16 = [&] { return types.Get<F16>(); };
    return Switch(
        type, [&](const F32*) { return Modf(types, symbols, BuiltinType::kModfResultF32, type); },
        [&](const F16*) { return Modf(types, symbols, BuiltinType::kModfResultF16, type); },
        [&](const AbstractFloat*) {
            // The variants go through the same lookup by name, so a later call with f32 returns
            // the very structure listed here as the concrete type.
            auto* abstract = Modf(types, symbols, BuiltinType::kModfResultAbstract, type);
            auto* f32_variant = Modf(types, symbols, BuiltinType::kModfResultF32, f32());
            auto* f16_variant = Modf(types, symbols, BuiltinType::kModfResultF16, f16());
            return WithConcrete(abstract, f32_variant, f16_variant);
        },
        [&](const Vector* vec) {
            const uint32_t width = vec->Width();
            // Widths 2, 3 and 4 map to rows 0, 1 and 2; the tables have no row for another width.
            const size_t row = width - 2;
            return Switch(
                vec->Type(),
                [&](const F32*) { return Modf(types, symbols, kModfVecF32[row], type); },
                [&](const F16*) { return Modf(types, symbols, kModfVecF16[row], type); },
                [&](const AbstractFloat*) {
                    auto* abstract = Modf(types, symbols, kModfVecAbstract[row], type);
                    // Each variant keeps the width and changes only the component: for a vec3 of
                    // abstract floats, row is 1 and this makes kModfResultVec3F32 with vec3<f32>
                    // members.
                    auto* f32_variant =
                        Modf(types, symbols, kModfVecF32[row], types.vec(f32(), width));
                    auto* f16_variant =
                        Modf(types, symbols, kModfVecF16[row], types.vec(f16(), width));
                    return WithConcrete(abstract, f32_variant, f16_variant);
                },
                LUMO_ICE_ON_NO_MATCH);
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Follows the same two-level choice as CreateModfResult, but must also pick an exponent type: i32
// for f32 and f16, AbstractInt for an abstract float, and a vector of these for a vector argument.
const Struct* CreateFrexpResult(Manager& types, SymbolTable& symbols, const type::Type* type) {
    auto f32 = [&] { return types.Get<F32>(); };
    auto f16 = [&] { return types.Get<F16>(); };
    // Like the other helpers here, a lambda so that the type is requested only once a case has
    // matched.
    auto i32 = [&] { return types.Get<I32>(); };
    auto ai = [&] { return types.Get<AbstractInt>(); };
    return Switch(
        type,
        [&](const F32*) {
            return Frexp(types, symbols, BuiltinType::kFrexpResultF32, type, i32());
        },
        [&](const F16*) {
            // An f16 fraction is still paired with an i32 exponent, not a narrower one.
            return Frexp(types, symbols, BuiltinType::kFrexpResultF16, type, i32());
        },
        [&](const AbstractFloat*) {
            // Both members are abstract here, and both change together in the variants: the
            // fraction to f32 or f16 and the exponent to i32.
            auto* abstract = Frexp(types, symbols, BuiltinType::kFrexpResultAbstract, type, ai());
            auto* f32_variant = Frexp(types, symbols, BuiltinType::kFrexpResultF32, f32(), i32());
            auto* f16_variant = Frexp(types, symbols, BuiltinType::kFrexpResultF16, f16(), i32());
            return WithConcrete(abstract, f32_variant, f16_variant);
        },
        [&](const Vector* vec) {
            const uint32_t width = vec->Width();
            const size_t row = width - 2;
            // The exponent vector is as wide as the argument, giving one exponent per component: a
            // vec2<f16> argument has a vec2<i32> "exp" member.
            auto vec_i32 = [&] { return types.vec(i32(), width); };
            return Switch(
                vec->Type(),
                [&](const F32*) {
                    return Frexp(types, symbols, kFrexpVecF32[row], type, vec_i32());
                },
                [&](const F16*) {
                    return Frexp(types, symbols, kFrexpVecF16[row], type, vec_i32());
                },
                [&](const AbstractFloat*) {
                    // The abstract exponent vector is built in place since this is its one use,
                    // while vec_i32 serves the concrete cases and both variants.
                    auto* abstract =
                        Frexp(types, symbols, kFrexpVecAbstract[row], type, types.vec(ai(), width));
                    auto* f32_variant = Frexp(types, symbols, kFrexpVecF32[row],
                                              types.vec(f32(), width), vec_i32());
                    auto* f16_variant = Frexp(types, symbols, kFrexpVecF16[row],
                                              types.vec(f16(), width), vec_i32());
                    return WithConcrete(abstract, f32_variant, f16_variant);
                },
                LUMO_ICE_ON_NO_MATCH);
        },
        LUMO_ICE_ON_NO_MATCH);
}

// Expects the value type held by the atomic, not the atomic type itself, which would match no case
// and end in the internal error. No abstract form exists here, so no concrete types are attached.
const Struct* CreateAtomicCompareExchangeResult(Manager& types,
                                                SymbolTable& symbols,
                                                const type::Type* type) {
    // Both cases differ only in the name: "old_value" has the argument's type and "exchanged" is a
    // bool. Because the work sits in a lambda, the bool type is not requested for an unsupported
    // argument.
    auto make = [&](BuiltinType name) {
        return FindOrMake(types, symbols, name, "old_value", type, "exchanged", types.Get<Bool>());
    };
    return Switch(
        type,  //
        [&](const I32*) { return make(BuiltinType::kAtomicCompareExchangeResultI32); },
        [&](const U32*) { return make(BuiltinType::kAtomicCompareExchangeResultU32); },
        LUMO_ICE_ON_NO_MATCH);
}

}  // namespace lumo::core::type

#include "lumo/lang/core/type/manager.h"

#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::type {
namespace {

class TypeManagerTest : public testing::Test {
  protected:
    Manager ty;
    const Type* f32 = ty.Get<F32>();
};

TEST_F(TypeManagerTest, InternsEqualTypes) {
    EXPECT_EQ(ty.vec3(f32), ty.vec3(f32));
    EXPECT_EQ(ty.vec(f32, 3), ty.vec3(f32));
    EXPECT_EQ(ty.Get<Vector>(f32, 3u, false), ty.vec3(f32));
    EXPECT_NE(ty.Get<Vector>(f32, 3u, true), ty.vec3(f32));
    EXPECT_EQ(ty.Get<F32>(), f32);
    EXPECT_EQ(ty.Get<ExternalTexture>(), ty.Get<ExternalTexture>());
    EXPECT_EQ(ty.mat3x3(f32), ty.mat(ty.vec3(f32), 3));
    // The storage texture's channel type takes no part in equality.
    EXPECT_EQ(ty.Get<StorageTexture>(TextureDimension::k2d, TexelFormat::kRgba8Unorm,
                                     Access::kWrite, ty.Get<I32>()),
              ty.storage_texture(TextureDimension::k2d, TexelFormat::kRgba8Unorm, Access::kWrite));
    EXPECT_EQ(
        ty.storage_texture(TextureDimension::k2d, TexelFormat::kR32Uint, Access::kRead)->Type(),
        ty.Get<U32>());
    EXPECT_EQ(StorageTexture::SubtypeFor(TexelFormat::kUndefined, ty), nullptr);
    // Pointers and references differing in one field only are distinct types.
    EXPECT_NE(ty.ptr(AddressSpace::kUniform, f32, Access::kRead),
              ty.ptr(AddressSpace::kStorage, f32, Access::kRead));
    EXPECT_NE(ty.ref(AddressSpace::kUniform, f32, Access::kRead),
              ty.ref(AddressSpace::kStorage, f32, Access::kRead));
    EXPECT_NE(ty.subgroup_matrix(SubgroupMatrixKind::kLeft, f32, 8, 8),
              ty.subgroup_matrix(SubgroupMatrixKind::kRight, f32, 8, 8));
}

TEST_F(TypeManagerTest, MemoryViewHashesTakeInEveryPart) {
    // Every pointer (and every reference) of a program is interned in one set: one differing
    // from another in any part must land apart there, not in one chain that each lookup walks.
    const Type* i32 = ty.Get<I32>();
    struct Parts {
        AddressSpace space;
        const Type* store;
        Access access;
    };
    const Parts base{AddressSpace::kStorage, f32, Access::kRead};
    const Parts others[] = {
        {AddressSpace::kUniform, f32, Access::kRead},
        {AddressSpace::kStorage, i32, Access::kRead},
        {AddressSpace::kStorage, f32, Access::kReadWrite},
    };
    const Pointer* base_ptr = ty.ptr(base.space, base.store, base.access);
    const Reference* base_ref = ty.ref(base.space, base.store, base.access);
    EXPECT_EQ(Pointer(base.space, base.store, base.access).unique_hash, base_ptr->unique_hash);
    EXPECT_EQ(Reference(base.space, base.store, base.access).unique_hash, base_ref->unique_hash);
    EXPECT_NE(base_ptr->unique_hash, base_ref->unique_hash);
    for (const Parts& other : others) {
        const Pointer* ptr = ty.ptr(other.space, other.store, other.access);
        const Reference* ref = ty.ref(other.space, other.store, other.access);
        EXPECT_NE(ptr, base_ptr);
        EXPECT_NE(ptr->unique_hash, base_ptr->unique_hash) << ptr->FriendlyName();
        EXPECT_NE(ref, base_ref);
        EXPECT_NE(ref->unique_hash, base_ref->unique_hash) << ref->FriendlyName();
        EXPECT_EQ(ty.ptr(other.space, other.store, other.access), ptr);
        EXPECT_EQ(ty.ref(other.space, other.store, other.access), ref);
    }
}

TEST_F(TypeManagerTest, InterningSurvivesGrowth) {
    // Far more types than the set keeps inline: every lookup must still find its type.
    const Type* first[200];
    for (uint32_t i = 0; i < 200; i++) {
        first[i] = ty.array(f32, i + 1);
    }
    for (uint32_t i = 0; i < 200; i++) {
        EXPECT_EQ(ty.array(f32, i + 1), first[i]) << i;
    }
}

TEST_F(TypeManagerTest, PointerAccessDefaults) {
    EXPECT_EQ(ty.ptr(AddressSpace::kUniform, f32)->Access(), Access::kRead);
    EXPECT_EQ(ty.ptr(AddressSpace::kIn, f32)->Access(), Access::kRead);
    EXPECT_EQ(ty.ptr(AddressSpace::kHandle, f32)->Access(), Access::kRead);
    EXPECT_EQ(ty.ptr(AddressSpace::kPushConstant, f32)->Access(), Access::kRead);
    EXPECT_EQ(ty.ptr(AddressSpace::kStorage, f32)->Access(), Access::kReadWrite);
    EXPECT_EQ(ty.ptr(AddressSpace::kFunction, f32)->Access(), Access::kReadWrite);
    EXPECT_EQ(ty.ptr(AddressSpace::kUndefined, f32)->Access(), Access::kReadWrite);
    EXPECT_EQ(ty.ptr(AddressSpace::kStorage, f32, Access::kRead)->Access(), Access::kRead);
    EXPECT_EQ(ty.ptr(AddressSpace::kStorage, f32),
              ty.ptr(AddressSpace::kStorage, f32, Access::kReadWrite));
}

TEST_F(TypeManagerTest, ArrayStrides) {
    auto* implicit = ty.array(ty.vec3(f32), 4);
    EXPECT_EQ(implicit->Stride(), 16u);
    EXPECT_EQ(implicit->ImplicitStride(), 16u);
    EXPECT_EQ(implicit->Size(), 64u);
    EXPECT_EQ(implicit->Align(), 16u);
    EXPECT_EQ(ty.array(ty.vec3(f32), 4, 16), implicit);

    auto* strided = ty.array(f32, 4, 16);
    EXPECT_EQ(strided->Stride(), 16u);
    EXPECT_EQ(strided->ImplicitStride(), 4u);
    EXPECT_EQ(strided->Size(), 64u);
    EXPECT_NE(strided, ty.array(f32, 4));
    EXPECT_EQ(strided->FriendlyName(), "@stride(16) array<f32, 4>");

    auto* runtime = ty.runtime_array(ty.Get<U32>());
    EXPECT_EQ(runtime->Stride(), 4u);
    EXPECT_EQ(runtime->Size(), 4u);
    EXPECT_EQ(runtime->Count(), ty.Get<RuntimeArrayCount>());
    EXPECT_FALSE(runtime->ConstantCount().has_value());

    // Counts are shared nodes: one per value.
    EXPECT_EQ(ty.array(f32, 4)->Count(), ty.array(ty.Get<U32>(), 4)->Count());
    EXPECT_NE(ty.Get<ConstantArrayCount>(4u), ty.Get<ConstantArrayCount>(5u));
    EXPECT_EQ(ty.Get<ConstantArrayCount>(4u)->unique_hash,
              ty.Get<ConstantArrayCount>(5u)->unique_hash);
    auto* textures = ty.binding_array(ty.Get<Sampler>(SamplerKind::kSampler), 3);
    EXPECT_EQ(textures, ty.binding_array(ty.Get<Sampler>(SamplerKind::kSampler), 3));
    EXPECT_EQ(textures->Count(), ty.array(f32, 3)->Count());

    // An element without a memory layout (alignment 0) gets stride 0 instead of a division by
    // zero.
    EXPECT_EQ(ty.array(ty.Get<AbstractInt>(), 2)->Stride(), 0u);
}

TEST_F(TypeManagerTest, MatchWidth) {
    EXPECT_EQ(ty.MatchWidth(f32, 1u), f32);
    EXPECT_EQ(ty.MatchWidth(f32, 4u), ty.vec4(f32));
    EXPECT_EQ(ty.MatchWidth(ty.Get<I32>(), ty.vec3(f32)), ty.vec3(ty.Get<I32>()));
    EXPECT_EQ(ty.MatchWidth(ty.Get<I32>(), ty.mat(f32, 2, 2)), ty.Get<I32>());
    EXPECT_EQ(ty.vec4i(), ty.vec4(ty.Get<I32>()));
}

TEST_F(TypeManagerTest, WrapSeesInnerTypes) {
    auto* inner_vec = ty.vec3(f32);
    Manager outer = Manager::Wrap(ty);
    EXPECT_EQ(outer.Get<F32>(), f32);
    EXPECT_EQ(outer.vec3(f32), inner_vec);
    EXPECT_EQ(outer.TypeCount(), 0u);
    auto* fresh = outer.vec2(f32);
    EXPECT_EQ(outer.TypeCount(), 1u);
    EXPECT_EQ(ty.Find<Vector>(f32, 2u, false), nullptr);
    EXPECT_EQ(outer.Find<Vector>(f32, 2u, false), fresh);
}

TEST_F(TypeManagerTest, MoveLeavesSourceEmptyAndUsable) {
    auto* vec = ty.vec3(f32);
    Manager moved(std::move(ty));
    EXPECT_EQ(moved.vec3(moved.Get<F32>()), vec);
    EXPECT_EQ(ty.TypeCount(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is usable
    EXPECT_NE(ty.Get<F32>(), f32);

    Manager assigned;
    assigned.Get<I32>();
    assigned = std::move(moved);
    EXPECT_EQ(assigned.vec3(f32), vec);
    EXPECT_EQ(moved.TypeCount(), 0u);  // NOLINT(bugprone-use-after-move)
}

// The scalars and their vectors, handed out without a lookup once interned, follow the types
// when a manager is moved: neither side hands out a type it does not own.
TEST_F(TypeManagerTest, KeptScalarsFollowMoves) {
    auto* v4 = ty.vec4(f32);
    Manager assigned;
    assigned.vec2(assigned.Get<I32>());
    assigned = std::move(ty);
    EXPECT_EQ(assigned.Get<F32>(), f32);
    EXPECT_EQ(assigned.vec4(f32), v4);
    const Type* i32 = assigned.Get<I32>();
    EXPECT_EQ(assigned.Find<I32>(), i32);
    EXPECT_EQ(assigned.vec2(i32), assigned.Find<Vector>(i32, 2u, false));
    EXPECT_EQ(assigned.TypeCount(), 4u);  // f32, vec4<f32>, and i32 and vec2<i32> made again

    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from manager interns anew.
    const Type* fresh = ty.Get<F32>();
    EXPECT_EQ(ty.Find<F32>(), fresh);
    EXPECT_EQ(ty.vec4(fresh), ty.Find<Vector>(fresh, 4u, false));
    EXPECT_EQ(ty.TypeCount(), 2u);
}

TEST_F(TypeManagerTest, CloneIntoAnotherManager) {
    SymbolTable src_symbols(GenerationID::New());
    SymbolTable dst_symbols(GenerationID::New());
    lumo::Vector<Manager::StructMemberDesc, 2> members;
    members.Push({src_symbols.Register("a"), ty.array(ty.vec3(f32), 2), {}});
    auto* s = ty.Struct(src_symbols.Register("S"), std::move(members), false);
    Manager dst;
    CloneContext ctx{{&src_symbols}, {&dst_symbols, &dst}};
    const Type* types[] = {
        f32,
        ty.mat3x3(f32),
        ty.array(f32, 4, 16),
        ty.runtime_array(f32),
        ty.ptr(AddressSpace::kStorage, f32),
        ty.storage_texture(TextureDimension::k2d, TexelFormat::kR32Float, Access::kRead),
        ty.binding_array(ty.Get<ExternalTexture>(), 2),
        s,
    };
    for (const Type* t : types) {
        const Type* clone = t->Clone(ctx);
        EXPECT_NE(clone, t);
        EXPECT_EQ(clone->FriendlyName(), t->FriendlyName());
        EXPECT_EQ(clone->Size(), t->Size());
        EXPECT_EQ(clone, t->Clone(ctx)) << "a clone is interned in the destination";
    }
    auto* s_clone = s->Clone(ctx);
    EXPECT_EQ(s_clone->Members()[0]->Type(), dst.array(dst.vec3(dst.Get<F32>()), 2));
    EXPECT_EQ(s_clone->Members()[0]->Name(), dst_symbols.Get("a"));
}

TEST_F(TypeManagerTest, StrideBelowImplicitIsInternalError) {
    EXPECT_DEATH(ty.array(ty.vec3(f32), 4, 12), "LUMO_ASSERT\\(stride >= implicit_stride\\)");
    EXPECT_DEATH(ty.runtime_array(ty.vec3(f32), 8), "LUMO_ASSERT\\(stride >= implicit_stride\\)");
}

// The renamed structure is interned under its new name only, so its old name may be taken by a
// new structure; a name already taken is refused.
TEST_F(TypeManagerTest, RenameStructReinternsUnderTheNewName) {
    SymbolTable symbols(GenerationID::New());
    lumo::Vector<Manager::StructMemberDesc, 1> members;
    members.Push({symbols.Register("a"), f32, {}});
    const Struct* s = ty.Struct(symbols.Register("S"), members, false);
    ty.RenameStruct(s, symbols.Register("S_1"));
    EXPECT_EQ(s->Name(), symbols.Get("S_1"));
    EXPECT_EQ(s->FriendlyName(), "S_1");
    EXPECT_EQ(ty.Find<Struct>(symbols.Get("S_1"), false), s);
    EXPECT_EQ(ty.Find<Struct>(symbols.Get("S"), false), nullptr);
    const Struct* again = ty.Struct(symbols.Register("S"), members, false);
    EXPECT_NE(again, s);
    EXPECT_EQ(ty.Find<Struct>(symbols.Get("S"), false), again);
    EXPECT_DEATH(ty.RenameStruct(again, symbols.Get("S_1")),
                 "attempting to construct two structs named S_1");
}

// A new structure goes where the lookup of its name pointed, among types interned before it and
// with more coming after; both ways of making one refuse a name already taken.
TEST_F(TypeManagerTest, StructsAreFoundByNameAmongOtherTypes) {
    SymbolTable symbols(GenerationID::New());
    lumo::Vector<Manager::StructMemberDesc, 1> members;
    members.Push({symbols.Register("a"), f32, {}});
    lumo::Vector<const Struct*, 64> made;
    for (uint32_t i = 0; i < 64; i++) {
        const Symbol name = symbols.Register("S" + std::to_string(i));
        const bool internal = i % 3 == 0;
        // Odd ones are made from the laid-out members of the first.
        const Struct* s = i % 2 == 0 ? ty.Struct(name, members, internal)
                                     : ty.Struct(name, made[0]->Members());
        EXPECT_EQ(s->Name(), name);
        EXPECT_EQ(s->IsInternal(), i % 2 == 0 && internal);
        made.Push(s);
        ty.array(f32, i + 1);  // other types interned between the structures
    }
    for (uint32_t i = 0; i < 64; i++) {
        const Struct* s = made[i];
        EXPECT_EQ(ty.Find<Struct>(s->Name(), s->IsInternal()), s) << i;
        EXPECT_EQ(s->Members().Length(), 1u);
        EXPECT_EQ(s->Size(), 4u);
        EXPECT_EQ(s->Align(), 4u);
    }
    EXPECT_DEATH(ty.Struct(made[10]->Name(), members, false),
                 "attempting to construct two structs named S10");
    EXPECT_DEATH(ty.Struct(made[11]->Name(), made[11]->Members()),
                 "attempting to construct two structs named S11");
}

// A type made as new is interned like one from Get(): later lookups find it, among many types
// made both ways (the set grows in between); one equal to a type held already is refused.
TEST_F(TypeManagerTest, GetNewInternsWhatItMakesAndRefusesATypeHeldAlready) {
    SymbolTable symbols(GenerationID::New());
    lumo::Vector<const Pointer*, 64> pointers;
    lumo::Vector<const Struct*, 64> structs;
    for (uint32_t i = 0; i < 64; i++) {
        const Array* store = ty.array(f32, i + 1);
        pointers.Push(i % 2 == 0 ? ty.GetNew<Pointer>(AddressSpace::kStorage, store, Access::kRead)
                                 : ty.ptr(AddressSpace::kStorage, store, Access::kRead));
        lumo::Vector<const StructMember*, 1> members;
        members.Push(ty.Get<StructMember>(symbols.Register("a"), store, 0u, 0u, 4u, store->Size(),
                                          InterfaceAttributes{}));
        structs.Push(ty.GetNew<Struct>(symbols.Register("S" + std::to_string(i)),
                                       std::move(members), 4u, store->Size(), store->Size(),
                                       /*internal=*/false));
    }
    for (uint32_t i = 0; i < 64; i++) {
        EXPECT_EQ(ty.ptr(AddressSpace::kStorage, ty.array(f32, i + 1), Access::kRead), pointers[i])
            << i;
        EXPECT_EQ(ty.Find<Struct>(structs[i]->Name(), false), structs[i]) << i;
    }
    EXPECT_DEATH(ty.GetNew<Pointer>(AddressSpace::kStorage, ty.array(f32, 1), Access::kRead),
                 "a type made as new is held already: ptr<storage");
    EXPECT_DEATH(ty.GetNew<Struct>(structs[3]->Name(), structs[3]->Members(), 4u, 4u, 4u,
                                   /*internal=*/false),
                 "a type made as new is held already: S3");
}

// Every way of making a type numbers it with its place in Types(); interning an equal type
// again makes none, and a move keeps the numbers. A manager wrapping another numbers only its
// own types, from 0.
TEST_F(TypeManagerTest, CreationIndexIsThePlaceInTheTypeList) {
    SymbolTable symbols(GenerationID::New());
    const Type* vec = ty.vec3(f32);
    EXPECT_EQ(ty.vec3(ty.Get<F32>()), vec);
    ty.GetNew<Pointer>(AddressSpace::kPrivate, vec, Access::kReadWrite);
    lumo::Vector<Manager::StructMemberDesc, 1> descs;
    descs.Push({symbols.Register("a"), vec, {}});
    const Struct* laid_out = ty.Struct(symbols.Register("A"), descs, /*internal=*/false);
    ty.Struct(symbols.Register("B"), laid_out->Members());
    lumo::Vector<const StructMember*, 1> members;
    members.Push(
        ty.Get<StructMember>(symbols.Register("c"), f32, 0u, 0u, 4u, 4u, InterfaceAttributes{}));
    ty.GetNew<Struct>(symbols.Register("C"), std::move(members), 4u, 4u, 4u, /*internal=*/false);
    ty.mat(f32, 2, 3);  // vec3<f32> is held: one new type
    Manager moved(std::move(ty));
    ASSERT_EQ(moved.TypeCount(), 7u);
    uint32_t place = 0;
    for (const Type* type : moved.Types()) {
        EXPECT_EQ(type->CreationIndex(), place) << type->FriendlyName();
        place++;
    }

    Manager outer = Manager::Wrap(moved);
    EXPECT_EQ(outer.vec3(outer.Get<F32>())->CreationIndex(), 1u);  // the inner type
    EXPECT_EQ(outer.vec2(outer.Get<F32>())->CreationIndex(), 0u);
    EXPECT_EQ(outer.Get<I32>()->CreationIndex(), 1u);
}

}  // namespace
}  // namespace lumo::core::type

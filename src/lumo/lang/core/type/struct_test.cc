/*
 * Tests structure types from layout through interning to the printed table. Most tests build their
 * structure through the fixture's Make, which hands member types to the manager and lets it
 * compute offsets, while one passes ready members with their own figures. The expected numbers
 * follow from rounding each offset up to the member's alignment and the total up to the
 * structure's. The table tests compare whole strings, so any change of spacing in Struct::Layout
 * shows up there. The last test expects the process to die.
 */
#include "lumo/lang/core/type/struct.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"
#include "lumo/utils/text/styled_text.h"

namespace lumo::core::type {
namespace {

// Each test gets a new fixture, so names such as "S" can be used again without meeting the
// structure of another test.
class StructTest : public testing::Test {
  protected:
    // Lays out a structure named @p name whose members are named a, b, c, ... in order.
    const Struct* Make(std::string_view name, std::vector<const Type*> member_types) {
        lumo::Vector<Manager::StructMemberDesc, 4> members;
        // One buffer serves all names, its letter advancing after each member. Names stay letters
        // for up to 26 members.
        char member_name[] = "a";
        for (const Type* t : member_types) {
            members.Push({symbols.Register(member_name), t, {}});
            member_name[0]++;
        }
        return ty.Struct(symbols.Register(name), std::move(members), false);
    }

    SymbolTable symbols{GenerationID::New()};
    Manager ty;
    // Declared after the manager because members are initialized in declaration order and this one
    // calls it.
    const Type* f32 = ty.Get<F32>();
};

TEST_F(StructTest, LaysOutMembers) {
    auto* s = Make("S", {f32, ty.vec3(f32), f32});
    ASSERT_EQ(s->Members().Length(), 3u);
    EXPECT_EQ(s->Members()[0]->Offset(), 0u);
    // The f32 ends at 4, and the alignment of 16 moves the vec3 to 16. It is 12 bytes long, so the
    // next f32 fits directly behind it at 28, and the structure ends at 32, already a multiple of
    // 16.
    EXPECT_EQ(s->Members()[1]->Offset(), 16u);
    EXPECT_EQ(s->Members()[2]->Offset(), 28u);
    EXPECT_EQ(s->Members()[1]->Align(), 16u);
    EXPECT_EQ(s->Members()[2]->Index(), 2u);
    EXPECT_EQ(s->SizeNoPadding(), 32u);
    EXPECT_EQ(s->Size(), 32u);
    EXPECT_EQ(s->Align(), 16u);
    EXPECT_EQ(s->Flags(), 15u);

    auto* t = Make("T", {f32, ty.vec2(f32)});
    // The vec2 is aligned to 8, leaving a gap from 4 to 8. It ends at 16, which needs no tail
    // padding.
    EXPECT_EQ(t->Members()[1]->Offset(), 8u);
    EXPECT_EQ(t->Size(), 16u);
    EXPECT_EQ(t->Align(), 8u);

    EXPECT_EQ(s->Elements(f32).type, f32);
    EXPECT_EQ(s->Elements(f32).count, 3u);
    EXPECT_EQ(s->Element(1), ty.vec3(f32));
    // Three members make 2 the last valid index.
    EXPECT_EQ(s->Element(3), nullptr);
    EXPECT_EQ(s->DeepestElement(), s);
    EXPECT_EQ(s->FindMember(symbols.Get("b")), s->Members()[1]);
    EXPECT_EQ(s->FindMember(symbols.Register("zz")), nullptr);
}

TEST_F(StructTest, FlagsFollowMembers) {
    // Each result is the AND of the member flags, starting from 15. The runtime array leaves only
    // the host-shareable bit 8, bool clears just that bit, and the atomic clears the bit of value
    // 1.
    EXPECT_EQ((Make("WithRuntimeArray", {f32, ty.runtime_array(f32)})->Flags()), 8u);
    EXPECT_EQ((Make("WithBool", {f32, ty.Get<Bool>()})->Flags()), 7u);
    EXPECT_EQ(Make("WithAtomic", {ty.atomic(ty.Get<U32>())})->Flags(), 14u);
    EXPECT_TRUE(Make("WithAbstract", {ty.Get<AbstractFloat>()})->IsAbstract());
}

TEST_F(StructTest, InternsByName) {
    auto* s = Make("S", {f32});
    // The hash covers the name and the internal flag, so Find needs both. It returns null for a
    // name that has no structure.
    EXPECT_EQ(ty.Find<Struct>(symbols.Get("S"), false), s);
    EXPECT_EQ(ty.Find<Struct>(symbols.Register("Other"), false), nullptr);
    // Equals compares names only, so interning another S yields the existing one.
    lumo::Vector<const StructMember*, 4> no_members;
    EXPECT_EQ(ty.Get<Struct>(symbols.Get("S"), no_members, 4u, 4u, 4u, false), s);
}

TEST_F(StructTest, LayoutTableGolden) {
    auto* s = Make("S", {f32, ty.vec3(f32)});
    const std::string expected =
        "/*            align(16) size(32) */ struct S {\n"
        "/* offset( 0) align( 4) size( 4) */   a : f32,\n"
        "/* offset( 4) align( 1) size(12) */   // -- implicit field alignment padding --\n"
        "/* offset(16) align(16) size(12) */   b : vec3<f32>,\n"
        "/* offset(28) align( 1) size( 4) */   // -- implicit struct size padding --\n"
        "/*                               */ };";
    const StyledText layout = s->Layout();
    EXPECT_EQ(layout.Plain(), expected);
    // Member names and types carry their own styles; the whole text is unquoted code.
    std::vector<TextStyle> styles;
    for (auto& span : layout.Spans()) {
        styles.push_back(span.style);
    }
    // The table opens with a comment, so its style comes first. The other two are the styles of
    // variable and type names.
    EXPECT_EQ(styles.front(), TextStyle{0x2204});
    EXPECT_NE(std::find(styles.begin(), styles.end(), TextStyle{0xa04}), styles.end());
    EXPECT_NE(std::find(styles.begin(), styles.end(), TextStyle{0xe04}), styles.end());
}

TEST_F(StructTest, LayoutTableWithoutPadding) {
    EXPECT_EQ(Make("X", {f32})->Layout().Plain(),
              "/*           align(4) size(4) */ struct X {\n"
              "/* offset(0) align(4) size(4) */   a : f32,\n"
              "/*                            */ };");
    // Without members, Layout returns before it writes the header.
    EXPECT_EQ(Make("Empty", std::vector<const Type*>{})->Layout().Plain(), "");
}

TEST_F(StructTest, LayoutTableOfZeroSizedMembers) {
    // Abstract members have size and alignment 0: every figure is 0, printed one column wide.
    auto* s = Make("Z", {ty.Get<AbstractInt>()});
    EXPECT_EQ(s->Size(), 0u);
    // AbstractInt itself reports alignment 0, yet the computed layout has 1, for the structure and
    // for the member's line alike.
    EXPECT_EQ(s->Align(), 1u);
    EXPECT_EQ(s->Layout().Plain(),
              "/*           align(1) size(0) */ struct Z {\n"
              "/* offset(0) align(1) size(0) */   a : abstract-int,\n"
              "/*                            */ };");
}

TEST_F(StructTest, EmptyStructureHasSizeZero) {
    auto* s = Make("Empty", std::vector<const Type*>{});
    EXPECT_EQ(s->Size(), 0u);
    EXPECT_EQ(s->Align(), 0u);
    // The full set shows that the constructor taking a member list ran, with an empty list. The
    // constructor without one would give flags 0.
    EXPECT_EQ(s->Flags(), 15u);
}

TEST_F(StructTest, FromReadyMembers) {
    // The figures after the type are index, offset, alignment and size. The second member spans 8
    // to 16, from which the manager derives size 16 and alignment 8.
    auto* a =
        ty.Get<StructMember>(symbols.Register("a"), f32, 0u, 0u, 4u, 4u, InterfaceAttributes{});
    auto* b = ty.Get<StructMember>(symbols.Register("b"), ty.vec2(f32), 1u, 8u, 8u, 8u,
                                   InterfaceAttributes{});
    lumo::Vector<const StructMember*, 4> members{a, b};
    auto* s = ty.Struct(symbols.Register("R"), members);
    EXPECT_EQ(s->Size(), 16u);
    EXPECT_EQ(s->Align(), 8u);
    EXPECT_EQ(s->Members().Length(), 2u);
    EXPECT_EQ(members.Length(), 2u) << "the caller's list is copied, not taken";

    // Members that all report alignment 0 round with 1 instead of dividing by 0.
    auto* z = ty.Get<StructMember>(symbols.Register("z"), ty.Get<AbstractInt>(), 0u, 0u, 0u, 2u,
                                   InterfaceAttributes{});
    auto* zs = ty.Struct(symbols.Register("ZeroAlign"), lumo::Vector<const StructMember*, 1>{z});
    // The member ends at 2, and rounding to a multiple of 1 leaves 2.
    EXPECT_EQ(zs->Size(), 2u);
}

TEST_F(StructTest, Annotations) {
    auto* s = Make("S", {f32});
    s->AddUsage(PipelineStageUsage::kFragmentInput);
    // The repeated stage is deliberate: usages are kept in a set, so the count below stays 1.
    s->AddUsage(PipelineStageUsage::kFragmentInput);
    s->AddUsage(AddressSpace::kStorage);
    s->SetStructFlag(kBlock);
    EXPECT_EQ(s->PipelineStageUses().Count(), 1u);
    EXPECT_EQ(s->AddressSpaceUsage().Count(), 1u);
    EXPECT_EQ(s->StructFlags(), uint64_t{kBlock});
}

TEST_F(StructTest, DuplicateNameIsInternalError) {
    Make("S", {f32});
    // The pattern is a regular expression. The first S is made outside the death check, so the
    // message must come from the second.
    EXPECT_DEATH(Make("S", {f32}), "attempting to construct two structs named S");
    // Ready members may not be an empty list, whereas a list of member types may.
    EXPECT_DEATH(ty.Struct(symbols.Register("NoMembers"), lumo::Vector<const StructMember*, 1>{}),
                 "LUMO_ASSERT\\(!IsEmpty\\(\\)\\)");
}

}  // namespace
}  // namespace lumo::core::type

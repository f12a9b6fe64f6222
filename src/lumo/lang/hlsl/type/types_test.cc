// Tests of the HLSL dialect types: interning, hashes, names, flags, base classes and cloning.
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/packed_4x8.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::hlsl::type {
namespace {

// Checks the dialect types through a type manager, mostly by comparing pointers: two requests for
// an equal type must return the same node. The fixture owns one manager per test, and Rov builds
// textures with the subtype that matches their format. The cloning test adds a second manager as
// the destination and compares the clones with what that manager returns itself.
class HlslTypesTest : public testing::Test {
  protected:
    const RasterizerOrderedTexture2D* Rov(core::TexelFormat format) {
        return ty.Get<RasterizerOrderedTexture2D>(
            format, RasterizerOrderedTexture2D::SubtypeFor(format, ty));
    }

    core::type::Manager ty;
};

// Read and read_write buffers share a hash, so their being different nodes shows that Equals, not
// the hash, tells them apart.
TEST_F(HlslTypesTest, ByteAddressBuffersAreInternedByAccess) {
    auto* read = ty.Get<ByteAddressBuffer>(core::Access::kRead);
    auto* read_write = ty.Get<ByteAddressBuffer>(core::Access::kReadWrite);
    EXPECT_EQ(read, ty.Get<ByteAddressBuffer>(core::Access::kRead));
    EXPECT_NE(read, read_write);
    EXPECT_EQ(read->unique_hash, 0xaba87525u);
    EXPECT_EQ(read_write->unique_hash, 0xaba87525u);
    EXPECT_EQ(read->FriendlyName(), "hlsl.byte_address_buffer<read>");
    EXPECT_EQ(read_write->FriendlyName(), "hlsl.byte_address_buffer<read_write>");
    EXPECT_EQ(read->AddressSpace(), core::AddressSpace::kStorage);
    EXPECT_EQ(read->StoreType(), nullptr);
    // A buffer is a memory view but not a pointer, so code that tests for Pointer does not pick it
    // up.
    EXPECT_TRUE(read->Is<core::type::MemoryView>());
    EXPECT_FALSE(read->Is<core::type::Pointer>());
}

TEST_F(HlslTypesTest, ByteAddressBufferWithoutAccessIsAnInternalError) {
    // The assertion ends the process, so it takes a death test; the parentheses are escaped
    // because the expected message is a regular expression.
    EXPECT_DEATH(ty.Get<ByteAddressBuffer>(core::Access::kUndefined),
                 "LUMO_ASSERT\\(access != core::Access::kUndefined\\)");
}

TEST_F(HlslTypesTest, RasterizerOrderedTextureEqualityIgnoresTheSubtype) {
    // The same format is requested twice, first with f32 and then with u32. The second request
    // finds the first texture and its u32 is dropped, so the subtype read back is f32.
    auto* first =
        ty.Get<RasterizerOrderedTexture2D>(core::TexelFormat::kR32Float, ty.Get<core::type::F32>());
    auto* again =
        ty.Get<RasterizerOrderedTexture2D>(core::TexelFormat::kR32Float, ty.Get<core::type::U32>());
    EXPECT_EQ(first, again);
    EXPECT_EQ(again->Subtype(), ty.Get<core::type::F32>());
    // A different format does give a different texture, despite the shared hash.
    EXPECT_NE(first, Rov(core::TexelFormat::kR32Uint));
    EXPECT_EQ(first->unique_hash, 0x8549d0e5u);
    EXPECT_EQ(Rov(core::TexelFormat::kR32Uint)->FriendlyName(),
              "hlsl.rasterizer_ordered_texture_2d<r32uint>");
    EXPECT_EQ(first->Dim(), core::type::TextureDimension::k2d);
    EXPECT_TRUE(first->Is<core::type::Texture>());
}

TEST_F(HlslTypesTest, SubtypeFor) {
    // A format outside the three r32 ones has no sample type.
    EXPECT_EQ(RasterizerOrderedTexture2D::SubtypeFor(core::TexelFormat::kRgba8Unorm, ty), nullptr);
    EXPECT_EQ(RasterizerOrderedTexture2D::SubtypeFor(core::TexelFormat::kR32Sint, ty),
              ty.Get<core::type::I32>());
    EXPECT_EQ(RasterizerOrderedTexture2D::SubtypeFor(core::TexelFormat::kR32Uint, ty),
              ty.Get<core::type::U32>());
    EXPECT_EQ(RasterizerOrderedTexture2D::SubtypeFor(core::TexelFormat::kR32Float, ty),
              ty.Get<core::type::F32>());
}

TEST_F(HlslTypesTest, PackedTypes) {
    auto* i8 = ty.Get<Int8T4Packed>();
    auto* u8 = ty.Get<Uint8T4Packed>();
    EXPECT_EQ(i8, ty.Get<Int8T4Packed>());
    EXPECT_EQ(u8, ty.Get<Uint8T4Packed>());
    // The two classes are unrelated pointer types, so one side is cast to the common base to make
    // the comparison compile.
    EXPECT_NE(static_cast<const core::type::Type*>(i8), u8);
    EXPECT_EQ(i8->unique_hash, 0x76c85705u);
    EXPECT_EQ(u8->unique_hash, 0x9aaa3c05u);
    EXPECT_EQ(i8->FriendlyName(), "hlsl.int8_t4_packed");
    EXPECT_EQ(u8->FriendlyName(), "hlsl.uint8_t4_packed");
    // Equals is called directly because the hashes differ, and a lookup by hash might never reach
    // it.
    EXPECT_FALSE(i8->Equals(*u8));
}

TEST_F(HlslTypesTest, NoFootprintNoFlagsAndOnlyTheTextureIsAHandle) {
    const core::type::Type* types[] = {ty.Get<ByteAddressBuffer>(core::Access::kRead),
                                       Rov(core::TexelFormat::kR32Sint), ty.Get<Int8T4Packed>(),
                                       ty.Get<Uint8T4Packed>()};
    // The type name is streamed into each check, since a failure inside the loop would not
    // otherwise say which of the four types caused it.
    for (auto* t : types) {
        EXPECT_EQ(t->Size(), 0u) << t->FriendlyName();
        EXPECT_EQ(t->Align(), 0u) << t->FriendlyName();
        EXPECT_EQ(t->Flags(), 0u) << t->FriendlyName();
        EXPECT_FALSE(t->IsConstructible()) << t->FriendlyName();
        EXPECT_FALSE(t->IsHostShareable()) << t->FriendlyName();
        // Comparing two booleans covers both directions: the texture must be a handle and the
        // other three must not be.
        EXPECT_EQ(t->IsHandle(), t->Is<RasterizerOrderedTexture2D>()) << t->FriendlyName();
        EXPECT_EQ(t->Element(0), nullptr) << t->FriendlyName();
    }
}

TEST_F(HlslTypesTest, CloneIntoAnotherManager) {
    core::type::Manager dst;
    SymbolTable symbols{GenerationID::New()};
    // The first pair describes the source and the second the destination; the symbol table and
    // manager in the second must outlive the context's use, as they are passed by address.
    core::type::CloneContext ctx{{nullptr}, {&symbols, &dst}};

    auto* i8 = ty.Get<Int8T4Packed>()->Clone(ctx);
    EXPECT_EQ(i8, dst.Get<Int8T4Packed>());
    // The clone must be the destination's node and not the source's, even though both describe the
    // same type.
    EXPECT_NE(i8, ty.Get<Int8T4Packed>());
    EXPECT_EQ(i8->FriendlyName(), "hlsl.int8_t4_packed");
    EXPECT_EQ(ty.Get<Uint8T4Packed>()->Clone(ctx), dst.Get<Uint8T4Packed>());

    auto* buffer = ty.Get<ByteAddressBuffer>(core::Access::kReadWrite)->Clone(ctx);
    EXPECT_EQ(buffer, dst.Get<ByteAddressBuffer>(core::Access::kReadWrite));

    auto* rov = Rov(core::TexelFormat::kR32Uint)->Clone(ctx);
    // Comparing with the destination's U32 shows that the subtype was cloned too, not carried over
    // from the source manager.
    EXPECT_EQ(rov->Subtype(), dst.Get<core::type::U32>());
    EXPECT_EQ(rov->TexelFormat(), core::TexelFormat::kR32Uint);

    // A texture without a subtype clones without one.
    auto* bare = ty.Get<RasterizerOrderedTexture2D>(core::TexelFormat::kRgba8Unorm, nullptr);
    EXPECT_EQ(bare->Clone(ctx)->Subtype(), nullptr);
}

}  // namespace
}  // namespace lumo::hlsl::type

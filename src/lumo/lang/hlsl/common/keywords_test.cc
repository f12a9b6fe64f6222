// Tests of the HLSL reserved-word table: its order (binary search depends on it), its size and
// the words that names in generated HLSL must avoid.
#include "lumo/lang/hlsl/common/keywords.h"

#include <algorithm>
#include <string>

#include "gtest/gtest.h"

namespace lumo::hlsl {
namespace {

TEST(HlslKeywordsTest, SortedWithoutDuplicates) {
    auto words = Keywords();
    EXPECT_TRUE(std::adjacent_find(words.begin(), words.end(),
                                   [](auto a, auto b) { return !(a < b); }) == words.end());
    // The 570 words of the original table plus 4 correct spellings and 13 intrinsics.
    EXPECT_EQ(words.size(), 587u);
    EXPECT_EQ(words.front(), "AddressU");
    EXPECT_EQ(words.back(), "while");
}

TEST(HlslKeywordsTest, CaseSensitiveLookup) {
    for (const char* word : {"float", "float4x3", "SV_Target", "Texture2D", "register", "mul",
                             "static_cast", "while", "AddressU", "min16float4x4"}) {
        EXPECT_TRUE(IsKeyword(word)) << word;
    }
    for (const char* word : {"Float", "FLOAT", "float5", "", "v", "main", "SV_TARGET", "texture2d",
                             "Texture4D", "whilst"}) {
        EXPECT_FALSE(IsKeyword(word)) << word;
    }
}

TEST(HlslKeywordsTest, MisspelledEntriesKeptBesideTheRealSpellings) {
    // A WGSL function named like an intrinsic the writers call would hide that intrinsic.
    for (const char* word : {"DeviceMemroyBarrierWithGroupSync", "DeviceMemoryBarrierWithGroupSync",
                             "GroupMemroyBarrierWithGroupSync", "GroupMemoryBarrierWithGroupSync",
                             "Hullshader", "HullShader", "f16to32", "f16tof32", "f32tof16"}) {
        EXPECT_TRUE(IsKeyword(word)) << word;
    }
}

TEST(HlslKeywordsTest, IntrinsicsTheWritersEmit) {
    for (const char* word : {"sign", "modf", "frexp", "WaveGetLaneIndex", "WaveGetLaneCount",
                             "WaveReadLaneAt", "dot4add_i8packed", "dot4add_u8packed", "pack_u8",
                             "pack_s8", "pack_clamp_s8", "unpack_s8s32", "unpack_u8u32"}) {
        EXPECT_TRUE(IsKeyword(word)) << word;
    }
}

}  // namespace
}  // namespace lumo::hlsl

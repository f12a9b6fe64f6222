// Tests of the HLSL dialect's builtin functions: the name and the memory effect of every value.
#include "lumo/lang/hlsl/builtin_fn.h"

#include <string>

#include "gtest/gtest.h"

namespace lumo::hlsl {
namespace {

using core::ir::Accesses;

TEST(HlslBuiltinFnTest, NamesInValueOrder) {
    // Every value with its name, in order: a shifted or missing enumerator changes the text.
    std::string all;
    for (uint32_t i = 0; i < 60; i++) {
        all += std::to_string(i) + "=" + ToString(static_cast<BuiltinFn>(i)) + " ";
    }
    EXPECT_EQ(all,
              "0=asint 1=asuint 2=asfloat 3=dot4add_i8packed 4=dot4add_u8packed 5=f32tof16 "
              "6=f16tof32 7=InterlockedCompareExchange 8=InterlockedExchange 9=InterlockedAdd "
              "10=InterlockedMax 11=InterlockedMin 12=InterlockedAnd 13=InterlockedOr "
              "14=InterlockedXor 15=mul 16=pack_u8 17=pack_s8 18=pack_clamp_s8 19=convert "
              "20=sign 21=textureStore 22=unpack_s8s32 23=unpack_u8u32 24=WaveGetLaneIndex "
              "25=WaveGetLaneCount 26=WaveReadLaneAt 27=modf 28=frexp 29=Load 30=Load2 31=Load3 "
              "32=Load4 33=LoadF16 34=Load2F16 35=Load3F16 36=Load4F16 37=Store 38=Store2 "
              "39=Store3 40=Store4 41=StoreF16 42=Store2F16 43=Store3F16 44=Store4F16 "
              "45=GatherCmp 46=Gather 47=GatherAlpha 48=GatherBlue 49=GatherGreen 50=GatherRed "
              "51=GetDimensions 52=Sample 53=SampleBias 54=SampleCmp 55=SampleCmpLevelZero "
              "56=SampleGrad 57=SampleLevel 58=<none> 59=<unknown> ");
    EXPECT_STREQ(ToString(static_cast<BuiltinFn>(255)), "<unknown>");
    EXPECT_EQ(static_cast<uint32_t>(BuiltinFn::kNone), 58u);
}

TEST(HlslBuiltinFnTest, MemoryAccesses) {
    // One letter per value: n none, l load, s store, b both.
    std::string kinds;
    for (uint32_t i = 0; i < 60; i++) {
        Accesses a = MemoryAccesses(static_cast<BuiltinFn>(i));
        bool load = a.Contains(Accesses::kLoad);
        bool store = a.Contains(Accesses::kStore);
        kinds += load ? (store ? 'b' : 'l') : (store ? 's' : 'n');
    }
    EXPECT_EQ(kinds,
              "nnnnnnnbbbbbbbbnnnnnnsnnnnbnn"    // 0-28
              "llllllllssssssssllllllnllllllnn"  // 29-59
    );
}

}  // namespace
}  // namespace lumo::hlsl

/*
 * Checks the mapping from vendor and device ids to vendor and architecture names, the yes/no
 * questions asked about the same ids, and how driver versions are printed, compared and reduced to
 * a build number. The name mapping is table-driven: each row of one array becomes its own run of
 * the parameterised test. The other tests call the functions with literal ids and versions, and no
 * state passes from one test to another.
 */
#include "velt/foundation/GpuInfo.h"

#include <string>

#include "gtest/gtest.h"

namespace velt::gpu_info {
namespace {

struct ArchitectureCase {
    const char* name;
    uint32_t vendorId;
    uint32_t deviceId;
    std::string_view vendorName;
    std::string_view architectureName;
};

class GpuArchitectureTest : public testing::TestWithParam<ArchitectureCase> {};

// The vendor lookup takes no device id, so a row whose device is unknown still expects its vendor:
// 0x1002 with 0x7390 must give "amd" and an empty architecture name.
TEST_P(GpuArchitectureTest, Classifies) {
    const ArchitectureCase& c = GetParam();
    EXPECT_EQ(GetVendorName(c.vendorId), c.vendorName);
    EXPECT_EQ(GetArchitectureName(c.vendorId, c.deviceId), c.architectureName);
}

// Neighbouring rows pin down boundaries. 0x73B0 and 0x73BF differ only in their low four bits and
// both expect "rdna-2", while 0x7390 expects nothing. The Nvidia rows fix an order of matching:
// 0x1E07 expects "turing", but 0x1E000010, whose top byte is 0x1E, expects "kepler". Two vendor
// ids, 0x5143 and 0x4D4F4351, expect "qualcomm".
const ArchitectureCase kArchitectureCases[] = {
    {"AMDRdna2", 0x1002, 0x73B0, "amd", "rdna-2"},
    {"AMDRdna2LowBitsIgnored", 0x1002, 0x73BF, "amd", "rdna-2"},
    {"AMDRangeMiddle", 0x1002, 0x73E5, "amd", "rdna-2"},
    {"AMDGap", 0x1002, 0x7390, "amd", ""},
    {"AMDGcn1", 0x1002, 0x6611, "amd", "gcn-1"},
    {"AMDCdna1", 0x1002, 0x738C, "amd", "cdna-1"},
    {"ImgTecRogueZeroTopByte", 0x1010, 0x00001234, "img-tec", "rogue"},
    {"ImgTecAlbiorix", 0x1010, 0x36001234, "img-tec", "albiorix"},
    {"AppleAlwaysUnknown", 0x106B, 0x1234, "apple", ""},
    {"NvidiaLovelace", 0x10DE, 0x2684, "nvidia", "lovelace"},
    {"NvidiaKeplerRange", 0x10DE, 0x1180, "nvidia", "kepler"},
    {"NvidiaVoltaByTopByte", 0x10DE, 0xA5000000, "nvidia", "volta"},
    {"NvidiaTuringBeforeTopByte", 0x10DE, 0x1E07, "nvidia", "turing"},
    {"NvidiaKeplerByTopByte", 0x10DE, 0x1E000010, "nvidia", "kepler"},
    {"NvidiaUnknown", 0x10DE, 0x3000, "nvidia", ""},
    {"ARMMidgard", 0x13B5, 0x0750, "arm", "midgard"},
    {"ARMBifrost", 0x13B5, 0x72120000, "arm", "bifrost"},
    {"ARMValhall", 0x13B5, 0xA8670000, "arm", "valhall"},
    {"ARMGen5", 0x13B5, 0xC0000001, "arm", "gen-5"},
    {"MicrosoftWarp", 0x1414, 0x8C, "microsoft", "warp"},
    {"MicrosoftOther", 0x1414, 0x8D, "microsoft", ""},
    {"SamsungRdna2", 0x144D, 0x01300100, "samsung", "rdna-2"},
    {"SamsungRdna3", 0x144D, 0x02600200, "samsung", "rdna-3"},
    {"BroadcomAnyDevice", 0x14E4, 0xDEADBEEF, "broadcom", "videocore"},
    {"Huawei", 0x19E5, 0x1234, "huawei", ""},
    {"Brimcast", 0x1AE0, 0xC0DE, "zentoro", "brimcast"},
    {"QualcommPCIAdreno7", 0x5143, 0x43050A01, "qualcomm", "adreno-7xx"},
    {"QualcommACPIAdreno8", 0x4D4F4351, 0x36334330, "qualcomm", "adreno-8xx"},
    {"QualcommACPIUnknown", 0x4D4F4351, 0x06000000, "qualcomm", ""},
    {"IntelGen12LP", 0x8086, 0x9A49, "intel", "gen-12lp"},
    {"IntelGen9Kaby", 0x8086, 0x591B, "intel", "gen-9"},
    {"IntelXe3LPG", 0x8086, 0xB080, "intel", "xe-3lpg"},
    {"MesaSoftware", 0x10005, 0, "mesa", "software"},
    {"MesaOther", 0x10005, 1, "mesa", ""},
    {"UnknownVendor", 0x1234, 0x5678, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Devices,
                         GpuArchitectureTest,
                         testing::ValuesIn(kArchitectureCases),
                         [](const testing::TestParamInfo<ArchitectureCase>& info) {
                             // The row's name becomes the last part of the test name, so names
                             // must be unique and keep to characters GoogleTest accepts there.
                             return std::string(info.param.name);
                         });

TEST(GpuInfoTest, VendorAndFamilyQuestions) {
    EXPECT_TRUE(IsIntelGen12LP(0x8086, 0x9A49));
    EXPECT_FALSE(IsIntelGen7To11(0x8086, 0x9A49));
    // Family questions may overlap: 0x591B must count both as generation 9 and as part of the 7 to
    // 11 range.
    EXPECT_TRUE(IsIntelGen7To11(0x8086, 0x591B));
    EXPECT_TRUE(IsIntelGen9(0x8086, 0x591B));
    // Only the device id is passed here, so a caller has to settle the vendor first.
    EXPECT_FALSE(IsIntelSkylake(0x591B));
    EXPECT_TRUE(IsIntelSkylake(0x1912));
    // The device id alone does not make an Intel part.
    EXPECT_FALSE(IsIntelGen9(0x10DE, 0x591B));

    EXPECT_TRUE(IsQualcomm(0x4D4F4351));
    // Narrower than the name lookup, which expects "qualcomm" for this id as well.
    EXPECT_FALSE(IsQualcomm(0x5143));
    EXPECT_TRUE(IsAMD(0x1002));
    EXPECT_TRUE(IsNvidia(0x10DE));
    EXPECT_TRUE(IsBrimcast(0x1AE0, 0xC0DE));
    // The vendor id alone is not enough; the device id must match too.
    EXPECT_FALSE(IsBrimcast(0x1AE0, 0xC0DF));
}

TEST(GpuDriverVersionTest, ToString) {
    EXPECT_EQ(GpuDriverVersion({31, 0, 101, 2115}).ToString(), "31.0.101.2115");
    // Only the parts given are printed, with no padding to four.
    EXPECT_EQ(GpuDriverVersion({65535, 7}).ToString(), "65535.7");
    EXPECT_EQ(GpuDriverVersion().ToString(), "");
    // More than the parts kept inline.
    EXPECT_EQ(GpuDriverVersion({1, 2, 3, 4, 5, 6}).ToString(), "1.2.3.4.5.6");
}

TEST(GpuDriverVersionTest, CompareToLooksAtFirstThreeParts) {
    GpuDriverVersion base({27, 20, 100, 8935});
    EXPECT_EQ(base.CompareTo(GpuDriverVersion({27, 20, 100, 1})), 0);
    // The result is the signed difference of the first parts that differ, here 100 - 103 = -3, and
    // not just a sign.
    EXPECT_EQ(base.CompareTo(GpuDriverVersion({27, 20, 103, 8935})), -3);
    // The first part decides with 27 - 26 = 1, although 20 is below 30 in the second.
    EXPECT_EQ(base.CompareTo(GpuDriverVersion({26, 30, 0})), 1);
    EXPECT_EQ(GpuDriverVersion({0, 0, 0}).CompareTo(GpuDriverVersion({0, 0, 65535})), -65535);
}

TEST(GpuDriverVersionTest, IntelBuildNumber) {
    // The last two parts form the number: 100 * 10000 + 8935 = 1008935.
    EXPECT_EQ(IntelDriverBuildNumber(GpuDriverVersion({27, 20, 100, 8935})), 1008935u);
    EXPECT_EQ(IntelDriverBuildNumber(GpuDriverVersion({31, 0, 101, 2115})), 1012115u);
    // With two parts the same rule gives 65535 * 10000 + 65535, which still fits in 32 bits.
    EXPECT_EQ(IntelDriverBuildNumber(GpuDriverVersion({65535, 65535})), 655415535u);
    GpuDriverVersion older({27, 20, 100, 8935});
    GpuDriverVersion newer({30, 0, 101, 1});
    // Builds 1008935 and 1010001 are compared, and the result is -1 rather than their difference.
    EXPECT_EQ(CompareWindowsDriverVersion(0x8086, older, newer), -1);
    EXPECT_EQ(CompareWindowsDriverVersion(0x8086, newer, older), 1);
    // Equal although the versions differ in length, because both end in 100 and 8935.
    EXPECT_EQ(CompareWindowsDriverVersion(0x8086, older, GpuDriverVersion({1, 100, 8935})), 0);
}

}  // namespace
}  // namespace velt::gpu_info

/*
 * Maps PCI vendor and device ids to vendor names and architecture families, and compares driver
 * versions. GetArchitecture picks a table by vendor, masks the device id to the precision of that
 * table and searches it; the architecture names and the family predicates build on its result, so
 * a changed row changes them too. IsIntelSkylake is the exception and tests the device id
 * directly. Driver versions have two separate orders: CompareTo looks at the first three parts,
 * while CompareWindowsDriverVersion looks at a build number made from the last two. The tables are
 * constant, so lookups share no mutable state.
 */
#include "velt/foundation/GpuInfo.h"

#include <span>

#include "velt/foundation/Assert.h"

namespace velt {

// The number of parts is not checked here; the methods that need a minimum assert it themselves.
GpuDriverVersion::GpuDriverVersion(std::initializer_list<uint16_t> parts) : mParts(parts) {}

// The check stays on in release builds, so a bad index aborts with a report instead of reading
// past the parts.
uint16_t GpuDriverVersion::operator[](size_t index) const {
    VELT_ASSERT(index < mParts.size());
    return mParts[index];
}

// A fourth part plays no role: 27.20.100.8935 and 27.20.100.9000 compare as equal.
int GpuDriverVersion::CompareTo(const GpuDriverVersion& other) const {
    VELT_ASSERT(mParts.size() >= 3 && other.mParts.size() >= 3);
    for (size_t i = 0; i < 3; ++i) {
        if (mParts[i] != other.mParts[i]) {
            // Both parts fit in an int, so the difference keeps its sign and cannot overflow: 20
            // against 100 gives -80.
            return int(mParts[i]) - int(other.mParts[i]);
        }
    }
    return 0;
}

std::string GpuDriverVersion::ToString() const {
    std::string text;
    for (size_t i = 0; i < mParts.size(); ++i) {
        // The separator goes before each part but the first, so a single part has no dot and none
        // trails.
        if (i != 0) {
            text += '.';
        }
        text += std::to_string(mParts[i]);
    }
    return text;
}

namespace gpu_info {

namespace {

using enum Architecture;

// Masked device ids from `first` to `last` (inclusive) belong to `architecture`.
struct DeviceRange {
    // The bounds are compared with an id that is already masked, so their masked-off bits must be
    // zero. Under the mask 0xFFF0, a last bound of 0x1310 covers raw ids up to 0x131F.
    uint32_t first;
    uint32_t last;
    Architecture architecture;
};

// Searched with the lowest hex digit cleared: 0x73BF becomes 0x73B0 and falls in the row 0x73A0 to
// 0x73B0, AMDRDNA2. The ranges do not overlap, so the order of rows does not affect the result.
constexpr DeviceRange kAMDRanges[] = {
    {0x1300, 0x1310, AMDGCN1},  {0x6600, 0x6610, AMDGCN1},  {0x6660, 0x6660, AMDGCN1},
    {0x6790, 0x6790, AMDGCN1},  {0x6800, 0x6830, AMDGCN1},  {0x6640, 0x6650, AMDGCN2},
    {0x67A0, 0x67B0, AMDGCN2},  {0x9830, 0x9830, AMDGCN2},  {0x9850, 0x9850, AMDGCN2},
    {0x6900, 0x6900, AMDGCN3},  {0x6920, 0x6930, AMDGCN3},  {0x7300, 0x7300, AMDGCN3},
    {0x9870, 0x9870, AMDGCN3},  {0x98E0, 0x98E0, AMDGCN3},  {0x67C0, 0x67F0, AMDGCN4},
    {0x6980, 0x6990, AMDGCN4},  {0x6FD0, 0x6FD0, AMDGCN4},  {0x9920, 0x9920, AMDGCN4},
    {0x15D0, 0x15D0, AMDGCN5},  {0x1630, 0x1630, AMDGCN5},  {0x66A0, 0x66A0, AMDGCN5},
    {0x6860, 0x6870, AMDGCN5},  {0x6940, 0x6940, AMDGCN5},  {0x69A0, 0x69A0, AMDGCN5},
    {0x7310, 0x7310, AMDRDNA1}, {0x7340, 0x7340, AMDRDNA1}, {0x7360, 0x7360, AMDRDNA1},
    {0x1430, 0x1430, AMDRDNA2}, {0x1500, 0x1500, AMDRDNA2}, {0x15E0, 0x15E0, AMDRDNA2},
    {0x1640, 0x1640, AMDRDNA2}, {0x1680, 0x1680, AMDRDNA2}, {0x73A0, 0x73B0, AMDRDNA2},
    {0x73D0, 0x7400, AMDRDNA2}, {0x7420, 0x7430, AMDRDNA2}, {0x15B0, 0x15B0, AMDRDNA3},
    {0x7440, 0x7440, AMDRDNA3}, {0x7470, 0x7480, AMDRDNA3}, {0x7380, 0x7380, AMDCDNA1},
};

// Only the top byte counts; the first row therefore takes any id below 0x01000000, including 0.
constexpr DeviceRange kImgTecRanges[] = {
    {0x00000000, 0x00000000, ImgTecRogue},    {0x22000000, 0x22000000, ImgTecRogue},
    {0x24000000, 0x24000000, ImgTecRogue},    {0x1B000000, 0x1B000000, ImgTecFurian},
    {0x35000000, 0x36000000, ImgTecAlbiorix},
};

// Searched with the low byte cleared, so the row 0x0F00 to 0x1200 covers raw ids up to 0x12FF.
// Maxwell needs two rows because 0x1500, between them, is Pascal.
constexpr DeviceRange kNvidiaRanges[] = {
    {0x0D00, 0x0D00, NvidiaFermi},   {0x0F00, 0x1200, NvidiaKepler},
    {0x1300, 0x1400, NvidiaMaxwell}, {0x1600, 0x1700, NvidiaMaxwell},
    {0x1500, 0x1500, NvidiaPascal},  {0x1B00, 0x1D00, NvidiaPascal},
    {0x1E00, 0x1F00, NvidiaTuring},  {0x2100, 0x2100, NvidiaTuring},
    {0x2000, 0x2000, NvidiaAmpere},  {0x2200, 0x2200, NvidiaAmpere},
    {0x2400, 0x2500, NvidiaAmpere},  {0x2600, 0x2800, NvidiaLovelace},
};

// Checked by the top byte when no row of kNvidiaRanges matches.
constexpr DeviceRange kNvidiaTopByteRanges[] = {
    {0x1E000000, 0x1E000000, NvidiaKepler}, {0x92000000, 0x92000000, NvidiaMaxwell},
    {0x93000000, 0x93000000, NvidiaPascal}, {0x97000000, 0x97000000, NvidiaAmpere},
    {0xA5000000, 0xA5000000, NvidiaVolta},
};

// Only the top four bits count. Values between the rows, such as 0x80000000, give Unknown.
constexpr DeviceRange kARMRanges[] = {
    {0x00000000, 0x00000000, ARMMidgard},
    {0x60000000, 0x70000000, ARMBifrost},
    {0x90000000, 0xB0000000, ARMValhall},
    {0xC0000000, 0xC0000000, ARMGen5},
};

// Compared without a mask, so just the exact id matches.
constexpr DeviceRange kMicrosoftRanges[] = {{0x8C, 0x8C, MicrosoftWARP}};

// Matched on the whole id. 0x73A0 also lies in an AMD range, but the vendor selects the table
// first, so the two never compete.
constexpr DeviceRange kSamsungRanges[] = {
    {0x73A0, 0x73A0, SamsungRDNA2},
    {0x01300100, 0x01300100, SamsungRDNA2},
    {0x02600200, 0x02600200, SamsungRDNA3},
};

constexpr DeviceRange kZentoroRanges[] = {{0xC0DE, 0xC0DE, ZentoroBrimcast}};

// Matched by the top byte; two unrelated values, 0x07 and 0x43, lead to the same 7xx family.
constexpr DeviceRange kQualcommPCIRanges[] = {
    {0x04000000, 0x04000000, QualcommAdreno4xx}, {0x05000000, 0x05000000, QualcommAdreno5xx},
    {0x06000000, 0x06000000, QualcommAdreno6xx}, {0x07000000, 0x07000000, QualcommAdreno7xx},
    {0x43000000, 0x43000000, QualcommAdreno7xx},
};

// Used for the ACPI vendor id alone; the top bytes listed in kQualcommPCIRanges find nothing here.
constexpr DeviceRange kQualcommACPIRanges[] = {{0x36000000, 0x36000000, QualcommAdreno8xx}};

// Matched by bits 8 to 15: 0x9A49 becomes 0x9A00, which is IntelGen12LP.
constexpr DeviceRange kIntelRanges[] = {
    {0x0100, 0x0100, IntelGen7},    {0x0400, 0x0400, IntelGen7},    {0x0A00, 0x0A00, IntelGen7},
    {0x0D00, 0x0D00, IntelGen7},    {0x0F00, 0x0F00, IntelGen7},    {0x1600, 0x1600, IntelGen8},
    {0x2200, 0x2200, IntelGen8},    {0x1900, 0x1900, IntelGen9},    {0x3100, 0x3100, IntelGen9},
    {0x3E00, 0x3E00, IntelGen9},    {0x5900, 0x5A00, IntelGen9},    {0x8700, 0x8700, IntelGen9},
    {0x9B00, 0x9B00, IntelGen9},    {0x4E00, 0x4E00, IntelGen11},   {0x8A00, 0x8A00, IntelGen11},
    {0x9800, 0x9800, IntelGen11},   {0x4600, 0x4600, IntelGen12LP}, {0x4900, 0x4900, IntelGen12LP},
    {0x4C00, 0x4C00, IntelGen12LP}, {0x9A00, 0x9A00, IntelGen12LP}, {0xA700, 0xA700, IntelGen12LP},
    {0x4F00, 0x4F00, IntelGen12HP}, {0x5600, 0x5600, IntelGen12HP}, {0x7D00, 0x7D00, IntelXeLPG},
    {0xB600, 0xB600, IntelXeLPG},   {0x6400, 0x6400, IntelXe2LPG},  {0xE200, 0xE200, IntelXe2HPG},
    {0xB000, 0xB000, IntelXe3LPG},
};

constexpr DeviceRange kMesaRanges[] = {{0, 0, MesaSoftware}};

// A linear scan with both ends inclusive, where the first matching row wins. The caller must apply
// the mask that suits the table, as ids are compared here as given.
Architecture FindArchitecture(std::span<const DeviceRange> ranges, uint32_t maskedDeviceId) {
    for (const DeviceRange& range : ranges) {
        if (maskedDeviceId >= range.first && maskedDeviceId <= range.last) {
            return range.architecture;
        }
    }
    return Unknown;
}

}  // namespace

// The views point to string literals, so they stay valid for the whole run. Both Qualcomm ids
// share one name, so the name cannot be turned back into a vendor id.
std::string_view GetVendorName(uint32_t vendorId) {
    switch (vendorId) {
        case kVendorIdAMD:
            return "amd";
        case kVendorIdImgTec:
            return "img-tec";
        case kVendorIdApple:
            return "apple";
        case kVendorIdNvidia:
            return "nvidia";
        case kVendorIdARM:
            return "arm";
        case kVendorIdMicrosoft:
            return "microsoft";
        case kVendorIdSamsung:
            return "samsung";
        case kVendorIdBroadcom:
            return "broadcom";
        case kVendorIdHuawei:
            return "huawei";
        case kVendorIdZentoro:
            return "zentoro";
        case kVendorIdQualcommPCI:
        case kVendorIdQualcommACPI:
            return "qualcomm";
        case kVendorIdIntel:
            return "intel";
        case kVendorIdMesa:
            return "mesa";
        default:
            return "";
    }
}

// Each mask belongs to its table: a row with finer bounds than the mask would not match as
// written, so change the two together.
Architecture GetArchitecture(uint32_t vendorId, uint32_t deviceId) {
    switch (vendorId) {
        case kVendorIdAMD:
            return FindArchitecture(kAMDRanges, deviceId & 0xFFF0);
        case kVendorIdImgTec:
            return FindArchitecture(kImgTecRanges, deviceId & 0xFF000000);
        case kVendorIdNvidia: {
            // The two tables cover ids of different shapes: 0x1E04 matches here as Turing, while
            // 0x1E000000 misses here and is found by its top byte as Kepler. The first table ends
            // at 0x28FF, where the top byte is zero, so no id matches both.
            Architecture architecture = FindArchitecture(kNvidiaRanges, deviceId & 0xFFFFFF00);
            if (architecture != Unknown) {
                return architecture;
            }
            return FindArchitecture(kNvidiaTopByteRanges, deviceId & 0xFF000000);
        }
        case kVendorIdARM:
            return FindArchitecture(kARMRanges, deviceId & 0xF0000000);
        case kVendorIdMicrosoft:
            return FindArchitecture(kMicrosoftRanges, deviceId);
        case kVendorIdSamsung:
            return FindArchitecture(kSamsungRanges, deviceId);
        // The device id is ignored: any device of this vendor gets the one family.
        case kVendorIdBroadcom:
            return BroadcomVideoCore;
        case kVendorIdZentoro:
            return FindArchitecture(kZentoroRanges, deviceId);
        case kVendorIdQualcommPCI:
            return FindArchitecture(kQualcommPCIRanges, deviceId & 0xFF000000);
        case kVendorIdQualcommACPI:
            return FindArchitecture(kQualcommACPIRanges, deviceId & 0xFF000000);
        case kVendorIdIntel:
            return FindArchitecture(kIntelRanges, deviceId & 0xFF00);
        case kVendorIdMesa:
            return FindArchitecture(kMesaRanges, deviceId);
        // Apple and Huawei also end here: they have a vendor name but no architecture table.
        default:
            return Unknown;
    }
}

// The switch has no default, which lets compilers that check enum switches warn when a new
// enumerator lacks a name.
std::string_view GetArchitectureName(Architecture architecture) {
    switch (architecture) {
        case Unknown:
            return "";
        case AMDGCN1:
            return "gcn-1";
        case AMDGCN2:
            return "gcn-2";
        case AMDGCN3:
            return "gcn-3";
        case AMDGCN4:
            return "gcn-4";
        case AMDGCN5:
            return "gcn-5";
        case AMDRDNA1:
            return "rdna-1";
        // AMD and Samsung devices share this name, so code that must tell them apart needs the
        // enumerator or the vendor id.
        case AMDRDNA2:
        case SamsungRDNA2:
            return "rdna-2";
        case AMDRDNA3:
        case SamsungRDNA3:
            return "rdna-3";
        case AMDCDNA1:
            return "cdna-1";
        case ARMMidgard:
            return "midgard";
        case ARMBifrost:
            return "bifrost";
        case ARMValhall:
            return "valhall";
        case ARMGen5:
            return "gen-5";
        case BroadcomVideoCore:
            return "videocore";
        case ZentoroBrimcast:
            return "brimcast";
        case ImgTecRogue:
            return "rogue";
        case ImgTecFurian:
            return "furian";
        case ImgTecAlbiorix:
            return "albiorix";
        case IntelGen7:
            return "gen-7";
        case IntelGen8:
            return "gen-8";
        case IntelGen9:
            return "gen-9";
        case IntelGen11:
            return "gen-11";
        case IntelGen12LP:
            return "gen-12lp";
        case IntelGen12HP:
            return "gen-12hp";
        case IntelXeLPG:
            return "xe-lpg";
        case IntelXe2LPG:
            return "xe-2lpg";
        case IntelXe2HPG:
            return "xe-2hpg";
        case IntelXe3LPG:
            return "xe-3lpg";
        case MesaSoftware:
            return "software";
        case MicrosoftWARP:
            return "warp";
        case NvidiaFermi:
            return "fermi";
        case NvidiaKepler:
            return "kepler";
        case NvidiaMaxwell:
            return "maxwell";
        case NvidiaPascal:
            return "pascal";
        case NvidiaTuring:
            return "turing";
        case NvidiaAmpere:
            return "ampere";
        case NvidiaLovelace:
            return "lovelace";
        case NvidiaVolta:
            return "volta";
        case QualcommAdreno4xx:
            return "adreno-4xx";
        case QualcommAdreno5xx:
            return "adreno-5xx";
        case QualcommAdreno6xx:
            return "adreno-6xx";
        case QualcommAdreno7xx:
            return "adreno-7xx";
        case QualcommAdreno8xx:
            return "adreno-8xx";
    }
    // Reached only for a value that is no enumerator, such as one cast from a number; it is named
    // like Unknown.
    return "";
}

std::string_view GetArchitectureName(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitectureName(GetArchitecture(vendorId, deviceId));
}

bool IsAMD(uint32_t vendorId) {
    return vendorId == kVendorIdAMD;
}
bool IsIntel(uint32_t vendorId) {
    return vendorId == kVendorIdIntel;
}
bool IsNvidia(uint32_t vendorId) {
    return vendorId == kVendorIdNvidia;
}
// GetVendorName returns "qualcomm" for the PCI id as well, so comparing names is not a substitute
// for this check.
bool IsQualcomm(uint32_t vendorId) {
    return vendorId == kVendorIdQualcommACPI;
}

bool IsBrimcast(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == ZentoroBrimcast;
}
// The Intel family checks need no vendor test of their own: these families occur only in
// kIntelRanges, which is searched only for the Intel vendor id.
bool IsIntelGen7(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen7;
}
bool IsIntelGen8(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen8;
}
bool IsIntelGen9(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen9;
}
bool IsIntelGen11(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen11;
}
bool IsIntelGen12LP(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen12LP;
}
bool IsIntelGen12HP(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelGen12HP;
}
// The later Xe2 and Xe3 families are separate enumerators and give false here.
bool IsIntelXeLPG(uint32_t vendorId, uint32_t deviceId) {
    return GetArchitecture(vendorId, deviceId) == IntelXeLPG;
}
// Classifies once and compares by name, so the result does not depend on how the enumerators are
// numbered. Both Gen 12 families are excluded.
bool IsIntelGen7To11(uint32_t vendorId, uint32_t deviceId) {
    Architecture architecture = GetArchitecture(vendorId, deviceId);
    return architecture == IntelGen7 || architecture == IntelGen8 || architecture == IntelGen9 ||
           architecture == IntelGen11;
}
// Takes no vendor id, so the caller must already know that the device is Intel's. It accepts
// 0x1900 to 0x19FF in the low 16 bits, which is one row of the IntelGen9 family.
bool IsIntelSkylake(uint32_t deviceId) {
    return (deviceId & 0xFF00) == 0x1900;
}

uint32_t IntelDriverBuildNumber(const GpuDriverVersion& version) {
    size_t size = version.size();
    // With fewer than two parts, size - 2 would wrap around to a huge index.
    VELT_ASSERT(size >= 2);
    // For 27.20.100.8935 this is 100 * 10000 + 8935 = 1008935. The largest possible result,
    // 655415535, fits in 32 bits.
    return uint32_t(version[size - 2]) * 10000 + version[size - 1];
}

// Leading parts do not count: 27.20.100.8935 is below 31.0.101.2111 because 1008935 is less than
// 1012111. As parts are taken from the end, the two versions may differ in length.
int CompareWindowsDriverVersion(uint32_t vendorId,
                                const GpuDriverVersion& version1,
                                const GpuDriverVersion& version2) {
    // Any other vendor aborts, in release builds too, so callers must check the vendor first.
    VELT_ASSERT(IsIntel(vendorId));
    uint32_t build1 = IntelDriverBuildNumber(version1);
    uint32_t build2 = IntelDriverBuildNumber(version2);
    // Compared rather than subtracted, as an unsigned difference would wrap when the first build
    // is lower.
    if (build1 < build2) {
        return -1;
    }
    return build1 == build2 ? 0 : 1;
}

}  // namespace gpu_info

}  // namespace velt

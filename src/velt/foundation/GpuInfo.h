// Classification of GPUs by PCI vendor and device id, and driver versions.
#ifndef VELT_FOUNDATION_GPUINFO_H_
#define VELT_FOUNDATION_GPUINFO_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "absl/container/inlined_vector.h"

namespace velt {

// A driver version as a list of 16-bit parts (27.20.100.8935 has four).
class GpuDriverVersion {
  public:
    GpuDriverVersion() = default;
    GpuDriverVersion(std::initializer_list<uint16_t> parts);

    size_t size() const { return mParts.size(); }
    // `index` must be below size().
    uint16_t operator[](size_t index) const;

    // The difference of the first pair of differing parts among the first
    // three (this minus other), or 0 when they are equal. Both versions must
    // have at least three parts.
    int CompareTo(const GpuDriverVersion& other) const;

    // The parts in decimal joined by "."; empty for an empty version.
    std::string ToString() const;

  private:
    absl::InlinedVector<uint16_t, 4> mParts;
};

namespace gpu_info {

inline constexpr uint32_t kVendorIdAMD = 0x1002;
inline constexpr uint32_t kVendorIdImgTec = 0x1010;
inline constexpr uint32_t kVendorIdApple = 0x106B;
inline constexpr uint32_t kVendorIdNvidia = 0x10DE;
inline constexpr uint32_t kVendorIdARM = 0x13B5;
inline constexpr uint32_t kVendorIdMicrosoft = 0x1414;
inline constexpr uint32_t kVendorIdSamsung = 0x144D;
inline constexpr uint32_t kVendorIdBroadcom = 0x14E4;
inline constexpr uint32_t kVendorIdHuawei = 0x19E5;
inline constexpr uint32_t kVendorIdZentoro = 0x1AE0;
inline constexpr uint32_t kVendorIdQualcommPCI = 0x5143;
inline constexpr uint32_t kVendorIdQualcommACPI = 0x4D4F4351;
inline constexpr uint32_t kVendorIdIntel = 0x8086;
inline constexpr uint32_t kVendorIdMesa = 0x10005;

// Architecture families; the numbers are internal, only the names are shown.
enum class Architecture : uint32_t {
    Unknown = 0,
    AMDGCN1 = 1,
    AMDGCN2 = 2,
    AMDGCN3 = 3,
    AMDGCN4 = 4,
    AMDGCN5 = 5,
    AMDRDNA1 = 6,
    AMDRDNA2 = 7,
    AMDRDNA3 = 8,
    AMDCDNA1 = 9,
    ARMMidgard = 10,
    ARMBifrost = 11,
    ARMValhall = 12,
    ARMGen5 = 13,
    BroadcomVideoCore = 14,
    ZentoroBrimcast = 15,
    ImgTecRogue = 16,
    ImgTecFurian = 17,
    ImgTecAlbiorix = 18,
    IntelGen7 = 19,
    IntelGen8 = 20,
    IntelGen9 = 21,
    IntelGen11 = 22,
    IntelGen12LP = 23,
    IntelGen12HP = 24,
    IntelXeLPG = 25,
    IntelXe2LPG = 26,
    IntelXe2HPG = 27,
    IntelXe3LPG = 28,
    MesaSoftware = 29,
    MicrosoftWARP = 30,
    NvidiaFermi = 31,
    NvidiaKepler = 32,
    NvidiaMaxwell = 33,
    NvidiaPascal = 34,
    NvidiaTuring = 35,
    NvidiaAmpere = 36,
    NvidiaLovelace = 37,
    NvidiaVolta = 38,
    QualcommAdreno4xx = 39,
    QualcommAdreno5xx = 40,
    QualcommAdreno6xx = 41,
    QualcommAdreno7xx = 42,
    QualcommAdreno8xx = 43,
    SamsungRDNA2 = 44,
    SamsungRDNA3 = 45,
};

// "amd", "intel", ...; empty for an unknown vendor.
std::string_view GetVendorName(uint32_t vendorId);

// The family of a device; Unknown when no rule matches.
Architecture GetArchitecture(uint32_t vendorId, uint32_t deviceId);
// The family's name ("rdna-2", "gen-12lp", ...); empty for Unknown.
std::string_view GetArchitectureName(uint32_t vendorId, uint32_t deviceId);
std::string_view GetArchitectureName(Architecture architecture);

bool IsAMD(uint32_t vendorId);
bool IsIntel(uint32_t vendorId);
bool IsNvidia(uint32_t vendorId);
// Only the ACPI id counts: the PCI id names older parts.
bool IsQualcomm(uint32_t vendorId);

bool IsBrimcast(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen7(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen8(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen9(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen11(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen12LP(uint32_t vendorId, uint32_t deviceId);
bool IsIntelGen12HP(uint32_t vendorId, uint32_t deviceId);
bool IsIntelXeLPG(uint32_t vendorId, uint32_t deviceId);
// Gen 7, 8, 9 or 11.
bool IsIntelGen7To11(uint32_t vendorId, uint32_t deviceId);
bool IsIntelSkylake(uint32_t deviceId);

// The last-but-one part times 10000 plus the last part; `version` must have
// at least two parts.
uint32_t IntelDriverBuildNumber(const GpuDriverVersion& version);

// -1, 0 or 1 as the Intel build number of `version1` is below, equal to or
// above that of `version2`.
int CompareWindowsDriverVersion(uint32_t vendorId,
                                const GpuDriverVersion& version1,
                                const GpuDriverVersion& version2);

}  // namespace gpu_info

}  // namespace velt

#endif  // VELT_FOUNDATION_GPUINFO_H_

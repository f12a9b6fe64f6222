// Tests of the texture format table: the core formats against the WebGPU
// specification's texture format capability tables, the per-feature and
// compatibility-mode variants, and the lookups.
#include "velt/native/Format.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Features.h"
#include "velt/native/FeaturesSet.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {
namespace {

using F = wgpu::TextureFormat;
using wgpu::FeatureName;

// Rows of the WebGPU specification's "Plain color formats" table, extracted
// from its source: format, required feature, sample types ("F:<feature>"
// means float only with that feature), then for render attachment, blendable,
// multisampling, resolve, write-only, read-only and read-write storage either
// "yes", "" (no) or the feature that enables it, then the texel block copy
// footprint, the render target pixel byte cost and the render target
// component alignment.
struct ReferenceColorRow {
    F format;
    // An empty string here means that no feature is needed, the opposite of the capability columns
    // below, where it means the capability is absent. The tests therefore check this column for
    // emptiness before they hand it to Holds, which answers false for an empty condition.
    const char* requiredFeature;
    // The codes are decoded by ExpectedSampleTypes: "F" is filterable float, "UF" unfilterable
    // float, "U" uint and "S" sint. A code it does not know is reported as a test failure.
    std::vector<std::string> sampleTypes;
    const char* renderAttachment;
    const char* blendable;
    const char* multisample;
    const char* resolve;
    const char* writeOnlyStorage;
    const char* readOnlyStorage;
    const char* readWriteStorage;
    uint32_t bytes;
    // This and the alignment below are compared only in configurations where the format is
    // renderable; elsewhere the test expects zeros. R8Snorm, for example, lists 1 and 1, but its
    // render attachment column names a tier feature that Velt lacks, so its record must hold 0 and
    // 0.
    uint32_t renderTargetPixelByteCost;
    uint32_t renderTargetComponentAlignment;
};
// A feature name in a capability column means the capability is expected only on a device with
// that feature. With the tier features unknown to Velt, a "texture-formats-tier1" or
// "texture-formats-tier2" cell acts as a plain no in each configuration. The table has 42 rows,
// and the test below uses the 36 whose formats are core formats, so adding a core row means
// raising that count as well.
const std::vector<ReferenceColorRow> kReferenceColorRows = {
    {F::R8Unorm,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     1,
     1,
     1},
    {F::R8Snorm,
     "",
     {"F", "UF"},
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     1,
     1,
     1},
    {F::R8Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     1,
     1,
     1},
    {F::R8Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     1,
     1,
     1},
    {F::RG8Unorm,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     2,
     2,
     1},
    {F::RG8Snorm,
     "",
     {"F", "UF"},
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     2,
     2,
     1},
    {F::RG8Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     2,
     2,
     1},
    {F::RG8Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     2,
     2,
     1},
    {F::RGBA8Unorm,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier2",
     4,
     8,
     1},
    {F::RGBA8UnormSrgb, "", {"F", "UF"}, "yes", "yes", "yes", "yes", "", "", "", 4, 8, 1},
    {F::RGBA8Snorm,
     "",
     {"F", "UF"},
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "yes",
     "yes",
     "",
     4,
     8,
     1},
    {F::RGBA8Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "yes",
     "yes",
     "texture-formats-tier2",
     4,
     4,
     1},
    {F::RGBA8Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "yes",
     "yes",
     "texture-formats-tier2",
     4,
     4,
     1},
    {F::BGRA8Unorm,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "bgra8unorm-storage",
     "",
     "",
     4,
     8,
     1},
    {F::BGRA8UnormSrgb,
     "core-features-and-limits",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "",
     "",
     "",
     4,
     8,
     1},
    {F::R16Unorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     2,
     2,
     2},
    {F::R16Snorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     2,
     2,
     2},
    {F::R16Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     2,
     2,
     2},
    {F::R16Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     2,
     2,
     2},
    {F::R16Float,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "texture-formats-tier2",
     2,
     2,
     2},
    {F::RG16Unorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     4,
     4,
     2},
    {F::RG16Snorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     4,
     4,
     2},
    {F::RG16Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     4,
     2},
    {F::RG16Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     4,
     2},
    {F::RG16Float,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     4,
     2},
    {F::RGBA16Unorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     8,
     8,
     2},
    {F::RGBA16Snorm,
     "texture-formats-tier1",
     {"UF"},
     "yes",
     "yes",
     "yes",
     "",
     "yes",
     "yes",
     "",
     8,
     8,
     2},
    {F::RGBA16Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "yes",
     "yes",
     "texture-formats-tier2",
     8,
     8,
     2},
    {F::RGBA16Sint,
     "",
     {"S"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "yes",
     "yes",
     "texture-formats-tier2",
     8,
     8,
     2},
    {F::RGBA16Float,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "core-features-and-limits",
     "core-features-and-limits",
     "yes",
     "yes",
     "texture-formats-tier2",
     8,
     8,
     2},
    {F::R32Uint, "", {"U"}, "yes", "", "", "", "yes", "yes", "yes", 4, 4, 4},
    {F::R32Sint, "", {"S"}, "yes", "", "", "", "yes", "yes", "yes", 4, 4, 4},
    {F::R32Float,
     "",
     {"F:float32-filterable", "UF"},
     "yes",
     "float32-blendable",
     "core-features-and-limits",
     "",
     "yes",
     "yes",
     "yes",
     4,
     4,
     4},
    {F::RG32Uint,
     "",
     {"U"},
     "yes",
     "",
     "",
     "",
     "core-features-and-limits",
     "core-features-and-limits",
     "",
     8,
     8,
     4},
    {F::RG32Sint,
     "",
     {"S"},
     "yes",
     "",
     "",
     "",
     "core-features-and-limits",
     "core-features-and-limits",
     "",
     8,
     8,
     4},
    {F::RG32Float,
     "",
     {"F:float32-filterable", "UF"},
     "yes",
     "float32-blendable",
     "",
     "",
     "core-features-and-limits",
     "core-features-and-limits",
     "",
     8,
     8,
     4},
    {F::RGBA32Uint, "", {"U"}, "yes", "", "", "", "yes", "yes", "texture-formats-tier2", 16, 16, 4},
    {F::RGBA32Sint, "", {"S"}, "yes", "", "", "", "yes", "yes", "texture-formats-tier2", 16, 16, 4},
    {F::RGBA32Float,
     "",
     {"F:float32-filterable", "UF"},
     "yes",
     "float32-blendable",
     "",
     "",
     "yes",
     "yes",
     "texture-formats-tier2",
     16,
     16,
     4},
    {F::RGB10A2Uint,
     "",
     {"U"},
     "yes",
     "",
     "core-features-and-limits",
     "",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     8,
     4},
    {F::RGB10A2Unorm,
     "",
     {"F", "UF"},
     "yes",
     "yes",
     "yes",
     "yes",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     8,
     4},
    {F::RG11B10Ufloat,
     "",
     {"F", "UF"},
     "rg11b10ufloat-renderable",
     "rg11b10ufloat-renderable",
     "rg11b10ufloat-renderable",
     "rg11b10ufloat-renderable",
     "texture-formats-tier1",
     "texture-formats-tier1",
     "",
     4,
     8,
     4},
};

// Rows of the "Depth-stencil formats" table: format, aspect, sample types
// ("D" depth), texel block copy footprint (0 where the table has none) and
// the aspect-specific format.
struct ReferenceDepthStencilRow {
    F format;
    // Either "depth" or "stencil". The test compares with "depth" alone and treats other text as
    // stencil.
    const char* aspect;
    std::vector<std::string> sampleTypes;
    // A 0 makes the test skip the size check for this aspect.
    uint32_t bytes;
    // The format a single aspect has when taken alone. For Depth24PlusStencil8 it is Depth24Plus
    // on the depth row and Stencil8 on the stencil row; for a format with one aspect it is the
    // format itself.
    F aspectFormat;
};
// There is one row for each aspect, so the two combined formats appear twice and their format-wide
// capabilities are checked once per row.
const std::vector<ReferenceDepthStencilRow> kReferenceDepthStencilRows = {
    {F::Stencil8, "stencil", {"U"}, 1, F::Stencil8},
    {F::Depth16Unorm, "depth", {"D", "UF"}, 2, F::Depth16Unorm},
    {F::Depth24Plus, "depth", {"D", "UF"}, 0, F::Depth24Plus},
    {F::Depth24PlusStencil8, "depth", {"D", "UF"}, 0, F::Depth24Plus},
    {F::Depth24PlusStencil8, "stencil", {"U"}, 1, F::Stencil8},
    {F::Depth32Float, "depth", {"D", "UF"}, 4, F::Depth32Float},
    {F::Depth32FloatStencil8, "depth", {"D", "UF"}, 4, F::Depth32Float},
    {F::Depth32FloatStencil8, "stencil", {"U"}, 1, F::Stencil8},
};

// Rows of the "Packed formats" table: format, footprint, block width and
// height, required feature. All are sampled as float and unfilterable float
// and none is renderable or multisampled.
struct ReferencePackedRow {
    F format;
    // Bytes per block, not per texel. BC1 stores 4x4 texels in 8 bytes, which is half a byte per
    // texel, while ASTC 12x12 stores 144 texels in 16 bytes.
    uint32_t bytes;
    // Besides being compared itself, the width decides whether the test expects the format to
    // count as compressed, so a block format must have a width above 1 here.
    uint32_t blockWidth;
    uint32_t blockHeight;
    // Empty means that no feature is needed. The exact text "texture-compression-bc" also tells
    // the test which formats must be flagged as BC compressed.
    const char* requiredFeature;
};
// RGB9E5Ufloat is the one row with a 1x1 block and no required feature, and so the one row
// expected to be uncompressed and supported on each device.
const std::vector<ReferencePackedRow> kReferencePackedRows = {
    {F::RGB9E5Ufloat, 4, 1, 1, ""},
    {F::BC1RGBAUnorm, 8, 4, 4, "texture-compression-bc"},
    {F::BC1RGBAUnormSrgb, 8, 4, 4, "texture-compression-bc"},
    {F::BC2RGBAUnorm, 16, 4, 4, "texture-compression-bc"},
    {F::BC2RGBAUnormSrgb, 16, 4, 4, "texture-compression-bc"},
    {F::BC3RGBAUnorm, 16, 4, 4, "texture-compression-bc"},
    {F::BC3RGBAUnormSrgb, 16, 4, 4, "texture-compression-bc"},
    {F::BC4RUnorm, 8, 4, 4, "texture-compression-bc"},
    {F::BC4RSnorm, 8, 4, 4, "texture-compression-bc"},
    {F::BC5RGUnorm, 16, 4, 4, "texture-compression-bc"},
    {F::BC5RGSnorm, 16, 4, 4, "texture-compression-bc"},
    {F::BC6HRGBUfloat, 16, 4, 4, "texture-compression-bc"},
    {F::BC6HRGBFloat, 16, 4, 4, "texture-compression-bc"},
    {F::BC7RGBAUnorm, 16, 4, 4, "texture-compression-bc"},
    {F::BC7RGBAUnormSrgb, 16, 4, 4, "texture-compression-bc"},
    {F::ETC2RGB8Unorm, 8, 4, 4, "texture-compression-etc2"},
    {F::ETC2RGB8UnormSrgb, 8, 4, 4, "texture-compression-etc2"},
    {F::ETC2RGB8A1Unorm, 8, 4, 4, "texture-compression-etc2"},
    {F::ETC2RGB8A1UnormSrgb, 8, 4, 4, "texture-compression-etc2"},
    {F::ETC2RGBA8Unorm, 16, 4, 4, "texture-compression-etc2"},
    {F::ETC2RGBA8UnormSrgb, 16, 4, 4, "texture-compression-etc2"},
    {F::EACR11Unorm, 8, 4, 4, "texture-compression-etc2"},
    {F::EACR11Snorm, 8, 4, 4, "texture-compression-etc2"},
    {F::EACRG11Unorm, 16, 4, 4, "texture-compression-etc2"},
    {F::EACRG11Snorm, 16, 4, 4, "texture-compression-etc2"},
    {F::ASTC4x4Unorm, 16, 4, 4, "texture-compression-astc"},
    {F::ASTC4x4UnormSrgb, 16, 4, 4, "texture-compression-astc"},
    {F::ASTC5x4Unorm, 16, 5, 4, "texture-compression-astc"},
    {F::ASTC5x4UnormSrgb, 16, 5, 4, "texture-compression-astc"},
    {F::ASTC5x5Unorm, 16, 5, 5, "texture-compression-astc"},
    {F::ASTC5x5UnormSrgb, 16, 5, 5, "texture-compression-astc"},
    {F::ASTC6x5Unorm, 16, 6, 5, "texture-compression-astc"},
    {F::ASTC6x5UnormSrgb, 16, 6, 5, "texture-compression-astc"},
    {F::ASTC6x6Unorm, 16, 6, 6, "texture-compression-astc"},
    {F::ASTC6x6UnormSrgb, 16, 6, 6, "texture-compression-astc"},
    {F::ASTC8x5Unorm, 16, 8, 5, "texture-compression-astc"},
    {F::ASTC8x5UnormSrgb, 16, 8, 5, "texture-compression-astc"},
    {F::ASTC8x6Unorm, 16, 8, 6, "texture-compression-astc"},
    {F::ASTC8x6UnormSrgb, 16, 8, 6, "texture-compression-astc"},
    {F::ASTC8x8Unorm, 16, 8, 8, "texture-compression-astc"},
    {F::ASTC8x8UnormSrgb, 16, 8, 8, "texture-compression-astc"},
    {F::ASTC10x5Unorm, 16, 10, 5, "texture-compression-astc"},
    {F::ASTC10x5UnormSrgb, 16, 10, 5, "texture-compression-astc"},
    {F::ASTC10x6Unorm, 16, 10, 6, "texture-compression-astc"},
    {F::ASTC10x6UnormSrgb, 16, 10, 6, "texture-compression-astc"},
    {F::ASTC10x8Unorm, 16, 10, 8, "texture-compression-astc"},
    {F::ASTC10x8UnormSrgb, 16, 10, 8, "texture-compression-astc"},
    {F::ASTC10x10Unorm, 16, 10, 10, "texture-compression-astc"},
    {F::ASTC10x10UnormSrgb, 16, 10, 10, "texture-compression-astc"},
    {F::ASTC12x10Unorm, 16, 12, 10, "texture-compression-astc"},
    {F::ASTC12x10UnormSrgb, 16, 12, 10, "texture-compression-astc"},
    {F::ASTC12x12Unorm, 16, 12, 12, "texture-compression-astc"},
    {F::ASTC12x12UnormSrgb, 16, 12, 12, "texture-compression-astc"},
};

// The WebGPU specification names features with more hyphens than Velt does
// ("float32-filterable" for "float32filterable"); compare without them.
std::string WithoutHyphens(const std::string& name) {
    std::string out;
    for (char c : name) {
        // Only hyphens are dropped and letter case is kept, so "rg11b10ufloat-renderable" becomes
        // "rg11b10ufloatrenderable" and still has to match the rest of the name exactly.
        if (c != '-') {
            out += c;
        }
    }
    return out;
}

// A feature of the WebGPU specification as Velt knows it; Feature::InvalidEnum for
// the ones Velt does not have (the texture format tiers).
Feature FindFeature(const std::string& name) {
    // The position in kFeatureInfo doubles as the numeric value of the Feature, which is what
    // makes the cast of the loop index below correct.
    for (uint32_t i = 0; i < kFeatureCount; ++i) {
        // Both sides are stripped, so a name matches whether or not Velt's own spelling has
        // hyphens.
        if (WithoutHyphens(kFeatureInfo[i].name) == WithoutHyphens(name)) {
            return static_cast<Feature>(i);
        }
    }
    // A misspelled feature name in a reference table ends up here too. Holds then answers false
    // for it, so the capability is expected to be off and no separate error points at the
    // spelling.
    return Feature::InvalidEnum;
}

// Turns one table cell into the answer for a given device: an empty cell is false, "yes" is true,
// and other text is looked up as a feature name. "float32-blendable", for example, holds in the
// Float32Blendable and AllOptional configurations and nowhere else in the list below.
bool Holds(const std::string& condition, const FeaturesSet& features) {
    if (condition.empty()) {
        return false;
    }
    if (condition == "yes") {
        return true;
    }
    const Feature feature = FindFeature(condition);
    // The test for InvalidEnum comes first so that the feature set is not queried with a value
    // that stands for no feature.
    return feature != Feature::InvalidEnum && features.IsEnabled(feature);
}

// Builds the expected bit set by joining one bit per code. {"F:float32-filterable", "UF"} gives
// UnfilterableFloat alone on a plain core device and Float plus UnfilterableFloat once the feature
// is enabled. An empty list gives None.
SampleTypeBit ExpectedSampleTypes(const std::vector<std::string>& names,
                                  const FeaturesSet& features) {
    SampleTypeBit bits = SampleTypeBit::None;
    for (const std::string& name : names) {
        if (name == "F") {
            // rfind with start position 0 can match only at the beginning, so this branch is a
            // prefix test. "UF" does not enter it, and substr(2) leaves just the feature name
            // after "F:".
            bits = bits | SampleTypeBit::Float;
        } else if (name.rfind("F:", 0) == 0) {
            if (Holds(name.substr(2), features)) {
                bits = bits | SampleTypeBit::Float;
            }
        } else if (name == "UF") {
            bits = bits | SampleTypeBit::UnfilterableFloat;
        } else if (name == "U") {
            bits = bits | SampleTypeBit::Uint;
        } else if (name == "S") {
            bits = bits | SampleTypeBit::Sint;
        } else if (name == "D") {
            bits = bits | SampleTypeBit::Depth;
        } else {
            // ADD_FAILURE marks the running test as failed but does not stop it, so the remaining
            // codes are still gathered.
            ADD_FAILURE() << "unknown sample type " << name;
        }
    }
    return bits;
}

// An empty list is meaningful: a set without CoreFeaturesAndLimits describes a compatibility-mode
// device, so tests of a core device must name that feature themselves.
FeaturesSet MakeFeatures(std::initializer_list<FeatureName> names) {
    FeaturesSet set;
    for (FeatureName name : names) {
        set.EnableFeature(name);
    }
    return set;
}

// Each call builds a fresh table for one feature set, so tests can hold several tables side by
// side and compare them.
FormatTable BuildTable(const FeaturesSet& features) {
    FormatTable table;
    BuildFormatTable(&table, features);
    return table;
}

// Returns a reference into the given table, so the table must outlive the result; the tests keep
// it in a local variable for that reason. The format must be one that ComputeFormatIndex knows,
// because the index is used without a check.
const Format& Get(const FormatTable& table, F format) {
    return table[ComputeFormatIndex(format)];
}

bool IsCoreFormat(F format) {
    // The values of the extension formats start well above this bound. The index test below uses
    // 95 as the last core value and 0x50000 as the first extension value, so the first passes here
    // and the second does not.
    return static_cast<uint32_t>(format) < 0x10000;
}

// Device configurations the reference tables are checked in: a core device,
// one with each feature the tables name that Velt has, one with all of them,
// and a compatibility-mode device.
struct Configuration {
    // Becomes the suffix of the generated test names, so it must be unique in the list and made
    // only of letters, digits and underscores, as GoogleTest requires.
    const char* name;
    FeaturesSet features;
};
// The configurations with a single optional feature show that it turns on its own cells and no
// others, while AllOptional shows that the features work together. AllOptional is also the one
// entry that enables the texture compression features, so it alone covers the supported side of
// the compressed formats. Compatibility mode is expressed by leaving the core feature out.
std::vector<Configuration> Configurations() {
    const FeatureName core = FeatureName::CoreFeaturesAndLimits;
    return {
        {"Core", MakeFeatures({core})},
        {"Bgra8UnormStorage", MakeFeatures({core, FeatureName::BGRA8UnormStorage})},
        {"Float32Filterable", MakeFeatures({core, FeatureName::Float32Filterable})},
        {"Float32Blendable", MakeFeatures({core, FeatureName::Float32Blendable})},
        {"Rg11b10Renderable", MakeFeatures({core, FeatureName::RG11B10UfloatRenderable})},
        {"AllOptional",
         MakeFeatures({core, FeatureName::BGRA8UnormStorage, FeatureName::Float32Filterable,
                       FeatureName::Float32Blendable, FeatureName::RG11B10UfloatRenderable,
                       FeatureName::Depth32FloatStencil8, FeatureName::TextureCompressionBC,
                       FeatureName::TextureCompressionETC2, FeatureName::TextureCompressionASTC})},
        {"Compatibility", MakeFeatures({})},
    };
}

// The fixture holds no state of its own. GetParam supplies the configuration, and each of the
// three TEST_P bodies runs once for each of the seven configurations, 21 runs in all.
class FormatReferenceTest : public ::testing::TestWithParam<Configuration> {};

// Builds the table for the configured device, then translates each cell of a reference row with
// Holds and compares the result with the matching field of the record. The expectations thus
// follow the feature set, and one body serves all configurations.
TEST_P(FormatReferenceTest, PlainColorFormatsMatchTheSpecification) {
    const FeaturesSet& features = GetParam().features;
    const bool compatibility = !features.IsEnabled(FeatureName::CoreFeaturesAndLimits);
    const FormatTable table = BuildTable(features);
    // Counts the rows that were really compared, so that a wrong IsCoreFormat or a lost row cannot
    // let the test pass by skipping work.
    uint32_t checked = 0;
    for (const ReferenceColorRow& row : kReferenceColorRows) {
        // The 16-bit normalized formats are extension formats here, with
        // capabilities and features of their own.
        if (!IsCoreFormat(row.format)) {
            continue;
        }
        ++checked;
        // Adds the numeric format value to each failure in this iteration; without it a failed
        // comparison would not tell which row it came from.
        SCOPED_TRACE(static_cast<uint32_t>(row.format));
        const Format& f = Get(table, row.format);
        EXPECT_EQ(f.format, row.format);
        EXPECT_EQ(f.aspects, Aspect::Color);
        EXPECT_FALSE(f.isCompressed);

        // The emptiness test is needed because Holds would answer false for an empty string. Among
        // the core rows only BGRA8UnormSrgb names a requirement, so it is the one expected to be
        // unsupported, and only in compatibility mode.
        const bool supported = *row.requiredFeature == '\0' || Holds(row.requiredFeature, features);
        EXPECT_EQ(f.IsSupported(), supported);

        // Capabilities are compared even when the format is unsupported. In compatibility mode the
        // record of BGRA8UnormSrgb must still say renderable, blendable and multisampled; only its
        // unsupported reason tells that it cannot be used.
        const bool renderable = Holds(row.renderAttachment, features);
        EXPECT_EQ(f.isRenderable, renderable);
        EXPECT_EQ(f.isBlendable, Holds(row.blendable, features));
        // Velt keeps RGBA16Float a resolve target in compatibility mode,
        // where the WebGPU specification ties it to core-features-and-limits.
        const bool expectedResolve =
            compatibility && row.format == F::RGBA16Float ? true : Holds(row.resolve, features);
        // Together with the exception above, RGBA16Float in compatibility mode is expected to be a
        // resolve target without being multisampled itself.
        EXPECT_EQ(f.supportsMultisample, Holds(row.multisample, features));
        EXPECT_EQ(f.supportsResolveTarget, expectedResolve);
        // The storage usage is what write-only storage needs; the record has
        // no separate read-only capability (BGRA8Unorm with its storage
        // feature is write-only).
        EXPECT_EQ(f.supportsStorageUsage, Holds(row.writeOnlyStorage, features));
        // Only R32Uint, R32Sint and R32Float have "yes" in this column. The other filled cells
        // name the tier 2 feature and so come out as false.
        EXPECT_EQ(f.supportsReadWriteStorageUsage, Holds(row.readWriteStorage, features));

        const AspectInfo& color = f.GetAspectInfo(Aspect::Color);
        // Plain color formats have 1x1 blocks, so the block size equals the texel size.
        EXPECT_EQ(color.block.byteSize, row.bytes);
        EXPECT_EQ(color.block.width, 1u);
        EXPECT_EQ(color.block.height, 1u);
        EXPECT_EQ(color.format, row.format);
        EXPECT_EQ(color.supportedSampleTypes, ExpectedSampleTypes(row.sampleTypes, features));
        // The costs exist only for renderable formats. RG11B10Ufloat must have 0 and 0 on a plain
        // core device, and 8 and 4 once its renderable feature is enabled.
        if (renderable) {
            EXPECT_EQ(f.renderTargetPixelByteCost, row.renderTargetPixelByteCost);
            EXPECT_EQ(f.renderTargetComponentAlignment, row.renderTargetComponentAlignment);
        } else {
            EXPECT_EQ(f.renderTargetPixelByteCost, 0u);
            EXPECT_EQ(f.renderTargetComponentAlignment, 0u);
        }
    }
    // The 42 rows less the six 16-bit normalized ones (R16, RG16 and RGBA16, each as unorm and
    // snorm).
    EXPECT_EQ(checked, 36u);
}

// Each row checks the format-wide flags and then the record of one aspect. Support itself is not
// compared here: the capabilities of Depth32FloatStencil8 must be filled in even on devices
// without its feature.
TEST_P(FormatReferenceTest, DepthStencilFormatsMatchTheSpecification) {
    const FormatTable table = BuildTable(GetParam().features);
    for (const ReferenceDepthStencilRow& row : kReferenceDepthStencilRows) {
        SCOPED_TRACE(static_cast<uint32_t>(row.format));
        const Format& f = Get(table, row.format);
        // Every depth-or-stencil format is a render attachment and
        // multisampled; none blends, resolves or is a storage texture.
        EXPECT_TRUE(f.isRenderable);
        EXPECT_TRUE(f.supportsMultisample);
        EXPECT_FALSE(f.isBlendable);
        EXPECT_FALSE(f.supportsResolveTarget);
        EXPECT_FALSE(f.supportsStorageUsage);
        const Aspect aspect = std::string(row.aspect) == "depth" ? Aspect::Depth : Aspect::Stencil;
        // Tests for membership instead of equality, because a combined format carries both aspects
        // while the row names one.
        EXPECT_TRUE(HasAspect(f.aspects, aspect));
        const AspectInfo& info = f.GetAspectInfo(aspect);
        EXPECT_EQ(info.format, row.aspectFormat);
        EXPECT_EQ(info.supportedSampleTypes,
                  ExpectedSampleTypes(row.sampleTypes, GetParam().features));
        // Depth values are read in shaders as floats and stencil values as unsigned integers, so
        // the base type follows from the aspect alone.
        EXPECT_EQ(info.baseType, aspect == Aspect::Depth ? TextureComponentType::Float
                                                         : TextureComponentType::Uint);
        // Skips the depth aspect of the two Depth24Plus formats, for which the reference table has
        // no footprint.
        if (row.bytes != 0) {
            EXPECT_EQ(info.block.byteSize, row.bytes);
        }
        EXPECT_EQ(info.block.width, 1u);
        EXPECT_EQ(info.block.height, 1u);
    }
}

// The flags, block sizes and sample types are expected to be the same in each configuration; only
// IsSupported varies with the device. A BC format on a device without BC support must therefore
// still have a complete record.
TEST_P(FormatReferenceTest, PackedFormatsMatchTheSpecification) {
    const FeaturesSet& features = GetParam().features;
    const FormatTable table = BuildTable(features);
    for (const ReferencePackedRow& row : kReferencePackedRows) {
        SCOPED_TRACE(static_cast<uint32_t>(row.format));
        const Format& f = Get(table, row.format);
        EXPECT_EQ(f.IsSupported(),
                  *row.requiredFeature == '\0' || Holds(row.requiredFeature, features));
        EXPECT_FALSE(f.isRenderable);
        EXPECT_FALSE(f.supportsMultisample);
        EXPECT_FALSE(f.isBlendable);
        EXPECT_FALSE(f.supportsStorageUsage);
        const AspectInfo& color = f.GetAspectInfo(Aspect::Color);
        EXPECT_EQ(color.block.byteSize, row.bytes);
        EXPECT_EQ(color.block.width, row.blockWidth);
        EXPECT_EQ(color.block.height, row.blockHeight);
        EXPECT_EQ(color.supportedSampleTypes,
                  SampleTypeBit::Float | SampleTypeBit::UnfilterableFloat);
        // A compressed format is one with a block larger than 1x1.
        EXPECT_EQ(f.isCompressed, row.blockWidth > 1);
        // The BC flag is narrower than the compressed flag: ETC2 and ASTC formats must be
        // compressed but not BC compressed.
        EXPECT_EQ(f.isBCCompressed, std::string(row.requiredFeature) == "texture-compression-bc");
    }
}

// The first argument, the prefix, is left empty, so the names start directly with the suite, as in
// FormatReferenceTest.PackedFormatsMatchTheSpecification/Core.
INSTANTIATE_TEST_SUITE_P(,
                         FormatReferenceTest,
                         ::testing::ValuesIn(Configurations()),
                         [](const ::testing::TestParamInfo<Configuration>& info) {
                             // Replaces the default numeric suffix, so a failure shows the
                             // configuration by name and not by its position in the list.
                             return std::string(info.param.name);
                         });

// One capability of a record, for diffing two tables.
struct FieldDiff {
    F format;
    // One of the short labels passed to check in Diff. Expected lists must spell them the same
    // way, since the comparison is by text.
    std::string field;
    // The default compares format and field, which is what lets EXPECT_EQ compare whole vectors of
    // differences.
    bool operator==(const FieldDiff&) const = default;
};

// Walks both tables in step and adds one entry for each compared field that differs. The entries
// come out in index order and, within one format, in the order of the checks below; a caller that
// compares without sorting has to list its expectations in that order. Block sizes, aspects,
// component counts and view pairings are not compared, so a difference there goes unreported.
std::vector<FieldDiff> Diff(const FormatTable& a, const FormatTable& b) {
    std::vector<FieldDiff> diffs;
    for (uint32_t i = 0; i < kKnownFormatCount; ++i) {
        const Format& x = a[i];
        const Format& y = b[i];
        // Captures by reference, so it reads the format of the current x. Both tables hold the
        // same format at a given index, hence naming the one from the first table is enough.
        auto check = [&](bool differs, const char* field) {
            if (differs) {
                diffs.push_back({x.format, field});
            }
        };
        check(x.isRenderable != y.isRenderable, "renderable");
        check(x.isBlendable != y.isBlendable, "blendable");
        check(!(x.unsupportedReason == y.unsupportedReason), "reason");
        check(x.supportsStorageUsage != y.supportsStorageUsage, "storage");
        check(x.supportsReadWriteStorageUsage != y.supportsReadWriteStorageUsage, "rwstorage");
        check(x.supportsMultisample != y.supportsMultisample, "multisample");
        check(x.supportsResolveTarget != y.supportsResolveTarget, "resolve");
        check(x.supportsStorageAttachment != y.supportsStorageAttachment, "attachment");
        check(x.renderTargetPixelByteCost != y.renderTargetPixelByteCost, "cost");
        check(x.renderTargetComponentAlignment != y.renderTargetComponentAlignment, "alignment");
        // Here a is an aspect slot and no longer the table; x and y were bound before the loop.
        // Each slot is checked on its own, so one format can add "sampletypes" more than once.
        for (uint32_t a = 0; a < kMaxAspects; ++a) {
            check(x.aspectInfo[a].supportedSampleTypes != y.aspectInfo[a].supportedSampleTypes,
                  "sampletypes");
        }
    }
    return diffs;
}

// Lists the full set of expected differences, 15 for multisampling, 3 for storage and 1 for the
// reason, and requires equality. A capability that changes by mistake therefore fails the test
// just as a missing change does.
TEST(FormatTableTest, CompatibilityModeDiffersExactlyInItsRow) {
    const FormatTable core = BuildTable(MakeFeatures({FeatureName::CoreFeaturesAndLimits}));
    const FormatTable compatibility = BuildTable(MakeFeatures({}));
    std::vector<FieldDiff> expected;
    for (F format : {F::R8Uint, F::R8Sint, F::R16Uint, F::R16Sint, F::RG8Uint, F::RG8Sint,
                     F::R32Float, F::RG16Uint, F::RG16Sint, F::RGBA8Uint, F::RGBA8Sint,
                     F::RGB10A2Uint, F::RGBA16Uint, F::RGBA16Sint, F::RGBA16Float}) {
        // RGBA16Float gets a multisample entry but no resolve entry, in line with the exception
        // made for it in the reference test above.
        expected.push_back({format, "multisample"});
    }
    for (F format : {F::RG32Float, F::RG32Uint, F::RG32Sint}) {
        expected.push_back({format, "storage"});
    }
    // Only the reason differs for this format; its capability flags must be equal in both tables.
    expected.push_back({F::BGRA8UnormSrgb, "reason"});
    std::vector<FieldDiff> actual = Diff(core, compatibility);
    // The expected list is grouped by capability while Diff goes by format index, so both are
    // brought into one order first. Index decides, and the field text breaks ties between several
    // entries of one format.
    auto byFormat = [](const FieldDiff& a, const FieldDiff& b) {
        return ComputeFormatIndex(a.format) != ComputeFormatIndex(b.format)
                   ? ComputeFormatIndex(a.format) < ComputeFormatIndex(b.format)
                   : a.field < b.field;
    };
    std::sort(expected.begin(), expected.end(), byFormat);
    std::sort(actual.begin(), actual.end(), byFormat);
    EXPECT_EQ(actual, expected);
    // Diff shows only that the reason changed, so the new value is checked separately.
    EXPECT_EQ(Get(compatibility, F::BGRA8UnormSrgb).unsupportedReason,
              UnsupportedReason::CompatibilityMode());
}

// Velt's own features change exactly the capabilities they name.
TEST(FormatTableTest, VeltFeaturesChangeOnlyTheirRows) {
    const FeatureName core = FeatureName::CoreFeaturesAndLimits;
    // The base already has the core feature, so each comparison below shows the effect of the one
    // added feature and nothing of compatibility mode.
    const FormatTable base = BuildTable(MakeFeatures({core}));
    struct Case {
        FeatureName feature;
        // Compared unsorted, so the entries must follow the order Diff produces, which is by
        // format index. This is why R32Float stands before R32Uint and R32Sint.
        std::vector<FieldDiff> expected;
    };
    // The two pixel local storage features have to change the same three formats in the same way;
    // "attachment" is the label for supportsStorageAttachment.
    const std::vector<Case> cases = {
        {FeatureName::R8UnormStorage, {{F::R8Unorm, "storage"}}},
        {FeatureName::PixelLocalStorageCoherent,
         {{F::R32Float, "attachment"}, {F::R32Uint, "attachment"}, {F::R32Sint, "attachment"}}},
        {FeatureName::PixelLocalStorageNonCoherent,
         {{F::R32Float, "attachment"}, {F::R32Uint, "attachment"}, {F::R32Sint, "attachment"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.feature));
        EXPECT_EQ(Diff(base, BuildTable(MakeFeatures({core, c.feature}))), c.expected);
    }
}

// States the values as literals, apart from the reference table. The pixel cost of 8 is twice the
// 4 bytes that a texel takes in memory, so it cannot be derived from the block size.
TEST(FormatTableTest, Rg11b10RenderableHasItsRenderTargetCost) {
    const FormatTable table = BuildTable(
        MakeFeatures({FeatureName::CoreFeaturesAndLimits, FeatureName::RG11B10UfloatRenderable}));
    const Format& f = Get(table, F::RG11B10Ufloat);
    EXPECT_TRUE(f.isRenderable && f.isBlendable && f.supportsMultisample &&
                f.supportsResolveTarget);
    EXPECT_EQ(f.renderTargetPixelByteCost, 8u);
    EXPECT_EQ(f.renderTargetComponentAlignment, 4u);
}

// Get depends on this: it finds a record purely by position. The table is built without features
// to show that unsupported formats have their records too.
TEST(FormatTableTest, EveryRecordSitsAtItsFormatsIndex) {
    const FormatTable table = BuildTable(MakeFeatures({}));
    for (uint32_t i = 0; i < kKnownFormatCount; ++i) {
        EXPECT_EQ(table[i].GetIndex(), i);
        // An aspect set of None would mark a slot that was never filled in. The index is printed
        // because the comparison alone does not identify the slot.
        EXPECT_NE(table[i].aspects, Aspect::None) << i;
    }
}

// The link between a format and its sRGB twin is stored once in each direction: the base format
// names the twin in pairedViewFormat, and the twin points back through baseFormat while its own
// pairedViewFormat stays Undefined. Formats without an sRGB twin, such as R8Unorm and BC4RSnorm,
// have no pair.
TEST(FormatTableTest, PairedViewFormatOnlyOnTheBaseFormat) {
    const FormatTable table = BuildTable(MakeFeatures({FeatureName::CoreFeaturesAndLimits}));
    EXPECT_EQ(Get(table, F::RGBA8Unorm).pairedViewFormat, F::RGBA8UnormSrgb);
    EXPECT_EQ(Get(table, F::RGBA8UnormSrgb).pairedViewFormat, F::Undefined);
    EXPECT_EQ(Get(table, F::RGBA8UnormSrgb).baseFormat, F::RGBA8Unorm);
    EXPECT_EQ(Get(table, F::BGRA8Unorm).pairedViewFormat, F::BGRA8UnormSrgb);
    EXPECT_EQ(Get(table, F::R8Unorm).pairedViewFormat, F::Undefined);
    EXPECT_EQ(Get(table, F::BC7RGBAUnorm).pairedViewFormat, F::BC7RGBAUnormSrgb);
    EXPECT_EQ(Get(table, F::ASTC12x12Unorm).pairedViewFormat, F::ASTC12x12UnormSrgb);
    EXPECT_EQ(Get(table, F::ASTC12x12UnormSrgb).baseFormat, F::ASTC12x12Unorm);
    EXPECT_EQ(Get(table, F::BC4RSnorm).pairedViewFormat, F::Undefined);
    // Each sRGB format is the paired view format of exactly its twin.
    uint32_t pairs = 0;
    for (const Format& f : table) {
        if (f.pairedViewFormat != F::Undefined) {
            ++pairs;
            // Follows the link forward and back again, so a pair that points at the wrong twin is
            // caught for the formats not spelled out above as well.
            EXPECT_EQ(Get(table, f.pairedViewFormat).baseFormat, f.format);
        }
    }
    // Two pairs for RGBA8 and BGRA8, four for BC1, BC2, BC3 and BC7, three for ETC2 and fourteen
    // for the ASTC block sizes: 23 in all. A new sRGB format has to be added to this sum.
    EXPECT_EQ(pairs, 2u + 4u + 3u + 14u);
}

TEST(FormatTableTest, StencilRecordsSitInBothSlotsOfStencil8) {
    const FormatTable table = BuildTable(MakeFeatures({}));
    const Format& stencil8 = Get(table, F::Stencil8);
    EXPECT_EQ(stencil8.aspects, Aspect::Stencil);
    // In combined formats the stencil record sits in slot 1, behind depth. Stencil8 has the same
    // record in both slots, so its data is found at the first slot and at the usual stencil slot
    // alike.
    for (uint32_t slot : {0u, 1u}) {
        EXPECT_EQ(stencil8.aspectInfo[slot].block.byteSize, 1u);
        EXPECT_EQ(stencil8.aspectInfo[slot].format, F::Stencil8);
        EXPECT_EQ(stencil8.aspectInfo[slot].supportedSampleTypes, SampleTypeBit::Uint);
    }
    const Format& d24s8 = Get(table, F::Depth24PlusStencil8);
    // Compares addresses, not contents: the accessor must return the very slot 1 of this record.
    EXPECT_EQ(&d24s8.GetAspectInfo(Aspect::Stencil), &d24s8.aspectInfo[1]);
    EXPECT_EQ(d24s8.GetAspectInfo(Aspect::Stencil).block.byteSize, 1u);
    // The reference table has no size for this aspect and its test skips the check, so the 4 bytes
    // Velt records are checked here.
    EXPECT_EQ(d24s8.GetAspectInfo(Aspect::Depth).block.byteSize, 4u);
    // These calls use the overload that takes the API's TextureAspect, which must lead to the same
    // records as the internal Aspect.
    EXPECT_EQ(stencil8.GetAspectInfo(wgpu::TextureAspect::StencilOnly).block.byteSize, 1u);
    EXPECT_EQ(d24s8.GetAspectInfo(wgpu::TextureAspect::StencilOnly).format, F::Stencil8);
    EXPECT_EQ(d24s8.GetAspectInfo(wgpu::TextureAspect::DepthOnly).format, F::Depth24Plus);
    EXPECT_EQ(Get(table, F::Depth32FloatStencil8).unsupportedReason,
              UnsupportedReason::RequiresFeature(FeatureName::Depth32FloatStencil8));
}

TEST(FormatTableTest, Norm16FormatsFollowTheirFeatures) {
    const FeatureName core = FeatureName::CoreFeaturesAndLimits;
    const F unorm[] = {F::R16Unorm, F::RG16Unorm, F::RGBA16Unorm};
    const F snorm[] = {F::R16Snorm, F::RG16Snorm, F::RGBA16Snorm};

    // With the unorm feature alone, the snorm formats must stay unsupported and name their own
    // feature as the reason.
    const FormatTable onlyUnorm =
        BuildTable(MakeFeatures({core, FeatureName::Unorm16TextureFormats}));
    for (F format : unorm) {
        EXPECT_TRUE(Get(onlyUnorm, format).IsSupported());
    }
    for (F format : snorm) {
        EXPECT_EQ(Get(onlyUnorm, format).unsupportedReason,
                  UnsupportedReason::RequiresFeature(FeatureName::Snorm16TextureFormats));
    }
    // The joint feature has to enable both groups without either of the separate ones being named.
    const FormatTable both = BuildTable(MakeFeatures({core, FeatureName::Norm16TextureFormats}));
    // In this list the two arrays decay to pointers and lose their length, so the inner loop has
    // to state the count of 3 itself.
    for (const F* group : {unorm, snorm}) {
        for (int i = 0; i < 3; ++i) {
            const Format& f = Get(both, group[i]);
            EXPECT_TRUE(f.IsSupported());
            // The expectations differ from the reference rows, which list these formats as
            // blendable and storage formats but not as resolve targets. That is why the reference
            // test skips them.
            EXPECT_TRUE(f.isRenderable && f.supportsMultisample && f.supportsResolveTarget);
            EXPECT_FALSE(f.isBlendable || f.supportsStorageUsage);
            EXPECT_EQ(f.renderTargetComponentAlignment, 2u);
            // Checked against the record's own block size, so one line covers the one-, two- and
            // four-component formats.
            EXPECT_EQ(f.renderTargetPixelByteCost, f.aspectInfo[0].block.byteSize);
        }
    }
    // With neither feature, the reason names the specific unorm feature and not the joint one.
    const FormatTable none = BuildTable(MakeFeatures({core}));
    EXPECT_EQ(Get(none, F::RG16Unorm).unsupportedReason,
              UnsupportedReason::RequiresFeature(FeatureName::Unorm16TextureFormats));
}

// The second table has only MultiPlanarRenderTargets, without VeltMultiPlanarFormats. This shows
// that renderability hangs on that feature alone, while the reason for being unsupported names the
// other one.
TEST(FormatTableTest, MultiPlanarFormatsRenderableOnlyWithTheirFeature) {
    const F planar[] = {F::R8BG8Biplanar420Unorm,      F::R10X6BG10X6Biplanar420Unorm,
                        F::R8BG8A8Triplanar420Unorm,   F::R8BG8Biplanar422Unorm,
                        F::R8BG8Biplanar444Unorm,      F::R10X6BG10X6Biplanar422Unorm,
                        F::R10X6BG10X6Biplanar444Unorm};
    const FormatTable without = BuildTable(MakeFeatures({}));
    const FormatTable with = BuildTable(MakeFeatures({FeatureName::MultiPlanarRenderTargets}));
    for (F format : planar) {
        EXPECT_FALSE(Get(without, format).isRenderable);
        EXPECT_TRUE(Get(with, format).isRenderable);
        EXPECT_FALSE(Get(with, format).supportsMultisample);
        EXPECT_FALSE(Get(with, format).supportsResolveTarget);
        EXPECT_TRUE(Get(with, format).IsMultiPlanar());
    }
    const Format& nv12 = Get(without, F::R8BG8Biplanar420Unorm);
    EXPECT_EQ(nv12.unsupportedReason,
              UnsupportedReason::RequiresFeature(FeatureName::VeltMultiPlanarFormats));
    // The value for 4:2:0 is 1, and the last check of this test expects 3 for 4:4:4.
    EXPECT_EQ(nv12.subsampling, 1u);
    // Each plane has a format of its own: the first holds luma in one 8-bit channel, and the
    // second holds the two chroma samples side by side, which gives its 2-byte block.
    EXPECT_EQ(nv12.GetAspectInfo(Aspect::Plane0).format, F::R8Unorm);
    EXPECT_EQ(nv12.GetAspectInfo(Aspect::Plane1).format, F::RG8Unorm);
    EXPECT_EQ(nv12.GetAspectInfo(Aspect::Plane1).block.byteSize, 2u);
    const Format& nv12a = Get(without, F::R8BG8A8Triplanar420Unorm);
    // Three color components plus the alpha that the third plane carries as R8Unorm.
    EXPECT_EQ(nv12a.componentCount, 4u);
    EXPECT_EQ(nv12a.GetAspectInfo(Aspect::Plane2).format, F::R8Unorm);
    const Format& p010 = Get(without, F::R10X6BG10X6Biplanar420Unorm);
    // The 10-bit samples are stored in 16-bit channels, so the chroma plane takes two channels of
    // 2 bytes, 4 bytes in all. The plane format is recorded even though this device does not have
    // the unorm feature that RG16Unorm needs.
    EXPECT_EQ(p010.GetAspectInfo(Aspect::Plane1).format, F::RG16Unorm);
    EXPECT_EQ(p010.GetAspectInfo(Aspect::Plane1).block.byteSize, 4u);
    EXPECT_EQ(Get(without, F::R10X6BG10X6Biplanar444Unorm).subsampling, 3u);
}

TEST(FormatTableTest, ExternalFormat) {
    const FormatTable table = BuildTable(MakeFeatures({}));
    const Format& f = Get(table, F::External);
    EXPECT_EQ(f.unsupportedReason,
              UnsupportedReason::RequiresFeature(FeatureName::YCbCrVulkanSamplers));
    // The external format has no fixed component layout, so the count is 0. It can be sampled only
    // through its own External bit, which no ordinary sample type sets.
    EXPECT_EQ(f.componentCount, 0u);
    EXPECT_EQ(f.aspectInfo[0].supportedSampleTypes, SampleTypeBit::External);
    // The size is 1 and not 0, although the format has no real texel size.
    EXPECT_EQ(f.aspectInfo[0].block.byteSize, 1u);
    EXPECT_FALSE(f.isRenderable || f.supportsStorageUsage || f.supportsMultisample);
}

// The index joins two separate value ranges into one dense range. Core values 1 to 95 map to value
// minus 1, and extension values from 0x50000 to 0x5000D continue at 95, so 0x5000D gives 95 + 13 =
// 108. That makes 109 indexes in total.
TEST(FormatIndexTest, ComputeFormatIndex) {
    struct Case {
        uint32_t value;
        uint32_t index;
    };
    // The cases sit on both edges of each range. Zero matters in particular: it is the Undefined
    // format, and subtracting 1 from it as an unsigned number would wrap around, so it has to be
    // caught and given the invalid index.
    const Case cases[] = {
        {1, 0},
        {95, 94},
        {96, kInvalidFormatIndex},
        {0, kInvalidFormatIndex},
        {0x50000, 95},
        {0x5000D, 108},
        {0x5000E, kInvalidFormatIndex},
        {0x60000, kInvalidFormatIndex},
        {0xFFFF, kInvalidFormatIndex},
        {0xFFFFFFFF, kInvalidFormatIndex},
    };
    for (const Case& c : cases) {
        // The cast may produce values that name no enumerator, which is intended: the function has
        // to cope with arbitrary numbers.
        EXPECT_EQ(ComputeFormatIndex(static_cast<F>(c.value)), c.index) << c.value;
    }
}

// The sample type lookup must return None both for the enumerators that stand for no type and for
// a value outside the enumeration, so callers get an empty bit set and not an error.
TEST(FormatIndexTest, SmallLookups) {
    EXPECT_EQ(SampleTypeToSampleTypeBit(wgpu::TextureSampleType::BindingNotUsed),
              SampleTypeBit::None);
    EXPECT_EQ(SampleTypeToSampleTypeBit(wgpu::TextureSampleType::Undefined), SampleTypeBit::None);
    EXPECT_EQ(SampleTypeToSampleTypeBit(wgpu::TextureSampleType::Float), SampleTypeBit::Float);
    EXPECT_EQ(SampleTypeToSampleTypeBit(wgpu::TextureSampleType::Uint), SampleTypeBit::Uint);
    EXPECT_EQ(SampleTypeToSampleTypeBit(static_cast<wgpu::TextureSampleType>(0xFFFFFFFF)),
              SampleTypeBit::None);
    EXPECT_TRUE(IsSnorm8Format(F::R8Snorm));
    EXPECT_TRUE(IsSnorm8Format(F::RG8Snorm));
    EXPECT_TRUE(IsSnorm8Format(F::RGBA8Snorm));
    // Has 8-bit channels but is unsigned, so width alone must not be enough.
    EXPECT_FALSE(IsSnorm8Format(F::R8Unorm));
    // The texts are compared in full, so a change of wording must be made here too. The feature is
    // printed with its enumerator name, not with the hyphenated name used in the reference tables.
    EXPECT_EQ(UnsupportedReasonToString(UnsupportedReason::CompatibilityMode()),
              "not supported in compatibility mode");
    EXPECT_EQ(UnsupportedReasonToString(
                  UnsupportedReason::RequiresFeature(FeatureName::TextureCompressionBC)),
              "requires feature FeatureName::TextureCompressionBC");
}

}  // namespace
}  // namespace velt::native

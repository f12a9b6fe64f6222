// The texture format table and its per-device construction.
#include "velt/native/Format.h"

#include <string>

#include "absl/strings/str_format.h"
#include "velt/native/FeaturesSet.h"
#include "velt/native/Formatter.h"
#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

using wgpu::FeatureName;
using wgpu::TextureFormat;

// Core format values run from 1 to this count and sit at value - 1 in the table. The extension
// formats follow directly, so this is also the index of the first of them.
constexpr uint32_t kCoreFormatCount = 95;
// The low 16 bits of this value are zero, which lets ComputeFormatIndex read an extension's offset
// straight from its low half.
constexpr uint32_t kFirstExtensionFormat = 0x50000;

// Short names for the rows below. A filterable format lists kF | kUF, because a binding that asks
// for unfilterable data can read it too; kUF alone means the format can be sampled but not
// filtered.
constexpr SampleTypeBit kF = SampleTypeBit::Float;
constexpr SampleTypeBit kUF = SampleTypeBit::UnfilterableFloat;
constexpr SampleTypeBit kS = SampleTypeBit::Sint;
constexpr SampleTypeBit kU = SampleTypeBit::Uint;

// A sample type set of only Sint or only Uint reads as that integer type;
// everything else is a float type.
TextureComponentType BaseTypeOf(SampleTypeBit sampleTypes) {
    // The comparison is for equality, not for a contained bit, so a mixed set such as kF | kUF, or
    // the External type, falls through to Float.
    if (sampleTypes == kS) {
        return TextureComponentType::Sint;
    }
    if (sampleTypes == kU) {
        return TextureComponentType::Uint;
    }
    return TextureComponentType::Float;
}

// The capabilities of a color format row.
struct ColorCaps {
    // Fields default to false, so a row names only what it grants and {} means no more than
    // sampling. Designated initializers must follow this declaration order, so moving a field
    // breaks the rows that use them.
    bool multisample = false;
    bool renderable = false;
    bool resolve = false;
    bool storage = false;
    bool readWriteStorage = false;
    bool storageAttachment = false;
    bool blendable = false;
};

// Fills the table in order; each record lands at its format's index.
class FormatTableBuilder {
  public:
    // Both arguments are borrowed rather than copied: the table and the feature set must outlive
    // the builder.
    FormatTableBuilder(FormatTable* table, const FeaturesSet& features)
        : mTable(table), mFeatures(features) {
        // Starts from empty records so that nothing from an earlier build of the same table
        // survives, including its paired view formats.
        mTable->fill(Format{});
    }

    bool Has(FeatureName feature) const { return mFeatures.IsEnabled(feature); }
    bool IsCompatibilityMode() const { return !Has(FeatureName::CoreFeaturesAndLimits); }

    // Turns a feature check into the reason stored in a row. The format is still entered when the
    // feature is off; it then carries the feature's name for error messages.
    UnsupportedReason Requires(FeatureName feature) const {
        return Has(feature) ? UnsupportedReason::Supported()
                            : UnsupportedReason::RequiresFeature(feature);
    }

    // Capabilities are stored as given even when the reason says the format is unsupported. Code
    // that reads them has to check IsSupported as well.
    void AddColor(TextureFormat format,
                  UnsupportedReason reason,
                  ColorCaps caps,
                  uint32_t byteSize,
                  SampleTypeBit sampleTypes,
                  uint8_t componentCount,
                  uint8_t renderTargetPixelByteCost,
                  uint8_t renderTargetComponentAlignment,
                  TextureFormat baseFormat = TextureFormat::Undefined) {
        Format f;
        f.format = format;
        f.unsupportedReason = reason;
        f.supportsMultisample = caps.multisample;
        f.isRenderable = caps.renderable;
        f.supportsResolveTarget = caps.resolve;
        f.supportsStorageUsage = caps.storage;
        f.supportsReadWriteStorageUsage = caps.readWriteStorage;
        f.supportsStorageAttachment = caps.storageAttachment;
        f.isBlendable = caps.blendable;
        f.aspects = Aspect::Color;
        f.componentCount = componentCount;
        // Only a render target has a cost in one.
        if (caps.renderable) {
            // A row may pass costs for a format that is renderable only with a feature.
            // RG11B10Ufloat passes 8 and 4, and without its feature both fields stay zero.
            f.renderTargetPixelByteCost = renderTargetPixelByteCost;
            f.renderTargetComponentAlignment = renderTargetComponentAlignment;
        }
        // A row that names no base is its own base. Only sRGB rows pass one, their Unorm twin, and
        // LinkPairedViewFormats later relies on this difference.
        f.baseFormat = baseFormat == TextureFormat::Undefined ? format : baseFormat;
        AspectInfo& color = f.aspectInfo[0];
        // An uncompressed format is a block of one texel, so block arithmetic works the same for
        // plain and compressed formats.
        color.block = {byteSize, 1, 1};
        color.baseType = BaseTypeOf(sampleTypes);
        color.supportedSampleTypes = sampleTypes;
        color.format = format;
        Insert(f);
    }

    void AddDepth(TextureFormat format, uint32_t byteSize, UnsupportedReason reason) {
        Format f = DepthStencilRecord(format, Aspect::Depth, 1, reason);
        AspectInfo& depth = f.aspectInfo[0];
        depth.block = {byteSize, 1, 1};
        depth.baseType = TextureComponentType::Float;
        // Filterable float is left out: a depth aspect can be bound as depth or as unfilterable
        // float.
        depth.supportedSampleTypes = SampleTypeBit::Depth | kUF;
        depth.format = format;
        Insert(f);
    }

    // Stencil8 alone keeps its stencil record at both index 0 and index 1:
    // code that reads "the first aspect" and code that reads "the stencil
    // aspect" must both find it.
    void AddStencil8() {
        Format f = DepthStencilRecord(TextureFormat::Stencil8, Aspect::Stencil, 1,
                                      UnsupportedReason::Supported());
        AspectInfo stencil;
        stencil.block = {1, 1, 1};
        stencil.baseType = TextureComponentType::Uint;
        stencil.supportedSampleTypes = kU;
        stencil.format = TextureFormat::Stencil8;
        // Only the aspect records are doubled. The aspects field still says Stencil alone, so the
        // copy does not make this look like a format with two aspects.
        f.aspectInfo[0] = stencil;
        f.aspectInfo[1] = stencil;
        Insert(f);
    }

    void AddCompressed(TextureFormat format,
                       uint32_t byteSize,
                       uint32_t width,
                       uint32_t height,
                       bool isBC,
                       UnsupportedReason reason,
                       uint8_t componentCount,
                       TextureFormat baseFormat = TextureFormat::Undefined) {
        // Render, storage, multisample, resolve and blend flags keep their false defaults, which
        // leaves compressed formats with sampling only.
        Format f;
        f.format = format;
        f.unsupportedReason = reason;
        f.isCompressed = true;
        f.isBCCompressed = isBC;
        f.aspects = Aspect::Color;
        f.componentCount = componentCount;
        f.baseFormat = baseFormat == TextureFormat::Undefined ? format : baseFormat;
        AspectInfo& color = f.aspectInfo[0];
        // The byte size covers the whole block, not a texel. BC1 has 8 bytes for 4 by 4 texels, so
        // a 256 by 256 level is 64 by 64 blocks, or 32768 bytes.
        color.block = {byteSize, width, height};
        color.baseType = TextureComponentType::Float;
        color.supportedSampleTypes = kF | kUF;
        color.format = format;
        Insert(f);
    }

    // Depth-stencil and multi-planar formats: each aspect's record is a copy
    // of the single-aspect format that views of it use, which is therefore
    // added first.
    void AddMultiAspect(TextureFormat format,
                        uint32_t subsampling,
                        Aspect aspects,
                        bool renderable,
                        bool multisample,
                        UnsupportedReason reason,
                        uint8_t componentCount,
                        TextureFormat first,
                        TextureFormat second,
                        TextureFormat third = TextureFormat::Undefined) {
        Format f;
        f.format = format;
        f.subsampling = subsampling;
        f.aspects = aspects;
        f.isRenderable = renderable;
        f.supportsMultisample = multisample;
        f.unsupportedReason = reason;
        f.componentCount = componentCount;
        // Combined formats form a family of one, so they take no part in the pairing of view
        // formats.
        f.baseFormat = format;
        const TextureFormat planes[] = {first, second, third};
        uint32_t slot = 0;
        // This order decides which aspect takes which argument, since slot advances only on a
        // match. For Depth24PlusStencil8, Depth takes first (Depth24Plus) and Stencil takes second
        // (Stencil8); for a biplanar format, Plane0 takes first and Plane1 second.
        for (Aspect aspect : {Aspect::Color, Aspect::Depth, Aspect::Stencil, Aspect::Plane0,
                              Aspect::Plane1, Aspect::Plane2}) {
            // The slot bound is tested before planes[slot] is read, which keeps the access inside
            // the three-entry array.
            if (!HasAspect(aspects, aspect) || slot >= 3 ||
                planes[slot] == TextureFormat::Undefined) {
                continue;
            }
            // Reads the record already in the table. If the source had not been inserted yet, this
            // would be an empty record and the aspect would get a zero block size.
            const Format& source = Get(planes[slot]);
            // Stencil8 has the Stencil aspect itself, so that aspect is used on both sides.
            // R8Unorm has no Plane0, so its own single aspect, Color, is read instead and stored
            // under Plane0.
            const Aspect sourceAspect = HasAspect(source.aspects, aspect) ? aspect : source.aspects;
            // The copy brings the source's format along, so Plane1 of R8BG8Biplanar420Unorm names
            // RG8Unorm as its view format. The source's unsupported reason is not copied; the
            // combined format has its own.
            f.aspectInfo[GetAspectIndex(aspect)] = source.aspectInfo[GetAspectIndex(sourceAspect)];
            ++slot;
        }
        Insert(f);
    }

    // The format must be a known one, because the index is used without a range check and an
    // unknown value gives kInvalidFormatIndex.
    const Format& Get(TextureFormat format) const { return (*mTable)[ComputeFormatIndex(format)]; }
    Format& GetMutable(TextureFormat format) { return (*mTable)[ComputeFormatIndex(format)]; }

    // Each family's base format learns its other member.
    void LinkPairedViewFormats() {
        // Needs the complete table. RGBA8UnormSrgb has RGBA8Unorm as its base, so RGBA8Unorm gets
        // RGBA8UnormSrgb as its pair while the sRGB record keeps Undefined. There is one field per
        // base, so a family can have at most two members; a third would overwrite the second.
        for (const Format& f : *mTable) {
            if (f.baseFormat != f.format) {
                GetMutable(f.baseFormat).pairedViewFormat = f.format;
            }
        }
    }

    const FormatSet& Filled() const { return mFilled; }

  private:
    // The common part of the single-aspect depth and stencil records. Callers must still fill
    // aspectInfo before inserting. The render target costs stay zero here, although these formats
    // are renderable.
    static Format DepthStencilRecord(TextureFormat format,
                                     Aspect aspects,
                                     uint8_t componentCount,
                                     UnsupportedReason reason) {
        Format f;
        f.format = format;
        f.unsupportedReason = reason;
        f.isRenderable = true;
        f.supportsMultisample = true;
        f.aspects = aspects;
        f.componentCount = componentCount;
        f.baseFormat = format;
        return f;
    }

    void Insert(const Format& f) {
        // The position comes from the format value, so the order of insertions matters only to
        // records that copy others. Inserting a format again replaces its whole record.
        const uint32_t index = ComputeFormatIndex(f.format);
        (*mTable)[index] = f;
        mFilled.set(index);
    }

    FormatTable* mTable;
    const FeaturesSet& mFeatures;
    FormatSet mFilled;
};

// After the capabilities, each row gives bytes per texel, sample types, component count, render
// target byte cost and component alignment. The cost is not the texel size: RGBA8Unorm takes 4
// bytes but costs 8. The alignment is the size of one component, or 4 for the packed formats.
void AddPlainColorFormats(FormatTableBuilder& b) {
    using F = TextureFormat;
    const UnsupportedReason ok = UnsupportedReason::Supported();
    const bool compat = b.IsCompatibilityMode();
    // Compatibility mode drops multisampling of the integer formats,
    // R32Float and RGBA16Float.
    const bool coreMultisample = !compat;

    const ColorCaps filterable = {
        .multisample = true, .renderable = true, .resolve = true, .blendable = true};
    // Integer formats can be rendered to, but get neither resolve nor blending.
    const ColorCaps integer = {.multisample = coreMultisample, .renderable = true};
    const ColorCaps sampledOnly = {};

    // 8 bits per component.
    b.AddColor(F::R8Unorm, ok,
               {.multisample = true,
                .renderable = true,
                .resolve = true,
                .storage = b.Has(FeatureName::R8UnormStorage),
                .blendable = true},
               1, kF | kUF, 1, 1, 1);
    // The two trailing zeros are the render target cost and alignment, which have no meaning for a
    // format that cannot be rendered to.
    b.AddColor(F::R8Snorm, ok, sampledOnly, 1, kF | kUF, 1, 0, 0);
    b.AddColor(F::R8Uint, ok, integer, 1, kU, 1, 1, 1);
    b.AddColor(F::R8Sint, ok, integer, 1, kS, 1, 1, 1);

    b.AddColor(F::R16Uint, ok, integer, 2, kU, 1, 2, 2);
    b.AddColor(F::R16Sint, ok, integer, 2, kS, 1, 2, 2);
    b.AddColor(F::R16Float, ok, filterable, 2, kF | kUF, 1, 2, 2);
    b.AddColor(F::RG8Unorm, ok, filterable, 2, kF | kUF, 2, 2, 1);
    b.AddColor(F::RG8Snorm, ok, sampledOnly, 2, kF | kUF, 2, 0, 0);
    b.AddColor(F::RG8Uint, ok, integer, 2, kU, 2, 2, 1);
    b.AddColor(F::RG8Sint, ok, integer, 2, kS, 2, 2, 1);

    // The 32-bit float formats filter and blend only with their features.
    const bool float32Filterable = b.Has(FeatureName::Float32Filterable);
    const bool float32Blendable = b.Has(FeatureName::Float32Blendable);
    // Without the filtering feature only kUF remains. The base type is still Float, because
    // BaseTypeOf singles out only the two integer types.
    const SampleTypeBit float32SampleTypes = float32Filterable ? kF | kUF : kUF;
    // Either pixel local storage feature is enough to allow storage attachments.
    const bool pixelLocalStorage = b.Has(FeatureName::PixelLocalStorageCoherent) ||
                                   b.Has(FeatureName::PixelLocalStorageNonCoherent);
    // The three R32 formats are the only rows with read-write storage and storage attachments.
    // Multisampling is left unset here, so R32Uint and R32Sint lack it on every device; R32Float
    // adds it below.
    const ColorCaps r32 = {.renderable = true,
                           .storage = true,
                           .readWriteStorage = true,
                           .storageAttachment = pixelLocalStorage};
    ColorCaps r32Float = r32;
    r32Float.multisample = coreMultisample;
    r32Float.blendable = float32Blendable;
    b.AddColor(F::R32Float, ok, r32Float, 4, float32SampleTypes, 1, 4, 4);
    b.AddColor(F::R32Uint, ok, r32, 4, kU, 1, 4, 4);
    b.AddColor(F::R32Sint, ok, r32, 4, kS, 1, 4, 4);
    b.AddColor(F::RG16Uint, ok, integer, 4, kU, 2, 4, 2);
    b.AddColor(F::RG16Sint, ok, integer, 4, kS, 2, 4, 2);
    b.AddColor(F::RG16Float, ok, filterable, 4, kF | kUF, 2, 4, 2);

    ColorCaps filterableStorage = filterable;
    filterableStorage.storage = true;
    // Copying integer carries its multisample setting along, so the storage variants lose
    // multisampling in compatibility mode as well.
    ColorCaps integerStorage = integer;
    integerStorage.storage = true;
    b.AddColor(F::RGBA8Unorm, ok, filterableStorage, 4, kF | kUF, 4, 8, 1);
    // Uses the plain filterable set: the sRGB twin has no storage usage even though its base
    // format does.
    b.AddColor(F::RGBA8UnormSrgb, ok, filterable, 4, kF | kUF, 4, 8, 1, F::RGBA8Unorm);
    b.AddColor(F::RGBA8Snorm, ok, {.storage = true}, 4, kF | kUF, 4, 0, 0);
    b.AddColor(F::RGBA8Uint, ok, integerStorage, 4, kU, 4, 4, 1);
    b.AddColor(F::RGBA8Sint, ok, integerStorage, 4, kS, 4, 4, 1);

    ColorCaps bgra8Unorm = filterable;
    // Storage on BGRA8Unorm depends on a feature, unlike RGBA8Unorm, and its sRGB twin does not
    // get it at all.
    bgra8Unorm.storage = b.Has(FeatureName::BGRA8UnormStorage);
    b.AddColor(F::BGRA8Unorm, ok, bgra8Unorm, 4, kF | kUF, 4, 8, 1);
    b.AddColor(F::BGRA8UnormSrgb, compat ? UnsupportedReason::CompatibilityMode() : ok, filterable,
               4, kF | kUF, 4, 8, 1, F::BGRA8Unorm);

    // Packed 32-bit formats.
    b.AddColor(F::RGB10A2Uint, ok, integer, 4, kU, 4, 8, 4);
    b.AddColor(F::RGB10A2Unorm, ok, filterable, 4, kF | kUF, 4, 8, 4);
    // Without the feature the format can still be sampled and filtered; it only loses its
    // attachment roles.
    const ColorCaps rg11b10 =
        b.Has(FeatureName::RG11B10UfloatRenderable) ? filterable : sampledOnly;
    b.AddColor(F::RG11B10Ufloat, ok, rg11b10, 4, kF | kUF, 3, 8, 4);
    b.AddColor(F::RGB9E5Ufloat, ok, sampledOnly, 4, kF | kUF, 3, 0, 0);

    // 64-bit formats. The two-component 32-bit formats lose storage in
    // compatibility mode.
    ColorCaps rg32 = {.renderable = true, .storage = !compat};
    ColorCaps rg32Float = rg32;
    rg32Float.blendable = float32Blendable;
    b.AddColor(F::RG32Float, ok, rg32Float, 8, float32SampleTypes, 2, 8, 4);
    b.AddColor(F::RG32Uint, ok, rg32, 8, kU, 2, 8, 4);
    b.AddColor(F::RG32Sint, ok, rg32, 8, kS, 2, 8, 4);
    b.AddColor(F::RGBA16Uint, ok, integerStorage, 8, kU, 4, 8, 2);
    b.AddColor(F::RGBA16Sint, ok, integerStorage, 8, kS, 4, 8, 2);
    // Starts from a set with multisampling on, so the next line has to override it for
    // compatibility mode.
    ColorCaps rgba16Float = filterableStorage;
    rgba16Float.multisample = coreMultisample;
    b.AddColor(F::RGBA16Float, ok, rgba16Float, 8, kF | kUF, 4, 8, 2);

    // 128-bit formats.
    ColorCaps rgba32 = {.renderable = true, .storage = true};
    ColorCaps rgba32Float = rgba32;
    rgba32Float.blendable = float32Blendable;
    b.AddColor(F::RGBA32Float, ok, rgba32Float, 16, float32SampleTypes, 4, 16, 4);
    b.AddColor(F::RGBA32Uint, ok, rgba32, 16, kU, 4, 16, 4);
    b.AddColor(F::RGBA32Sint, ok, rgba32, 16, kS, 4, 16, 4);
}

void AddDepthStencilFormats(FormatTableBuilder& b) {
    using F = TextureFormat;
    const UnsupportedReason ok = UnsupportedReason::Supported();
    // Stencil8, Depth24Plus and Depth32Float each have to be in the table before the combined
    // format that copies them.
    b.AddStencil8();
    b.AddDepth(F::Depth16Unorm, 2, ok);
    b.AddDepth(F::Depth24Plus, 4, ok);
    b.AddMultiAspect(F::Depth24PlusStencil8, 0, Aspect::Depth | Aspect::Stencil,
                     /*renderable=*/true, /*multisample=*/true, ok, 2, F::Depth24Plus, F::Stencil8);
    b.AddDepth(F::Depth32Float, 4, ok);
    // Only the combination needs the feature. Its two parts, Depth32Float and Stencil8, are
    // supported on their own.
    b.AddMultiAspect(F::Depth32FloatStencil8, 0, Aspect::Depth | Aspect::Stencil,
                     /*renderable=*/true, /*multisample=*/true,
                     b.Requires(FeatureName::Depth32FloatStencil8), 2, F::Depth32Float,
                     F::Stencil8);
}

void AddCompressedFormats(FormatTableBuilder& b) {
    using F = TextureFormat;
    constexpr bool kBC = true;
    constexpr bool kNotBC = false;

    // One reason serves the whole family, so its formats become available together. The ETC2 and
    // ASTC families work the same way.
    const UnsupportedReason bc = b.Requires(FeatureName::TextureCompressionBC);
    b.AddCompressed(F::BC1RGBAUnorm, 8, 4, 4, kBC, bc, 4);
    b.AddCompressed(F::BC1RGBAUnormSrgb, 8, 4, 4, kBC, bc, 4, F::BC1RGBAUnorm);
    b.AddCompressed(F::BC2RGBAUnorm, 16, 4, 4, kBC, bc, 4);
    b.AddCompressed(F::BC2RGBAUnormSrgb, 16, 4, 4, kBC, bc, 4, F::BC2RGBAUnorm);
    b.AddCompressed(F::BC3RGBAUnorm, 16, 4, 4, kBC, bc, 4);
    b.AddCompressed(F::BC3RGBAUnormSrgb, 16, 4, 4, kBC, bc, 4, F::BC3RGBAUnorm);
    b.AddCompressed(F::BC4RUnorm, 8, 4, 4, kBC, bc, 1);
    b.AddCompressed(F::BC4RSnorm, 8, 4, 4, kBC, bc, 1);
    b.AddCompressed(F::BC5RGUnorm, 16, 4, 4, kBC, bc, 2);
    b.AddCompressed(F::BC5RGSnorm, 16, 4, 4, kBC, bc, 2);
    b.AddCompressed(F::BC6HRGBUfloat, 16, 4, 4, kBC, bc, 3);
    b.AddCompressed(F::BC6HRGBFloat, 16, 4, 4, kBC, bc, 3);
    b.AddCompressed(F::BC7RGBAUnorm, 16, 4, 4, kBC, bc, 4);
    b.AddCompressed(F::BC7RGBAUnormSrgb, 16, 4, 4, kBC, bc, 4, F::BC7RGBAUnorm);

    const UnsupportedReason etc2 = b.Requires(FeatureName::TextureCompressionETC2);
    b.AddCompressed(F::ETC2RGB8Unorm, 8, 4, 4, kNotBC, etc2, 3);
    b.AddCompressed(F::ETC2RGB8UnormSrgb, 8, 4, 4, kNotBC, etc2, 3, F::ETC2RGB8Unorm);
    b.AddCompressed(F::ETC2RGB8A1Unorm, 8, 4, 4, kNotBC, etc2, 4);
    b.AddCompressed(F::ETC2RGB8A1UnormSrgb, 8, 4, 4, kNotBC, etc2, 4, F::ETC2RGB8A1Unorm);
    b.AddCompressed(F::ETC2RGBA8Unorm, 16, 4, 4, kNotBC, etc2, 4);
    b.AddCompressed(F::ETC2RGBA8UnormSrgb, 16, 4, 4, kNotBC, etc2, 4, F::ETC2RGBA8Unorm);
    b.AddCompressed(F::EACR11Unorm, 8, 4, 4, kNotBC, etc2, 1);
    b.AddCompressed(F::EACR11Snorm, 8, 4, 4, kNotBC, etc2, 1);
    b.AddCompressed(F::EACRG11Unorm, 16, 4, 4, kNotBC, etc2, 2);
    b.AddCompressed(F::EACRG11Snorm, 16, 4, 4, kNotBC, etc2, 2);

    // ASTC pairs come in block-size order, the Unorm member first.
    const UnsupportedReason astc = b.Requires(FeatureName::TextureCompressionASTC);
    struct AstcBlock {
        uint32_t width;
        uint32_t height;
    };
    // The order must match the enum, because the loop below pairs entries with format values by
    // position. Fourteen sizes with two members each make 28 formats.
    constexpr AstcBlock kAstcBlocks[] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                         {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                         {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    // Entry i gets the values start + 2i and start + 2i + 1. The third entry, 5 by 5, is therefore
    // start + 4 for Unorm and start + 5 for sRGB. This holds only while the ASTC values are
    // contiguous.
    uint32_t value = static_cast<uint32_t>(F::ASTC4x4Unorm);
    for (const AstcBlock& block : kAstcBlocks) {
        const F unorm = static_cast<F>(value);
        const F srgb = static_cast<F>(value + 1);
        // ASTC blocks take 16 bytes whatever their dimensions, so larger blocks mean fewer bits
        // per texel: 8 at 4 by 4, under 1 at 12 by 12.
        b.AddCompressed(unorm, 16, block.width, block.height, kNotBC, astc, 4);
        b.AddCompressed(srgb, 16, block.width, block.height, kNotBC, astc, 4, unorm);
        value += 2;
    }
}

void AddNorm16Formats(FormatTableBuilder& b) {
    using F = TextureFormat;
    // The deprecated combined feature lifts both halves.
    const bool norm16 = b.Has(FeatureName::Norm16TextureFormats);
    // With neither feature enabled, the reason names the separate Unorm16 feature rather than the
    // combined one, so that is what an error message asks for.
    const UnsupportedReason unorm16 =
        norm16 ? UnsupportedReason::Supported() : b.Requires(FeatureName::Unorm16TextureFormats);
    const UnsupportedReason snorm16 =
        norm16 ? UnsupportedReason::Supported() : b.Requires(FeatureName::Snorm16TextureFormats);
    // Neither blending nor storage is granted to these formats.
    const ColorCaps caps = {.multisample = true, .renderable = true, .resolve = true};
    b.AddColor(F::R16Unorm, unorm16, caps, 2, kF | kUF, 1, 2, 2);
    b.AddColor(F::RG16Unorm, unorm16, caps, 4, kF | kUF, 2, 4, 2);
    b.AddColor(F::RGBA16Unorm, unorm16, caps, 8, kF | kUF, 4, 8, 2);
    b.AddColor(F::R16Snorm, snorm16, caps, 2, kF | kUF, 1, 2, 2);
    b.AddColor(F::RG16Snorm, snorm16, caps, 4, kF | kUF, 2, 4, 2);
    b.AddColor(F::RGBA16Snorm, snorm16, caps, 8, kF | kUF, 4, 8, 2);
}

void AddMultiPlanarFormats(FormatTableBuilder& b) {
    using F = TextureFormat;
    constexpr uint32_t k420 = 1;
    constexpr uint32_t k422 = 2;
    constexpr uint32_t k444 = 3;
    const Aspect twoPlanes = Aspect::Plane0 | Aspect::Plane1;
    const Aspect threePlanes = twoPlanes | Aspect::Plane2;
    // Rendering to planes needs this feature in addition to the one that makes the format itself
    // available.
    const bool renderable = b.Has(FeatureName::MultiPlanarRenderTargets);
    constexpr bool kNoMultisample = false;

    // The component count is the sum over the planes: one from R8Unorm and two from RG8Unorm.
    b.AddMultiAspect(F::R8BG8Biplanar420Unorm, k420, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::VeltMultiPlanarFormats), 3, F::R8Unorm, F::RG8Unorm);
    // The planes copy the layout of the 16-bit normalized formats, which are in the table even
    // when their own feature is off.
    b.AddMultiAspect(F::R10X6BG10X6Biplanar420Unorm, k420, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatP010), 3, F::R16Unorm, F::RG16Unorm);
    // The third plane is a second R8Unorm, which brings the component count to four.
    b.AddMultiAspect(F::R8BG8A8Triplanar420Unorm, k420, threePlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatNv12a), 4, F::R8Unorm, F::RG8Unorm,
                     F::R8Unorm);
    b.AddMultiAspect(F::R8BG8Biplanar422Unorm, k422, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatNv16), 3, F::R8Unorm, F::RG8Unorm);
    b.AddMultiAspect(F::R8BG8Biplanar444Unorm, k444, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatNv24), 3, F::R8Unorm, F::RG8Unorm);
    b.AddMultiAspect(F::R10X6BG10X6Biplanar422Unorm, k422, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatP210), 3, F::R16Unorm, F::RG16Unorm);
    b.AddMultiAspect(F::R10X6BG10X6Biplanar444Unorm, k444, twoPlanes, renderable, kNoMultisample,
                     b.Requires(FeatureName::MultiPlanarFormatP410), 3, F::R16Unorm, F::RG16Unorm);
}

void AddExternalFormat(FormatTableBuilder& b) {
    // Sampled through a YCbCr sampler only: no components of its own and no
    // capabilities.
    b.AddColor(TextureFormat::External, b.Requires(FeatureName::YCbCrVulkanSamplers), {}, 1,
               SampleTypeBit::External, 0, 0, 0);
}

}  // namespace

SampleTypeBit SampleTypeToSampleTypeBit(wgpu::TextureSampleType sampleType) {
    const uint32_t value = static_cast<uint32_t>(sampleType);
    // BindingNotUsed and Undefined name no sample type; the rest are bits in
    // API order from Float.
    if (value < 2 || value - 2 >= 8) {
        return SampleTypeBit::None;
    }
    // Float is 2 in the API, giving 1 << 0 = 0x01; Uint is 6, giving 1 << 4 = 0x10. SampleTypeBit
    // must keep its bits in API order for this to hold, and the range check above keeps the
    // shifted bit within its 8 bits.
    return static_cast<SampleTypeBit>(1u << (value - 2));
}

UnsupportedReason UnsupportedReason::RequiresFeature(wgpu::FeatureName feature) {
    UnsupportedReason reason;
    reason.feature = feature;
    reason.kind = Kind::RequiresFeature;
    return reason;
}

UnsupportedReason UnsupportedReason::CompatibilityMode() {
    UnsupportedReason reason;
    // The feature stays at its default, so two reasons of this kind compare equal.
    reason.kind = Kind::CompatibilityMode;
    return reason;
}

std::string UnsupportedReasonToString(const UnsupportedReason& reason) {
    switch (reason.kind) {
        case UnsupportedReason::Kind::Supported:
            return {};
        case UnsupportedReason::Kind::RequiresFeature:
            return absl::StrFormat("requires feature %s", reason.feature);
        case UnsupportedReason::Kind::CompatibilityMode:
            return "not supported in compatibility mode";
    }
    // Reached only if kind holds a value outside the enumeration. With no default case, compilers
    // can warn when a new kind is not handled.
    return {};
}

uint32_t ComputeFormatIndex(wgpu::TextureFormat format) {
    const uint32_t value = static_cast<uint32_t>(format);
    // Undefined (0) wraps to the invalid index like any other unknown value.
    if (value < 0x10000) {
        // Value 1 gives index 0 and 95 gives 94, while 96 is already invalid. For 0 the unsigned
        // subtraction gives 0xFFFFFFFF, which fails the same comparison.
        return value - 1 < kCoreFormatCount ? value - 1 : kInvalidFormatIndex;
    }
    // The lower bound comes first so that the subtraction cannot wrap. With 109 - 95 = 14
    // extensions, 0x5000D is the last one accepted.
    if (value >= kFirstExtensionFormat &&
        value - kFirstExtensionFormat < kKnownFormatCount - kCoreFormatCount) {
        // 0x50000 gives 0 + 95 = 95 and 0x5000D gives 13 + 95 = 108, the last slot of the table.
        return (value & 0xFFFF) + kCoreFormatCount;
    }
    return kInvalidFormatIndex;
}

bool IsSnorm8Format(wgpu::TextureFormat format) {
    return format == TextureFormat::R8Snorm || format == TextureFormat::RG8Snorm ||
           format == TextureFormat::RGBA8Snorm;
}

uint32_t Format::GetIndex() const {
    return ComputeFormatIndex(format);
}

bool Format::IsColor() const {
    // Multi-planar formats do not count as color here: they list planes, even though the records
    // of those planes are copied from color formats.
    return aspects == Aspect::Color;
}

bool Format::HasDepth() const {
    return HasAspect(aspects, Aspect::Depth);
}

bool Format::HasStencil() const {
    return HasAspect(aspects, Aspect::Stencil);
}

bool Format::HasDepthOrStencil() const {
    return HasAspect(aspects, Aspect::Depth | Aspect::Stencil);
}

bool Format::IsMultiPlanar() const {
    return HasAspect(aspects, Aspect::Plane0 | Aspect::Plane1 | Aspect::Plane2);
}

bool Format::IsSupported() const {
    return unsupportedReason.kind == UnsupportedReason::Kind::Supported;
}

bool Format::IsColorWithFourComponents() const {
    return aspects == Aspect::Color && componentCount == 4;
}

bool Format::HasSameBaseFormat(const Format& other) const {
    // RGBA8Unorm and RGBA8UnormSrgb match through their common base. RGBA8Unorm and BGRA8Unorm do
    // not, although their texels have the same size.
    return baseFormat == other.baseFormat;
}

const AspectInfo& Format::GetAspectInfo(Aspect aspect) const {
    // Returns a reference into this record, so it is valid only as long as the Format is. The
    // caller should pass an aspect that the format has.
    return aspectInfo[GetAspectIndex(aspect)];
}

const AspectInfo& Format::GetAspectInfo(wgpu::TextureAspect aspect) const {
    // The selection depends on the aspects of this format and must come down to a single one,
    // since the result is used to look up one record.
    return GetAspectInfo(SelectFormatAspects(aspects, aspect));
}

void BuildFormatTable(FormatTable* table, const FeaturesSet& enabledFeatures) {
    // The builder resets the table when constructed, so calling this again with other features
    // rebuilds it from scratch.
    FormatTableBuilder builder(table, enabledFeatures);
    AddPlainColorFormats(builder);
    AddDepthStencilFormats(builder);
    AddCompressedFormats(builder);
    // The 16-bit normalized formats come before the multi-planar ones whose
    // planes copy them.
    AddNorm16Formats(builder);
    AddMultiPlanarFormats(builder);
    AddExternalFormat(builder);
    // Has to stay last. It needs the records of both members of a pair, and a later insertion of a
    // base format would erase the pair set here.
    builder.LinkPairedViewFormats();
}

}  // namespace velt::native

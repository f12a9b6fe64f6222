// Aspect selection and subresource ranges.
#include "velt/native/Aspect.h"

#include <bit>

#include "webgpu/webgpu_enums.h"

namespace velt::native {

namespace {

// Turns an API aspect value and a format's aspect bits into the set of aspects meant, and maps
// single aspects to slots in per-aspect arrays. SelectViewAspects settles plane values on color
// views itself and passes everything else to SelectFormatAspects; both work on the raw number and
// share PlaneOf. Nothing here reports an error: an unexpected value falls through to a defined
// result.
constexpr uint32_t kAspectAll = static_cast<uint32_t>(wgpu::TextureAspect::All);
constexpr uint32_t kAspectStencilOnly = static_cast<uint32_t>(wgpu::TextureAspect::StencilOnly);
constexpr uint32_t kAspectPlane0Only = static_cast<uint32_t>(wgpu::TextureAspect::Plane0Only);
constexpr uint32_t kAspectPlane1Only = static_cast<uint32_t>(wgpu::TextureAspect::Plane1Only);

// The plane an API plane value names; values past Plane1Only all name the
// third plane. The aspect arrives unvalidated in some paths, hence numbers
// rather than a switch over the enum.
Aspect PlaneOf(uint32_t value) {
    if (value == kAspectPlane0Only) {
        return Aspect::Plane0;
    }
    if (value == kAspectPlane1Only) {
        return Aspect::Plane1;
    }
    // Values below Plane0Only would land here too, so both callers first test `value >=
    // kAspectPlane0Only`.
    return Aspect::Plane2;
}

}  // namespace

uint8_t GetAspectIndex(Aspect aspect) {
    switch (aspect) {
        case Aspect::Color:
        case Aspect::Depth:
        case Aspect::Plane0:
            return 0;
        case Aspect::Stencil:
        case Aspect::Plane1:
            return 1;
        case Aspect::Plane2:
            return 2;
        // A set without an enumerator of its own, such as Plane0 | Plane1 (24), matches no case
        // and reaches the same final return.
        case Aspect::None:
        case Aspect::CombinedDepthStencil:
            break;
    }
    // Not a single aspect: the caller broke the contract; index 0 keeps
    // per-aspect arrays in bounds.
    return 0;
}

uint8_t AspectCount(Aspect aspects) {
    if (aspects == Aspect::Stencil) {
        return 2;
    }
    // Depth | Stencil is 6, binary 110, and gives 2; None gives 0. The cast is needed because
    // std::popcount takes only unsigned integers.
    return static_cast<uint8_t>(std::popcount(static_cast<uint8_t>(aspects)));
}

Aspect SelectFormatAspects(Aspect formatAspects, wgpu::TextureAspect aspect) {
    const uint32_t value = static_cast<uint32_t>(aspect);
    if (value == kAspectAll) {
        return formatAspects;
    }
    if (value == kAspectStencilOnly) {
        return formatAspects & Aspect::Stencil;
    }
    // Masking drops planes the format lacks: Plane0 | Plane1 (24) with Plane2 (32) gives None.
    if (value >= kAspectPlane0Only) {
        return formatAspects & PlaneOf(value);
    }
    // DepthOnly and every other value.
    return formatAspects & Aspect::Depth;
}

Aspect SelectViewAspects(Aspect formatAspects, wgpu::TextureAspect aspect) {
    const uint32_t value = static_cast<uint32_t>(aspect);
    // For Color (1) and Plane1Only this returns Plane1 (16), where masking would give 1 & 16, the
    // empty set.
    if (formatAspects == Aspect::Color && value >= kAspectPlane0Only) {
        return PlaneOf(value);
    }
    return SelectFormatAspects(formatAspects, aspect);
}

// Layers come before mips; both are Spans, so swapped arguments would still compile.
SubresourceRange::SubresourceRange(Aspect aspects, Span arrayLayers, Span mipLevels)
    : aspects(aspects),
      baseArrayLayer(arrayLayers.base),
      layerCount(arrayLayers.count),
      baseMipLevel(mipLevels.base),
      levelCount(mipLevels.count) {}

// static
SubresourceRange SubresourceRange::MakeEmpty() {
    return {};
}

// static
SubresourceRange SubresourceRange::MakeFull(Aspect aspects,
                                            uint32_t layerCount,
                                            uint32_t levelCount) {
    return SubresourceRange(aspects, {0, layerCount}, {0, levelCount});
}

// static
SubresourceRange SubresourceRange::MakeSingle(Aspect aspects,
                                              uint32_t arrayLayer,
                                              uint32_t mipLevel) {
    return SubresourceRange(aspects, {arrayLayer, 1}, {mipLevel, 1});
}

// static
SubresourceRange SubresourceRange::ForMipAndLayer(uint32_t mipLevel,
                                                  uint32_t arrayLayer,
                                                  Aspect aspects) {
    // Swaps the two indices into MakeSingle's order.
    return MakeSingle(aspects, arrayLayer, mipLevel);
}

}  // namespace velt::native

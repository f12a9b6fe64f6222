// Texture aspects: the internal aspect bits, selecting a format's aspects
// for an API aspect value, and subresource ranges.
#ifndef VELT_NATIVE_ASPECT_H_
#define VELT_NATIVE_ASPECT_H_

#include <cstdint>

namespace wgpu {
enum class TextureAspect : uint32_t;
}  // namespace wgpu

namespace velt::native {

// A set of texture aspects.
enum class Aspect : uint8_t {
    None = 0,
    Color = 1,
    Depth = 2,
    Stencil = 4,
    Plane0 = 8,
    Plane1 = 16,
    Plane2 = 32,
    CombinedDepthStencil = Depth | Stencil,
};

constexpr Aspect operator|(Aspect a, Aspect b) {
    return static_cast<Aspect>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Aspect operator&(Aspect a, Aspect b) {
    return static_cast<Aspect>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr Aspect& operator|=(Aspect& a, Aspect b) {
    return a = a | b;
}
constexpr bool HasAspect(Aspect set, Aspect aspect) {
    return (set & aspect) != Aspect::None;
}

// Width of per-aspect arrays: at most three planes, or depth and stencil.
inline constexpr uint32_t kMaxAspects = 3;

// Where a single aspect's record sits in a per-aspect array: Color, Depth
// and Plane0 at 0, Stencil and Plane1 at 1, Plane2 at 2. `aspect` must be a
// single bit.
uint8_t GetAspectIndex(Aspect aspect);

// The number of per-aspect records a set needs: its bit count, except that
// Stencil alone counts 2 because its record sits at index 1.
uint8_t AspectCount(Aspect aspects);

// The aspects of a format (`formatAspects`) that an API aspect value names:
// All gives them all, StencilOnly the stencil, the plane values their plane
// (values above Plane1Only count as Plane2Only), any other value the depth.
// An aspect the format lacks gives the empty set.
Aspect SelectFormatAspects(Aspect formatAspects, wgpu::TextureAspect aspect);

// As SelectFormatAspects, but for a single-aspect color view format the plane
// values give the plane bit itself, so that such a view can address one plane
// of a multi-planar texture.
Aspect SelectViewAspects(Aspect formatAspects, wgpu::TextureAspect aspect);

struct SubresourceRange {
    struct Span {
        uint32_t base;
        uint32_t count;
    };

    SubresourceRange() = default;
    SubresourceRange(Aspect aspects, Span arrayLayers, Span mipLevels);

    static SubresourceRange MakeEmpty();
    static SubresourceRange MakeFull(Aspect aspects, uint32_t layerCount, uint32_t levelCount);
    static SubresourceRange MakeSingle(Aspect aspects, uint32_t arrayLayer, uint32_t mipLevel);
    // The same as MakeSingle with the arguments in this order.
    static SubresourceRange ForMipAndLayer(uint32_t mipLevel, uint32_t arrayLayer, Aspect aspects);

    bool operator==(const SubresourceRange& other) const = default;

    Aspect aspects = Aspect::None;
    uint32_t baseArrayLayer = 0;
    uint32_t layerCount = 0;
    uint32_t baseMipLevel = 0;
    uint32_t levelCount = 0;
};

}  // namespace velt::native

#endif  // VELT_NATIVE_ASPECT_H_

// The defaults of the API's "undefined" enum values.
#include "velt/native/DescriptorDefaults.h"

#include <cstdint>
#include <cstring>

namespace velt::native {

namespace {

// Compares and writes the field's bits: a field may hold a value outside
// its C enum's range (the internal binding types), which must not be loaded
// as the enum.
template <typename E>
void Default(E* field, E undefined, E value) {
    // The memcpy below copies exactly four bytes, so an enum of another size would be read
    // wrongly; this stops it at compile time.
    static_assert(sizeof(E) == sizeof(uint32_t));
    uint32_t bits = 0;
    std::memcpy(&bits, field, sizeof(bits));
    // Only the one undefined value is replaced. Everything else passes through, including
    // BindingNotUsed, so an unused binding is not turned into a used one.
    if (bits == static_cast<uint32_t>(undefined)) {
        *field = value;
    }
}

}  // namespace

WGPUBlendComponent WithDefaults(const WGPUBlendComponent& component) {
    // Works on a copy, so the caller's struct stays as it was. A fully undefined component becomes
    // source x 1 + destination x 0, which means that the source replaces the destination.
    WGPUBlendComponent result = component;
    Default(&result.operation, WGPUBlendOperation_Undefined, WGPUBlendOperation_Add);
    Default(&result.srcFactor, WGPUBlendFactor_Undefined, WGPUBlendFactor_One);
    Default(&result.dstFactor, WGPUBlendFactor_Undefined, WGPUBlendFactor_Zero);
    return result;
}

WGPUBlendState WithDefaults(const WGPUBlendState& state) {
    WGPUBlendState result = state;
    // Color and alpha go through the component overload separately, so one may be defaulted while
    // the other is given in full.
    result.color = WithDefaults(state.color);
    result.alpha = WithDefaults(state.alpha);
    return result;
}

// With all four members undefined the stencil test passes for each fragment and the operations
// leave the stored value unchanged.
WGPUStencilFaceState WithDefaults(const WGPUStencilFaceState& face) {
    WGPUStencilFaceState result = face;
    Default(&result.compare, WGPUCompareFunction_Undefined, WGPUCompareFunction_Always);
    Default(&result.failOp, WGPUStencilOperation_Undefined, WGPUStencilOperation_Keep);
    Default(&result.depthFailOp, WGPUStencilOperation_Undefined, WGPUStencilOperation_Keep);
    Default(&result.passOp, WGPUStencilOperation_Undefined, WGPUStencilOperation_Keep);
    return result;
}

// Only the two stencil faces are filled in. The depth members and the format keep the values they
// came with, undefined or not.
WGPUDepthStencilState WithDefaults(const WGPUDepthStencilState& state) {
    WGPUDepthStencilState result = state;
    result.stencilFront = WithDefaults(state.stencilFront);
    result.stencilBack = WithDefaults(state.stencilBack);
    return result;
}

WGPUBufferBindingLayout WithDefaults(const WGPUBufferBindingLayout& layout) {
    WGPUBufferBindingLayout result = layout;
    Default(&result.type, WGPUBufferBindingType_Undefined, WGPUBufferBindingType_Uniform);
    return result;
}

WGPUSamplerBindingLayout WithDefaults(const WGPUSamplerBindingLayout& layout) {
    WGPUSamplerBindingLayout result = layout;
    Default(&result.type, WGPUSamplerBindingType_Undefined, WGPUSamplerBindingType_Filtering);
    return result;
}

WGPUTextureBindingLayout WithDefaults(const WGPUTextureBindingLayout& layout) {
    WGPUTextureBindingLayout result = layout;
    Default(&result.sampleType, WGPUTextureSampleType_Undefined, WGPUTextureSampleType_Float);
    // The two fields are handled independently: a layout whose sample type is BindingNotUsed still
    // gets 2D for an undefined dimension, which matches the presets CreateDefault gives its
    // entries.
    Default(&result.viewDimension, WGPUTextureViewDimension_Undefined, WGPUTextureViewDimension_2D);
    return result;
}

// The format has no default here; an undefined one stays undefined.
WGPUStorageTextureBindingLayout WithDefaults(const WGPUStorageTextureBindingLayout& layout) {
    WGPUStorageTextureBindingLayout result = layout;
    Default(&result.access, WGPUStorageTextureAccess_Undefined, WGPUStorageTextureAccess_WriteOnly);
    Default(&result.viewDimension, WGPUTextureViewDimension_Undefined, WGPUTextureViewDimension_2D);
    return result;
}

// A fully undefined state draws triangle lists without culling, so the winding order then decides
// only which side counts as the front.
WGPUPrimitiveState WithDefaults(const WGPUPrimitiveState& state) {
    WGPUPrimitiveState result = state;
    Default(&result.topology, WGPUPrimitiveTopology_Undefined, WGPUPrimitiveTopology_TriangleList);
    Default(&result.frontFace, WGPUFrontFace_Undefined, WGPUFrontFace_CCW);
    Default(&result.cullMode, WGPUCullMode_Undefined, WGPUCullMode_None);
    return result;
}

// The copy is shallow, here and in the descriptor overloads below: chained structs and strings
// still belong to the caller and must outlive the use of the result.
WGPURequestAdapterOptions WithDefaults(const WGPURequestAdapterOptions& options) {
    WGPURequestAdapterOptions result = options;
    Default(&result.featureLevel, WGPUFeatureLevel_Undefined, WGPUFeatureLevel_Core);
    return result;
}

// The comparison function is left alone, because an undefined one has a meaning of its own: the
// sampler does not compare.
WGPUSamplerDescriptor WithDefaults(const WGPUSamplerDescriptor& descriptor) {
    WGPUSamplerDescriptor result = descriptor;
    Default(&result.addressModeU, WGPUAddressMode_Undefined, WGPUAddressMode_ClampToEdge);
    Default(&result.addressModeV, WGPUAddressMode_Undefined, WGPUAddressMode_ClampToEdge);
    Default(&result.addressModeW, WGPUAddressMode_Undefined, WGPUAddressMode_ClampToEdge);
    Default(&result.magFilter, WGPUFilterMode_Undefined, WGPUFilterMode_Nearest);
    Default(&result.minFilter, WGPUFilterMode_Undefined, WGPUFilterMode_Nearest);
    Default(&result.mipmapFilter, WGPUMipmapFilterMode_Undefined, WGPUMipmapFilterMode_Nearest);
    return result;
}

WGPUTexelCopyTextureInfo WithDefaults(const WGPUTexelCopyTextureInfo& info) {
    WGPUTexelCopyTextureInfo result = info;
    Default(&result.aspect, WGPUTextureAspect_Undefined, WGPUTextureAspect_All);
    return result;
}

WGPUTextureDescriptor WithDefaults(const WGPUTextureDescriptor& descriptor) {
    WGPUTextureDescriptor result = descriptor;
    Default(&result.dimension, WGPUTextureDimension_Undefined, WGPUTextureDimension_2D);
    return result;
}

// Format and dimension are passed on even when undefined, since their defaults depend on the
// texture, which this function does not receive.
WGPUTextureViewDescriptor WithDefaults(const WGPUTextureViewDescriptor& descriptor) {
    WGPUTextureViewDescriptor result = descriptor;
    Default(&result.aspect, WGPUTextureAspect_Undefined, WGPUTextureAspect_All);
    return result;
}

// Only the chroma filter is defaulted; the remaining members are passed on as given.
WGPUYCbCrVkDescriptor WithDefaults(const WGPUYCbCrVkDescriptor& descriptor) {
    WGPUYCbCrVkDescriptor result = descriptor;
    Default(&result.vkChromaFilter, WGPUFilterMode_Undefined, WGPUFilterMode_Nearest);
    return result;
}

}  // namespace velt::native

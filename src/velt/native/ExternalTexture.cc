// External textures: validation, the parameter block, states and creation.
#include "velt/native/ExternalTexture.h"

#include <cstring>
#include <utility>

#include "velt/native/Buffer.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/Formatter.h"
#include "velt/native/ObjectBuilders.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Texture.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

const ApiObjectBase* AsExternalTextureObject(const ApiObjectBase* object) {
    return object;
}

// Row-major 3x3 matrix of a 2D affine transform; the last row is (0, 0, 1).
struct Mat3 {
    float m[3][3];
};

Mat3 Identity() {
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

Mat3 Translation(float x, float y) {
    Mat3 t = Identity();
    t.m[0][2] = x;
    t.m[1][2] = y;
    return t;
}

Mat3 Scaling(float x, float y) {
    Mat3 s = Identity();
    s.m[0][0] = x;
    s.m[1][1] = y;
    return s;
}

// The right-hand matrix acts first on a column vector (x, y, 1). Translation(2, 0) * Scaling(3, 3)
// takes x = 1 to 5, while the reverse order takes it to 9.
Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        }
    }
    return r;
}

// Turns about the origin, so the caller first moves the unit square's centre there.
// Rotate90Degrees maps (x, y) to (y, -x): the corner (0, 0) is shifted to (-0.5, -0.5), turned to
// (-0.5, 0.5) and moved back to (0, 1), so the output's top-left reads the crop's bottom-left.
// Rotate270Degrees is the inverse, (-y, x).
Mat3 Rotation(WGPUExternalTextureRotation rotation) {
    Mat3 r = Identity();
    switch (rotation) {
        case WGPUExternalTextureRotation_Rotate90Degrees:
            r.m[0][0] = 0;
            r.m[0][1] = 1;
            r.m[1][0] = -1;
            r.m[1][1] = 0;
            break;
        case WGPUExternalTextureRotation_Rotate180Degrees:
            r.m[0][0] = -1;
            r.m[1][1] = -1;
            break;
        case WGPUExternalTextureRotation_Rotate270Degrees:
            r.m[0][0] = 0;
            r.m[0][1] = -1;
            r.m[1][0] = 1;
            r.m[1][1] = 0;
            break;
        // No rotation; so is any value outside the enumeration.
        case WGPUExternalTextureRotation_Rotate0Degrees:
        case WGPUExternalTextureRotation_Force32:
            break;
    }
    return r;
}

bool SwapsAxes(WGPUExternalTextureRotation rotation) {
    return rotation == WGPUExternalTextureRotation_Rotate90Degrees ||
           rotation == WGPUExternalTextureRotation_Rotate270Degrees;
}

// 1/a, or 0 for a = 0: an apparent size of 1 has the single load coordinate
// 0, which any factor maps to the crop's origin, and a zero factor keeps the
// division by zero (and its infinities) out of the uniform buffer.
float InverseOrZero(float a) {
    return a == 0.0f ? 0.0f : 1.0f / a;
}

// Assembles the uniform block in memory. The byte offsets must match the block the shaders
// declare, and the caller has to keep each write within kExternalTextureParamsSize.
class ParamsWriter {
  public:
    void U32(size_t offset, uint32_t value) { std::memcpy(&mBytes[offset], &value, 4); }
    void F32(size_t offset, float value) { std::memcpy(&mBytes[offset], &value, 4); }
    // mat3x2<f32>: three 8-byte columns.
    void Mat3x2(size_t offset, const Mat3& t) {
        for (int column = 0; column < 3; ++column) {
            F32(offset + 8 * column, t.m[0][column]);
            F32(offset + 8 * column + 4, t.m[1][column]);
        }
    }
    // GammaTransferParams: G, A, B, C, D, E, F, then a zero u32.
    void Gamma(size_t offset, const float* values) {
        for (int i = 0; i < 7; ++i) {
            F32(offset + 4 * i, values[i]);
        }
    }
    // The zero fill is relied on: it supplies the eighth word after each set of gamma values and
    // the padding after each gamut matrix column.
    std::array<uint8_t, kExternalTextureParamsSize> mBytes{};
};

MaybeError ValidateExternalTexturePlane(const TextureViewBase* view) {
    VELT_INVALID_IF((view->GetUsage() & wgpu::TextureUsage::TextureBinding) !=
                        wgpu::TextureUsage::TextureBinding,
                    "The external texture plane (%s) usage (%s) doesn't include the required "
                    "usage (%s)",
                    AsExternalTextureObject(view), view->GetUsage(),
                    wgpu::TextureUsage::TextureBinding);
    VELT_INVALID_IF(view->GetDimension() != wgpu::TextureViewDimension::e2D,
                    "The external texture plane (%s) dimension (%s) is not 2D.",
                    AsExternalTextureObject(view), view->GetDimension());
    VELT_INVALID_IF(view->GetLevelCount() > 1,
                    "The external texture plane (%s) mip level count (%u) is not 1.",
                    AsExternalTextureObject(view), view->GetLevelCount());
    VELT_INVALID_IF(view->GetTexture()->GetSampleCount() != 1,
                    "The external texture plane (%s) sample count (%u) is not one.",
                    AsExternalTextureObject(view), view->GetTexture()->GetSampleCount());
    return {};
}

// The aspect test comes first, so that GetAspectInfo is asked about Color only for a format that
// has it. The caller wants 4 components from a single plane, or 1 and 2 from a pair such as
// R8Unorm with RG8Unorm.
MaybeError ValidatePlaneFormat(const Format& format, uint32_t componentCount) {
    auto check = [&]() -> MaybeError {
        VELT_INVALID_IF(format.aspects != Aspect::Color, "The format (%s) is not a color format.",
                        format.format);
        VELT_INVALID_IF((format.GetAspectInfo(Aspect::Color).supportedSampleTypes &
                         SampleTypeBit::Float) == SampleTypeBit::None,
                        "The format (%s) is not filterable float.", format.format);
        VELT_INVALID_IF(format.componentCount != componentCount,
                        "The format (%s) component count (%u) is not %u.", format.format,
                        format.componentCount, componentCount);
        return {};
    };
    return check();
}

}  // namespace

// Computes the block for both Initialize and MakeParamsBufferForTextureView. It reads plane0, the
// two transfer arrays and the gamut matrix without a null test and needs an apparent size of at
// least 1 each way; ValidateExternalTextureDescriptor enforces these rules.
std::array<uint8_t, kExternalTextureParamsSize> ComputeExternalTextureParams(
    const ExternalTextureDescriptor* descriptor) {
    const Extent3D size0 = FromAPI(descriptor->plane0)->GetVirtualSize();
    const float w0 = static_cast<float>(size0.width);
    const float h0 = static_cast<float>(size0.height);
    // Used when there is no second plane, so that the divisions by w1 and h1 below stay finite.
    float w1 = 1.0f;
    float h1 = 1.0f;
    if (descriptor->plane1 != nullptr) {
        const Extent3D size1 = FromAPI(descriptor->plane1)->GetVirtualSize();
        w1 = static_cast<float>(size1.width);
        h1 = static_cast<float>(size1.height);
    }
    const float ox = static_cast<float>(descriptor->cropOrigin.x);
    const float oy = static_cast<float>(descriptor->cropOrigin.y);
    const float cw = static_cast<float>(descriptor->cropSize.width);
    const float ch = static_cast<float>(descriptor->cropSize.height);

    ParamsWriter params;
    params.U32(0, descriptor->plane1 != nullptr ? 2 : 1);
    params.U32(4, descriptor->doYuvToRgbConversionOnly != 0 ? 1 : 0);
    if (descriptor->plane1 != nullptr && descriptor->yuvToRgbConversionMatrix != nullptr) {
        for (int i = 0; i < 12; ++i) {
            params.F32(16 + 4 * i, descriptor->yuvToRgbConversionMatrix[i]);
        }
    }
    params.Gamma(64, descriptor->srcTransferFunctionParameters);
    params.Gamma(96, descriptor->dstTransferFunctionParameters);
    for (int i = 0; i < 9; ++i) {
        // Nine packed floats are spread over three 16-byte columns, the uniform layout of a WGSL
        // mat3x3f. Element 5 goes to 128 + 16 * 1 + 4 * 2 = 152.
        params.F32(128 + 16 * (i / 3) + 4 * (i % 3), descriptor->gamutConversionMatrix[i]);
    }

    // The mirror stands right of the rotation in the product and so acts before it. The order
    // matters for quarter turns, where flipping x after the turn equals flipping y before it.
    const Mat3 mirror = descriptor->mirrored != 0 ? Scaling(-1, 1) : Identity();
    // Read from the right: centre the unit square, mirror, rotate, move back, shrink to the crop's
    // size, shift to its origin. For a plane 100 wide with crop origin 20, crop width 50 and no
    // turn, u = 0 gives 0.2 and u = 1 gives 0.7; mirrored, the two change places.
    const Mat3 sample = Translation(ox / w0, oy / h0) * Scaling(cw / w0, ch / h0) *
                        Translation(0.5f, 0.5f) * Rotation(descriptor->rotation) * mirror *
                        Translation(-0.5f, -0.5f);
    // The last coordinate on each axis: an apparent width of 50 gives 49. The arithmetic is
    // unsigned, so a size of 0 would wrap round.
    uint32_t ax = descriptor->apparentSize.width - 1;
    uint32_t ay = descriptor->apparentSize.height - 1;
    // Swapped before both uses below, so the factors in `load` and the values stored at 256 and
    // 260 follow the same axes.
    if (SwapsAxes(descriptor->rotation)) {
        std::swap(ax, ay);
    }
    // Takes a load coordinate to a texel of plane 0: scale it to the unit range, apply `sample`,
    // then multiply by the plane's last texel. For an uncropped, unturned plane 100 wide and an
    // apparent width of 50, coordinate 49 becomes 1 and then 99.
    const Mat3 load =
        Scaling(w0 - 1, h0 - 1) * sample *
        Scaling(InverseOrZero(static_cast<float>(ax)), InverseOrZero(static_cast<float>(ay)));
    params.Mat3x2(176, sample);
    params.Mat3x2(200, load);

    // Bounds half a texel inside the crop, where linear filtering takes nothing from outside it. A
    // plane 100 wide with crop origin 20 and width 50 gives 0.205 and 0.695.
    params.F32(224, ox / w0 + 0.5f / w0);
    params.F32(228, oy / h0 + 0.5f / h0);
    params.F32(232, cw / w0 + ox / w0 - 0.5f / w0);
    params.F32(236, ch / h0 + oy / h0 - 0.5f / h0);
    // The same crop edges, inset by half a texel of plane 1. With w1 = 50 the bounds of that
    // example become 0.21 and 0.69.
    params.F32(240, ox / w0 + 0.5f / w1);
    params.F32(244, oy / h0 + 0.5f / h1);
    params.F32(248, cw / w0 + ox / w0 - 0.5f / w1);
    params.F32(252, ch / h0 + oy / h0 - 0.5f / h1);
    params.U32(256, ax);
    params.U32(260, ay);
    params.F32(264, w1 / w0);
    params.F32(268, h1 / h0);
    return params.mBytes;
}

// The order of the checks matters: each plane must be a valid object before its properties are
// read, and the crop must be known to fit before its size is subtracted from the plane's.
MaybeError ValidateExternalTextureDescriptor(const DeviceBase* device,
                                             const ExternalTextureDescriptor* descriptor) {
    VELT_TRY(device->ValidateObject(FromAPI(descriptor->plane0)));
    VELT_INVALID_IF(descriptor->gamutConversionMatrix == nullptr,
                    "The gamut conversion matrix must be non-null.");
    VELT_INVALID_IF(descriptor->srcTransferFunctionParameters == nullptr,
                    "The source transfer function parameters must be non-null.");
    VELT_INVALID_IF(descriptor->dstTransferFunctionParameters == nullptr,
                    "The destination transfer function parameters must be non-null.");
    const TextureViewBase* plane0 = FromAPI(descriptor->plane0);
    VELT_TRY(ValidateExternalTexturePlane(plane0));

    if (descriptor->plane1 != nullptr) {
        VELT_INVALID_IF(descriptor->yuvToRgbConversionMatrix == nullptr,
                        "When more than one plane is set, the YUV-to-RGB conversion matrix must "
                        "be non-null.");
        const TextureViewBase* plane1 = FromAPI(descriptor->plane1);
        VELT_TRY(device->ValidateObject(plane1));
        VELT_TRY(ValidateExternalTexturePlane(plane1));
        VELT_TRY_CONTEXT(ValidatePlaneFormat(plane0->GetFormat(), 1),
                         "validating the format of plane 0 (%s)", AsExternalTextureObject(plane0));
        VELT_TRY_CONTEXT(ValidatePlaneFormat(plane1->GetFormat(), 2),
                         "validating the format of plane 1 (%s)", AsExternalTextureObject(plane1));
    } else {
        VELT_TRY_CONTEXT(ValidatePlaneFormat(plane0->GetFormat(), 4),
                         "validating the format of plane 0 (%s)", AsExternalTextureObject(plane0));
    }

    const Extent2D& cropSize = descriptor->cropSize;
    const Origin2D& cropOrigin = descriptor->cropOrigin;
    VELT_INVALID_IF(cropSize.width == 0 || cropSize.height == 0,
                    "cropSize %s has 0 on width or height.", &cropSize);
    const Extent3D planeSize = plane0->GetVirtualSize();
    VELT_INVALID_IF(planeSize.width < cropSize.width || planeSize.height < cropSize.height,
                    "cropSize %s exceeds the texture size, defined by Plane0 size (%u, %u).",
                    &cropSize, planeSize.width, planeSize.height);
    // The check above keeps these subtractions from wrapping, whereas adding origin and size could
    // overflow 32 bits. In a plane 100 wide with a crop of 60, origin 40 passes and 41 fails.
    VELT_INVALID_IF(planeSize.width - cropSize.width < cropOrigin.x ||
                        planeSize.height - cropSize.height < cropOrigin.y,
                    "cropRect[Origin: %s, Size: %s] exceeds plane0's size (%u, %u).", &cropOrigin,
                    &cropSize, planeSize.width, planeSize.height);

    const Extent2D& apparentSize = descriptor->apparentSize;
    // ComputeExternalTextureParams subtracts 1 from each side, which would wrap for 0.
    VELT_INVALID_IF(apparentSize.width == 0 || apparentSize.height == 0,
                    "apparentSize (%u, %u) is empty.", apparentSize.width, apparentSize.height);
    const uint32_t maxDimension = device->GetLimits().standard.maxTextureDimension2D;
    VELT_INVALID_IF(apparentSize.width > maxDimension,
                    "apparentSize.width (%u) is larger than maxTextureDimension2D (%u)",
                    apparentSize.width, maxDimension);
    VELT_INVALID_IF(apparentSize.height > maxDimension,
                    "apparentSize.height (%u) is larger than maxTextureDimension2D (%u)",
                    apparentSize.height, maxDimension);
    return {};
}

// The views and the buffer are left to Initialize, which can return an error where a constructor
// cannot.
ExternalTextureBase::ExternalTextureBase(DeviceBase* device,
                                         const ExternalTextureDescriptor* descriptor)
    : ApiObjectBase(device, descriptor->label) {
    TrackInDevice();
}

// Starting as Destroyed makes the state checks for submit, Expire and Refresh refuse an error
// object too.
ExternalTextureBase::ExternalTextureBase(DeviceBase* device, StringView label, ErrorTag tag)
    : ApiObjectBase(device, tag, label), mState(ExternalTextureState::Destroyed) {
    TrackInDevice();
}

ExternalTextureBase::~ExternalTextureBase() = default;

ResultOrError<Ref<ExternalTextureBase>> ExternalTextureBase::Create(
    DeviceBase* device,
    const ExternalTextureDescriptor* descriptor) {
    Ref<ExternalTextureBase> texture = AcquireRef(new ExternalTextureBase(device, descriptor));
    VELT_TRY(texture->Initialize(device, descriptor));
    return texture;
}

Ref<ExternalTextureBase> ExternalTextureBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new ExternalTextureBase(device, label, kError));
}

// On success both view slots are filled, so users of the planes need no special case for a
// single-plane texture. The parameters are taken from the descriptor once, at creation.
MaybeError ExternalTextureBase::Initialize(DeviceBase* device,
                                           const ExternalTextureDescriptor* descriptor) {
    mTextureViews[0] = FromAPI(descriptor->plane0);
    if (descriptor->plane1 != nullptr) {
        mTextureViews[1] = FromAPI(descriptor->plane1);
    } else {
        VELT_TRY_ASSIGN(mTextureViews[1], device->GetExternalTexturePlaceholderView());
    }
    const std::array<uint8_t, kExternalTextureParamsSize> params =
        ComputeExternalTextureParams(descriptor);
    VELT_TRY_ASSIGN(mParamsBuffer, utils::CreateBufferFromData(
                                       device, "Velt_External_Texture_Params_Buffer",
                                       wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst,
                                       params.data(), params.size()));
    return {};
}

// Describes a plain view as a single-plane external texture whose crop is the whole view. No
// validation runs on this descriptor, so the fields that ComputeExternalTextureParams needs must
// be set here. For a 64 by 32 view the sample transform is the identity and load coordinate 63
// maps to texel 63.
ResultOrError<Ref<BufferBase>> ExternalTextureBase::MakeParamsBufferForTextureView(
    DeviceBase* device,
    TextureViewBase* view) {
    // Ignored by the shaders, which stop after the (identity) matrix step
    // because doYuvToRgbConversionOnly is set.
    static constexpr float kPlaceholderParameters[12] = {};
    const Extent3D size = view->GetVirtualSize();
    ExternalTextureDescriptor descriptor = {};
    descriptor.plane0 = ToAPI(view);
    descriptor.cropOrigin = {0, 0};
    descriptor.cropSize = {size.width, size.height};
    descriptor.apparentSize = {size.width, size.height};
    descriptor.doYuvToRgbConversionOnly = 1;
    // One array of 12 serves all three pointers: 7 floats are read for each transfer function and
    // 9 for the gamut matrix.
    descriptor.srcTransferFunctionParameters = kPlaceholderParameters;
    descriptor.dstTransferFunctionParameters = kPlaceholderParameters;
    descriptor.gamutConversionMatrix = kPlaceholderParameters;
    descriptor.mirrored = 0;
    descriptor.rotation = WGPUExternalTextureRotation_Rotate0Degrees;
    const std::array<uint8_t, kExternalTextureParamsSize> params =
        ComputeExternalTextureParams(&descriptor);
    return utils::CreateBufferFromData(device, "Velt_Simple_Texture_View_Params_Buffer",
                                       wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst,
                                       params.data(), params.size());
}

ObjectType ExternalTextureBase::GetType() const {
    return ObjectType::ExternalTexture;
}

DeviceBase* ExternalTextureBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

// Only the state changes here; the views and the buffer stay referenced. ValidateRefresh refuses
// this state, so APIRefresh cannot bring the object back.
void ExternalTextureBase::DestroyImpl() {
    mState = ExternalTextureState::Destroyed;
}

// Tests the state at the moment of the call, so a texture that was active while commands were
// recorded but has expired since is refused. The planes' textures follow, the placeholder's
// included.
MaybeError ExternalTextureBase::ValidateCanUseInSubmitNow() const {
    VELT_INVALID_IF(mState != ExternalTextureState::Active,
                    "External texture %s used in a submit is not active.",
                    AsExternalTextureObject(this));
    for (uint32_t i = 0; i < mTextureViews.size(); ++i) {
        if (mTextureViews[i] != nullptr) {
            VELT_TRY_CONTEXT(mTextureViews[i]->GetTexture()->ValidateCanUseInSubmitNow(),
                             "Validate plane %u of %s can be used in a submit.", i,
                             AsExternalTextureObject(this));
        }
    }
    return {};
}

// Expiring twice without a refresh in between is an error, since only Active passes.
MaybeError ExternalTextureBase::ValidateExpire() const {
    VELT_TRY(GetDevice()->ValidateObject(this));
    VELT_INVALID_IF(mState != ExternalTextureState::Active, "%s is not active.",
                    AsExternalTextureObject(this));
    return {};
}

// Only Destroyed is refused: refreshing a texture that is still active is allowed and changes
// nothing.
MaybeError ExternalTextureBase::ValidateRefresh() const {
    VELT_TRY(GetDevice()->ValidateObject(this));
    VELT_INVALID_IF(mState == ExternalTextureState::Destroyed, "%s is destroyed.",
                    AsExternalTextureObject(this));
    return {};
}

void ExternalTextureBase::APIExpire() {
    if (GetDevice()->ConsumedError(ValidateExpire(), InternalErrorType::None, "calling %s.Expire()",
                                   AsExternalTextureObject(this))) {
        return;
    }
    mState = ExternalTextureState::Expired;
}

// Puts an expired texture back in use with the views and parameters it was created with; nothing
// is recomputed.
void ExternalTextureBase::APIRefresh() {
    if (GetDevice()->ConsumedError(ValidateRefresh(), InternalErrorType::None,
                                   "calling %s.Refresh()", AsExternalTextureObject(this))) {
        return;
    }
    mState = ExternalTextureState::Active;
}

// The device must be alive whatever the toggles say. SkipValidation drops the descriptor's checks,
// and the caller then has to keep their rules, as ComputeExternalTextureParams relies on them.
ResultOrError<Ref<ExternalTextureBase>> DeviceBase::CreateExternalTextureImpl(
    const ExternalTextureDescriptor* descriptor) {
    VELT_TRY(ValidateIsAlive());
    if (!IsToggleEnabled(Toggle::SkipValidation)) {
        VELT_TRY_CONTEXT(ValidateExternalTextureDescriptor(this, descriptor), "validating %s",
                         descriptor);
    }
    return ExternalTextureBase::Create(this, descriptor);
}

ExternalTextureBase* DeviceBase::APICreateExternalTexture(
    const ExternalTextureDescriptor* descriptor) {
    return CreateForApi<ExternalTextureBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateExternalTexture(%s).", descriptor,
        [&] { return CreateExternalTextureImpl(descriptor); },
        [&] { return ExternalTextureBase::MakeError(this); });
}

ExternalTextureBase* DeviceBase::APICreateErrorExternalTexture() {
    return ExternalTextureBase::MakeError(this).Detach();
}

// Makes a 1x1 texture and its view on first use and returns the same view from then on, shared by
// the external textures without a second plane. The slot is filled last, so a failure leaves it
// empty and the next call tries again.
ResultOrError<Ref<TextureViewBase>> DeviceBase::GetExternalTexturePlaceholderView() {
    Ref<TextureViewBase>* slot = GetExternalTexturePlaceholderViewSlot();
    if (*slot != nullptr) {
        return *slot;
    }
    static constexpr std::string_view kTextureLabel = "Velt_External_Texture_Placeholder_Texture";
    static constexpr std::string_view kViewLabel = "Velt_External_Texture_Placeholder_Texture_View";
    TextureDescriptor textureDescriptor = {};
    textureDescriptor.label = {kTextureLabel.data(), kTextureLabel.size()};
    textureDescriptor.usage = WGPUTextureUsage_TextureBinding;
    textureDescriptor.dimension = WGPUTextureDimension_2D;
    textureDescriptor.size = {1, 1, 1};
    textureDescriptor.format = WGPUTextureFormat_RGBA8Unorm;
    textureDescriptor.mipLevelCount = 1;
    textureDescriptor.sampleCount = 1;
    Ref<TextureBase> texture;
    VELT_TRY_ASSIGN(texture, CreateTexture(&textureDescriptor));
    TextureViewDescriptor viewDescriptor = {};
    viewDescriptor.label = {kViewLabel.data(), kViewLabel.size()};
    // The undefined values below stand for the texture's own format, dimension, levels and layers,
    // as WebGPU defines them.
    viewDescriptor.format = WGPUTextureFormat_Undefined;
    viewDescriptor.dimension = WGPUTextureViewDimension_Undefined;
    viewDescriptor.mipLevelCount = WGPU_MIP_LEVEL_COUNT_UNDEFINED;
    viewDescriptor.arrayLayerCount = WGPU_ARRAY_LAYER_COUNT_UNDEFINED;
    viewDescriptor.aspect = WGPUTextureAspect_All;
    Ref<TextureViewBase> view;
    VELT_TRY_ASSIGN(view, CreateTextureView(texture.Get(), &viewDescriptor));
    *slot = view;
    return view;
}

// A null handle has no device to lock, so it yields a default guard instead of being dereferenced.
DeviceLockGuard LockExternalTextureDeviceForEntry(WGPUExternalTexture texture) {
    return texture != nullptr ? FromAPI(texture)->GetDevice()->GetScopedLock() : DeviceLockGuard();
}

}  // namespace velt::native

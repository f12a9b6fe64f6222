// The frontend bind group and the device's creation of bind groups.
#include "velt/native/BindGroup.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "velt/native/BindGroupLayout.h"
#include "velt/native/BindGroupValidation.h"
#include "velt/native/Buffer.h"
#include "velt/native/CommandValidation.h"
#include "velt/native/Device.h"
#include "velt/native/DeviceCreation.h"
#include "velt/native/Error.h"
#include "velt/native/ExternalTexture.h"
#include "velt/native/Formatter.h"
#include "velt/native/ProcTableNativeApi.h"
#include "velt/native/Sampler.h"
#include "velt/native/TextureView.h"

namespace velt::native {

namespace {

// InitializeImpl is pure virtual in the base, so an error bind group needs a concrete class of its
// own. It goes through the error constructor, which leaves mLayout null; GetLayout then returns
// null, and code that walks the layout, such as InitializeBindings, must not run on it.
class ErrorBindGroupBase final : public BindGroupBase {
  public:
    ErrorBindGroupBase(DeviceBase* device, StringView label)
        : BindGroupBase(device, kError, label) {}

  private:
    ~ErrorBindGroupBase() override = default;

    MaybeError InitializeImpl() override {
        // Error bind groups are never initialised.
        std::abort();
    }
};

}  // namespace

BindGroupBase::BindGroupBase(DeviceBase* device,
                             const BindGroupDescriptor* descriptor,
                             void* bindingDataStart)
    : ApiObjectBase(device, descriptor->label), mLayout(FromAPI(descriptor->layout)) {
    // Needs mLayout, which the initialiser list has already set. Only pointers into the block are
    // worked out here; the slots stay raw memory until InitializeBindings constructs them.
    mBindingData = GetLayout()->ComputeBindingDataPointers(bindingDataStart);
    TrackInDevice();
}

BindGroupBase::BindGroupBase(DeviceBase* device, ErrorTag tag, StringView label)
    : ApiObjectBase(device, tag, label) {
    TrackInDevice();
}

BindGroupBase::~BindGroupBase() = default;

Ref<BindGroupBase> BindGroupBase::MakeError(DeviceBase* device, StringView label) {
    return AcquireRef(new ErrorBindGroupBase(device, label));
}

ObjectType BindGroupBase::GetType() const {
    return ObjectType::BindGroup;
}

DeviceBase* BindGroupBase::GetDevice() const {
    return static_cast<DeviceBase*>(GetOwner());
}

BindGroupLayoutInternalBase* BindGroupBase::GetLayout() const {
    return mLayout != nullptr ? mLayout->GetInternalBindGroupLayout() : nullptr;
}

// Works in four steps: construct the slots, fill them from the entries, pack the unverified sizes,
// then call the backend. Entries may come in any order, because each binding number is turned into
// its slot through the layout.
MaybeError BindGroupBase::InitializeBindings(const BindGroupDescriptor* descriptor) {
    const BindGroupLayoutInternalBase* layout = GetLayout();
    // The block is raw memory: each reference slot starts life here.
    for (BindingIndex i = 0; i < mBindingData.bindingCount; ++i) {
        // Placement new is needed because assigning to a Ref releases its previous value, and raw
        // bytes would be taken for one. All slots are constructed before the first early return
        // below, so DestroyImpl can walk the whole array even after a failed initialisation.
        new (&mBindingData.bindings[i]) Ref<ObjectBase>();
    }
    const ExternalTextureBindingExpansionMap& expansions =
        layout->GetExternalTextureBindingExpansionMap();

    for (size_t e = 0; e < descriptor->entryCount; ++e) {
        const BindGroupEntry& entry = descriptor->entries[e];
        const Unpacked<BindGroupEntry> unpacked = Unpack(&entry);
        const BindingIndex index = layout->GetBindingIndex(entry.binding);
        // Equals end() for a binding the layout did not expand. That is how a view at an
        // external-texture binding is told apart from an ordinary texture view below.
        auto expansion = expansions.find(entry.binding);

        if (entry.buffer != nullptr) {
            BufferBase* buffer = FromAPI(entry.buffer);
            mBindingData.bindings[index] = buffer;
            // The whole-size marker is resolved here, so readers get a real byte count: a 256-byte
            // buffer bound at offset 64 is stored with size 192. The subtraction is unsigned and
            // needs an offset no larger than the buffer.
            const uint64_t size =
                entry.size == WGPU_WHOLE_SIZE ? buffer->GetSize() - entry.offset : entry.size;
            mBindingData.bufferData[index] = {entry.offset, size};
        } else if (entry.textureView != nullptr && expansion != expansions.end()) {
            // A plain view standing in for an external texture fills three slots: itself as plane
            // 0, the device's placeholder as plane 1, and a parameter buffer made for this view.
            // This case has to come before the plain view case, which would fill a single slot.
            TextureViewBase* view = FromAPI(entry.textureView);
            const BindingIndex plane0 = layout->GetBindingIndex(expansion->second.plane0);
            const BindingIndex plane1 = layout->GetBindingIndex(expansion->second.plane1);
            const BindingIndex params = layout->GetBindingIndex(expansion->second.params);
            mBindingData.bindings[plane0] = view;
            Ref<TextureViewBase> placeholder;
            VELT_TRY_ASSIGN(placeholder, GetDevice()->GetExternalTexturePlaceholderView());
            mBindingData.bindings[plane1] = placeholder.Get();
            Ref<BufferBase> paramsBuffer;
            VELT_TRY_ASSIGN(paramsBuffer,
                            ExternalTextureBase::MakeParamsBufferForTextureView(GetDevice(), view));
            // The slot takes its own reference, which keeps the buffer alive once the local Ref
            // goes out of scope.
            mBindingData.bindings[params] = paramsBuffer.Get();
            mBindingData.bufferData[params] = {0, paramsBuffer->GetSize()};
        } else if (entry.textureView != nullptr) {
            mBindingData.bindings[index] = FromAPI(entry.textureView);
        } else if (entry.sampler != nullptr) {
            mBindingData.bindings[index] = FromAPI(entry.sampler);
        } else if (const ExternalTextureBindingEntry* external =
                       unpacked.Get<ExternalTextureBindingEntry>()) {
            ExternalTextureBase* externalTexture = FromAPI(external->externalTexture);
            // The slots below refer only to the texture's views and parameter buffer, so this list
            // is what keeps the external texture object itself referenced and lets
            // GetBoundExternalTextures report it.
            mBoundExternalTextures.push_back(externalTexture);
            // Validation made sure the layout expanded this binding.
            const ExternalTextureBindingExpansion& planes = expansion->second;
            const BindingIndex plane0 = layout->GetBindingIndex(planes.plane0);
            const BindingIndex plane1 = layout->GetBindingIndex(planes.plane1);
            const BindingIndex params = layout->GetBindingIndex(planes.params);
            const auto& views = externalTexture->GetTextureViews();
            mBindingData.bindings[plane0] = views[0].Get();
            mBindingData.bindings[plane1] = views[1].Get();
            mBindingData.bindings[params] = externalTexture->GetParamsBuffer();
            mBindingData.bufferData[params] = {0, kExternalTextureParamsSize};
        }
    }

    // Has to follow the loop, which fills in the sizes. With three buffer bindings whose minimum
    // sizes are 0, 16 and 0, the callback gets (0, 0) and (2, 1), so the packed array holds the
    // sizes of bindings 0 and 2.
    ForEachUnverifiedBufferBindingIndex([&](BindingIndex index, uint32_t packedIndex) {
        mBindingData.unverifiedBufferSizes[packedIndex] = mBindingData.bufferData[index].size;
    });
    // Comes last so that the backend can read every slot and size through the accessors.
    return InitializeImpl();
}

BufferBinding BindGroupBase::GetBindingAsBufferBinding(BindingIndex index) const {
    // The cast is unchecked, so the index must really be a buffer's. The returned pointer is
    // borrowed: the bind group's slot holds the reference.
    return {static_cast<BufferBase*>(mBindingData.bindings[index].Get()),
            mBindingData.bufferData[index].offset, mBindingData.bufferData[index].size};
}

TextureViewBase* BindGroupBase::GetBindingAsTextureView(BindingIndex index) const {
    return static_cast<TextureViewBase*>(mBindingData.bindings[index].Get());
}

SamplerBase* BindGroupBase::GetBindingAsSampler(BindingIndex index) const {
    return static_cast<SamplerBase*>(mBindingData.bindings[index].Get());
}

// Nulling a slot drops its reference but leaves the Ref itself constructed, so the accessors
// return null objects afterwards. mLayout is not touched, and GetLayout keeps working.
void BindGroupBase::DestroyImpl() {
    for (BindingIndex i = 0; i < mBindingData.bindingCount; ++i) {
        mBindingData.bindings[i] = nullptr;
    }
}

ResultOrError<Ref<BindGroupBase>> DeviceBase::CreateBindGroup(const BindGroupDescriptor* descriptor,
                                                              UsageValidationMode mode) {
    // Stands outside the toggle test, so a device that fails this check refuses creation even when
    // validation is skipped.
    VELT_TRY(ValidateIsAlive());
    if (!IsToggleEnabled(Toggle::SkipValidation)) {
        // InitializeBindings relies on these checks, for instance when it uses an expansion
        // without testing that it was found. With the toggle on, the caller must supply a valid
        // descriptor.
        VELT_TRY_CONTEXT(ValidateBindGroupDescriptor(this, descriptor, mode),
                         "validating %s against %s", descriptor,
                         static_cast<const ApiObjectBase*>(FromAPI(descriptor->layout)));
    }
    return CreateBindGroupImpl(descriptor);
}

BindGroupBase* DeviceBase::APICreateBindGroup(const BindGroupDescriptor* descriptor) {
    // The first callback does the real creation; the second makes an error bind group carrying the
    // same label.
    return CreateForApi<BindGroupBase>(
        this, CreationLock::HeldByEntry, InternalErrorType::OutOfMemory,
        "calling %s.CreateBindGroup(%s).", descriptor,
        [&] { return CreateBindGroup(descriptor, UsageValidationMode::Default); },
        [&] { return BindGroupBase::MakeError(this, descriptor->label); });
}

DeviceLockGuard LockBindGroupDeviceForEntry(WGPUBindGroup bindGroup) {
    // A null handle has no device to lock, so it gets an empty guard. Otherwise the caller must
    // keep the returned guard for as long as it needs the lock.
    return bindGroup != nullptr ? FromAPI(bindGroup)->GetDevice()->GetScopedLock()
                                : DeviceLockGuard();
}

}  // namespace velt::native

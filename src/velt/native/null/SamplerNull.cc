// The null backend's samplers and pipeline layouts.
#include "velt/native/null/SamplerNull.h"

#include "velt/native/null/DeviceNull.h"

namespace velt::native::null {

Sampler::~Sampler() = default;

PipelineLayout::~PipelineLayout() = default;

ResultOrError<Ref<SamplerBase>> Device::CreateSamplerImpl(const SamplerDescriptor* descriptor) {
    // Gives a Ref<Sampler>, which the return converts to the base type. The destructor is private,
    // so the object is released through its references and not by a direct delete.
    return AcquireRef(new Sampler(this, descriptor));
}

ResultOrError<Ref<PipelineLayoutBase>> Device::CreatePipelineLayoutImpl(
    const Unpacked<PipelineLayoutDescriptor>& descriptor) {
    return AcquireRef(new PipelineLayout(this, descriptor));
}

}  // namespace velt::native::null

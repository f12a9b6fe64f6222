// The null backend's samplers and pipeline layouts: the frontend objects,
// which hold everything the null backend needs of them.
#ifndef VELT_NATIVE_NULL_SAMPLERNULL_H_
#define VELT_NATIVE_NULL_SAMPLERNULL_H_

#include "velt/native/PipelineLayout.h"
#include "velt/native/Sampler.h"

namespace velt::native::null {

class Sampler final : public SamplerBase {
  public:
    using SamplerBase::SamplerBase;

  private:
    ~Sampler() override;
};

class PipelineLayout final : public PipelineLayoutBase {
  public:
    using PipelineLayoutBase::PipelineLayoutBase;

  private:
    ~PipelineLayout() override;
};

}  // namespace velt::native::null

#endif  // VELT_NATIVE_NULL_SAMPLERNULL_H_

// The sampler type and its kinds.
#ifndef SRC_LUMO_LANG_CORE_TYPE_SAMPLER_H_
#define SRC_LUMO_LANG_CORE_TYPE_SAMPLER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::type {

/// The kind of a sampler.
enum class SamplerKind : uint32_t {
    kSampler,
    kComparisonSampler,
};

/// "sampler" or "comparison_sampler"; "<unknown>" for other values.
std::string_view ToString(SamplerKind kind);

/// WGSL sampler and sampler_comparison.
class Sampler final : public Castable<Sampler, Type> {
  public:
    explicit Sampler(SamplerKind kind);
    ~Sampler() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    bool IsComparison() const { return kind_ == SamplerKind::kComparisonSampler; }
    const Sampler* Clone(CloneContext& ctx) const override;

    SamplerKind Kind() const { return kind_; }

  private:
    const SamplerKind kind_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_SAMPLER_H_

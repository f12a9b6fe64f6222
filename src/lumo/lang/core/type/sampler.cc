// The sampler type.
#include "lumo/lang/core/type/sampler.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/math/hash.h"

// Samplers are interned by kind alone, which feeds the hash, equality, the printed name and the
// clone.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Sampler);

namespace lumo::core::type {

std::string_view ToString(SamplerKind kind) {
    switch (kind) {
        case SamplerKind::kSampler:
            return "sampler";
        case SamplerKind::kComparisonSampler:
            return "comparison_sampler";
    }
    // Reached only for a value outside the enumerators, since both cases return.
    return "<unknown>";
}

// Hashing the kind along with the class code lets the two sampler types hash apart.
Sampler::Sampler(SamplerKind kind)
    : Base(Hash(TypeInfo::HashCodeOf<Sampler>(), kind), FlagSet{0}), kind_(kind) {}

Sampler::~Sampler() = default;

bool Sampler::Equals(const UniqueNode& other) const {
    if (auto* s = other.As<Sampler>()) {
        return s->kind_ == kind_;
    }
    return false;
}

// Every kind other than kSampler prints as the comparison type; there is no "<unknown>" fallback
// as in ToString().
std::string Sampler::FriendlyName() const {
    // WGSL spells the comparison type "sampler_comparison", unlike the kind's own name.
    return kind_ == SamplerKind::kSampler ? "sampler" : "sampler_comparison";
}

const Sampler* Sampler::Clone(CloneContext& ctx) const {
    return ctx.dst.ty->Get<Sampler>(kind_);
}

}  // namespace lumo::core::type

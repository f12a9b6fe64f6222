// The type matchers that only the SPIR-V dialect's intrinsic table uses: its image and sampled
// image types and the structure that ends in a runtime-sized array.
#ifndef SRC_LUMO_LANG_SPIRV_INTRINSIC_TYPE_MATCHERS_H_
#define SRC_LUMO_LANG_SPIRV_INTRINSIC_TYPE_MATCHERS_H_

#include "lumo/lang/core/intrinsic/type_matchers.h"

namespace lumo::spirv::intrinsic {

/// "struct_with_runtime_array": a structure whose last member is a runtime-sized array (not Any);
/// gives the structure itself.
struct StructWithRuntimeArrayMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

/// "image<T, dim, depth, arrayed, multisampled, sampled, format, access>": an image whose sampled
/// type matches the type sub-pattern and whose seven parameters match the number sub-patterns
/// that follow, in that order. Any matches every sub-pattern with Any and the any-number.
struct ImageMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

/// "sampled_image<T>": a sampled image whose image matches the sub-pattern.
struct SampledImageMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

}  // namespace lumo::spirv::intrinsic

#endif  // SRC_LUMO_LANG_SPIRV_INTRINSIC_TYPE_MATCHERS_H_

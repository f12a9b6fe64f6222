// The type matchers that only the HLSL dialect's intrinsic table uses: its byte-address buffer,
// rasterizer-ordered texture and packed 4x8 integer types.
#ifndef SRC_LUMO_LANG_HLSL_INTRINSIC_TYPE_MATCHERS_H_
#define SRC_LUMO_LANG_HLSL_INTRINSIC_TYPE_MATCHERS_H_

#include "lumo/lang/core/intrinsic/type_matchers.h"

namespace lumo::hlsl::intrinsic {

/// "byte_address_buffer<A>": only a byte-address buffer (not Any, so no result pattern builds
/// one); A is its access.
struct ByteAddressBufferMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

/// "rasterizer_ordered_texture_2d<F>": only a rasterizer-ordered texture (not Any); F is its
/// texel format.
struct RasterizerOrderedTexture2DMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

/// "int8_t4_packed": Any or the packed type.
struct Int8T4PackedMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

/// "uint8_t4_packed": Any or the packed type.
struct Uint8T4PackedMatcher {
    static const core::type::Type* Match(core::intrinsic::MatchState& state,
                                         const core::type::Type* type);
    static void Print(core::intrinsic::MatchState* state, StyledText& out);
};

}  // namespace lumo::hlsl::intrinsic

#endif  // SRC_LUMO_LANG_HLSL_INTRINSIC_TYPE_MATCHERS_H_

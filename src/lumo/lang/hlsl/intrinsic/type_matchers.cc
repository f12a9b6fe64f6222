// The HLSL dialect's own type matchers.
#include "lumo/lang/hlsl/intrinsic/type_matchers.h"

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/lang/hlsl/type/packed_4x8.h"
#include "lumo/lang/hlsl/type/rasterizer_ordered_texture_2d.h"

namespace lumo::hlsl::intrinsic {

using core::intrinsic::Any;
using core::intrinsic::kStyleType;
using core::intrinsic::MatchState;
using core::intrinsic::TemplateNumber;

namespace {

/// Writes "name<" then the next number sub-pattern, then ">", and leaves the style as it found
/// it.
void PrintWithNumber(MatchState* state, StyledText& out, const char* name) {
    // The style in force is that of the last span. It has to be read before anything is written,
    // since the writes below change it.
    const TextStyle before = out.Spans().Back().style;
    // The number is printed into a text of its own and then inserted after the name. It may bring
    // its own styles, so the type style is set again before the closing bracket. A result looks
    // like "byte_address_buffer<read or read_write>".
    StyledText number;
    state->PrintNextNumber(number);
    out << kStyleType << name << "<" << number << kStyleType << ">" << before;
}

}  // namespace

// Matches in two steps, the kind of type and then its access; null means no match. For Load on a
// write-only buffer the cast succeeds, but the access sub-pattern refuses the number and the
// overload drops out.
const core::type::Type* ByteAddressBufferMatcher::Match(MatchState& state,
                                                        const core::type::Type* type) {
    auto* buffer = type->As<type::ByteAddressBuffer>();
    if (buffer == nullptr) {
        return nullptr;
    }
    // The access travels through the matching state as a plain number, and the next number
    // sub-pattern decides whether it is acceptable.
    TemplateNumber access =
        state.MatchNextNumber(TemplateNumber::Valid(static_cast<uint32_t>(buffer->Access())));
    if (!access.IsValid()) {
        return nullptr;
    }
    // Built from the number that the sub-pattern returned, not from the argument's own access, so
    // the sub-pattern has the last word.
    return state.types.Get<type::ByteAddressBuffer>(static_cast<core::Access>(access.value));
}

void ByteAddressBufferMatcher::Print(MatchState* state, StyledText& out) {
    PrintWithNumber(state, out, "byte_address_buffer");
}

// Works like the buffer matcher, with the texel format as the number.
const core::type::Type* RasterizerOrderedTexture2DMatcher::Match(MatchState& state,
                                                                 const core::type::Type* type) {
    auto* texture = type->As<type::RasterizerOrderedTexture2D>();
    if (texture == nullptr) {
        return nullptr;
    }
    TemplateNumber format = state.MatchNextNumber(
        TemplateNumber::Valid(static_cast<uint32_t>(texture->TexelFormat())));
    if (!format.IsValid()) {
        return nullptr;
    }
    // Only the format is matched. The element type follows from it through SubtypeFor, so the two
    // cannot disagree in the type returned.
    const auto matched = static_cast<core::TexelFormat>(format.value);
    return state.types.Get<type::RasterizerOrderedTexture2D>(
        matched, type::RasterizerOrderedTexture2D::SubtypeFor(matched, state.types));
}

void RasterizerOrderedTexture2DMatcher::Print(MatchState* state, StyledText& out) {
    PrintWithNumber(state, out, "rasterizer_ordered_texture_2d");
}

// Any is accepted and still yields the concrete packed type, which lets this pattern build a type
// as well as check one.
const core::type::Type* Int8T4PackedMatcher::Match(MatchState& state,
                                                   const core::type::Type* type) {
    if (!type->IsAnyOf<Any, type::Int8T4Packed>()) {
        return nullptr;
    }
    return state.types.Get<type::Int8T4Packed>();
}

// The pattern has no sub-pattern to print, so the state is unused. The name lacks the "hlsl."
// prefix that the type's own name carries.
void Int8T4PackedMatcher::Print(MatchState*, StyledText& out) {
    const TextStyle before = out.Spans().Back().style;
    out << kStyleType << "int8_t4_packed" << before;
}

// The signed packed type is refused here, so overloads can tell the two signs apart.
const core::type::Type* Uint8T4PackedMatcher::Match(MatchState& state,
                                                    const core::type::Type* type) {
    if (!type->IsAnyOf<Any, type::Uint8T4Packed>()) {
        return nullptr;
    }
    return state.types.Get<type::Uint8T4Packed>();
}

void Uint8T4PackedMatcher::Print(MatchState*, StyledText& out) {
    const TextStyle before = out.Spans().Back().style;
    out << kStyleType << "uint8_t4_packed" << before;
}

}  // namespace lumo::hlsl::intrinsic

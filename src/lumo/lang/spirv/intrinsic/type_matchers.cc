// The SPIR-V dialect's own type matchers.
#include "lumo/lang/spirv/intrinsic/type_matchers.h"

#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"

namespace lumo::spirv::intrinsic {

using core::intrinsic::Any;
using core::intrinsic::kStyleType;
using core::intrinsic::MatchState;
using core::intrinsic::TemplateNumber;

// Takes no sub-patterns, so the match state goes unused and the result is the very type passed in.
// Any is not a structure and fails the first cast, so this pattern never matches it.
const core::type::Type* StructWithRuntimeArrayMatcher::Match(MatchState&,
                                                             const core::type::Type* type) {
    auto* str = type->As<core::type::Struct>();
    // The empty check must come before Back(), which needs at least one member.
    if (str == nullptr || str->Members().IsEmpty()) {
        return nullptr;
    }
    // Only the last member is looked at. An array of fixed size fails on its count, so a structure
    // ending in array<u32, 4> is rejected while one ending in array<u32> passes.
    auto* last = str->Members().Back()->Type()->As<core::type::Array>();
    if (last == nullptr || !last->Count()->Is<core::type::RuntimeArrayCount>()) {
        return nullptr;
    }
    return str;
}

void StructWithRuntimeArrayMatcher::Print(MatchState*, StyledText& out) {
    out << kStyleType << "struct_with_runtime_array";
}

// Takes the image apart into one type and seven numbers, matches each against its sub-pattern, and
// builds an image from what the sub-patterns return. Any failing part makes the whole match fail
// with null.
const core::type::Type* ImageMatcher::Match(MatchState& state, const core::type::Type* type) {
    const core::type::Type* sampled_type = type;
    // These stay as they are when the type is Any, so that each number sub-pattern is then asked
    // to match the any-number.
    TemplateNumber numbers[7] = {TemplateNumber::Any(), TemplateNumber::Any(),
                                 TemplateNumber::Any(), TemplateNumber::Any(),
                                 TemplateNumber::Any(), TemplateNumber::Any(),
                                 TemplateNumber::Any()};
    if (!type->Is<Any>()) {
        auto* image = type->As<type::Image>();
        if (image == nullptr) {
            return nullptr;
        }
        sampled_type = image->GetSampledType();
        // The order is a contract: it must agree with the parameter order of the image pattern in
        // the table and with the indexes 0 to 6 read back when the result is built. Swapping two
        // entries would compile, since all are plain integers.
        const uint32_t values[7] = {static_cast<uint32_t>(image->GetDim()),
                                    static_cast<uint32_t>(image->GetDepth()),
                                    static_cast<uint32_t>(image->GetArrayed()),
                                    static_cast<uint32_t>(image->GetMultisampled()),
                                    static_cast<uint32_t>(image->GetSampled()),
                                    static_cast<uint32_t>(image->GetTexelFormat()),
                                    static_cast<uint32_t>(image->GetAccess())};
        for (size_t i = 0; i < 7; i++) {
            numbers[i] = TemplateNumber::Valid(values[i]);
        }
    }
    // The type sub-pattern comes first in the pattern, so it has to be consumed before the seven
    // numbers.
    sampled_type = state.MatchNextType(sampled_type);
    if (sampled_type == nullptr) {
        return nullptr;
    }
    for (auto& number : numbers) {
        // The matched number replaces the input, since the any-number may be narrowed by the
        // sub-pattern. It has to be valid here because its value is cast to an enumerator below.
        number = state.MatchNextNumber(number);
        if (!number.IsValid()) {
            return nullptr;
        }
    }
    // Built from the matched parts and not returned as the incoming type, which for Any is no
    // image at all. The manager interns types, so matching a concrete image whose parts come back
    // unchanged gives that same image.
    return state.types.Get<type::Image>(
        sampled_type, static_cast<type::Dim>(numbers[0].value),
        static_cast<type::Depth>(numbers[1].value), static_cast<type::Arrayed>(numbers[2].value),
        static_cast<type::Multisampled>(numbers[3].value),
        static_cast<type::Sampled>(numbers[4].value),
        static_cast<core::TexelFormat>(numbers[5].value),
        static_cast<core::Access>(numbers[6].value));
}

// Consumes the sub-patterns in the same order as Match, the type and then seven numbers; a
// different order or count would print parameters in the wrong places.
void ImageMatcher::Print(MatchState* state, StyledText& out) {
    StyledText sampled_type;
    state->PrintNextType(sampled_type);
    out << kStyleType << "image<" << sampled_type;
    for (size_t i = 0; i < 7; i++) {
        StyledText number;
        state->PrintNextNumber(number);
        out << kStyleType << ", " << number;
    }
    out << kStyleType << ">";
}

// Unwraps the sampled image and leaves the check of the inner image to the sub-pattern. Any is
// passed down unchanged, so the sub-pattern decides what it becomes.
const core::type::Type* SampledImageMatcher::Match(MatchState& state,
                                                   const core::type::Type* type) {
    const core::type::Type* image = type;
    if (!type->Is<Any>()) {
        auto* sampled = type->As<type::SampledImage>();
        if (sampled == nullptr) {
            return nullptr;
        }
        image = sampled->GetImage();
    }
    image = state.MatchNextType(image);
    // A sub-pattern can succeed with a type that is not an image, and a SampledImage may only wrap
    // an image, so that counts as no match too.
    if (image == nullptr || !image->Is<type::Image>()) {
        return nullptr;
    }
    return state.types.Get<type::SampledImage>(image);
}

void SampledImageMatcher::Print(MatchState* state, StyledText& out) {
    StyledText image;
    state->PrintNextType(image);
    out << kStyleType << "sampled_image<" << image << kStyleType << ">";
}

}  // namespace lumo::spirv::intrinsic

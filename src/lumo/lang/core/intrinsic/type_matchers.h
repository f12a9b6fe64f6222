// The matcher functions that the generated intrinsic tables point at: template bindings, the
// per-run match state, the Any placeholder type and every type and number matcher family.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_TYPE_MATCHERS_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_TYPE_MATCHERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/intrinsic/table_data.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/text/styled_text.h"
#include "lumo/utils/text/text_style.h"

namespace lumo::core::intrinsic {

/// Styles of overload diagnostics.
constexpr TextStyle kStyleCode{0x200};
constexpr TextStyle kStyleType{0xe00};
constexpr TextStyle kStyleFunction{0x1200};
constexpr TextStyle kStyleVariable{0xa00};
constexpr TextStyle kStyleEnum{0x1600};
constexpr TextStyle kStyleSuccess{0x8};
constexpr TextStyle kStyleError{0x10};

/// The templates inferred for one candidate overload, by template position. Fixed arrays rather
/// than vectors: overload resolution makes and copies one for every candidate it tries.
class TemplateBindings {
  public:
    /// More than any dialect's overloads have (the generator refuses more).
    static constexpr size_t kMaxTemplates = 8;

    /// Binds template @p i to @p type, or unifies it with the type already bound through the
    /// common type. @returns the bound type, or null when the two types have no common type (the
    /// old binding is kept) or @p i is out of range.
    const type::Type* BindType(size_t i, const type::Type* type);
    /// Binds number template @p i. @returns false when it is already bound to another value or
    /// @p i is out of range.
    bool BindNumber(size_t i, TemplateNumber number);
    /// Sets template @p i; an index out of range is ignored.
    void SetType(size_t i, const type::Type* type);
    void SetNumber(size_t i, TemplateNumber number);
    /// The bound type of template @p i, or null.
    const type::Type* Type(size_t i) const { return i < kMaxTemplates ? types[i] : nullptr; }
    /// The bound number of template @p i: the invalid number past the last one bound, and the
    /// any-number for one below it that was never bound.
    TemplateNumber Number(size_t i) const {
        return i < num_numbers ? TemplateNumber{number_values[i], StateOf(i)}
                               : TemplateNumber::Invalid();
    }
    /// How many times a binding was replaced by another one (BindType() unifying to a different
    /// common type, SetType() or SetNumber() over a different bound value); binding a template
    /// for the first time is no change. A matcher that ran while this count had its current
    /// value would read the same bindings if it ran again, and give the same result.
    uint16_t Changes() const { return changes; }

  private:
    /// Makes numbers [num_numbers, @p i] the any-number; @p i must be below kMaxTemplates. Those
    /// were never stored, so they still hold the cleared value and state: the any-number.
    void ExtendNumbers(size_t i) {
        if (i >= num_numbers) {
            num_numbers = static_cast<uint8_t>(i + 1);
        }
    }

    /// Sets number @p i (below kMaxTemplates).
    void StoreNumber(size_t i, TemplateNumber number) {
        number_values[i] = number.value;
        number_states[i] = static_cast<uint8_t>(number.state ^ TemplateNumber::kAny);
    }
    /// The state of number @p i, below num_numbers.
    uint8_t StateOf(size_t i) const {
        return static_cast<uint8_t>(number_states[i] ^ TemplateNumber::kAny);
    }

    // The numbers' values and states in separate arrays: a TemplateNumber pads its one-byte
    // state to eight bytes. Overload resolution clears and copies one set of bindings for
    // every candidate it tries, so their size counts. A state is kept XORed with the
    // any-number's, so that a cleared number is the any-number.
    const type::Type* types[kMaxTemplates] = {};
    uint32_t number_values[kMaxTemplates] = {};
    uint8_t number_states[kMaxTemplates] = {};
    /// Numbers [0, num_numbers) are set or the any-number; later ones read as invalid.
    uint8_t num_numbers = 0;
    uint16_t changes = 0;
};

/// The context of one matcher run over one stream.
struct MatchState {
    type::Manager& types;
    SymbolTable& symbols;
    TemplateBindings& templates;
    const TableData& data;
    const OverloadEntry& overload;
    EvaluationStage earliest_eval_stage;
    /// The next byte of the stream.
    const MatcherIndex* matcher_indices;

    /// Runs the type matcher that the next byte selects on @p type.
    const type::Type* MatchNextType(const type::Type* type);
    /// Runs the number matcher that the next byte selects on @p number.
    TemplateNumber MatchNextNumber(TemplateNumber number);
    /// Prints the type matcher that the next byte selects.
    void PrintNextType(StyledText& out);
    /// Prints the number matcher that the next byte selects.
    void PrintNextNumber(StyledText& out);
    /// The name of the overload's template @p i.
    const char* TemplateName(size_t i) const;
    /// True when abstract numbers may stay abstract for this use.
    bool AllowsAbstract() const { return earliest_eval_stage <= EvaluationStage::kConstant; }
};

/// A placeholder type that stands for whatever a pattern needs; return types are built by
/// running their stream on it.
class Any final : public Castable<Any, type::Type> {
  public:
    Any();
    ~Any() override;
    bool Equals(const type::UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const type::Type* Clone(type::CloneContext& ctx) const override;
};

/// Template type matcher I: binds or reads the overload's I-th template.
const type::Type* MatchTemplateType(MatchState& state, const type::Type* type, size_t i);
template <size_t I>
const type::Type* MatchTemplateType(MatchState& state, const type::Type* type) {
    return MatchTemplateType(state, type, I);
}
void PrintTemplateType(MatchState* state, StyledText& out, size_t i);
template <size_t I>
void PrintTemplateType(MatchState* state, StyledText& out) {
    PrintTemplateType(state, out, I);
}

/// Template number matcher I.
TemplateNumber MatchTemplateNumber(MatchState& state, TemplateNumber number, size_t i);
template <size_t I>
TemplateNumber MatchTemplateNumber(MatchState& state, TemplateNumber number) {
    return MatchTemplateNumber(state, number, I);
}
void PrintTemplateNumber(MatchState* state, StyledText& out, size_t i);
template <size_t I>
void PrintTemplateNumber(MatchState* state, StyledText& out) {
    PrintTemplateNumber(state, out, I);
}

/// Members of a union of scalar types, tried in this bit order.
namespace UnionMember {
constexpr uint32_t kAbstractInt = 1;
constexpr uint32_t kAbstractFloat = 2;
constexpr uint32_t kI32 = 4;
constexpr uint32_t kU32 = 8;
constexpr uint32_t kF32 = 16;
constexpr uint32_t kF16 = 32;
constexpr uint32_t kBool = 64;
}  // namespace UnionMember

/// Tries the members of @p members in the fixed order abstract-int, abstract-float, i32, u32, f32,
/// f16, bool and returns the first that accepts @p type.
const type::Type* MatchScalarUnion(MatchState& state, const type::Type* type, uint32_t members);
/// Prints "a, b or c": names in @p name_style, separators plain.
void PrintUnion(StyledText& out, const char* const* names, size_t count, TextStyle name_style);
template <size_t N>
void PrintUnion(StyledText& out, const char* const (&names)[N], TextStyle name_style) {
    PrintUnion(out, names, N, name_style);
}

/// A number matcher of one value: accepts that value and the any number.
TemplateNumber MatchSingleNumber(TemplateNumber number, uint32_t value);
/// A number matcher of a set: accepts a valid number in the set.
TemplateNumber MatchNumberSet(TemplateNumber number, const uint32_t* values, size_t count);
template <size_t N>
TemplateNumber MatchNumberSet(TemplateNumber number, const uint32_t (&values)[N]) {
    return MatchNumberSet(number, values, N);
}

/// A type matcher's match function.
using TypeMatchFn = const type::Type* (*)(MatchState& state, const type::Type* type);

/// Tries @p members in their order and returns what the first that accepts @p type gives. The
/// members must be matchers without sub-patterns.
const type::Type* MatchFirstOf(MatchState& state,
                               const type::Type* type,
                               const TypeMatchFn* members,
                               size_t count);
template <size_t N>
const type::Type* MatchFirstOf(MatchState& state,
                               const type::Type* type,
                               const TypeMatchFn (&members)[N]) {
    return MatchFirstOf(state, type, members, N);
}

/// A number matcher of a set that tests the value alone: @p number comes back unchanged when its
/// low byte is one of @p values, whatever its state; the any-number (value 0) fits no set of
/// enumerators, whose values start at 1.
TemplateNumber MatchNumberValue(TemplateNumber number, const uint32_t* values, size_t count);
template <size_t N>
TemplateNumber MatchNumberValue(TemplateNumber number, const uint32_t (&values)[N]) {
    return MatchNumberValue(number, values, N);
}

/// A number matcher of a set that also takes the any-number, which becomes the first member.
TemplateNumber MatchNumberSetOrAny(TemplateNumber number, const uint32_t* values, size_t count);
template <size_t N>
TemplateNumber MatchNumberSetOrAny(TemplateNumber number, const uint32_t (&values)[N]) {
    return MatchNumberSetOrAny(number, values, N);
}

/// Runs @p PRINT, then switches @p out back to the style its last span had before.
template <void (*PRINT)(MatchState*, StyledText&)>
void PrintKeepingStyle(MatchState* state, StyledText& out) {
    const TextStyle before = out.Spans().Back().style;
    PRINT(state, out);
    out << before;
}

#define LUMO_INTRINSIC_DECLARE_MATCHER(NAME)                                       \
    struct NAME##Matcher {                                                         \
        static const type::Type* Match(MatchState& state, const type::Type* type); \
        static void Print(MatchState* state, StyledText& out);                     \
    }

LUMO_INTRINSIC_DECLARE_MATCHER(Bool);
LUMO_INTRINSIC_DECLARE_MATCHER(I8);
LUMO_INTRINSIC_DECLARE_MATCHER(U8);
LUMO_INTRINSIC_DECLARE_MATCHER(AbstractInt);
LUMO_INTRINSIC_DECLARE_MATCHER(AbstractFloat);
LUMO_INTRINSIC_DECLARE_MATCHER(I32);
LUMO_INTRINSIC_DECLARE_MATCHER(U32);
LUMO_INTRINSIC_DECLARE_MATCHER(F32);
LUMO_INTRINSIC_DECLARE_MATCHER(F16);
LUMO_INTRINSIC_DECLARE_MATCHER(Vec2);
LUMO_INTRINSIC_DECLARE_MATCHER(Vec3);
LUMO_INTRINSIC_DECLARE_MATCHER(Vec4);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat2x2);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat2x3);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat2x4);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat3x2);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat3x3);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat3x4);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat4x2);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat4x3);
LUMO_INTRINSIC_DECLARE_MATCHER(Mat4x4);
LUMO_INTRINSIC_DECLARE_MATCHER(VecN);
LUMO_INTRINSIC_DECLARE_MATCHER(MatCxR);
LUMO_INTRINSIC_DECLARE_MATCHER(Ptr);
LUMO_INTRINSIC_DECLARE_MATCHER(Ref);
LUMO_INTRINSIC_DECLARE_MATCHER(Atomic);
LUMO_INTRINSIC_DECLARE_MATCHER(RuntimeArray);
LUMO_INTRINSIC_DECLARE_MATCHER(Array);
LUMO_INTRINSIC_DECLARE_MATCHER(BindingArray);
LUMO_INTRINSIC_DECLARE_MATCHER(Sampler);
LUMO_INTRINSIC_DECLARE_MATCHER(SamplerComparison);
LUMO_INTRINSIC_DECLARE_MATCHER(Texture1D);
LUMO_INTRINSIC_DECLARE_MATCHER(Texture2D);
LUMO_INTRINSIC_DECLARE_MATCHER(Texture2DArray);
LUMO_INTRINSIC_DECLARE_MATCHER(Texture3D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureCube);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureCubeArray);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureMultisampled2D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureDepth2D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureDepth2DArray);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureDepthCube);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureDepthCubeArray);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureDepthMultisampled2D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureStorage1D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureStorage2D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureStorage2DArray);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureStorage3D);
LUMO_INTRINSIC_DECLARE_MATCHER(TextureExternal);
LUMO_INTRINSIC_DECLARE_MATCHER(InputAttachment);
LUMO_INTRINSIC_DECLARE_MATCHER(ModfResult);
LUMO_INTRINSIC_DECLARE_MATCHER(ModfResultVec);
LUMO_INTRINSIC_DECLARE_MATCHER(FrexpResult);
LUMO_INTRINSIC_DECLARE_MATCHER(FrexpResultVec);
LUMO_INTRINSIC_DECLARE_MATCHER(AtomicCompareExchangeResult);
LUMO_INTRINSIC_DECLARE_MATCHER(SubgroupMatrix);
LUMO_INTRINSIC_DECLARE_MATCHER(AnyConstructible);

#undef LUMO_INTRINSIC_DECLARE_MATCHER

}  // namespace lumo::core::intrinsic

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_TYPE_MATCHERS_H_

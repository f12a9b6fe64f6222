// Tests of the HLSL table's matchers, run through its matcher indices: the set matchers' order,
// the number sets, the dialect's own types, template binding and the printed text with its styles.
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/builtin_fn.h"
#include "lumo/lang/hlsl/intrinsic/table.h"
#include "lumo/lang/hlsl/type/byte_address_buffer.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::hlsl::intrinsic {
namespace {

using core::EvaluationStage;
using core::intrinsic::Any;
using core::intrinsic::MatcherIndex;
using core::intrinsic::MatchState;
using core::intrinsic::TemplateBindings;
using core::intrinsic::TemplateNumber;
using core::type::Type;

// Drives matchers directly with hand-written index streams instead of resolving whole builtin
// calls. The helpers store a stream in the fixture, build a match state over it and ask for one
// type, one number or the printed form; a null type or an invalid number means no match. A
// matcher's index is followed by the indices of its arguments, so {kVecN, kTemplate1, kTemplate0}
// is a vector whose width is template 1 and whose element is template 0. Template bindings live in
// the fixture and carry over between runs within one test.
constexpr MatcherIndex kTemplate0 = 0;
constexpr MatcherIndex kTemplate1 = 1;
constexpr MatcherIndex kVec2 = 9;
constexpr MatcherIndex kVecN = 12;
constexpr MatcherIndex kByteAddressBuffer = 24;
constexpr MatcherIndex kI32OrU32 = 46;
constexpr MatcherIndex kF32I32OrU32 = 47;
constexpr MatcherIndex kF32OrI32 = 49;
constexpr MatcherIndex kF32I32U32OrF16 = 52;
// From here on the indices are those of number matchers, which are numbered apart from the type
// matchers: 9 means kReadable where a number is expected and kVec2 where a type is.
constexpr MatcherIndex kReadable = 9;
constexpr MatcherIndex kWritable = 10;
constexpr MatcherIndex kF32Formats = 11;
constexpr MatcherIndex kU32Formats = 12;
constexpr MatcherIndex kI32Formats = 13;

// Expected types come from the same manager the matchers use. It returns one object for equal
// types, so results can be compared by pointer. GoogleTest constructs a new fixture for each test,
// so no binding leaks from one test into another.
class HlslMatcherTest : public testing::Test {
  protected:
    const Type* Run(std::vector<MatcherIndex> stream, const Type* type) {
        stream_ = std::move(stream);
        return State().MatchNextType(type);
    }
    TemplateNumber RunNumber(MatcherIndex index, TemplateNumber number) {
        stream_ = {index};
        return State().MatchNextNumber(number);
    }
    /// The spans of the printed stream as (style bits, text), after a span "<" in @p style.
    std::vector<std::pair<uint16_t, std::string>> Print(std::vector<MatcherIndex> stream,
                                                        TextStyle style = TextStyle{0x10}) {
        stream_ = std::move(stream);
        StyledText out;
        out << style << "<";
        State().PrintNextType(out);
        // The last span holds the style in force after printing, which shows whether the printer
        // put the caller's style back.
        style_after_ = out.Spans().Back().style;
        std::vector<std::pair<uint16_t, std::string>> spans;
        const std::string text = out.Text();
        size_t at = 0;
        for (auto& span : out.Spans()) {
            // An empty span carries a style but no text, so it is left out of the list that tests
            // compare.
            if (span.length > 0) {
                spans.emplace_back(span.style.Bits(), text.substr(at, span.length));
            }
            at += span.length;
        }
        // Drops the leading "<", which is there only to set the caller's style before the printer
        // runs.
        spans.erase(spans.begin());
        return spans;
    }
    MatchState State() {
        // mul's first overload: templates T, C and R.
        const auto& overload =
            kTableData.overloads[kTableData.builtins[static_cast<size_t>(BuiltinFn::kMul)]
                                     .overloads];
        // The state gets a bare pointer to the indices, so stream_ must be filled before this call
        // and left unchanged while the state is in use.
        return MatchState{types,   symbols,  bindings, kTableData, overload,
                          EvaluationStage::kRuntime, stream_.data()};
    }

    const Type* I32() { return types.Get<core::type::I32>(); }
    const Type* U32() { return types.Get<core::type::U32>(); }
    const Type* F32() { return types.Get<core::type::F32>(); }

    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    TemplateBindings bindings;
    TextStyle style_after_;
    std::vector<MatcherIndex> stream_;
};

TEST_F(HlslMatcherTest, SetsTryTheirMembersInTheirOrder) {
    Any any;
    EXPECT_EQ(Run({kI32OrU32}, U32()), U32());
    // u32 is not a member of this set, so nothing matches.
    EXPECT_EQ(Run({kF32OrI32}, U32()), nullptr);
    // Any and abstract numbers take the first member that accepts them.
    EXPECT_EQ(Run({kF32I32OrU32}, &any), F32());
    EXPECT_EQ(Run({kI32OrU32}, &any), I32());
    // An abstract integer becomes f32 here because f32 comes before i32 in the set; the next set
    // has no f32, so the same argument becomes i32.
    EXPECT_EQ(Run({kF32I32OrU32}, types.Get<core::type::AbstractInt>()), F32());
    EXPECT_EQ(Run({kI32OrU32}, types.Get<core::type::AbstractInt>()), I32());
}

TEST_F(HlslMatcherTest, VectorWidths) {
    // A fixed width of 2 refuses a 3-wide vector. The next pattern leaves the width open and
    // records it, so template 1 becomes 3 and template 0 becomes f32.
    EXPECT_EQ(Run({kVec2, kTemplate0}, types.vec3(F32())), nullptr);
    EXPECT_EQ(Run({kVecN, kTemplate1, kTemplate0}, types.vec3(F32())), types.vec3(F32()));
    EXPECT_EQ(bindings.Number(1).value, 3u);
    EXPECT_EQ(bindings.Type(0), F32());
}

TEST_F(HlslMatcherTest, ByteAddressBuffers) {
    Any any;
    const Type* read = types.Get<type::ByteAddressBuffer>(core::Access::kRead);
    // No result pattern can build a buffer.
    EXPECT_EQ(Run({kByteAddressBuffer, kReadable}, &any), nullptr);
    EXPECT_EQ(Run({kByteAddressBuffer, kReadable}, read), read);
    EXPECT_EQ(Run({kByteAddressBuffer, kWritable}, read), nullptr);
    // The pointer has the read access that kReadable accepts, but it is refused because it is not
    // a byte address buffer.
    EXPECT_EQ(Run({kByteAddressBuffer, kReadable}, types.ptr(core::AddressSpace::kStorage, U32(),
                                                             core::Access::kRead)),
              nullptr);
}

TEST_F(HlslMatcherTest, NumberSetsTestTheValueOnly) {
    // Access modes and texel formats both reach the matchers as plain uint32_t values, which lets
    // one table hold the rows for both.
    auto valid = [](auto v) { return TemplateNumber::Valid(static_cast<uint32_t>(v)); };
    const struct {
        MatcherIndex matcher;
        TemplateNumber number;
        bool fits;
    } kCases[] = {
        {kReadable, valid(core::Access::kRead), true},
        {kReadable, valid(core::Access::kReadWrite), true},
        {kReadable, valid(core::Access::kWrite), false},
        {kWritable, valid(core::Access::kWrite), true},
        {kWritable, valid(core::Access::kReadWrite), true},
        {kWritable, valid(core::Access::kRead), false},
        {kU32Formats, valid(core::TexelFormat::kRgba8Uint), true},
        {kU32Formats, valid(core::TexelFormat::kRgba8Unorm), false},
        {kI32Formats, valid(core::TexelFormat::kRgba8Sint), true},
        {kI32Formats, valid(core::TexelFormat::kRgba8Snorm), false},
        {kF32Formats, valid(core::TexelFormat::kBgra8Unorm), true},
        {kF32Formats, valid(core::TexelFormat::kR32Uint), false},
        // The any-number names no value, so it fits no set.
        {kReadable, TemplateNumber::Any(), false},
        {kWritable, TemplateNumber::Any(), false},
        {kF32Formats, TemplateNumber::Any(), false},
        {kU32Formats, TemplateNumber::Any(), false},
        {kI32Formats, TemplateNumber::Any(), false},
    };
    for (auto& c : kCases) {
        TemplateNumber got = RunNumber(c.matcher, c.number);
        // The message identifies the failing row; the cast makes the matcher index print as a
        // number even if its type is character-sized.
        EXPECT_EQ(got.IsValid(), c.fits) << int(c.matcher) << " " << c.number.value;
    }
}

TEST_F(HlslMatcherTest, TemplateTypesTakeTheCommonType) {
    // The order of these runs matters, since they share bindings. The first binds template 0 to
    // i32, and the abstract integer then converts to that type instead of replacing it.
    EXPECT_EQ(Run({kTemplate0}, I32()), I32());
    EXPECT_EQ(Run({kTemplate0}, types.Get<core::type::AbstractInt>()), I32());
    EXPECT_EQ(bindings.Type(0), I32());
    // u32 and i32 have no common type, so the match fails, and the failure must leave the earlier
    // i32 binding in place.
    EXPECT_EQ(Run({kTemplate0}, U32()), nullptr);
    EXPECT_EQ(bindings.Type(0), I32());
}

TEST_F(HlslMatcherTest, PrintsWithStylesAndRestoresTheCallersStyle) {
    // Expected style bits for each kind of text; 0 is the plain style, used for the separators
    // between set members.
    constexpr uint16_t kType = 0xe00;
    constexpr uint16_t kTemplateNumber = 0xa00;
    constexpr uint16_t kEnum = 0x1600;
    using Spans = std::vector<std::pair<uint16_t, std::string>>;
    EXPECT_EQ(Print({kF32I32U32OrF16}), (Spans{{kType, "f32"},
                                                {0, ", "},
                                                {kType, "i32"},
                                                {0, ", "},
                                                {kType, "u32"},
                                                {0, " or "},
                                                {kType, "f16"}}));
    // The caller's style 0x10 differs from plain, so this check tells restoring the style apart
    // from merely resetting it to 0.
    EXPECT_EQ(style_after_, TextStyle{0x10});
    // The access argument is printed as the members of its set, joined by "or", inside the
    // buffer's angle brackets.
    EXPECT_EQ(Print({kByteAddressBuffer, kWritable}),
              (Spans{{kType, "byte_address_buffer<"},
                     {kEnum, "write"},
                     {0, " or "},
                     {kEnum, "read_write"},
                     {kType, ">"}}));
    EXPECT_EQ(style_after_, TextStyle{0x10});
    // The names C and T come from the mul overload chosen in State(). The brackets and T share the
    // type style, so they form one span, while C has a style of its own and splits the text.
    EXPECT_EQ(Print({kVecN, kTemplate1, kTemplate0}, TextStyle{}),
              (Spans{{kType, "vec"}, {kTemplateNumber, "C"}, {kType, "<T>"}}));
    EXPECT_EQ(style_after_, TextStyle{});
}

TEST_F(HlslMatcherTest, AByteBeyondTheMatchersIsAnInternalError) {
    // 53 is one past kF32I32U32OrF16, the highest type matcher index used here. The expected text
    // is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH(Run({53}, U32()), "LUMO_ASSERT\\(i < Length\\(\\)\\)");
}

}  // namespace
}  // namespace lumo::hlsl::intrinsic

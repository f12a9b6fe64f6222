// Tests of the message formatters of API values: enums, flag sets, string views, descriptors and
// small structures, through the same run-time formatting path that error messages take.
#include "velt/native/Formatter.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/Error.h"
#include "velt/native/ShaderModuleEntryPoint.h"

namespace velt::native {
namespace {

// Checks the exact text of the formatters with tables of cases that share one parameterized test
// body. Each table row calls FormatText while the table is being built, so the test body only
// compares two finished strings. A refused conversion becomes the marker text below, which lets
// refusals sit in the same kind of table as successes. Objects passed by address must be defined
// above the table that formats them. Two separate tests at the end build real validation errors
// and read their messages.
constexpr char kFailed[] = "<format failed>";

// Formats like the error machinery does: the format is checked at run time only.
template <typename... Args>
std::string FormatText(const char* format, const Args&... args) {
    // TryFormat reports a refusal through its return value. Whatever it may have left in `text` is
    // then dropped, so a caller sees either the complete message or the marker, never a part.
    std::string text;
    if (!detail::TryFormat(&text, format, args...)) {
        return kFailed;
    }
    return text;
}

// One row of a table. `actual` is filled when the table is initialized, usually before main, so a
// crash inside a formatter would show up before any test has started.
struct FormatCase {
    // Becomes part of the test's name, so googletest needs it to be unique within its suite and
    // made of letters, digits or underscores.
    const char* name;
    std::string actual;
    // A std::string rather than a C string, so that an expected text can contain a NUL character.
    std::string expected;
};

// Without this function googletest would number the cases; with it a failure reads like
// Flags/FormatterTest.WritesExpectedText/TextureUsageNone.
std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.name;
}

// Holds no state of its own. The prefix given at each instantiation keeps the suites apart, which
// is why StringViews and Descriptors can both have a case called WidthIgnored.
class FormatterTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatterTest, WritesExpectedText) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

// Produces values that have no enumerator, such as BackendType 99. The parameter is 64 bits wide
// so that a flag at bit 40 reaches the cast unshortened.
template <typename E>
E As(uint64_t value) {
    return static_cast<E>(value);
}

// Enum values: the type name, two colons and the value name, or the unsigned number.
const std::vector<FormatCase> kEnumCases = {
    {"BackendVulkan", FormatText("%s", wgpu::BackendType::Vulkan), "BackendType::Vulkan"},
    {"BackendUnnamed99", FormatText("%s", As<wgpu::BackendType>(99)), "BackendType::99"},
    {"BackendUnnamed42", FormatText("%s", As<wgpu::BackendType>(42)), "BackendType::42"},
    {"AdapterTypeZeroHasNoName", FormatText("%s", As<wgpu::AdapterType>(0)), "AdapterType::0"},
    {"FeatureNameEightHasNoName", FormatText("%s", As<wgpu::FeatureName>(8)), "FeatureName::8"},
    {"FeatureNameFirstExtension", FormatText("%s", As<wgpu::FeatureName>(0x50000)),
     "FeatureName::VeltInternalUsages"},
    {"FeatureNameLoadResolve", FormatText("%s", As<wgpu::FeatureName>(0x50033)),
     "FeatureName::VeltLoadResolveTexture"},
    {"FeatureNameLast", FormatText("%s", As<wgpu::FeatureName>(0x5003A)),
     "FeatureName::VeltDeviceAllocatorControl"},
    {"FeatureNameCore", FormatText("%s", As<wgpu::FeatureName>(18)),
     "FeatureName::CoreFeaturesAndLimits"},
    {"STypeZero", FormatText("%s", As<wgpu::SType>(0)), "SType::0"},
    {"STypeTenHasNoName", FormatText("%s", As<wgpu::SType>(10)), "SType::10"},
    {"STypeTwelve", FormatText("%s", As<wgpu::SType>(12)), "SType::AdapterPropertiesSubgroups"},
    {"STypeBindingViewDimension", FormatText("%s", As<wgpu::SType>(0x20000)),
     "SType::TextureBindingViewDimensionDescriptor"},
    {"STypeToggles", FormatText("%s", As<wgpu::SType>(0x5000A)), "SType::VeltTogglesDescriptor"},
    {"STypeLast", FormatText("%s", As<wgpu::SType>(0x50042)), "SType::VeltDeviceAllocatorControl"},
    {"STypePastLast", FormatText("%s", As<wgpu::SType>(0x50043)), "SType::327747"},
    {"CompareFunctionAllBits", FormatText("%s", As<wgpu::CompareFunction>(0xFFFFFFFF)),
     "CompareFunction::4294967295"},
    {"TextureFormatUndefined", FormatText("%s", wgpu::TextureFormat::Undefined),
     "TextureFormat::Undefined"},
    {"TextureFormatRGBA8Unorm", FormatText("%s", wgpu::TextureFormat::RGBA8Unorm),
     "TextureFormat::RGBA8Unorm"},
    {"TextureFormatLastCore", FormatText("%s", As<wgpu::TextureFormat>(95)),
     "TextureFormat::ASTC12x12UnormSrgb"},
    {"TextureFormatNinetySix", FormatText("%s", As<wgpu::TextureFormat>(96)), "TextureFormat::96"},
    {"TextureFormatRGBA16Snorm", FormatText("%s", As<wgpu::TextureFormat>(0x50005)),
     "TextureFormat::RGBA16Snorm"},
    {"TextureFormatExternal", FormatText("%s", As<wgpu::TextureFormat>(0x5000D)),
     "TextureFormat::External"},
    {"TextureFormatPastExternal", FormatText("%s", As<wgpu::TextureFormat>(0x5000E)),
     "TextureFormat::327694"},
    {"VertexFormatZero", FormatText("%s", As<wgpu::VertexFormat>(0)), "VertexFormat::0"},
    {"VertexFormatFirst", FormatText("%s", As<wgpu::VertexFormat>(1)), "VertexFormat::Uint8"},
    {"VertexFormatPacked", FormatText("%s", As<wgpu::VertexFormat>(40)),
     "VertexFormat::Unorm10_10_10_2"},
    {"VertexFormatLast", FormatText("%s", As<wgpu::VertexFormat>(41)),
     "VertexFormat::Unorm8x4BGRA"},
    {"TextureDimensionLeadingDigit", FormatText("%s", wgpu::TextureDimension::e2D),
     "TextureDimension::e2D"},
    {"ViewDimension2DArray", FormatText("%s", wgpu::TextureViewDimension::e2DArray),
     "TextureViewDimension::e2DArray"},
    {"LoadOpExtension", FormatText("%s", As<wgpu::LoadOp>(0x50003)),
     "LoadOp::ExpandResolveTexture"},
    {"LoadOpThree", FormatText("%s", As<wgpu::LoadOp>(3)), "LoadOp::3"},
    {"AspectPlane2", FormatText("%s", As<wgpu::TextureAspect>(0x50002)),
     "TextureAspect::Plane2Only"},
    {"OptionalBoolTrue", FormatText("%s", wgpu::OptionalBool::True), "OptionalBool::True"},
    {"SharedFenceEGLSync", FormatText("%s", As<wgpu::SharedFenceType>(6)),
     "SharedFenceType::EGLSync"},
    {"CompositeAlphaAuto", FormatText("%s", As<wgpu::CompositeAlphaMode>(0)),
     "CompositeAlphaMode::Auto"},
    {"ErrorTypeNoError", FormatText("%s", As<wgpu::ErrorType>(1)), "ErrorType::NoError"},
    {"BindingNotUsed", FormatText("%s", As<wgpu::BufferBindingType>(0)),
     "BufferBindingType::BindingNotUsed"},
    // Every numeric conversion prints the plain unsigned decimal value.
    {"EnumUnderD", FormatText("%d", wgpu::BackendType::Vulkan), "6"},
    {"EnumUnderX", FormatText("%x", wgpu::BackendType::Vulkan), "6"},
    {"EnumUnderUpperX", FormatText("%X", As<wgpu::TextureFormat>(0x50005)), "327685"},
    {"EnumUnderO", FormatText("%o", wgpu::BackendType::OpenGLES), "8"},
    {"EnumUnderI", FormatText("%i", As<wgpu::CompareFunction>(0xFFFFFFFF)), "4294967295"},
    {"EnumUnderU", FormatText("%u", wgpu::BackendType::Null), "1"},
    // Flags, width and precision are ignored.
    {"EnumWidth", FormatText("%10s", wgpu::BackendType::Vulkan), "BackendType::Vulkan"},
    {"EnumLeftFlag", FormatText("%-3s", wgpu::BackendType::Vulkan), "BackendType::Vulkan"},
    {"EnumPrecision", FormatText("%.3s", wgpu::BackendType::Vulkan), "BackendType::Vulkan"},
    {"EnumNumericWidth", FormatText("%05d", wgpu::BackendType::Vulkan), "6"},
    // An enum as a `*` width gives its value.
    {"EnumAsStarWidth", FormatText("[%*d]", wgpu::BackendType::Vulkan, 7), "[     7]"},
    {"EnumInsideText", FormatText("a %s b %d c", wgpu::CullMode::Back, wgpu::CullMode::Back),
     "a CullMode::Back b 3 c"},
};
// Many rows sit at the edges of the numbering: TextureFormat 95 has a name and 96 does not, and
// 0x5000D is External while 0x5000E prints 327694, which is 327680 + 14. A name table shifted by
// one would fail at such a neighbour. In the `*` row, Vulkan supplies its value 6 as the width, so
// the 7 is padded with five blanks.
INSTANTIATE_TEST_SUITE_P(Enums, FormatterTest, ::testing::ValuesIn(kEnumCases), CaseName);

// Flag sets: "None", a single name, or names in parentheses; unnamed bits print with the set's
// name again.
const std::vector<FormatCase> kFlagCases = {
    {"TextureUsageTwoNamed", FormatText("%s", As<wgpu::TextureUsage>(0x11)),
     "TextureUsage::(CopySrc|RenderAttachment)"},
    {"TextureUsageOnlyUnnamed", FormatText("%s", As<wgpu::TextureUsage>(0x80)),
     "TextureUsage::TextureUsage::80"},
    {"TextureUsageNamedAndUnnamed", FormatText("%s", As<wgpu::TextureUsage>(0x81)),
     "TextureUsage::(CopySrc|TextureUsage::80)"},
    {"TextureUsageNone", FormatText("%s", As<wgpu::TextureUsage>(0)), "TextureUsage::None"},
    {"MapModeBoth", FormatText("%s", As<wgpu::MapMode>(3)), "MapMode::(Read|Write)"},
    {"ShaderStageAll", FormatText("%s", As<wgpu::ShaderStage>(7)),
     "ShaderStage::(Vertex|Fragment|Compute)"},
    {"BufferUsageMapReadCopyDst", FormatText("%s", As<wgpu::BufferUsage>(0x9)),
     "BufferUsage::(MapRead|CopyDst)"},
    {"BufferUsageMapReadStorage", FormatText("%s", As<wgpu::BufferUsage>(0x81)),
     "BufferUsage::(MapRead|Storage)"},
    {"BufferUsageSingle", FormatText("%s", As<wgpu::BufferUsage>(0x40)), "BufferUsage::Uniform"},
    {"BufferUsageNone", FormatText("%s", As<wgpu::BufferUsage>(0)), "BufferUsage::None"},
    {"BufferUsageNamedAndInternal", FormatText("%s", As<wgpu::BufferUsage>(0x401)),
     "BufferUsage::(MapRead|BufferUsage::400)"},
    {"BufferUsageInternalOnly", FormatText("%s", As<wgpu::BufferUsage>(0x400)),
     "BufferUsage::BufferUsage::400"},
    {"BufferUsageTwoUnnamedBits", FormatText("%s", As<wgpu::BufferUsage>(0xC00)),
     "BufferUsage::(BufferUsage::c00)"},
    {"BufferUsageHighBit", FormatText("%s", As<wgpu::BufferUsage>(uint64_t{1} << 40)),
     "BufferUsage::BufferUsage::10000000000"},
    {"ColorWriteMaskAllIsFourNames", FormatText("%s", As<wgpu::ColorWriteMask>(0xF)),
     "ColorWriteMask::(Red|Green|Blue|Alpha)"},
    {"ShaderStageUnderU", FormatText("%u", As<wgpu::ShaderStage>(6)), "6"},
    {"FlagUnderX", FormatText("%x", As<wgpu::BufferUsage>(0x401)), "1025"},
    {"FlagSixtyFourBitDecimal", FormatText("%d", As<wgpu::BufferUsage>(uint64_t{1} << 40)),
     "1099511627776"},
    {"FlagWidth", FormatText("%20s", As<wgpu::MapMode>(1)), "MapMode::Read"},
};
// The rows separate the two things that shape the text, the number of set bits and which of them
// have names. 0x81 is CopySrc and an unnamed bit for TextureUsage, but two named bits for
// BufferUsage. 1 << 40 shows that nothing is cut to 32 bits: it prints as 1 and ten zeros in
// hexadecimal under %s, and as 1099511627776 under %d.
INSTANTIATE_TEST_SUITE_P(Flags, FormatterTest, ::testing::ValuesIn(kFlagCases), CaseName);

// Three characters and a terminator, so that the case with length 2 proves that the length decides
// and the case with kStrlen that the terminator does.
constexpr char kAbc[] = "abc";
// A real pointer to no characters, needed to tell an empty text from an absent one.
constexpr char kEmpty[] = "";
// Holds a quote, a backslash followed by the letter n, and a real tab. All of them must come out
// unchanged between the added quotes.
constexpr char kRaw[] = "q\"b\\n\t";
// Must be used with the explicit length 3, since kStrlen would end the text after the a.
constexpr char kWithNul[] = "a\0b";

// String views.
const std::vector<FormatCase> kFormatStringViewCases = {
    {"Undefined", FormatText("%s", StringView{nullptr, kStrlen}), "[undefined]"},
    {"Bounded", FormatText("%s", StringView{kAbc, 2}), "\"ab\""},
    {"EmptyText", FormatText("%s", StringView{kEmpty, 0}), "\"\""},
    {"NullEmpty", FormatText("%s", StringView{nullptr, 0}), "\"\""},
    {"NulTerminated", FormatText("%s", StringView{kAbc, kStrlen}), "\"abc\""},
    {"NothingEscaped", FormatText("%s", StringView{kRaw, kStrlen}), "\"q\"b\\n\t\""},
    {"EmbeddedNulKept", FormatText("%s", StringView{kWithNul, 3}), std::string("\"a\0b\"", 5)},
    // Not valid input; it must not be read through.
    {"NullWithLength", FormatText("%s", StringView{nullptr, 5}), "\"\""},
    {"WidthIgnored", FormatText("%8s", StringView{kAbc, kStrlen}), "\"abc\""},
};
// The expected text with the embedded NUL is built with its length, 5, for the two quotes, a, NUL
// and b. Built from the literal alone it would stop at the NUL and hold only the opening quote and
// the a.
INSTANTIATE_TEST_SUITE_P(StringViews,
                         FormatterTest,
                         ::testing::ValuesIn(kFormatStringViewCases),
                         CaseName);

// Starts from an all-default descriptor and sets the label alone, the one field that the
// descriptor formatter reads.
BufferDescriptor BufferDescriptorLabelled(StringView label) {
    BufferDescriptor descriptor = {};
    descriptor.label = label;
    return descriptor;
}
// The length 7 has nothing behind it and must not matter, because a null pointer alone means that
// there is no label. This object and those after it stay above the descriptor table:
// initialization runs from top to bottom, and a table built earlier could see a descriptor before
// its label is set.
const BufferDescriptor kNullLabel = BufferDescriptorLabelled({nullptr, 7});
// As a plain string view this value prints "[undefined]"; as a label it must print nothing at all.
const BufferDescriptor kUndefinedLabel = BufferDescriptorLabelled({nullptr, kStrlen});
const BufferDescriptor kEmptyLabel = BufferDescriptorLabelled({kEmpty, 0});
// Also used by the refused-conversion table and the validation error test further down, so a new
// label here changes their texts too.
const BufferDescriptor kStagingLabel = BufferDescriptorLabelled({"staging", kStrlen});
const TextureViewDescriptor kViewDescriptor = {nullptr, {"v", 1}};
const SurfaceDescriptor kSurfaceDescriptor = {nullptr, {nullptr, kStrlen}};
const RenderBundleEncoderDescriptor kBundleEncoderDescriptor = {nullptr, {"be", kStrlen}};
// The length 2 cuts "stm" to "st", which shows that a label's length is respected on the way
// through the descriptor formatter.
const SharedTextureMemoryDescriptor kSharedTextureMemoryDescriptor = {nullptr, {"stm", 2}};

// Descriptors: type name, then the label only when its pointer is not null.
const std::vector<FormatCase> kFormatDescriptorCases = {
    {"Null", FormatText("%s", static_cast<const BufferDescriptor*>(nullptr)), "[null]"},
    {"NullLabelPointerAnyLength", FormatText("%s", &kNullLabel), "[BufferDescriptor]"},
    {"UndefinedLabel", FormatText("%s", &kUndefinedLabel), "[BufferDescriptor]"},
    {"EmptyLabel", FormatText("%s", &kEmptyLabel), "[BufferDescriptor \"\"]"},
    {"Labelled", FormatText("%s", &kStagingLabel), "[BufferDescriptor \"staging\"]"},
    {"TextureView", FormatText("%s", &kViewDescriptor), "[TextureViewDescriptor \"v\"]"},
    {"Surface", FormatText("%s", &kSurfaceDescriptor), "[SurfaceDescriptor]"},
    {"RenderBundleEncoder", FormatText("%s", &kBundleEncoderDescriptor),
     "[RenderBundleEncoderDescriptor \"be\"]"},
    {"SharedTextureMemory", FormatText("%s", &kSharedTextureMemoryDescriptor),
     "[SharedTextureMemoryDescriptor \"st\"]"},
    {"WidthIgnored", FormatText("%30s", &kStagingLabel), "[BufferDescriptor \"staging\"]"},
};
// The static_cast in the null row gives the null pointer its type, and that type selects the
// overload under test. The other rows take several descriptor types, since the printed name
// differs for each while the label handling is shared.
INSTANTIATE_TEST_SUITE_P(Descriptors,
                         FormatterTest,
                         ::testing::ValuesIn(kFormatDescriptorCases),
                         CaseName);

// These components are exact in binary, so their six-decimal texts involve no rounding. The
// negative one shows that the sign is kept.
const Color kColor = {1.0, 0.5, 0.0, -2.25};
const Extent2D kExtent2D = {4, 5};
// The three sizes differ, so two fields swapped in the formatter would change the text. The
// extents and origins around it follow the same idea.
const Extent3D kExtent3D = {64, 32, 6};
const Origin2D kOrigin2D = {1, 2};
const Origin3D kOrigin3D = {1, 2, 3};
// The offset needs more than 32 bits and must print as 1099511627776. The undefined stride has no
// word of its own and prints as 4294967295.
const TexelCopyBufferLayout kLayout = {uint64_t{1} << 40, WGPU_COPY_STRIDE_UNDEFINED, 7};
// The flag comes first in the initializer and the name second. Together with the next object this
// covers both endings of the entry point text.
const ShaderModuleEntryPoint kDefaultedMain = {/*defaulted=*/true, "main"};
const ShaderModuleEntryPoint kNamedEntry = {/*defaulted=*/false, "vs"};

const std::vector<FormatCase> kStructureCases = {
    {"Color", FormatText("%s", &kColor), "[Color r:1.000000, g:0.500000, b:0.000000, a:-2.250000]"},
    {"Extent2D", FormatText("%s", &kExtent2D), "[Extent2D width:4, height:5]"},
    {"Extent3D", FormatText("%s", &kExtent3D),
     "[Extent3D width:64, height:32, depthOrArrayLayers:6]"},
    {"Origin2D", FormatText("%s", &kOrigin2D), "[Origin2D x:1, y:2]"},
    {"Origin3D", FormatText("%s", &kOrigin3D), "[Origin3D x:1, y:2, z:3]"},
    {"TexelCopyBufferLayoutUndefinedStride", FormatText("%s", &kLayout),
     "[TexelCopyBufferLayout offset:1099511627776, bytesPerRow:4294967295, rowsPerImage:7]"},
    {"EntryPointDefaulted", FormatText("%s", &kDefaultedMain), "[EntryPoint \"main\" (defaulted)]"},
    {"EntryPointNamed", FormatText("%s", &kNamedEntry), "[EntryPoint \"vs\"]"},
    {"NullColor", FormatText("%s", static_cast<const Color*>(nullptr)), "[null]"},
    {"NullExtent3D", FormatText("%s", static_cast<const Extent3D*>(nullptr)), "[null]"},
    {"NullOrigin2D", FormatText("%s", static_cast<const Origin2D*>(nullptr)), "[null]"},
    {"NullLayout", FormatText("%s", static_cast<const TexelCopyBufferLayout*>(nullptr)), "[null]"},
    {"NullEntryPoint", FormatText("%s", static_cast<const ShaderModuleEntryPoint*>(nullptr)),
     "[null]"},
};
// The null rows cover several structure types because each formatter makes its own null check,
// unlike the descriptors, which share one.
INSTANTIATE_TEST_SUITE_P(Structures, FormatterTest, ::testing::ValuesIn(kStructureCases), CaseName);

// Stand-ins for an adapter, a device and a surface, whose formatters write the named text.
struct FakeNamed {
    // Points at a string literal and is not owned, so nothing has to be freed.
    const char* kind;
    std::string name;
};
// Argument-dependent lookup finds this overload through the namespace of FakeNamed, the same way
// absl reaches the real ones. It makes the null check itself, because AppendNamedObjectText
// receives only the kind and the name.
StringConvertResult AbslFormatConvert(const FakeNamed* value,
                                      const absl::FormatConversionSpec& spec,
                                      absl::FormatSink* sink) {
    if (value == nullptr) {
        // Spelled out here because the constant for this text has internal linkage in
        // Formatter.cc.
        sink->Append("[null]");
    } else {
        AppendNamedObjectText(sink, value->kind, value->name);
    }
    return {true};
}
const FakeNamed kUnnamedAdapter = {"Adapter", ""};
// "Null" is part of the name here, not a null object; the blank inside the name must survive
// between the quotes.
const FakeNamed kNullBackendAdapter = {"Adapter", "Null backend"};
const FakeNamed kLabelledDevice = {"Device", "d"};
const FakeNamed kUnlabelledSurface = {"Surface", ""};

const std::vector<FormatCase> kNamedObjectCases = {
    {"UnnamedAdapter", FormatText("%s", &kUnnamedAdapter), "[Adapter]"},
    {"NullBackendAdapter", FormatText("%s", &kNullBackendAdapter), "[Adapter \"Null backend\"]"},
    {"LabelledDevice", FormatText("%s", &kLabelledDevice), "[Device \"d\"]"},
    {"UnlabelledSurface", FormatText("%s", &kUnlabelledSurface), "[Surface]"},
};
// Each kind is tried with its name empty or filled, and an empty name must leave neither quotes
// nor a trailing blank before the bracket.
INSTANTIATE_TEST_SUITE_P(NamedObjects,
                         FormatterTest,
                         ::testing::ValuesIn(kNamedObjectCases),
                         CaseName);

// A conversion outside the argument's accepted set fails the whole message.
const std::vector<FormatCase> kRefusedConversionCases = {
    {"FloatOnEnum", FormatText("a %f", wgpu::BackendType::Vulkan), kFailed},
    {"CharOnEnum", FormatText("%c", wgpu::BackendType::Vulkan), kFailed},
    {"PointerOnFlags", FormatText("%p", As<wgpu::BufferUsage>(1)), kFailed},
    {"DecimalOnStringView", FormatText("%d", StringView{kAbc, kStrlen}), kFailed},
    {"DecimalOnDescriptor", FormatText("%d", &kStagingLabel), kFailed},
    {"HexOnStructure", FormatText("%x", &kExtent3D), kFailed},
    {"OneBadAmongGood",
     FormatText("%s %s %f", wgpu::CullMode::Back, &kExtent2D, wgpu::CullMode::Back), kFailed},
};
// These formats compile because FormatText takes the format as a run-time string. Enums and flags
// refuse f, c and p, while string views, descriptors and structures refuse everything but s. In
// OneBadAmongGood two valid placeholders come first, and still the whole result is the marker.
INSTANTIATE_TEST_SUITE_P(RefusedConversions,
                         FormatterTest,
                         ::testing::ValuesIn(kRefusedConversionCases),
                         CaseName);

// Errors are built through these formatters; a message whose conversion is refused falls back
// to the text naming its format.
TEST(FormatterErrorMessageTest, ValidationErrorUsesFormatters) {
    // Mixes three kinds of argument in one message: a flag set with a named and an unnamed bit, a
    // descriptor passed by pointer, and an enum.
    std::unique_ptr<ErrorData> error = VELT_VALIDATION_ERROR(
        "Usage %s of %s is not allowed with %s.", As<wgpu::BufferUsage>(0x401), &kStagingLabel,
        wgpu::TextureFormat::Depth24PlusStencil8);
    // The adjacent literals join into one string, so the blank at the end of "is " is needed.
    EXPECT_EQ(error->GetMessage(),
              "Usage BufferUsage::(MapRead|BufferUsage::400) of [BufferDescriptor \"staging\"] is "
              "not allowed with TextureFormat::Depth24PlusStencil8.");
}

TEST(FormatterErrorMessageTest, RefusedConversionGivesFallbackText) {
    // An enum does not accept %f, yet the macro still yields an error object whose message can be
    // read.
    std::unique_ptr<ErrorData> error =
        VELT_VALIDATION_ERROR("Value %f is bad.", wgpu::BackendType::Vulkan);
    // The fallback quotes the format with its placeholder unexpanded, so the faulty message can be
    // found by searching for its text. The argument's value does not appear.
    EXPECT_EQ(error->GetMessage(), "[Failed to format error: \"Value %f is bad.\"]");
}

}  // namespace
}  // namespace velt::native

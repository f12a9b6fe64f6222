/*
 * Checks that the core enums, their name tables and their conversion functions agree with each
 * other. Two tables of cases pin single results of the parse and print functions, including texts
 * that must not match and values outside an enum. Loops then cover whole ranges by printing each
 * value and parsing the text back, which shows up a table whose order has moved away from its
 * enum. The last tests cover the side effect query for builtin functions, the conversion between
 * builtin types and result structures, and the sorting of builtins into families. No test shares
 * state with another.
 */
#include "lumo/lang/core/enums.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/builtin_fn.h"
#include "lumo/lang/core/builtin_type.h"
#include "lumo/lang/core/parameter_usage.h"

namespace lumo::core {
namespace {

// One row: an enum, a text and the value it parses to (0 for no match), with a parser erased to
// a common signature so one table covers every enum.
struct ParseCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as gtest requires.
    const char* name;
    int (*parse)(std::string_view);
    std::string_view text;
    int expected;
};

// F is a template argument rather than a captured value, so each instantiation is an ordinary
// function whose address fits ParseCase::parse. The cast to int is what lets one expected column
// serve all the enums.
template <typename E, E (*F)(std::string_view)>
int Parse(std::string_view str) {
    return static_cast<int>(F(str));
}

// Short names for the erased parsers, which keep each row of the table on one line.
constexpr auto kAS = Parse<AddressSpace, ParseAddressSpace>;
constexpr auto kAcc = Parse<Access, ParseAccess>;
constexpr auto kTF = Parse<TexelFormat, ParseTexelFormat>;
constexpr auto kBV = Parse<BuiltinValue, ParseBuiltinValue>;
constexpr auto kIT = Parse<InterpolationType, ParseInterpolationType>;
constexpr auto kIS = Parse<InterpolationSampling, ParseInterpolationSampling>;
constexpr auto kAttr = Parse<Attribute, ParseAttribute>;
constexpr auto kBT = Parse<BuiltinType, ParseBuiltinType>;

class EnumParseTest : public testing::TestWithParam<ParseCase> {};

// The text is streamed into the failure message because the numbers alone do not show which name
// went wrong.
TEST_P(EnumParseTest, Parses) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(c.parse(c.text), c.expected) << c.text;
}

// The expected numbers are written out instead of taken from the enumerators, so a reordered enum
// fails here too. "function" is 3 because kUndefined, kIn and kOut come before it, and
// "clip_distances" is 3 for the like reason. Rows expecting 0 try near misses: other case, a
// trailing blank, a bare prefix, an extra byte, an internal name, or a name from a neighbouring
// enum, such as "center" given to the interpolation type parser. "_" and "z" sort before and after
// the type names used here.
INSTANTIATE_TEST_SUITE_P(
    Table,
    EnumParseTest,
    testing::ValuesIn(std::vector<ParseCase>{
        {"AddressSpaceFunction", kAS, "function", 3},
        {"AddressSpacePixelLocal", kAS, "pixel_local", 5},
        {"AddressSpaceWorkgroup", kAS, "workgroup", 10},
        {"AddressSpaceCase", kAS, "Function", 0},
        {"AddressSpaceEmpty", kAS, "", 0},
        {"AddressSpaceTrailingBlank", kAS, "function ", 0},
        {"AddressSpaceIn", kAS, "__in", 0},
        {"AddressSpaceOut", kAS, "__out", 0},
        {"AddressSpaceHandle", kAS, "handle", 0},
        {"AddressSpaceUndefined", kAS, "undefined", 0},
        {"AccessRead", kAcc, "read", 1},
        {"AccessReadWrite", kAcc, "read_write", 2},
        {"AccessWrite", kAcc, "write", 3},
        {"AccessNoUnderscore", kAcc, "readwrite", 0},
        {"TexelFormatFirst", kTF, "bgra8unorm", 1},
        {"TexelFormatLast", kTF, "rgba8unorm", 18},
        {"TexelFormatPrefix", kTF, "rgba8", 0},
        {"BuiltinValueFirst", kBV, "clip_distances", 3},
        {"BuiltinValueLast", kBV, "workgroup_id", 17},
        {"BuiltinValuePointSize", kBV, "__point_size", 0},
        {"BuiltinValueCullDistance", kBV, "__cull_distance", 0},
        {"InterpolationTypeFlat", kIT, "flat", 1},
        {"InterpolationTypePerspective", kIT, "perspective", 3},
        {"InterpolationTypeSampling", kIT, "center", 0},
        {"InterpolationSamplingCenter", kIS, "center", 1},
        {"InterpolationSamplingSample", kIS, "sample", 5},
        {"AttributeAlign", kAttr, "align", 1},
        {"AttributeWorkgroupSize", kAttr, "workgroup_size", 18},
        {"AttributeWithAt", kAttr, "@align", 0},
        {"BuiltinTypeVec4u", kBT, "vec4u", 100},
        {"BuiltinTypeMat3x2h", kBT, "mat3x2h", 46},
        {"BuiltinTypeAtomicResultI32", kBT, "__atomic_compare_exchange_result_i32", 1},
        {"BuiltinTypeArray", kBT, "array", 27},
        {"BuiltinTypeVec5", kBT, "vec5", 0},
        {"BuiltinTypeUndefined", kBT, "undefined", 0},
        {"BuiltinTypePrefixOfName", kBT, "vec", 0},
        {"BuiltinTypeNamePlusByte", kBT, "vec4uu", 0},
        {"BuiltinTypeBeforeFirst", kBT, "_", 0},
        {"BuiltinTypePastLast", kBT, "z", 0},
    }),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Every type name parses to its own value, whatever order the lookup keeps the names in.
TEST(BuiltinTypeParseTest, EveryNameParsesToItsValue) {
    // Starts at 1 because 0 is also the answer for no match, so a round trip of 0 would prove
    // nothing. kVec4u, value 100, is taken as the last type; a type added after it needs a new
    // bound here.
    for (int v = 1; v <= static_cast<int>(BuiltinType::kVec4u); ++v) {
        const auto type = static_cast<BuiltinType>(v);
        EXPECT_EQ(ParseBuiltinType(ToString(type)), type) << ToString(type);
    }
}

// Holds the printed text itself, not a function to call: the ToString overloads take different
// enum types, and calling them while the table is built leaves two strings to compare. The views
// stay valid because the print functions return views of static strings.
struct PrintCase {
    const char* name;
    std::string_view printed;
    std::string_view expected;
};

class EnumPrintTest : public testing::TestWithParam<PrintCase> {};

TEST_P(EnumPrintTest, Prints) {
    EXPECT_EQ(GetParam().printed, GetParam().expected);
}

// Besides ordinary names, the rows probe the first value past each table. AddressSpace has 11
// values, 0 to 10, so 11 must print "<unknown>". TexelFormat is looked up at value less one, so 19
// reaches index 18 in a list of 18 and 255 reaches index 254. UnaryOp -1 turns into a huge
// unsigned index and fails the same bounds check. Internal names such as "__in" do print, although
// they do not parse.
INSTANTIATE_TEST_SUITE_P(
    Table,
    EnumPrintTest,
    testing::ValuesIn(std::vector<PrintCase>{
        {"AddressSpaceUndefined", ToString(AddressSpace::kUndefined), "undefined"},
        {"AddressSpaceIn", ToString(AddressSpace::kIn), "__in"},
        {"AddressSpaceHandle", ToString(AddressSpace::kHandle), "handle"},
        {"AddressSpacePushConstant", ToString(AddressSpace::kPushConstant), "push_constant"},
        {"AddressSpaceWorkgroup", ToString(AddressSpace::kWorkgroup), "workgroup"},
        {"AddressSpace11", ToString(static_cast<AddressSpace>(11)), "<unknown>"},
        {"AccessReadWrite", ToString(Access::kReadWrite), "read_write"},
        {"Access4", ToString(static_cast<Access>(4)), "<unknown>"},
        {"TexelFormatUndefined", ToString(TexelFormat::kUndefined), "undefined"},
        {"TexelFormatRgba8Unorm", ToString(TexelFormat::kRgba8Unorm), "rgba8unorm"},
        {"TexelFormatR32Sint", ToString(TexelFormat::kR32Sint), "r32sint"},
        {"TexelFormat19", ToString(static_cast<TexelFormat>(19)), "<unknown>"},
        {"TexelFormat255", ToString(static_cast<TexelFormat>(255)), "<unknown>"},
        {"BuiltinValuePointSize", ToString(BuiltinValue::kPointSize), "__point_size"},
        {"BuiltinValueWorkgroupId", ToString(BuiltinValue::kWorkgroupId), "workgroup_id"},
        {"BuiltinValue18", ToString(static_cast<BuiltinValue>(18)), "<unknown>"},
        {"UnaryOpAddressOf", ToString(UnaryOp::kAddressOf), "&"},
        {"UnaryOpNot", ToString(UnaryOp::kNot), "!"},
        {"UnaryOp5", ToString(static_cast<UnaryOp>(5)), "<unknown>"},
        {"UnaryOpNegative", ToString(static_cast<UnaryOp>(-1)), "<unknown>"},
        {"BinaryOpLogicalAnd", ToString(BinaryOp::kLogicalAnd), "&&"},
        {"BinaryOpShiftRight", ToString(BinaryOp::kShiftRight), ">>"},
        {"BinaryOpModulo", ToString(BinaryOp::kModulo), "%"},
        {"BinaryOp18", ToString(static_cast<BinaryOp>(18)), "<unknown>"},
        {"BuiltinTypeUndefined", ToString(BuiltinType::kUndefined), "undefined"},
        {"BuiltinTypeFrexpVec3F16", ToString(BuiltinType::kFrexpResultVec3F16),
         "__frexp_result_vec3_f16"},
        {"BuiltinTypeSamplerComparison", ToString(BuiltinType::kSamplerComparison),
         "sampler_comparison"},
        {"BuiltinType101", ToString(static_cast<BuiltinType>(101)), "<unknown>"},
        {"BuiltinFnAbs", ToString(BuiltinFn::kAbs), "abs"},
        {"BuiltinFnTextureStore", ToString(BuiltinFn::kTextureStore), "textureStore"},
        {"BuiltinFnLast", ToString(BuiltinFn::kSubgroupMatrixMultiplyAccumulate),
         "subgroupMatrixMultiplyAccumulate"},
        {"BuiltinFnNone", ToString(BuiltinFn::kNone), "<none>"},
        {"BuiltinFn150", ToString(static_cast<BuiltinFn>(150)), "<unknown>"},
        {"ParameterUsageFirst", ToString(ParameterUsage::kArrayIndex), "array_index"},
        {"ParameterUsageSourceLaneIndex", ToString(ParameterUsage::kSourceLaneIndex),
         "sourceLaneIndex"},
        {"ParameterUsageNone", ToString(ParameterUsage::kNone), "none"},
        {"ParameterUsage48", ToString(static_cast<ParameterUsage>(48)), "<unknown>"},
    }),
    [](const testing::TestParamInfo<PrintCase>& info) { return info.param.name; });

// Every name that a print function gives for a parseable value must parse back to that value;
// this catches a name table that drifted from the enumerator order.
template <typename E>
void ExpectRoundTrip(E (*parse)(std::string_view), int first, int last) {
    // Both bounds are included. The caller must pick a range without internal values, since those
    // print a name that parses to 0.
    for (int v = first; v <= last; v++) {
        const E value = static_cast<E>(v);
        EXPECT_EQ(parse(ToString(value)), value) << ToString(value);
    }
}

TEST(EnumRoundTripTest, PrintedNamesParseBack) {
    // The ranges leave out 0, whose "undefined" would come back as 0 merely by not matching.
    // BuiltinValue starts at 3 to pass over kCullDistance and kPointSize as well.
    ExpectRoundTrip<Access>(ParseAccess, 1, 3);
    ExpectRoundTrip<TexelFormat>(ParseTexelFormat, 1, 18);
    ExpectRoundTrip<BuiltinValue>(ParseBuiltinValue, 3, 17);
    ExpectRoundTrip<BuiltinType>(ParseBuiltinType, 1, 100);
    // The values are listed because the parseable ones are not contiguous: kHandle, 4, lies
    // between kFunction, 3, and kPixelLocal, 5, and "handle" parses to 0.
    for (AddressSpace as :
         {AddressSpace::kFunction, AddressSpace::kPixelLocal, AddressSpace::kPrivate,
          AddressSpace::kPushConstant, AddressSpace::kStorage, AddressSpace::kUniform,
          AddressSpace::kWorkgroup}) {
        EXPECT_EQ(ParseAddressSpace(ToString(as)), as);
    }
}

TEST(EnumNameListTest, ListsHoldExactlyTheParseableNames) {
    // Seven is the 11 address spaces less "undefined", "__in", "__out" and "handle". In the same
    // way the 15 builtin value names are the 18 values less "undefined" and the two internal ones.
    EXPECT_EQ(std::size(kAddressSpaceStrings), 7u);
    EXPECT_EQ(std::size(kAccessStrings), 3u);
    EXPECT_EQ(std::size(kTexelFormatStrings), 18u);
    EXPECT_EQ(std::size(kBuiltinValueStrings), 15u);
    EXPECT_EQ(std::size(kInterpolationTypeStrings), 3u);
    EXPECT_EQ(std::size(kInterpolationSamplingStrings), 5u);
    EXPECT_EQ(std::size(kAttributeStrings), 18u);
    // Each listed name parses to a distinct, non-zero value in increasing order.
    int previous = 0;
    // Comparing with the previous value plus one is stricter than increasing order: the first name
    // must give 1, and a gap or a repeat fails at the name where it occurs.
    for (std::string_view name : kAttributeStrings) {
        const int v = static_cast<int>(ParseAttribute(name));
        EXPECT_EQ(v, previous + 1) << name;
        previous = v;
    }
}

// Samples both answers. Atomic and texture writes give true, as do the atomics that read and write
// in one step, while plain loads give false.
TEST(BuiltinFnTest, HasSideEffects) {
    EXPECT_TRUE(HasSideEffects(BuiltinFn::kTextureStore));
    EXPECT_TRUE(HasSideEffects(BuiltinFn::kAtomicStore));
    EXPECT_TRUE(HasSideEffects(BuiltinFn::kAtomicExchange));
    EXPECT_TRUE(HasSideEffects(BuiltinFn::kAtomicCompareExchangeWeak));
    EXPECT_FALSE(HasSideEffects(BuiltinFn::kAtomicLoad));
    EXPECT_FALSE(HasSideEffects(BuiltinFn::kWorkgroupBarrier));
    EXPECT_FALSE(HasSideEffects(BuiltinFn::kSubgroupMatrixStore));
    EXPECT_FALSE(HasSideEffects(BuiltinFn::kTextureLoad));
    EXPECT_FALSE(HasSideEffects(BuiltinFn::kSubgroupBallot));
}

// The result structures are exactly the predeclared names that start with "__", each converted
// to its BuiltinStructure and back.
TEST(BuiltinStructureTest, ConvertsExactlyTheResultStructures) {
    int structures = 0;
    // Runs on to 255, well past the last named type at 100, so that values outside the enum are
    // also shown to convert to no structure.
    for (int v = 0; v < 256; ++v) {
        const auto type = static_cast<BuiltinType>(v);
        const std::optional<BuiltinStructure> structure = AsBuiltinStructure(type);
        // The bound is tested first, so only named types are printed and judged by their prefix.
        const bool underscored =
            v <= static_cast<int>(BuiltinType::kVec4u) && ToString(type).substr(0, 2) == "__";
        EXPECT_EQ(structure.has_value(), underscored) << v;
        if (structure) {
            // The running count doubles as the expected number of the next structure. This
            // requires BuiltinStructure to start at 0, have no gaps and follow the order of the
            // matching BuiltinType values.
            EXPECT_EQ(static_cast<int>(*structure), structures) << ToString(type);
            EXPECT_EQ(ToBuiltinType(*structure), type) << ToString(type);
            ++structures;
        }
    }
    // atomic_compare_exchange for i32 and u32; frexp and modf for abstract, f16 and f32 scalars
    // and vectors of 2, 3 and 4.
    EXPECT_EQ(structures, 2 + 2 * 3 * 4);
    // The loop checks only numbers and order; this ties one printed name to its enumerator.
    EXPECT_EQ(AsBuiltinStructure(ParseBuiltinType("__modf_result_vec3_f16")),
              BuiltinStructure::kModfResultVec3F16);
}

// The core builtins' families: a few from each side of the family boundaries, and kNone.
TEST(BuiltinFamilyTest, FamiliesOfCoreBuiltins) {
    EXPECT_EQ(FamilyOf(BuiltinFn::kTextureBarrier), BuiltinFamily::kSynchronization);
    EXPECT_EQ(FamilyOf(BuiltinFn::kTextureLoad), BuiltinFamily::kTexture);
    EXPECT_EQ(FamilyOf(BuiltinFn::kPack2x16float), BuiltinFamily::kPack);
    EXPECT_EQ(FamilyOf(BuiltinFn::kDot4U8Packed), BuiltinFamily::kPackedDot);
    EXPECT_EQ(FamilyOf(BuiltinFn::kNone), BuiltinFamily::kNone);
    // The name mentions a texture, but kTextureBarrier belongs to the synchronization family, so
    // the texture conversion must give nothing and the synchronization one must succeed.
    EXPECT_EQ(AsTexture(BuiltinFn::kTextureBarrier), std::nullopt);
    EXPECT_EQ(AsSynchronization(BuiltinFn::kTextureBarrier),
              SynchronizationBuiltin::kTextureBarrier);
    EXPECT_EQ(AsAtomic(BuiltinFn::kNone), std::nullopt);
    // kNone serves as the end of the real builtins, so a builtin added before it fails here until
    // it is given a family.
    for (int v = 0; v < static_cast<int>(BuiltinFn::kNone); ++v) {
        EXPECT_NE(FamilyOf(static_cast<BuiltinFn>(v)), BuiltinFamily::kNone)
            << ToString(static_cast<BuiltinFn>(v));
    }
    for (const auto fn : {BuiltinFn::kAtomicLoad, BuiltinFn::kAtomicCompareExchangeWeak}) {
        // The result is dereferenced directly, so both builtins in the list must belong to the
        // atomic family.
        EXPECT_EQ(ToBuiltinFn(*AsAtomic(fn)), fn) << ToString(fn);
    }
}

}  // namespace
}  // namespace lumo::core

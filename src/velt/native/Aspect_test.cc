// Tests of aspect counting, indexing and selection.
#include "velt/native/Aspect.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

// Checks the aspect helpers against fixed expectations: record counts and slots, a table of format
// and API aspect pairs run through both selection functions, and the range factories compared with
// the plain constructor. API aspects are kept as numbers and cast here, which lets the table
// include values that no enumerator names.
wgpu::TextureAspect ApiAspect(uint32_t value) {
    return static_cast<wgpu::TextureAspect>(value);
}

// Must equal the API's enumerator values, since the code under test compares against those.
constexpr uint32_t kAll = 1, kStencilOnly = 2, kDepthOnly = 3, kPlane0 = 0x50000, kPlane1 = 0x50001,
                   kPlane2 = 0x50002;

TEST(AspectTest, CountAndIndex) {
    // Differs from Depth alone, which counts 1, because the stencil record sits at index 1 and
    // needs an array of two.
    EXPECT_EQ(AspectCount(Aspect::Stencil), 2);
    EXPECT_EQ(AspectCount(Aspect::Depth | Aspect::Stencil), 2);
    EXPECT_EQ(AspectCount(Aspect::Color), 1);
    EXPECT_EQ(AspectCount(Aspect::Depth), 1);
    EXPECT_EQ(AspectCount(Aspect::Plane0 | Aspect::Plane1 | Aspect::Plane2), 3);
    EXPECT_EQ(AspectCount(Aspect::None), 0);

    EXPECT_EQ(GetAspectIndex(Aspect::Color), 0);
    EXPECT_EQ(GetAspectIndex(Aspect::Depth), 0);
    EXPECT_EQ(GetAspectIndex(Aspect::Stencil), 1);
    EXPECT_EQ(GetAspectIndex(Aspect::Plane0), 0);
    EXPECT_EQ(GetAspectIndex(Aspect::Plane1), 1);
    EXPECT_EQ(GetAspectIndex(Aspect::Plane2), 2);
}

// One input pair with both results side by side, so a row shows directly where format and view
// selection part ways.
struct SelectCase {
    const char* name;
    Aspect format;
    uint32_t apiAspect;
    Aspect formatSelection;
    Aspect viewSelection;
};

class SelectAspectsTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectAspectsTest, FormatAndView) {
    const SelectCase& c = GetParam();
    EXPECT_EQ(SelectFormatAspects(c.format, ApiAspect(c.apiAspect)), c.formatSelection);
    EXPECT_EQ(SelectViewAspects(c.format, ApiAspect(c.apiAspect)), c.viewSelection);
}

const Aspect kDepthStencil = Aspect::Depth | Aspect::Stencil;
const Aspect kTwoPlanes = Aspect::Plane0 | Aspect::Plane1;

// The selections differ only in the two Color rows that name a plane: the format side masks to
// None, while the view side yields the plane bit. The rows for 0 and 7 cover the fallback to
// depth, and 0x50009 covers values past the third plane, which still select Plane2.
const SelectCase kSelectCases[] = {
    {"AllOfDepthStencil", kDepthStencil, kAll, kDepthStencil, kDepthStencil},
    {"StencilOfDepthStencil", kDepthStencil, kStencilOnly, Aspect::Stencil, Aspect::Stencil},
    {"DepthOfDepthStencil", kDepthStencil, kDepthOnly, Aspect::Depth, Aspect::Depth},
    {"StencilOfDepthOnlyIsEmpty", Aspect::Depth, kStencilOnly, Aspect::None, Aspect::None},
    {"UndefinedMeansDepth", kDepthStencil, 0, Aspect::Depth, Aspect::Depth},
    {"UnknownSmallValueMeansDepth", kDepthStencil, 7, Aspect::Depth, Aspect::Depth},
    {"Plane1OfTwoPlanes", kTwoPlanes, kPlane1, Aspect::Plane1, Aspect::Plane1},
    {"Plane2OfTwoPlanesIsEmpty", kTwoPlanes, kPlane2, Aspect::None, Aspect::None},
    {"ValuesPastPlane1ArePlane2", Aspect::Plane2, 0x50009, Aspect::Plane2, Aspect::Plane2},
    {"ColorPlaneViewAddressesPlane", Aspect::Color, kPlane1, Aspect::None, Aspect::Plane1},
    {"ColorPlane0View", Aspect::Color, kPlane0, Aspect::None, Aspect::Plane0},
    {"ColorAll", Aspect::Color, kAll, Aspect::Color, Aspect::Color},
};

// Uses each row's name as the test suffix, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(,
                         SelectAspectsTest,
                         ::testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Layer 4 and mip 2 are deliberately different, so a factory that mixed up the two indices would
// not compare equal. The same holds for 6 layers and 3 levels in the full range.
TEST(SubresourceRangeTest, Constructors) {
    const SubresourceRange single = SubresourceRange::MakeSingle(Aspect::Color, 4, 2);
    EXPECT_EQ(single, SubresourceRange(Aspect::Color, {4, 1}, {2, 1}));
    EXPECT_EQ(SubresourceRange::ForMipAndLayer(2, 4, Aspect::Color), single);
    const SubresourceRange full = SubresourceRange::MakeFull(Aspect::Depth, 6, 3);
    EXPECT_EQ(full, SubresourceRange(Aspect::Depth, {0, 6}, {0, 3}));
    EXPECT_EQ(SubresourceRange::MakeEmpty(), SubresourceRange(Aspect::None, {0, 0}, {0, 0}));
}

}  // namespace
}  // namespace velt::native

// Tests of the DXGI format tables, checked against the DXGI format numbers, and
// of the UTF-8 to UTF-16 conversion.
#include "velt/native/d3d/UtilsD3D.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "gtest/gtest.h"

namespace velt::native::d3d {
namespace {

using TF = wgpu::TextureFormat;
using VF = wgpu::VertexFormat;

// With the toggle off, Depth24PlusStencil8 is 20 in family 19; with kPacked it is 45 in family 44.
// The row-by-row test runs its table through both sets, so a row belongs there only if its numbers
// are the same either way, which is why Depth24PlusStencil8 has a test of its own instead of a
// row.
constexpr DXGIFormatOptions kDefault{};
constexpr DXGIFormatOptions kPacked{/*usePackedDepth24UnormStencil8=*/true};

// The texture table as DXGI format numbers: typed, typeless (0 where the
// format has none); whether the inverse maps the typed number back.
struct TextureRow {
    TF format;
    // Serves twice: as the expected result of the forward mapping, and as the input of the inverse
    // one.
    uint32_t typed;
    // Where the table repeats the typed number, as in 26 and 26 for RG11B10Ufloat, the function is
    // expected to fall back to the typed format. A 0 skips the check altogether.
    uint32_t typeless;
    // False for the depth, stencil and block-compressed rows. Depth24Plus and Depth32Float show
    // why depth has no inverse: both are stored as 40, so the number alone could not tell them
    // apart.
    bool inverse;
};
constexpr TextureRow kTextureRows[] = {
    {TF::R8Unorm, 61, 60, true},
    {TF::R8Snorm, 63, 60, true},
    {TF::R8Uint, 62, 60, true},
    {TF::R8Sint, 64, 60, true},
    {TF::R16Uint, 57, 53, true},
    {TF::R16Sint, 59, 53, true},
    {TF::R16Float, 54, 53, true},
    {TF::RG8Unorm, 49, 48, true},
    {TF::RG8Snorm, 51, 48, true},
    {TF::RG8Uint, 50, 48, true},
    {TF::RG8Sint, 52, 48, true},
    {TF::R32Float, 41, 39, true},
    {TF::R32Uint, 42, 39, true},
    {TF::R32Sint, 43, 39, true},
    {TF::RG16Uint, 36, 33, true},
    {TF::RG16Sint, 38, 33, true},
    {TF::RG16Float, 34, 33, true},
    {TF::RGBA8Unorm, 28, 27, true},
    {TF::RGBA8UnormSrgb, 29, 27, true},
    {TF::RGBA8Snorm, 31, 27, true},
    {TF::RGBA8Uint, 30, 27, true},
    {TF::RGBA8Sint, 32, 27, true},
    {TF::BGRA8Unorm, 87, 90, true},
    {TF::BGRA8UnormSrgb, 91, 90, true},
    {TF::RGB10A2Uint, 25, 23, true},
    {TF::RGB10A2Unorm, 24, 23, true},
    {TF::RG11B10Ufloat, 26, 26, true},
    {TF::RGB9E5Ufloat, 67, 67, true},
    {TF::RG32Float, 16, 15, true},
    {TF::RG32Uint, 17, 15, true},
    {TF::RG32Sint, 18, 15, true},
    {TF::RGBA16Uint, 12, 9, true},
    {TF::RGBA16Sint, 14, 9, true},
    {TF::RGBA16Float, 10, 9, true},
    {TF::RGBA32Float, 2, 1, true},
    {TF::RGBA32Uint, 3, 1, true},
    {TF::RGBA32Sint, 4, 1, true},
    {TF::Stencil8, 45, 44, false},
    {TF::Depth16Unorm, 55, 53, false},
    {TF::Depth24Plus, 40, 39, false},
    {TF::Depth32Float, 40, 39, false},
    {TF::Depth32FloatStencil8, 20, 19, false},
    {TF::BC1RGBAUnorm, 71, 70, false},
    {TF::BC1RGBAUnormSrgb, 72, 70, false},
    {TF::BC2RGBAUnorm, 74, 73, false},
    {TF::BC2RGBAUnormSrgb, 75, 73, false},
    {TF::BC3RGBAUnorm, 77, 76, false},
    {TF::BC3RGBAUnormSrgb, 78, 76, false},
    {TF::BC4RUnorm, 80, 79, false},
    {TF::BC4RSnorm, 81, 79, false},
    {TF::BC5RGUnorm, 83, 82, false},
    {TF::BC5RGSnorm, 84, 82, false},
    {TF::BC6HRGBUfloat, 95, 94, false},
    {TF::BC6HRGBFloat, 96, 94, false},
    {TF::BC7RGBAUnorm, 98, 97, false},
    {TF::BC7RGBAUnormSrgb, 99, 97, false},
    {TF::R16Unorm, 56, 53, true},
    {TF::R16Snorm, 58, 53, true},
    {TF::RG16Unorm, 35, 33, true},
    {TF::RG16Snorm, 37, 33, true},
    {TF::RGBA16Unorm, 11, 9, true},
    {TF::RGBA16Snorm, 13, 9, true},
    {TF::R8BG8Biplanar420Unorm, 103, 0, true},
    {TF::R10X6BG10X6Biplanar420Unorm, 104, 0, true},
};

// Sends each row forward under both toggles, then back. RGBA8Unorm, for instance, must give 28
// typed and 27 typeless, and 28 must come back as RGBA8Unorm; Depth16Unorm gives 55 and 53, but 55
// must be refused.
TEST(UtilsD3DTest, TextureFormatTableRowByRow) {
    size_t inverseCount = 0;
    for (const TextureRow& row : kTextureRows) {
        const uint32_t value = static_cast<uint32_t>(row.format);
        for (const DXGIFormatOptions& options : {kDefault, kPacked}) {
            EXPECT_EQ(ToDXGITextureFormat(options, row.format), row.typed) << std::hex << value;
            // Skips the two biplanar rows, 103 and 104; what the typeless mapping does with them
            // is not pinned here.
            if (row.typeless != 0) {
                EXPECT_EQ(ToDXGITypelessTextureFormat(options, row.format), row.typeless)
                    << std::hex << value;
            }
        }
        ResultOrError<TF> back =
            FromUncompressedColorDXGITextureFormat(static_cast<DXGI_FORMAT>(row.typed));
        EXPECT_EQ(back.IsSuccess(), row.inverse) << std::hex << value;
        if (back.IsSuccess()) {
            ++inverseCount;
            EXPECT_EQ(back.AcquireSuccess(), row.format) << std::hex << value;
        } else if (!row.inverse) {
            // Reached only for a refusal the row expects. An unexpected one has already failed the
            // IsSuccess check above.
            back.AcquireError();
        }
    }
    // The rows marked true: 37 at the head of the table, six 16-bit normalized ones and two
    // biplanar ones. A new row with an inverse has to raise this number too.
    EXPECT_EQ(inverseCount, 45u);
}

// The typed and typeless answers must switch together, since Direct3D only lets a typeless
// resource be viewed in formats of its own family: 20 goes with 19, and 45 with 44.
TEST(UtilsD3DTest, Depth24PlusStencil8FollowsTheToggle) {
    EXPECT_EQ(ToDXGITextureFormat(kDefault, TF::Depth24PlusStencil8), 20);  // D32_FLOAT_S8X24_UINT
    EXPECT_EQ(ToDXGITypelessTextureFormat(kDefault, TF::Depth24PlusStencil8), 19);
    EXPECT_EQ(ToDXGITextureFormat(kPacked, TF::Depth24PlusStencil8), 45);  // D24_UNORM_S8_UINT
    EXPECT_EQ(ToDXGITypelessTextureFormat(kPacked, TF::Depth24PlusStencil8), 44);
    // Stencil8 is always D24_UNORM_S8_UINT.
    EXPECT_EQ(ToDXGITextureFormat(kDefault, TF::Stencil8), 45);
    EXPECT_EQ(ToDXGITextureFormat(kPacked, TF::Stencil8), 45);
}

// Sets just the format and its aspects; the other fields keep what the default constructor of
// Format gives them.
Format MakeFormat(TF format, Aspect aspects) {
    Format record;
    record.format = format;
    record.aspects = aspects;
    return record;
}

TEST(UtilsD3DTest, AspectViewFormats) {
    const Format d24s8 = MakeFormat(TF::Depth24PlusStencil8, Aspect::Depth | Aspect::Stencil);
    const Format d32s8 = MakeFormat(TF::Depth32FloatStencil8, Aspect::Depth | Aspect::Stencil);
    const Format d16 = MakeFormat(TF::Depth16Unorm, Aspect::Depth);
    const Format d24 = MakeFormat(TF::Depth24Plus, Aspect::Depth);
    const Format d32 = MakeFormat(TF::Depth32Float, Aspect::Depth);
    const Format s8 = MakeFormat(TF::Stencil8, Aspect::Stencil);
    const Format rgba8 = MakeFormat(TF::RGBA8Unorm, Aspect::Color);
    const Format rgba8Srgb = MakeFormat(TF::RGBA8UnormSrgb, Aspect::Color);
    const Format nv12 = MakeFormat(TF::R8BG8Biplanar420Unorm, Aspect::Plane0 | Aspect::Plane1);
    const Format r8 = MakeFormat(TF::R8Unorm, Aspect::Color);

    // Holds references to the records above and to the file's constants, all of which outlive the
    // loop that reads them.
    struct Case {
        const DXGIFormatOptions& options;
        const Format& texture;
        const Format& view;
        Aspect aspects;
        uint32_t expected;
    };
    // Depth formats cannot be shader resource formats, so Depth16Unorm, stored as 55, is viewed as
    // 56. Stencil8 gives 47 even with the toggle off, because its storage does not follow the
    // toggle. For colour the view format decides: an RGBA8Unorm texture seen as RGBA8UnormSrgb
    // gives 29, not 28.
    const Case cases[] = {
        {kDefault, d24s8, d24s8, Aspect::Depth, 21},    // R32_FLOAT_X8X24_TYPELESS
        {kDefault, d24s8, d24s8, Aspect::Stencil, 22},  // X32_TYPELESS_G8X24_UINT
        {kPacked, d24s8, d24s8, Aspect::Depth, 46},     // R24_UNORM_X8_TYPELESS
        {kPacked, d24s8, d24s8, Aspect::Stencil, 47},   // X24_TYPELESS_G8_UINT
        {kDefault, d32s8, d32s8, Aspect::Depth, 21},
        {kDefault, d32s8, d32s8, Aspect::Stencil, 22},
        {kDefault, s8, s8, Aspect::Stencil, 47},
        {kDefault, d16, d16, Aspect::Depth, 56},  // R16_UNORM
        {kDefault, d24, d24, Aspect::Depth, 41},  // R32_FLOAT
        {kDefault, d32, d32, Aspect::Depth, 41},
        {kDefault, rgba8, rgba8Srgb, Aspect::Color, 29},
        {kDefault, nv12, r8, Aspect::Plane0, 61},
        // Two aspects have no single view format.
        {kDefault, d24s8, d24s8, Aspect::Depth | Aspect::Stencil, 0},
        {kDefault, nv12, r8, Aspect::Plane0 | Aspect::Plane1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToDXGIAspectViewFormat(c.options, c.texture, c.view, c.aspects), c.expected)
            << std::hex << static_cast<uint32_t>(c.texture.format) << " aspects "
            << static_cast<uint32_t>(c.aspects);
    }
}

TEST(UtilsD3DTest, VertexFormatTableRowByRow) {
    struct Row {
        VF format;
        uint32_t dxgi;
    };
    // The 32-bit three-component formats 6, 7 and 8 occur here but have no row in the texture
    // table.
    const Row rows[] = {
        {VF::Uint8, 62},        {VF::Uint8x2, 50},   {VF::Uint8x4, 30},   {VF::Sint8, 64},
        {VF::Sint8x2, 52},      {VF::Sint8x4, 32},   {VF::Unorm8, 61},    {VF::Unorm8x2, 49},
        {VF::Unorm8x4, 28},     {VF::Snorm8, 63},    {VF::Snorm8x2, 51},  {VF::Snorm8x4, 31},
        {VF::Uint16, 57},       {VF::Uint16x2, 36},  {VF::Uint16x4, 12},  {VF::Sint16, 59},
        {VF::Sint16x2, 38},     {VF::Sint16x4, 14},  {VF::Unorm16, 56},   {VF::Unorm16x2, 35},
        {VF::Unorm16x4, 11},    {VF::Snorm16, 58},   {VF::Snorm16x2, 37}, {VF::Snorm16x4, 13},
        {VF::Float16, 54},      {VF::Float16x2, 34}, {VF::Float16x4, 10}, {VF::Float32, 41},
        {VF::Float32x2, 16},    {VF::Float32x3, 6},  {VF::Float32x4, 2},  {VF::Uint32, 42},
        {VF::Uint32x2, 17},     {VF::Uint32x3, 7},   {VF::Uint32x4, 3},   {VF::Sint32, 43},
        {VF::Sint32x2, 18},     {VF::Sint32x3, 8},   {VF::Sint32x4, 4},   {VF::Unorm10_10_10_2, 24},
        {VF::Unorm8x4BGRA, 87},
    };
    // Every vertex format from Uint8 (1) to Unorm8x4BGRA (41) is listed once.
    std::set<uint32_t> seen;
    for (const Row& row : rows) {
        EXPECT_EQ(ToDXGIVertexFormat(row.format), row.dxgi) << static_cast<uint32_t>(row.format);
        seen.insert(static_cast<uint32_t>(row.format));
    }
    // The set drops duplicates, so 41 distinct values with a smallest of 1 and a largest of 41
    // leave no gap. Listing one format twice in place of another would give 40.
    EXPECT_EQ(seen.size(), 41u);
    EXPECT_EQ(*seen.begin(), 1u);
    EXPECT_EQ(*seen.rbegin(), 41u);
}

// Checks one accepted number first, so that a function refusing everything could not pass, then
// the refusals with their exact message.
TEST(UtilsD3DTest, InverseRefusesEverythingButUncompressedColor) {
    ResultOrError<TF> bgra = FromUncompressedColorDXGITextureFormat(static_cast<DXGI_FORMAT>(91));
    ASSERT_TRUE(bgra.IsSuccess());
    EXPECT_EQ(bgra.AcquireSuccess(), TF::BGRA8UnormSrgb);

    struct Case {
        uint32_t dxgi;
        const char* message;
    };
    // The number is printed in hexadecimal without prefix or padding: 45 is 2 * 16 + 13, hence 2d,
    // and 0 stays a single digit. Format 88 is uncompressed colour as well, but no texture format
    // maps to it, so it is refused like the others.
    const Case cases[] = {
        {40, "Unsupported DXGI format 28"},  // D32_FLOAT
        {45, "Unsupported DXGI format 2d"},  // D24_UNORM_S8_UINT
        {27, "Unsupported DXGI format 1b"},  // R8G8B8A8_TYPELESS
        {71, "Unsupported DXGI format 47"},  // BC1_UNORM
        {0, "Unsupported DXGI format 0"},    // UNKNOWN
        {88, "Unsupported DXGI format 58"},  // B8G8R8X8_UNORM
    };
    for (const Case& c : cases) {
        ResultOrError<TF> result =
            FromUncompressedColorDXGITextureFormat(static_cast<DXGI_FORMAT>(c.dxgi));
        // An ASSERT, not an EXPECT, because the lines below take the error out and need one to be
        // there.
        ASSERT_TRUE(result.IsError()) << c.dxgi;
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
        EXPECT_EQ(error->GetMessage(), c.message);
        // The innermost backtrace entry must name the conversion itself, so raising the error from
        // a helper would change what this sees.
        EXPECT_STREQ(error->GetBacktrace()[0].function, "FromUncompressedColorDXGITextureFormat");
    }
}

TEST(UtilsD3DTest, FormatClassification) {
    const std::set<uint32_t> typeless = {1,  5,  9,  15, 19, 21, 23, 27, 33, 39, 44, 46,
                                         48, 53, 60, 70, 73, 76, 79, 82, 90, 92, 94, 97};
    // Sweeps past the last typeless number, 97, so later formats such as 103 are checked to be
    // neither typeless nor combined. The combined test accepts only the typed 20 and 45, not their
    // typeless families 19 and 44 or the plane views 21, 22, 46 and 47.
    for (uint32_t value = 0; value <= 132; ++value) {
        const DXGI_FORMAT format = static_cast<DXGI_FORMAT>(value);
        EXPECT_EQ(IsTypelessDXGIFormat(format), typeless.count(value) == 1) << value;
        EXPECT_EQ(IsCombinedDepthStencilDXGIFormat(format), value == 20 || value == 45) << value;
    }
}

TEST(UtilsD3DTest, ConvertStringToWstring) {
    ResultOrError<std::wstring> empty = ConvertStringToWstring("");
    ASSERT_TRUE(empty.IsSuccess());
    EXPECT_EQ(empty.AcquireSuccess(), L"");

    // "ä€𝄞": two, three and four UTF-8 bytes; the last is a surrogate pair.
    ResultOrError<std::wstring> text =
        ConvertStringToWstring("a\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E");
    ASSERT_TRUE(text.IsSuccess());
    // Ten bytes (1 + 2 + 3 + 4) become five UTF-16 units: one each for the first three characters
    // and two for U+1D11E, whose offset 0xD11E splits into D834 and DD1E.
    EXPECT_EQ(text.AcquireSuccess(), std::wstring(L"a\u00E4\u20AC\xD834\xDD1E"));

    // An embedded zero is converted, not a terminator.
    ResultOrError<std::wstring> zero = ConvertStringToWstring(std::string_view("a\0b", 3));
    ASSERT_TRUE(zero.IsSuccess());
    EXPECT_EQ(zero.AcquireSuccess(), std::wstring(L"a\0b", 3));

    // Three kinds of invalid input: a two-byte lead followed by a byte that does not continue it,
    // a byte that UTF-8 never uses after a valid start, and the surrogate U+D800 encoded as three
    // bytes. The second shows that a valid prefix yields no partial result.
    for (std::string_view invalid : {std::string_view("\xC3\x28"), std::string_view("ab\xFF"),
                                     std::string_view("\xED\xA0\x80")}) {
        ResultOrError<std::wstring> result = ConvertStringToWstring(invalid);
        ASSERT_TRUE(result.IsError());
        std::unique_ptr<ErrorData> error = result.AcquireError();
        EXPECT_EQ(error->GetType(), InternalErrorType::Internal);
        EXPECT_EQ(error->GetMessage(), "Failed to convert string to wide string");
        EXPECT_STREQ(error->GetBacktrace()[0].function, "ConvertStringToWstring");
    }
}

}  // namespace
}  // namespace velt::native::d3d

/*
 * Checks the triangle comparison and the PPM files without a GPU. A small software rasteriser
 * makes the good picture; the tests then spoil chosen pixels and expect either the exact message
 * or, within the edge band, silence. The last test sends a picture through a temporary file and
 * then cuts that file short.
 */
#include "sample/TriangleImage.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace sample {
namespace {

// The triangle drawn as a rasteriser samples it: a pixel is red when its
// centre is inside the three edges (edge functions, no shared-edge rule).
RgbImage DrawTriangle(uint32_t width, uint32_t height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t{width} * height * 3, 0);
    const double ax = width / 2.0, ay = height / 4.0;
    const double bx = width / 4.0, by = 3.0 * height / 4.0;
    const double cx = 3.0 * width / 4.0, cy = 3.0 * height / 4.0;
    // The sign tells the side of the edge a point is on, and accepting three equal signs of either
    // kind makes the winding irrelevant. At 400x400 the centre (200.5, 250.5) gives -15150, -9900
    // and -14950, so that pixel is red.
    auto edge = [](double x0, double y0, double x1, double y1, double x, double y) {
        return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
    };
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double e0 = edge(ax, ay, bx, by, px, py);
            const double e1 = edge(bx, by, cx, cy, px, py);
            const double e2 = edge(cx, cy, ax, ay, px, py);
            if ((e0 <= 0 && e1 <= 0 && e2 <= 0) || (e0 >= 0 && e1 >= 0 && e2 >= 0)) {
                image.rgb[(size_t{y} * width + x) * 3] = 255;
            }
        }
    }
    return image;
}

// There is no bounds check: `x` and `y` must lie inside the picture.
void SetPixel(RgbImage* image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &image->rgb[(size_t{y} * image->width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

TEST(SampleTriangleImageTest, RasterisedTriangleMatches) {
    EXPECT_EQ(CompareWithSampleTriangle(DrawTriangle(400, 400)), "");
    EXPECT_EQ(CompareWithSampleTriangle(DrawTriangle(200, 200)), "");
}

TEST(SampleTriangleImageTest, DifferencesAreNamed) {
    // One pixel changed on each side leaves the red count within its tolerance of 200, so the
    // message has no area part.
    RgbImage image = DrawTriangle(400, 400);
    SetPixel(&image, 200, 250, 0, 0, 0);  // Well inside.
    SetPixel(&image, 10, 10, 0, 0, 255);  // Well outside.
    EXPECT_EQ(CompareWithSampleTriangle(image),
              "1 pixels inside the triangle are not red, first (200, 250) is (0, 0, 0); "
              "1 pixels outside the triangle are not black, first (10, 10) is (0, 0, 255)");
}

TEST(SampleTriangleImageTest, PixelsOnTheEdgeBandMayDiffer) {
    RgbImage image = DrawTriangle(400, 400);
    // (200, 100) is the apex; the pixel just below it lies within a pixel of
    // two edges.
    SetPixel(&image, 199, 101, 128, 0, 0);
    EXPECT_EQ(CompareWithSampleTriangle(image), "");
}

TEST(SampleTriangleImageTest, WrongAreaFails) {
    RgbImage image = DrawTriangle(400, 400);
    for (uint32_t y = 0; y < image.height; ++y) {
        image.rgb[(size_t{y} * image.width + 0) * 3] = 255;  // A red left column.
    }
    // 400 extra red pixels outside is 2% of the area, and each is named.
    const std::string result = CompareWithSampleTriangle(image);
    EXPECT_NE(result.find("400 pixels outside the triangle are not black"), std::string::npos)
        << result;
    EXPECT_NE(result.find("expected 20000 within 1%"), std::string::npos) << result;
    // The vector starts zeroed, so this picture is all black. The centre of (199, 103) is about
    // 1.12 pixels inside the left edge, while (199, 102) is only 0.67 inside and falls in the
    // band.
    EXPECT_EQ(CompareWithSampleTriangle(RgbImage{400, 400, std::vector<uint8_t>(400 * 400 * 3)}),
              "19404 pixels inside the triangle are not red, first (199, 103) is (0, 0, 0); 0 red "
              "pixels, expected 20000 within 1%");
}

TEST(SampleTriangleImageTest, PpmRoundTrip) {
    // Width and height differ so that swapping them would show.
    const RgbImage image = DrawTriangle(40, 30);
    const std::string path = ::testing::TempDir() + "velt_triangle_image_test.ppm";
    ASSERT_TRUE(WritePpm(path, image));
    RgbImage read;
    std::string error;
    ASSERT_TRUE(ReadPpm(path, &read, &error)) << error;
    EXPECT_EQ(read.width, 40u);
    EXPECT_EQ(read.height, 30u);
    EXPECT_EQ(read.rgb, image.rgb);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The header promises 40 * 30 * 3 = 3600 bytes, but three follow.
    std::fputs("P6\n40 30\n255\nabc", file);
    std::fclose(file);
    EXPECT_FALSE(ReadPpm(path, &read, &error));
    EXPECT_EQ(error, path + " ends before its last pixel");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace sample

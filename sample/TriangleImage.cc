/*
 * Stores pictures as binary PPM files, loads them back, and measures a picture against a triangle
 * computed from the picture's size alone. The comparison turns each pixel centre into a distance
 * from the nearest edge line, judges colours outside a band around the edges, and covers the band
 * itself through the total count of red pixels. No state is kept between calls.
 */
#include "sample/TriangleImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace sample {

// A failed open leaves the stream in its failed state, so the writes after it do nothing and the
// result is false.
bool WritePpm(const std::string& path, const RgbImage& image) {
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(image.rgb.data()),
               static_cast<std::streamsize>(image.rgb.size()));
    return static_cast<bool>(file);
}

// The header lands in `*image` before it is checked, so after a failure the picture may hold a new
// size with old pixels.
bool ReadPpm(const std::string& path, RgbImage* image, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::string magic;
    uint32_t maxValue = 0;
    file >> magic >> image->width >> image->height >> maxValue;
    // The size limit keeps the buffer at 16384 * 16384 * 3 = 805,306,368 bytes at most, which also
    // fits a 32-bit size_t.
    if (!file || magic != "P6" || maxValue != 255 || image->width == 0 || image->height == 0 ||
        image->width > 16384 || image->height > 16384) {
        *error = path + " is not a binary 8-bit PPM";
        return false;
    }
    file.get();  // The one whitespace byte before the pixels.
    image->rgb.resize(size_t{image->width} * image->height * 3);
    file.read(reinterpret_cast<char*>(image->rgb.data()),
              static_cast<std::streamsize>(image->rgb.size()));
    if (file.gcount() != static_cast<std::streamsize>(image->rgb.size())) {
        *error = path + " ends before its last pixel";
        return false;
    }
    return true;
}

namespace {

struct Point {
    double x;
    double y;
};

// The signed distance of `p` from the line through `a` and `b`, positive on
// the side of `inside`.
double SignedDistance(Point a, Point b, Point inside, Point p) {
    // (nx, ny) is perpendicular to the line, and `a` and `b` must differ or the length is zero.
    // With a (200, 100), b (100, 300) and inside (300, 300) the normal is (-200, -100) and side is
    // -40000, so the sign flips: the centre (200.5, 250.5) has d = -67.8 and gives 67.8.
    const double nx = a.y - b.y;
    const double ny = b.x - a.x;
    const double length = std::hypot(nx, ny);
    const double d = (nx * (p.x - a.x) + ny * (p.y - a.y)) / length;
    const double side = nx * (inside.x - a.x) + ny * (inside.y - a.y);
    return side >= 0 ? d : -d;
}

std::string PixelText(const RgbImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.rgb[(size_t{y} * image.width + x) * 3];
    char text[64];
    std::snprintf(text, sizeof(text), "(%u, %u) is (%u, %u, %u)", x, y, p[0], p[1], p[2]);
    return text;
}

}  // namespace

std::string CompareWithSampleTriangle(const RgbImage& image, double marginInPixels) {
    if (image.rgb.size() != size_t{image.width} * image.height * 3 || image.width == 0) {
        return "the image has no pixels";
    }
    // The shader's corners (0, 0.5), (-0.5, -0.5), (0.5, -0.5) in pixels,
    // y downwards.
    const double w = image.width;
    const double h = image.height;
    // x maps to (x + 1) / 2 * w and y to (1 - y) / 2 * h, so (-0.5, -0.5) lands on (w / 4, 3h /
    // 4).
    const Point corners[3] = {{w / 2, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};

    uint64_t redCount = 0;
    uint64_t wrongInside = 0;
    uint64_t wrongOutside = 0;
    std::string firstInside;
    std::string firstOutside;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgb[(size_t{y} * image.width + x) * 3];
            const bool red = p[0] == 255 && p[1] == 0 && p[2] == 0;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            // Counted from half coverage on, so that a picture scaled with
            // filtering still measures the triangle's area: 188 is half of
            // full red in the sRGB encoding the windows show.
            redCount += p[0] >= 188 && p[1] < 128 && p[2] < 128 ? 1 : 0;
            const Point centre = {x + 0.5, y + 0.5};
            // The smallest of the three distances is positive only for a centre inside all three
            // edges; one negative distance is enough to put it outside.
            double nearest = 1e9;
            for (int i = 0; i < 3; ++i) {
                nearest = std::min(nearest, SignedDistance(corners[i], corners[(i + 1) % 3],
                                                           corners[(i + 2) % 3], centre));
            }
            if (nearest > marginInPixels && !red) {
                if (wrongInside++ == 0) {
                    firstInside = PixelText(image, x, y);
                }
            } else if (nearest < -marginInPixels && !black) {
                if (wrongOutside++ == 0) {
                    firstOutside = PixelText(image, x, y);
                }
            }
        }
    }

    std::ostringstream problems;
    if (wrongInside != 0) {
        problems << wrongInside << " pixels inside the triangle are not red, first " << firstInside
                 << "; ";
    }
    if (wrongOutside != 0) {
        problems << wrongOutside << " pixels outside the triangle are not black, first "
                 << firstOutside << "; ";
    }
    // The triangle is w / 2 wide and h / 2 high, so its area is w * h / 8. At 400x400 that is
    // 20000, and a count up to 200 away passes.
    const double expectedRed = w * h / 8;
    if (std::abs(static_cast<double>(redCount) - expectedRed) > expectedRed / 100) {
        problems << redCount << " red pixels, expected " << expectedRed << " within 1%; ";
    }
    std::string text = problems.str();
    // Each problem ends in "; ", so the last two characters are cut.
    if (!text.empty()) {
        text.resize(text.size() - 2);
    }
    return text;
}

}  // namespace sample

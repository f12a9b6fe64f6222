// The image the sample's triangle must give, and the comparison of a
// picture with it: the triangle of the sample's shader drawn over black
// into the whole picture (in a 400x400 window its corners are (200, 100),
// (100, 300) and (300, 300)). Also the binary PPM files the sample's
// screenshots are written as.
#ifndef SAMPLE_TRIANGLEIMAGE_H_
#define SAMPLE_TRIANGLEIMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

// Three bytes (red, green, blue) per pixel, row by row from the top.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Writes `image` as a binary PPM ("P6"); false when the file cannot be
// written.
bool WritePpm(const std::string& path, const RgbImage& image);
// Reads a binary PPM with a maximum value of 255; `*error` says why not.
bool ReadPpm(const std::string& path, RgbImage* image, std::string* error);

// Compares `image` with the expected triangle: red (255, 0, 0) at every
// pixel whose centre lies more than `marginInPixels` inside the triangle,
// black at every pixel whose centre lies more than `marginInPixels` outside
// one of its edges, and a count of red pixels (red at least 188, half of
// full red in sRGB encoding, so that a picture scaled with filtering
// counts its edges by coverage; green and blue below 128) within 1% of the
// triangle's area (20,000 pixels at 400x400). An empty answer when it matches;
// otherwise what differs, with the first differing pixel of each kind.
std::string CompareWithSampleTriangle(const RgbImage& image, double marginInPixels = 1.0);

}  // namespace sample

#endif  // SAMPLE_TRIANGLEIMAGE_H_

// velt_sample_image_check <file.ppm> [margin in pixels]: compares a
// screenshot of the sample with the triangle it must show; exit code 0 when
// it matches, 1 with what differs on standard error otherwise.
#include <cstdlib>
#include <iostream>
#include <string>

#include "sample/TriangleImage.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: " << argv[0] << " <file.ppm> [margin in pixels]\n";
        return 2;
    }
    sample::RgbImage image;
    std::string error;
    if (!sample::ReadPpm(argv[1], &image, &error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const double margin = argc == 3 ? std::strtod(argv[2], nullptr) : 1.0;
    const std::string difference = sample::CompareWithSampleTriangle(image, margin);
    if (!difference.empty()) {
        std::cerr << argv[1] << ": " << difference << "\n";
        return 1;
    }
    return 0;
}

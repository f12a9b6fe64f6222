// Test-only: runs a compute shader's SPIR-V on a real Vulkan device (lavapipe on the test machines)
// over storage buffers and reads them back, with the validation layer on and every message it
// sends counted as a failure. The Vulkan loader is opened at run time.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_VULKAN_COMPUTE_HARNESS_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_VULKAN_COMPUTE_HARNESS_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumo::spirv::writer::test {

/// The texel format of a storage image.
enum class StorageImageFormat {
    /// One word a texel, the bytes in memory order (R in the lowest byte).
    kRgba8Unorm,
    /// Four words a texel: the bits of R, G, B and A as f32.
    kRgba32Float,
};

/// A 2D storage image: its texels row by row from the top, in the words its format gives.
struct StorageImage {
    uint32_t width = 1;
    uint32_t height = 1;
    /// Cleared to zero before the dispatch; replaced by the image's contents after it.
    std::vector<uint32_t> texels;
    StorageImageFormat format = StorageImageFormat::kRgba8Unorm;
};

/// A 2D rgba32float image that the shader reads as a sampled texture: four floats per texel (R, G,
/// B, A), row by row from the top; for each array layer in order, each mip level in order (level
/// l is max(1, width >> l) by max(1, height >> l) texels).
struct SampledImage {
    uint32_t width = 1;
    uint32_t height = 1;
    std::vector<float> texels;
    /// The mip levels.
    uint32_t levels = 1;
    /// 0: a plain 2D view; 1 or more: a 2D array view of that many layers.
    uint32_t layers = 0;
};

/// One dispatch: the shader, its entry point, the group counts, the storage buffers, bound in
/// order at set 0, bindings 0, 1, 2..., then the storage images, then the sampled images.
struct ComputeJob {
    std::vector<uint32_t> spirv;
    std::string entry_point = "main";
    std::array<uint32_t, 3> groups = {1, 1, 1};
    /// Each buffer's initial contents as 32-bit words; replaced by what the shader left there.
    std::vector<std::vector<uint32_t>> buffers;
    /// Indices of @p buffers bound as uniform buffers rather than storage buffers.
    std::vector<size_t> uniform_buffers;
    std::vector<StorageImage> images;
    /// One binding each, after the storage images: a single sampled image, or with more than one
    /// a descriptor array of them (a WGSL binding_array), in array order.
    std::vector<std::vector<SampledImage>> sampled_images;
};

/// A Vulkan instance (with the validation layer) and a device with a compute queue, kept for many
/// dispatches.
class VulkanComputeHarness {
  public:
    /// @returns the harness, or null with @p why set when there is no Vulkan loader, device or
    /// validation layer (tests then skip).
    static std::unique_ptr<VulkanComputeHarness> Create(std::string* why);

    ~VulkanComputeHarness();

    /// Runs @p job and reads its buffers and images back into it. @returns an empty string on
    /// success, else the failing step or the validation layer's messages, one per line.
    std::string Run(ComputeJob& job);

    /// The device's name, for logs.
    const std::string& DeviceName() const;

    struct State;

  private:
    explicit VulkanComputeHarness(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

/// Word-level views of float data for building and checking buffers.
std::vector<uint32_t> FloatWords(const std::vector<float>& values);
std::vector<float> WordFloats(const std::vector<uint32_t>& words);

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_VULKAN_COMPUTE_HARNESS_H_

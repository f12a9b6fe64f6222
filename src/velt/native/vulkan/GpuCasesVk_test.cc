// The GPU case table on the Vulkan backend (lavapipe, with the validation
// layers): every row runs, on the device of the previous rows of the same
// features when they left it as it was made, and must read back the bytes
// the row computes from its inputs; the validation layers must stay silent.
#include <string>
#include <vector>

#include "velt/native/testing/GpuCaseTable.h"
#include "velt/native/vulkan/VulkanTestHelpers.h"

namespace velt::native::vulkan {
namespace {

using gpu_cases::GpuCases;

std::vector<std::string> AllRows() {
    std::vector<std::string> names;
    for (const gpu_cases::GpuCase& c : GpuCases()) {
        names.push_back(c.name);
    }
    return names;
}

class VulkanGpuCaseTest : public VulkanDeviceTest,
                          public ::testing::WithParamInterface<std::string> {
  protected:
    VulkanGpuCaseTest() { mShareDevice = true; }

    void SetUp() override {
        mRequiredFeatures = gpu_cases::FeaturesOfGpuCases({GetParam()});
        VulkanDeviceTest::SetUp();
    }
};

TEST_P(VulkanGpuCaseTest, ReadsBackTheExpectedBytes) {
    gpu_cases::RunGpuCase(mInstance, mDevice, GetParam());
    ExpectNoValidationMessages();
}

INSTANTIATE_TEST_SUITE_P(AllRows,
                         VulkanGpuCaseTest,
                         ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return gpu_cases::GpuCaseTestName(info.param);
                         });

}  // namespace
}  // namespace velt::native::vulkan

// Test-only: the one compute harness of the writer's test binary, shared by its Vulkan tests.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_VULKAN_HARNESS_ENVIRONMENT_TEST_HELPER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_VULKAN_HARNESS_ENVIRONMENT_TEST_HELPER_H_

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/writer/common/vulkan_compute_harness.h"

namespace lumo::spirv::writer::test {

/// The harness, created on first use and destroyed after the last test of the binary (creating
/// an instance with the validation layer takes a while). One test file registers it with
/// ::testing::AddGlobalTestEnvironment.
class VulkanHarnessEnvironment : public ::testing::Environment {
  public:
    /// @returns the harness, or null with @p why set when there is no Vulkan device.
    static VulkanComputeHarness* Get(std::string* why) {
        if (!tried_) {
            tried_ = true;
            harness_ = VulkanComputeHarness::Create(&reason_);
        }
        *why = reason_;
        return harness_.get();
    }

    void TearDown() override { harness_.reset(); }

  private:
    static inline bool tried_ = false;
    static inline std::string reason_;
    static inline std::unique_ptr<VulkanComputeHarness> harness_;
};

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_VULKAN_HARNESS_ENVIRONMENT_TEST_HELPER_H_

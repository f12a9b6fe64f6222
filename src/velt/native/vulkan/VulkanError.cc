/*
 * Turns Vulkan results into text and into errors. Both check functions return at once on
 * VK_SUCCESS; otherwise they build the message from the caller's context and the text of
 * VkResultToString, and then pick the error type from the value. They differ only in whether
 * out-of-memory results get a type of their own.
 */
#include "velt/native/vulkan/VulkanError.h"

#include "absl/strings/str_cat.h"
#include "velt/native/Error.h"

namespace velt::native::vulkan {

std::string VkResultToString(VkResult result) {
    // Switching on the integer lets the two testing values, which are not Vulkan enumerators, be
    // labels next to the real ones.
    switch (static_cast<int32_t>(result)) {
        case VK_SUCCESS:
            return "VK_SUCCESS";
        case VK_NOT_READY:
            return "VK_NOT_READY";
        case VK_TIMEOUT:
            return "VK_TIMEOUT";
        case VK_EVENT_SET:
            return "VK_EVENT_SET";
        case VK_EVENT_RESET:
            return "VK_EVENT_RESET";
        case VK_INCOMPLETE:
            return "VK_INCOMPLETE";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST:
            return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_MEMORY_MAP_FAILED:
            return "VK_ERROR_MEMORY_MAP_FAILED";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "VK_ERROR_TOO_MANY_OBJECTS";
        case VK_ERROR_FORMAT_NOT_SUPPORTED:
            return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case VK_ERROR_FRAGMENTED_POOL:
            return "VK_ERROR_FRAGMENTED_POOL";
        case VK_ERROR_UNKNOWN:
            return "VK_ERROR_UNKNOWN";
        case VK_ERROR_SURFACE_LOST_KHR:
            return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
            return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case kFakeDeviceOOMForTesting:
            return "VK_FAKE_DEVICE_OOM_FOR_TESTING";
        case kFakeErrorForTesting:
            return "VK_FAKE_ERROR_FOR_TESTING";
        default:
            // The number is printed signed and in decimal: 6 gives "<Unknown VkResult: 6>".
            return absl::StrCat("<Unknown VkResult: ", static_cast<int32_t>(result), ">");
    }
}

MaybeError CheckVkSuccessImpl(VkResult result, const char* context) {
    if (result == VK_SUCCESS) [[likely]] {
        return {};
    }
    // Built after the success return, so a successful call does no string work.
    std::string message = absl::StrCat(context, " failed with ", VkResultToString(result));
    if (result == VK_ERROR_DEVICE_LOST) {
        // The message is an argument and not the format, so a percent sign in `context` is printed
        // as it is.
        return VELT_DEVICE_LOST_ERROR("%s", message);
    }
    // Out-of-memory results end here too, so calls that can run out of memory need the other check
    // for callers to tell the cases apart.
    return VELT_INTERNAL_ERROR("%s", message);
}

MaybeError CheckVkOOMThenSuccessImpl(VkResult result, const char* context) {
    if (result == VK_SUCCESS) [[likely]] {
        return {};
    }
    std::string message = absl::StrCat(context, " failed with ", VkResultToString(result));
    // The fake value takes the same path as the real ones, so tests can exercise out-of-memory
    // handling without using up memory.
    if (result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
        result == kFakeDeviceOOMForTesting) {
        return VELT_OUT_OF_MEMORY_ERROR("%s", message);
    }
    if (result == VK_ERROR_DEVICE_LOST) {
        return VELT_DEVICE_LOST_ERROR("%s", message);
    }
    // kFakeErrorForTesting has no branch above and arrives here as an ordinary failure, as does a
    // positive result such as VK_INCOMPLETE.
    return VELT_INTERNAL_ERROR("%s", message);
}

}  // namespace velt::native::vulkan

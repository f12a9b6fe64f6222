// What the sample keeps per window and how keys change it: the offered and
// wanted surface configurations, the divisor of the framebuffer size, the
// latch that holds the configuration, the drawing mode and the flash colour.
// Nothing here touches a window or the API, so the rules are tested as they
// are.
#ifndef SAMPLE_SAMPLEWINDOW_H_
#define SAMPLE_SAMPLEWINDOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "webgpu/webgpu.h"

namespace sample {

// The GLFW codes of the keys the sample answers and of a key press.
inline constexpr int kKeyA = 65;
inline constexpr int kKeyD = 68;
inline constexpr int kKeyF = 70;
inline constexpr int kKeyL = 76;
inline constexpr int kKeyP = 80;
inline constexpr int kKeyR = 82;
inline constexpr int kKeyW = 87;
inline constexpr int kPress = 1;

// The parts of a surface configuration the sample chooses and compares.
struct SurfaceSettings {
    WGPUDevice device = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    WGPUTextureUsage usage = WGPUTextureUsage_RenderAttachment;
    uint32_t width = 0;
    uint32_t height = 0;
    WGPUCompositeAlphaMode alphaMode = WGPUCompositeAlphaMode_Auto;
    WGPUPresentMode presentMode = WGPUPresentMode_Undefined;

    bool operator==(const SurfaceSettings&) const = default;
};

struct WindowState {
    uint64_t number = 0;
    float flash = 1.0f;
    bool latched = false;
    bool triangle = true;
    uint32_t divisor = 1;
    std::vector<WGPUPresentMode> presentModes;
    std::vector<WGPUCompositeAlphaMode> alphaModes;
    std::vector<WGPUTextureFormat> formats;
    SurfaceSettings current;
    SurfaceSettings wanted;
};

// What the frame loop must do after a key.
enum class KeyEffect {
    None,
    RefreshTitle,
    OpenWindow,
};

// The first offered format, alpha mode and present mode for `device`, at
// size 0 so that the first frame configures the surface; false when one of
// the lists is empty (the window cannot be configured then).
bool ChooseInitialSettings(WindowState* state, WGPUDevice device);

// The value after `value` in `values`, the first one after the last (and
// when `value` is not there).
template <typename T>
T NextOffered(const std::vector<T>& values, T value) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == value) {
            return values[(i + 1) % values.size()];
        }
    }
    return values.empty() ? value : values.front();
}

// A, D, F, L, P and R change the state; W asks for a new window. Only
// presses count.
KeyEffect HandleKey(WindowState* state, int key, int action);

// The wanted size for a framebuffer: each side divided by the divisor, at
// least 1.
void SetWantedSize(WindowState* state, int framebufferWidth, int framebufferHeight);

// Whether the surface must be configured with the wanted settings.
bool NeedsConfiguration(const WindowState& state);

// "RenderAttachment <width>x<height> <format> <present mode> <alpha mode> ".
std::string FormatSurfaceSettings(const SurfaceSettings& settings);

// The number, the divisor when not 1, then the configuration in
// parentheses, or the latched and the target one.
std::string WindowTitle(const WindowState& state);

// One flash step: the value less 1/60, back to 1 below 0.
void StepFlash(WindowState* state);

// Whether a frame draws into what wgpuSurfaceGetCurrentTexture gave: only a successful status
// with a texture; any other frame is skipped (its texture, if any, is still released).
bool HasFrameToDraw(const WGPUSurfaceTexture& surfaceTexture);

}  // namespace sample

#endif  // SAMPLE_SAMPLEWINDOW_H_

/*
 * Keeps two copies of a window's surface settings, the configured one and the wanted one, and
 * decides when they must be brought together. Keys and framebuffer sizes change the wanted copy,
 * and NeedsConfiguration compares it with the current one. After configuring the surface the
 * caller copies wanted into current, or the same configuration stays due. A new divisor reaches
 * the wanted size at the next SetWantedSize, so that call belongs before the comparison in a
 * frame.
 */
#include "SampleWindow.h"

#include "EnumText.h"

namespace sample {

bool ChooseInitialSettings(WindowState* state, WGPUDevice device) {
    if (state->formats.empty() || state->alphaModes.empty() || state->presentModes.empty()) {
        return false;
    }
    SurfaceSettings settings;
    settings.device = device;
    settings.format = state->formats.front();
    settings.usage = WGPUTextureUsage_RenderAttachment;
    settings.alphaMode = state->alphaModes.front();
    settings.presentMode = state->presentModes.front();
    // Both copies start equal, so nothing is due until SetWantedSize raises the wanted size from 0
    // to at least 1.
    state->current = settings;
    state->wanted = settings;
    return true;
}

KeyEffect HandleKey(WindowState* state, int key, int action) {
    if (action != kPress) {
        return KeyEffect::None;
    }
    switch (key) {
        case kKeyA:
            state->wanted.alphaMode = NextOffered(state->alphaModes, state->wanted.alphaMode);
            return KeyEffect::None;
        case kKeyD:
            // Steps 1, 2, 4, 8, 16, 32; the next doubling gives 64 and wraps to 1. The divisor
            // thus stays nonzero, as the division in SetWantedSize needs.
            state->divisor *= 2;
            if (state->divisor > 32) {
                state->divisor = 1;
            }
            return KeyEffect::None;
        case kKeyF:
            state->wanted.format = NextOffered(state->formats, state->wanted.format);
            return KeyEffect::None;
        case kKeyL:
            state->latched = !state->latched;
            return KeyEffect::RefreshTitle;
        case kKeyP:
            state->wanted.presentMode = NextOffered(state->presentModes, state->wanted.presentMode);
            return KeyEffect::None;
        case kKeyR:
            state->triangle = !state->triangle;
            return KeyEffect::RefreshTitle;
        case kKeyW:
            return KeyEffect::OpenWindow;
        default:
            return KeyEffect::None;
    }
}

void SetWantedSize(WindowState* state, int framebufferWidth, int framebufferHeight) {
    // Negative sizes become 0 before the cast, which would turn -1 into 4294967295.
    const uint32_t width = framebufferWidth > 0 ? static_cast<uint32_t>(framebufferWidth) : 0;
    const uint32_t height = framebufferHeight > 0 ? static_cast<uint32_t>(framebufferHeight) : 0;
    state->wanted.width = width / state->divisor;
    state->wanted.height = height / state->divisor;
    // The division truncates, so a side of 20 with divisor 32 gives 0 and is raised to 1.
    if (state->wanted.width == 0) {
        state->wanted.width = 1;
    }
    if (state->wanted.height == 0) {
        state->wanted.height = 1;
    }
}

bool NeedsConfiguration(const WindowState& state) {
    // The latch defers a change without dropping it: wanted keeps moving, and the difference
    // counts again once the latch is released.
    return !state.latched && !(state.wanted == state.current);
}

std::string FormatSurfaceSettings(const SurfaceSettings& settings) {
    return "RenderAttachment " + std::to_string(settings.width) + "x" +
           std::to_string(settings.height) + " " + EnumValueName(settings.format) + " " +
           EnumValueName(settings.presentMode) + " " + EnumValueName(settings.alphaMode) + " ";
}

std::string WindowTitle(const WindowState& state) {
    std::string title = std::to_string(state.number) + " ";
    if (state.divisor != 1) {
        title += "Divisor:" + std::to_string(state.divisor) + " ";
    }
    if (state.latched) {
        title += "Latched: (" + FormatSurfaceSettings(state.current) + ") Target: (" +
                 FormatSurfaceSettings(state.wanted) + ")";
    } else {
        // Appended: g++ 12 at -O3 warns falsely (-Wrestrict) inside "(" + a temporary string.
        title.append("(").append(FormatSurfaceSettings(state.current)).append(")");
    }
    return title;
}

void StepFlash(WindowState* state) {
    // The subtraction runs in double and is rounded to float once per step.
    state->flash = static_cast<float>(static_cast<double>(state->flash) - 1.0 / 60.0);
    if (state->flash < 0.0f) {
        state->flash = 1.0f;
    }
}

bool HasFrameToDraw(const WGPUSurfaceTexture& surfaceTexture) {
    const bool acquired =
        surfaceTexture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
        surfaceTexture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal;
    return acquired && surfaceTexture.texture != nullptr;
}

}  // namespace sample

// The rules of the sample's windows: keys, sizes, configuration, titles,
// the flash cycle and the printed enumerations.
#include "SampleWindow.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EnumText.h"

namespace sample {
namespace {

// Stands in for the device handle: the rules only compare it.
WGPUDevice const kDevice = reinterpret_cast<WGPUDevice>(0x10);

// A window offered what the null backend offers, plus a second value of
// each list where the test needs one.
WindowState MakeWindow(bool twoOfEach) {
    WindowState state;
    state.formats = {WGPUTextureFormat_BGRA8Unorm};
    state.presentModes = {WGPUPresentMode_Fifo};
    state.alphaModes = {WGPUCompositeAlphaMode_Opaque};
    // The second values go to the back, so the initial settings are the same with either flag.
    if (twoOfEach) {
        state.formats.push_back(WGPUTextureFormat_RGBA8Unorm);
        state.presentModes.push_back(WGPUPresentMode_Mailbox);
        state.alphaModes.push_back(WGPUCompositeAlphaMode_Premultiplied);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(ChooseInitialSettings(&state, kDevice));
    return state;
}

// Follows the caller's order for a first frame: choose settings, set the size, compare, then copy
// wanted into current in place of configuring a surface.
TEST(SampleWindowTest, FirstFrameConfiguresAt400And400WithTheGoldenTitle) {
    WindowState state = MakeWindow(false);
    EXPECT_EQ(state.current.width, 0u);
    SetWantedSize(&state, 400, 400);
    ASSERT_TRUE(NeedsConfiguration(state));
    state.current = state.wanted;
    EXPECT_FALSE(NeedsConfiguration(state));
    EXPECT_EQ(WindowTitle(state), "0 (RenderAttachment 400x400 BGRA8Unorm Fifo Opaque )");
}

TEST(SampleWindowTest, EmptyCapabilityListsLeaveNothingToConfigure) {
    // Each entry clears one list and leaves the other two filled, so each of the three emptiness
    // checks has to reject by itself. Lambdas without captures convert to these plain function
    // pointers.
    void (*const emptyOne[])(WindowState*) = {
        [](WindowState* s) { s->formats.clear(); },
        [](WindowState* s) { s->presentModes.clear(); },
        [](WindowState* s) { s->alphaModes.clear(); },
    };
    for (auto empty : emptyOne) {
        // A fresh window each round keeps the list cleared in one round from causing the failure
        // in the next.
        WindowState state = MakeWindow(false);
        empty(&state);
        EXPECT_FALSE(ChooseInitialSettings(&state, kDevice));
    }
}

// One row per key that steps through values. The reader returns text, so formats, present modes,
// alpha modes and the divisor share one comparison.
struct CycleCase {
    const char* name;
    int key;
    std::string (*read)(const WindowState& state);
    // The last entry repeats the first, which shows the wrap: two offered values need three
    // entries, the six divisors seven.
    std::vector<std::string> values;  // After 0, 1, 2, ... presses.
};

class KeyCycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(KeyCycleTest, PressesStepThroughTheOfferedValues) {
    const CycleCase& testCase = GetParam();
    WindowState state = MakeWindow(true);
    for (size_t i = 0; i < testCase.values.size(); ++i) {
        // Reading before pressing makes the index equal to the number of presses so far; the press
        // after the last entry is not read back.
        EXPECT_EQ(testCase.read(state), testCase.values[i]) << "after " << i << " presses";
        EXPECT_EQ(HandleKey(&state, testCase.key, kPress), KeyEffect::None);
        // Releases and repeats change nothing.
        HandleKey(&state, testCase.key, 0);
        // In the D row a counted release or repeat would show at the next read as a skipped value,
        // such as 4 where 2 is expected.
        HandleKey(&state, testCase.key, 2);
    }
    // Only the wanted configuration changed.
    EXPECT_EQ(state.current, MakeWindow(true).current);
}

// The last argument names each instance after its row, so a failure shows the key. googletest
// needs these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    KeyCycleTest,
    ::testing::Values(
        CycleCase{"F",
                  kKeyF,
                  [](const WindowState& s) { return EnumValueName(s.wanted.format); },
                  {"BGRA8Unorm", "RGBA8Unorm", "BGRA8Unorm"}},
        CycleCase{"P",
                  kKeyP,
                  [](const WindowState& s) { return EnumValueName(s.wanted.presentMode); },
                  {"Fifo", "Mailbox", "Fifo"}},
        CycleCase{"A",
                  kKeyA,
                  [](const WindowState& s) { return EnumValueName(s.wanted.alphaMode); },
                  {"Opaque", "Premultiplied", "Opaque"}},
        CycleCase{"D",
                  kKeyD,
                  [](const WindowState& s) { return std::to_string(s.divisor); },
                  {"1", "2", "4", "8", "16", "32", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With one entry NextOffered computes (0 + 1) % 1 = 0 and returns the same format.
TEST(SampleWindowTest, SingleOfferedFormatStaysOnF) {
    WindowState state = MakeWindow(false);
    HandleKey(&state, kKeyF, kPress);
    EXPECT_EQ(state.wanted.format, WGPUTextureFormat_BGRA8Unorm);
}

TEST(SampleWindowTest, DivisorShrinksTheWantedSizeToAtLeastOne) {
    WindowState state = MakeWindow(false);
    // Five presses double the divisor from 1 to 32, its largest value; a sixth would bring it back
    // to 1.
    for (int i = 0; i < 5; ++i) {
        HandleKey(&state, kKeyD, kPress);
    }
    SetWantedSize(&state, 400, 400);
    // 400 / 32 is 12.5, truncated to 12.
    EXPECT_EQ(state.wanted.width, 12u);
    EXPECT_EQ(state.wanted.height, 12u);
    // A minimised window.
    SetWantedSize(&state, 0, 0);
    // 0 / 32 is 0, which the lower bound raises to 1.
    EXPECT_EQ(state.wanted.width, 1u);
    EXPECT_EQ(state.wanted.height, 1u);
    state.current = state.wanted;
    // The divisor appears in the title because it is not 1; the leading 0 is the default window
    // number.
    EXPECT_EQ(WindowTitle(state), "0 Divisor:32 (RenderAttachment 1x1 BGRA8Unorm Fifo Opaque )");
}

TEST(SampleWindowTest, LatchHoldsTheConfigurationUntilReleased) {
    WindowState state = MakeWindow(true);
    SetWantedSize(&state, 400, 400);
    // Starts from a configured surface, so the format change below is the sole difference between
    // the two copies.
    state.current = state.wanted;

    EXPECT_EQ(HandleKey(&state, kKeyL, kPress), KeyEffect::RefreshTitle);
    EXPECT_TRUE(state.latched);
    // The key still moves the wanted format to RGBA8Unorm while latched, so the latch alone makes
    // the next check false.
    HandleKey(&state, kKeyF, kPress);
    EXPECT_FALSE(NeedsConfiguration(state));
    EXPECT_EQ(WindowTitle(state),
              "0 Latched: (RenderAttachment 400x400 BGRA8Unorm Fifo Opaque ) "
              "Target: (RenderAttachment 400x400 RGBA8Unorm Fifo Opaque )");

    // The second press releases the latch, and the format chosen meanwhile becomes due without
    // another key.
    HandleKey(&state, kKeyL, kPress);
    EXPECT_TRUE(NeedsConfiguration(state));
}

TEST(SampleWindowTest, RTogglesTheModeAndWOpensAWindow) {
    WindowState state = MakeWindow(false);
    // The triangle mode is on by default, so the first press turns it off and the second restores
    // it.
    EXPECT_EQ(HandleKey(&state, kKeyR, kPress), KeyEffect::RefreshTitle);
    EXPECT_FALSE(state.triangle);
    EXPECT_EQ(HandleKey(&state, kKeyR, kPress), KeyEffect::RefreshTitle);
    EXPECT_TRUE(state.triangle);
    EXPECT_EQ(HandleKey(&state, kKeyW, kPress), KeyEffect::OpenWindow);
    // The action is tested before the key, so releasing W does not ask for a second window.
    EXPECT_EQ(HandleKey(&state, kKeyW, 0), KeyEffect::None);
    // Other keys do nothing.
    const WindowState before = state;
    // 66 lies between the codes of A and D and has no case, so it reaches the default branch.
    EXPECT_EQ(HandleKey(&state, 66, kPress), KeyEffect::None);
    EXPECT_EQ(state.wanted, before.wanted);
    EXPECT_EQ(state.divisor, before.divisor);
}

// Starts from the default flash of 1. Sixty steps of 1/60 bring it down to about 0, and step 61
// goes below 0 and resets it, which makes 61 frames.
TEST(SampleWindowTest, FlashCycleIs61FramesLong) {
    WindowState state;
    for (int frame = 1; frame <= 60; ++frame) {
        StepFlash(&state);
        EXPECT_GE(state.flash, 0.0f) << frame;
        // Staying below 1 shows that no reset came early.
        EXPECT_LT(state.flash, 1.0f) << frame;
    }
    // What is left is rounding error, far smaller than one step of about 0.0167, so the next step
    // must cross 0.
    EXPECT_LT(state.flash, 1e-6f);
    StepFlash(&state);
    // Exact equality holds because the reset assigns 1 instead of computing it.
    EXPECT_EQ(state.flash, 1.0f);
}

// Only a successful status with a texture is drawn into; a timeout, an outdated or lost
// surface, an error, or a success without a texture skip the frame.
TEST(SampleWindowTest, FramesWithoutASurfaceTextureAreSkipped) {
    // A made-up handle is enough, since HasFrameToDraw compares the pointer with null and does not
    // follow it.
    WGPUTexture texture = reinterpret_cast<WGPUTexture>(uintptr_t{0x10});
    struct Row {
        WGPUSurfaceGetCurrentTextureStatus status;
        WGPUTexture texture;
        bool draws;
    };
    // Two rows separate the conditions: success with a null texture shows that the status is not
    // enough, and an error with a texture shows that the pointer is not enough.
    const Row rows[] = {
        {WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, texture, true},
        {WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal, texture, true},
        {WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal, nullptr, false},
        {WGPUSurfaceGetCurrentTextureStatus_Timeout, nullptr, false},
        {WGPUSurfaceGetCurrentTextureStatus_Outdated, nullptr, false},
        {WGPUSurfaceGetCurrentTextureStatus_Lost, nullptr, false},
        {WGPUSurfaceGetCurrentTextureStatus_Error, nullptr, false},
        {WGPUSurfaceGetCurrentTextureStatus_Error, texture, false},
    };
    for (const Row& row : rows) {
        // Zeroes the fields that the row does not set.
        WGPUSurfaceTexture surfaceTexture = {};
        surfaceTexture.status = row.status;
        surfaceTexture.texture = row.texture;
        EXPECT_EQ(HasFrameToDraw(surfaceTexture), row.draws)
            << "status " << row.status << ", texture " << (row.texture != nullptr);
    }
}

TEST(EnumTextTest, NamesAndUnnamedValues) {
    EXPECT_EQ(EnumText(WGPUErrorType_Validation), "ErrorType::Validation");
    EXPECT_EQ(EnumText(WGPUTextureFormat_BGRA8Unorm), "TextureFormat::BGRA8Unorm");
    // Nine has no named present mode, so the text falls back to hexadecimal. The expected padding
    // goes before the 0x: 9 gives 00x9, while 0x50 already fills four characters.
    EXPECT_EQ(EnumText(static_cast<WGPUPresentMode>(9)), "PresentMode::00x9");
    EXPECT_EQ(EnumText(static_cast<WGPUCompositeAlphaMode>(0x50)), "CompositeAlphaMode::0x50");
    // The value name comes without the type prefix, the form the window title uses.
    EXPECT_EQ(EnumValueName(WGPUCompositeAlphaMode_Opaque), "Opaque");
}

}  // namespace
}  // namespace sample

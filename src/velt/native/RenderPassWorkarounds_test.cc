// The render pass workarounds on the null device: what a pass records with
// each toggle, the expand-resolve rectangle, and combinations of them. The
// texels are checked on lavapipe (vulkan/RenderPassWorkaroundsVk_test.cc).
#include "velt/native/RenderPassWorkarounds.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/ResolveWorkaroundTestHelpers.h"
#include "webgpu/webgpu.h"

namespace velt::native {
namespace {

// Runs one render pass for each table entry and compares the recorded commands, written out as
// strings, with the lines expected. An entry gives the device toggles, a function that makes the
// attachments, and whether an expand-resolve rectangle is chained to the pass. The parameterised
// test makes a device from the toggles, lets the entry create its textures there, records the
// pass, then checks that no errors were collected and that the text matches line for line, order
// included. A new combination needs a new entry, not a new test body.
class RenderPassWorkaroundsTest : public ResolveWorkaroundTest {
  public:
    // One entry of the table. The attachments come from a function because the table is built
    // before a fixture or device exists; the fixture is passed in, so the lambdas capture nothing.
    struct Case {
        const char* name;
        std::vector<const char*> toggles;
        // Makes the pass's attachments on `device`; may chain on `chain`.
        std::function<std::vector<WGPURenderPassColorAttachment>(RenderPassWorkaroundsTest*,
                                                                 WGPUDevice)>
            attachments;
        bool withRect;
        // The commands in recording order. In these strings ms>target is an attachment with its
        // resolve target, followed by load and store op; target@2/0 16x16x1 is mip level 2, layer
        // 0 and the copied size; tmp is the workaround's temporary.
        std::vector<std::string> expected;

        // GoogleTest finds this by argument-dependent lookup and prints the name; without it a
        // failing Case would be shown as raw bytes.
        friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    };

    // Four samples at the helper's default size, which is 16x16. The resolve target must have that
    // size at the level its view selects.
    WGPUTextureView Multisampled(WGPUDevice device, const char* label) {
        return View(MakeTexture(device, label, 4));
    }
};

constexpr const char* kZeroLevelAndLayer = "always_resolve_into_zero_level_and_layer";
constexpr const char* kSeparatePasses = "resolve_multiple_attachments_in_separate_passes";

using T = RenderPassWorkaroundsTest;

const std::vector<T::Case> kWorkaroundCases = {
    {"NoWorkaround",
     {},
     [](T* t, WGPUDevice d) {
         return std::vector{
             T::Attachment(t->Multisampled(d, "ms"), t->View(t->MakeTexture(d, "target", 1)))};
     },
     false,
     {"Begin ms>target Clear Store", "End"}},
    // The resolve goes to a temporary of the level's size, copied into place
    // after the pass.
    {"ResolveIntoMipLevel2",
     {kZeroLevelAndLayer},
     [](T* t, WGPUDevice d) {
         // The 64-texel base is 64 >> 2 = 16 wide at level 2, which matches the multisampled
         // texture and gives the 16x16x1 copy.
         return std::vector{T::Attachment(t->Multisampled(d, "ms"),
                                          t->View(t->MakeTexture(d, "target", 1, 3, 1, 64), 2))};
     },
     false,
     {"Begin ms>tmp Clear Store", "End", "Copy tmp -> target@2/0 16x16x1"}},
    {"ResolveIntoLevel0Layer0StaysInPlace",
     {kZeroLevelAndLayer},
     [](T* t, WGPUDevice d) {
         // The texture has three levels and two layers, but the view selects level 0 of layer 0.
         // The view decides, not the texture's counts, so no temporary appears.
         return std::vector{T::Attachment(t->Multisampled(d, "ms"),
                                          t->View(t->MakeTexture(d, "target", 1, 3, 2)))};
     },
     false,
     {"Begin ms>target Clear Store", "End"}},
    // An expanded temporary starts with the real target's texels.
    {"ExpandFromMipLevel2",
     {kZeroLevelAndLayer},
     [](T* t, WGPUDevice d) {
         // The copy in must precede the pass because the expand draw reads the temporary; the copy
         // out must follow it because the resolve writes there.
         return std::vector{T::Attachment(t->Multisampled(d, "ms"),
                                          t->View(t->MakeTexture(d, "target", 1, 3, 1, 64), 2),
                                          WGPULoadOp_ExpandResolveTexture)};
     },
     false,
     {"Copy target@2/0 -> tmp 16x16x1", "Begin ms>tmp Expand Store", "SetBindGroup",
      "SetPipeline expand_multisample", "Draw 3", "End", "Copy tmp -> target@2/0 16x16x1"}},
    // Each resolve has a pass of its own, with the store op the application
    // gave; the copy-back of the temporary, registered first, runs last.
    {"SeparateResolvesIntoLayer3",
     {kZeroLevelAndLayer, kSeparatePasses},
     [](T* t, WGPUDevice d) {
         // msB asks for Discard, yet the first pass stores it: the later pass still has to load
         // those samples, so the Discard moves there. targetA is resolved directly, as its view is
         // at level 0, layer 0.
         return std::vector{
             T::Attachment(t->Multisampled(d, "msA"), t->View(t->MakeTexture(d, "targetA", 1))),
             T::Attachment(t->Multisampled(d, "msB"),
                           t->View(t->MakeTexture(d, "targetB", 1, 1, 4), 0, 3), WGPULoadOp_Clear,
                           WGPUStoreOp_Discard)};
     },
     false,
     {"Begin msA Clear Store, msB Clear Store", "End", "Begin msA>targetA Load Store", "End",
      "Begin msB>tmp Load Discard", "End", "Copy tmp -> targetB@0/3 16x16x1"}},
    {"SeparatePassesKeepASingleResolve",
     {kSeparatePasses},
     [](T* t, WGPUDevice d) {
         return std::vector{
             T::Attachment(t->Multisampled(d, "ms"), t->View(t->MakeTexture(d, "target", 1)))};
     },
     false,
     {"Begin ms>target Clear Store", "End"}},
    {"SeparatePassesWithoutResolveTargets",
     {kSeparatePasses},
     [](T* t, WGPUDevice d) {
         return std::vector{T::Attachment(t->Multisampled(d, "msA"), nullptr),
                            T::Attachment(t->Multisampled(d, "msB"), nullptr)};
     },
     false,
     {"Begin msA Clear Store, msB Clear Store", "End"}},
    // Expanded within the rectangle, resolved within it by a draw after the
    // pass, then discarded as the application asked.
    {"PartialExpandResolveThenDiscard",
     {},
     [](T* t, WGPUDevice d) {
         // The first pass stores ms although Discard was asked, since the resolve draw reads it
         // afterwards. The closing pass loads and draws nothing; it is there to drop the samples.
         return std::vector{T::Attachment(t->Multisampled(d, "ms"),
                                          t->View(t->MakeTexture(d, "target", 1)),
                                          WGPULoadOp_ExpandResolveTexture, WGPUStoreOp_Discard)};
     },
     true,
     {"Begin ms Expand Store", "SetBindGroup", "SetPipeline expand_multisample", "Scissor 1 2 3 4",
      "Draw 3", "End", "Begin target Load Store", "SetBindGroup", "SetPipeline resolve_multisample",
      "Scissor 1 2 3 4", "Draw 3", "End", "Begin ms Load Discard", "End"}},
    {"PartialExpandResolveStored",
     {},
     [](T* t, WGPUDevice d) {
         return std::vector{T::Attachment(t->Multisampled(d, "ms"),
                                          t->View(t->MakeTexture(d, "target", 1)),
                                          WGPULoadOp_ExpandResolveTexture)};
     },
     true,
     {"Begin ms Expand Store", "SetBindGroup", "SetPipeline expand_multisample", "Scissor 1 2 3 4",
      "Draw 3", "End", "Begin target Load Store", "SetBindGroup", "SetPipeline resolve_multisample",
      "Scissor 1 2 3 4", "Draw 3", "End"}},
    // Partial resolves and separate resolves after one pass: the steps run
    // from the last registered, so the separate resolve of the loaded
    // attachment comes before the partial resolve.
    {"PartialAndSeparateResolves",
     {kSeparatePasses},
     [](T* t, WGPUDevice d) {
         // msA expands, so the rectangle limits its expand and resolve draws. msB is cleared, and
         // its resolve pass has no scissor.
         return std::vector{
             T::Attachment(t->Multisampled(d, "msA"), t->View(t->MakeTexture(d, "targetA", 1)),
                           WGPULoadOp_ExpandResolveTexture),
             T::Attachment(t->Multisampled(d, "msB"), t->View(t->MakeTexture(d, "targetB", 1)))};
     },
     true,
     {"Begin msA Expand Store, msB Clear Store", "SetBindGroup", "SetPipeline expand_multisample",
      "Scissor 1 2 3 4", "Draw 3", "End", "Begin msB>targetB Load Store", "End",
      "Begin targetA Load Store", "SetBindGroup", "SetPipeline resolve_multisample",
      "Scissor 1 2 3 4", "Draw 3", "End"}},
};

class RenderPassWorkaroundsStreamTest : public RenderPassWorkaroundsTest,
                                        public ::testing::WithParamInterface<T::Case> {};

TEST_P(RenderPassWorkaroundsStreamTest, RecordsTheRewrittenPassAndItsFollowUps) {
    const Case& c = GetParam();
    WGPUDevice device = MakeDevice(c.toggles);
    // An assertion rather than an expectation, as the calls below need the device.
    ASSERT_NE(device, nullptr);
    WGPURenderPassDescriptorExpandResolveRect rect = {};
    // The sType identifies the struct in the chain. The four values differ, so swapped coordinates
    // would show in the Scissor line.
    rect.chain.sType = WGPUSType_RenderPassDescriptorExpandResolveRect;
    rect.x = 1;
    rect.y = 2;
    rect.width = 3;
    rect.height = 4;
    CommandBufferBase* commands =
        Record(device, c.attachments(this, device), c.withRect ? &rect.chain : nullptr);
    EXPECT_EQ(mErrors, std::vector<std::string>{});
    EXPECT_EQ(Describe(commands), c.expected);
}

// With an empty prefix, the case name alone is the suffix of the test name, so names must be
// unique and use letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPassWorkaroundsStreamTest,
                         ::testing::ValuesIn(kWorkaroundCases),
                         [](const ::testing::TestParamInfo<T::Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::native

// Render-pass replay on Direct3D 11 (DXVK under Wine), with WGSL shaders
// compiled through the backend: what the passes draw, read back by value, and the device
// context's calls where the pixels cannot tell (render-target counts, clears,
// resolves, vertex-buffer bindings, failures).
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "velt/native/RenderPassEncoder.h"
#include "velt/native/d3d11/D3D11CommandTestHelpers.h"
#include "velt/native/d3d11/QuerySetD3D11.h"
#include "velt/native/d3d11/TextureD3D11.h"

namespace velt::native::d3d11 {
namespace {

using RenderCallKind = RecordedContextCall::Kind;

// All four channels at 255, so the value reads the same in any channel order. Other expected
// texels do depend on it: RGBA8 bytes read as a little-endian word put red in the lowest byte, so
// 0xFF000205 is red 5, green 2, blue 0, alpha 255.
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Filters the recorded calls by kind and keeps their order, so index 0 is the first such call of
// the replay. The pointers point into `calls`: that vector must outlive the result and must not
// grow meanwhile. No match gives an empty vector, which is why callers assert the size before
// indexing.
std::vector<const RecordedContextCall*> CallsOf(const std::vector<RecordedContextCall>& calls,
                                                RenderCallKind kind) {
    std::vector<const RecordedContextCall*> found;
    for (const RecordedContextCall& call : calls) {
        if (call.kind == kind) {
            found.push_back(&call);
        }
    }
    return found;
}

// Adds to the command-test fixture a readable colour target, a one-draw pass and a check of a
// white rectangle. The parameterized fixtures below derive from it, so a change to a helper
// reaches their tests as well.
class D3D11RenderPassTest : public D3D11CommandTest {
  protected:
    // RenderAttachment lets a pass draw into the texture; CopySrc lets its texels be copied out
    // for the read-back. Textures that no test reads back are made without CopySrc.
    WGPUTexture Target(uint32_t size) {
        return MakeTexture(size, size, WGPUTextureFormat_RGBA8Unorm,
                           WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc);
    }

    // Draws three vertices with `pipeline` into a cleared `size`-square
    // target; `beforeDraw` records more into the pass first.
    std::vector<uint32_t> DrawAndRead(
        WGPURenderPipeline pipeline,
        uint32_t size,
        const std::function<void(WGPURenderPassEncoder)>& beforeDraw = nullptr,
        std::vector<RecordedContextCall>* calls = nullptr) {
        // The order matters: the pass is ended before the encoder is finished, the commands are
        // executed and flushed, and then the texels are read. `calls` may stay null when a test
        // needs nothing but the pixels.
        WGPUTexture texture = Target(size);
        WGPUCommandEncoder encoder = Encoder();
        WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
        // The default argument makes an empty std::function, and calling one throws, hence the
        // test. The callback runs before the pipeline is set, so what it records must not depend
        // on this function's pipeline.
        if (beforeDraw) {
            beforeDraw(pass);
        }
        // With a null pipeline this function records no draw of its own, so whatever appears in
        // the target comes from `beforeDraw`. The render-bundle tests use this to supply both
        // pipeline and draw themselves.
        if (pipeline != nullptr) {
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        }
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return void and this
        // function returns a vector. After a failed replay the texels are still read, so a test
        // may report a wrong image in addition to the error text.
        EXPECT_EQ(ExecuteRecorded(Finish(encoder), calls), "");
        Flush();
        return ReadTexels(texture, size, size);
    }

    // How many texels of a `size`-square image are white, and whether they
    // are exactly those of [left, right) x [top, bottom).
    static bool WhiteExactlyIn(const std::vector<uint32_t>& texels,
                               uint32_t size,
                               uint32_t left,
                               uint32_t top,
                               uint32_t right,
                               uint32_t bottom) {
        // A read-back of another size, an empty one included, fails here before the loops index
        // it.
        if (texels.size() != size * size) {
            return false;
        }
        for (uint32_t y = 0; y < size; ++y) {
            for (uint32_t x = 0; x < size; ++x) {
                // Half-open on both axes, like a D3D11 rectangle. With 10, 20, 40, 60 texel (39,
                // 59) is inside and (40, 59) is outside, which makes 30 x 40 = 1200 white texels.
                const bool inside = x >= left && x < right && y >= top && y < bottom;
                // Catches both errors: a white texel outside the rectangle and any other colour
                // inside it. Outside, every value but white is accepted, so the check does not
                // depend on the exact clear colour.
                if ((texels[y * size + x] == kWhite) != inside) {
                    // The coordinates are streamed before std::hex and so print in decimal; the
                    // texel alone prints in hexadecimal. Returning at the first mismatch keeps one
                    // wrong rectangle from producing thousands of messages.
                    ADD_FAILURE() << "texel " << x << ", " << y << " is " << std::hex
                                  << texels[y * size + x];
                    return false;
                }
            }
        }
        return true;
    }
};

TEST_F(D3D11RenderPassTest, TriangleCoversTheDefaultViewport) {
    // Fatal, here and in the other tests: without a device none of the calls that follow could
    // work.
    ASSERT_TRUE(InitDevice());
    std::vector<RecordedContextCall> calls;
    // No callback is passed, so the pass records no viewport. The single RSSetViewports call
    // expected below therefore comes from the replay's own setup of the pass, which must take its
    // size from the 16 x 16 attachment.
    std::vector<uint32_t> texels = DrawAndRead(MakeRenderPipeline({}), 16, nullptr, &calls);
    EXPECT_TRUE(WhiteExactlyIn(texels, 16, 0, 0, 16, 16));

    std::vector<const RecordedContextCall*> viewports =
        CallsOf(calls, RenderCallKind::RSSetViewports);
    ASSERT_EQ(viewports.size(), 1u);
    const D3D11_VIEWPORT& viewport = viewports[0]->viewport;
    EXPECT_EQ(viewport.TopLeftX, 0.0f);
    EXPECT_EQ(viewport.Width, 16.0f);
    EXPECT_EQ(viewport.Height, 16.0f);
    EXPECT_EQ(viewport.MinDepth, 0.0f);
    EXPECT_EQ(viewport.MaxDepth, 1.0f);
    // The four values are vertex count, instance count, first vertex and first instance, in the
    // order DrawInstanced takes them. A non-indexed direct draw goes through DrawInstanced even
    // for one instance.
    std::vector<const RecordedContextCall*> draws = CallsOf(calls, RenderCallKind::Draw);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_STREQ(draws[0]->name, "DrawInstanced");
    EXPECT_EQ(draws[0]->arguments, (std::vector<int64_t>{3, 1, 0, 0}));
}

TEST_F(D3D11RenderPassTest, ScissorRectIsLeftTopRightBottom) {
    ASSERT_TRUE(InitDevice());
    std::vector<RecordedContextCall> calls;
    std::vector<uint32_t> texels = DrawAndRead(
        MakeRenderPipeline({}), 64,
        [](WGPURenderPassEncoder pass) {
            // WebGPU takes x, y, width and height, whereas D3D11 takes edges: right is 10 + 30 =
            // 40 and bottom is 20 + 40 = 60. Four different numbers make a swapped or unconverted
            // value show, and the 64-texel target leaves unscissored room on every side.
            Procs().renderPassEncoderSetScissorRect(pass, 10, 20, 30, 40);
        },
        &calls);
    std::vector<const RecordedContextCall*> rects =
        CallsOf(calls, RenderCallKind::RSSetScissorRects);
    ASSERT_EQ(rects.size(), 2u);
    // The pass's full-size rectangle, then the one set.
    EXPECT_EQ(rects[0]->rect.right, 64);
    // The second rectangle is the one in force at the draw. Its edges are checked by value here
    // and then by the pixels, so a failure tells a wrong conversion apart from a scissor that was
    // sent but not applied.
    EXPECT_EQ(rects[1]->rect.left, 10);
    EXPECT_EQ(rects[1]->rect.top, 20);
    EXPECT_EQ(rects[1]->rect.right, 40);
    EXPECT_EQ(rects[1]->rect.bottom, 60);
    EXPECT_TRUE(WhiteExactlyIn(texels, 64, 10, 20, 40, 60));
}

// vsBuiltins shows the first vertex and the first instance, which the backend
// passes through its built-in uniforms, as red and green.
TEST_F(D3D11RenderPassTest, FirstVertexAndInstanceReachTheShader) {
    ASSERT_TRUE(InitDevice());
    WGPURenderPipeline pipeline = MakeRenderPipeline({"vsBuiltins", "fsColor"});
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    // First vertex 5 and first instance 2 differ from each other and from 0, so a lost or swapped
    // value changes the colour. D3D11 starts SV_VertexID and SV_InstanceID at 0 whatever the
    // draw's start locations are, so the shader needs these values by another way.
    Procs().renderPassEncoderDraw(pass, 3, 1, 5, 2);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    // Submitted through the queue without recording, since the colour alone proves the result.
    Submit(Finish(encoder));
    std::vector<uint32_t> texels = ReadTexels(texture, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    // Element 5 of a 4 x 4 image is row 1, column 1, an inner texel: 1 * 4 + 1. Its value has
    // first vertex 5 in the red byte and first instance 2 in the green byte, with alpha 255.
    EXPECT_EQ(texels[5], 0xFF000205u);
}

// One index format and the DXGI format it must be bound as. `name` becomes the suffix of the
// test's name, so it must be unique in the suite and hold only letters, digits and underscores.
struct IndexCase {
    const char* name;
    WGPUIndexFormat format;
    DXGI_FORMAT expected;
};

class D3D11IndexedDrawTest : public D3D11RenderPassTest,
                             public ::testing::WithParamInterface<IndexCase> {};

TEST_P(D3D11IndexedDrawTest, IndexFormatAndBaseVertex) {
    ASSERT_TRUE(InitDevice());
    WGPURenderPipeline pipeline = MakeRenderPipeline({"vsBuiltins", "fsColor"});
    // Three 16-bit indices take 6 bytes, and WebGPU's buffer writes and mapped creation work in
    // multiples of 4 bytes. The fourth index pads the data to 8 bytes; the draw uses three, so it
    // is never fetched.
    WGPUBuffer indices = GetParam().format == WGPUIndexFormat_Uint16
                             ? MakeBufferWith<uint16_t>({0, 1, 2, 0}, WGPUBufferUsage_Index)
                             : MakeBufferWith<uint32_t>({0, 1, 2}, WGPUBufferUsage_Index);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderSetIndexBuffer(pass, indices, GetParam().format, 0, WGPU_WHOLE_SIZE);
    // The arguments are index count 3, instance count 1, first index 0, base vertex 4 and first
    // instance 0. The base vertex is the one that must show up in the colour.
    Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 4, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();

    std::vector<const RecordedContextCall*> bound =
        CallsOf(calls, RenderCallKind::IASetIndexBuffer);
    // One bind for the one draw. The format is checked on the recorded call because a wrong index
    // width might still cover the sampled texel.
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]->format, GetParam().expected);
    std::vector<const RecordedContextCall*> draws = CallsOf(calls, RenderCallKind::Draw);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->arguments, (std::vector<int64_t>{3, 1, 0, 4, 0}));
    std::vector<uint32_t> texels = ReadTexels(texture, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    // Red is 4 although the indices themselves are 0, 1 and 2, so the shader was given the base
    // vertex. Green is 0 for the first instance.
    EXPECT_EQ(texels[5], 0xFF000004u);
}

// The last argument names each test after its case, giving
// Formats/D3D11IndexedDrawTest.IndexFormatAndBaseVertex/Uint16 and the same with Uint32, instead
// of a bare index.
INSTANTIATE_TEST_SUITE_P(
    Formats,
    D3D11IndexedDrawTest,
    ::testing::Values(IndexCase{"Uint16", WGPUIndexFormat_Uint16, DXGI_FORMAT_R16_UINT},
                      IndexCase{"Uint32", WGPUIndexFormat_Uint32, DXGI_FORMAT_R32_UINT}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

// Indirect draws are checked on the GPU first by the frontend's validation
// pipeline, which copies the arguments of a draw that may run and zeroes those
// of one that is a no-op (a first instance other than 0 without
// "indirect-first-instance", which this backend does not offer; indices past
// the index buffer's end); the draw then reads the checked copy, and copies
// the first (or base) vertex and the first instance from it into the built-in
// uniforms on the GPU. Without validation the draw reads the application's
// buffer as it is.
struct IndirectCase {
    const char* name;
    // Chooses the call and with it the layout of `arguments`: four words for a plain draw, five
    // for an indexed one, where base vertex and first instance are the fourth and fifth.
    bool indexed;
    std::vector<uint32_t> arguments;  // after one word of padding
    // Validation on (the default) or off.
    bool validated;
    // The device forced to offer "indirect-first-instance".
    bool firstInstanceFeature;
    // texels[5]: the colour of vsBuiltins for the first vertex (red) and
    // first instance (green) of the arguments, or the clear value when the
    // draw is a no-op.
    uint32_t expected;
};

class D3D11IndirectDrawTest : public D3D11RenderPassTest,
                              public ::testing::WithParamInterface<IndirectCase> {};

TEST_P(D3D11IndirectDrawTest, ArgumentsReachTheShader) {
    const IndirectCase& param = GetParam();
    // Toggles and features have to be collected before InitDevice, because they take effect when
    // the device is created. A case that leaves both lists empty runs with validation on and
    // without the first-instance feature.
    std::vector<const char*> toggles;
    if (!param.validated) {
        toggles.push_back("skip_validation");
    }
    std::vector<WGPUFeatureName> features;
    if (param.firstInstanceFeature) {
        features.push_back(WGPUFeatureName_IndirectFirstInstance);
    }
    ASSERT_TRUE(InitDevice(toggles, features));
    WGPURenderPipeline pipeline = MakeRenderPipeline({"vsBuiltins", "fsColor"});
    // The leading zero word moves the arguments to byte offset 4. For the first case the buffer is
    // {0, 3, 1, 7, 0}: a replay that ignored the offset would read a vertex count of 0 and draw
    // nothing.
    std::vector<uint32_t> words = {0};
    words.insert(words.end(), param.arguments.begin(), param.arguments.end());
    WGPUBuffer indirect = MakeBufferWith(words, WGPUBufferUsage_Indirect);
    // Exactly three indices, which sets the limit for the bounds cases: first index 1 with count 3
    // would need indices 1, 2 and 3, and the last lies past the end. Plain draws leave the buffer
    // unbound.
    WGPUBuffer indices = MakeBufferWith<uint32_t>({0, 1, 2}, WGPUBufferUsage_Index);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    if (param.indexed) {
        // Bound from offset 0 to the end of the buffer, so validation measures first index and
        // index count against all three indices.
        Procs().renderPassEncoderSetIndexBuffer(pass, indices, WGPUIndexFormat_Uint32, 0,
                                                WGPU_WHOLE_SIZE);
        Procs().renderPassEncoderDrawIndexedIndirect(pass, indirect, 4);
    } else {
        Procs().renderPassEncoderDrawIndirect(pass, indirect, 4);
    }
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();
    std::vector<const RecordedContextCall*> draws = CallsOf(calls, RenderCallKind::Draw);
    // One draw is expected even in the no-op cases. The zeroed arguments do not remove the call;
    // they make it draw nothing, so the target keeps its clear value.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_STREQ(draws[0]->name,
                 param.indexed ? "DrawIndexedInstancedIndirect" : "DrawInstancedIndirect");
    // The application's arguments at offset 4, or the checked copy of the
    // pass's only draw at the start of the validation's output.
    EXPECT_EQ(draws[0]->arguments, (std::vector<int64_t>{param.validated ? 0 : 4}));
    std::vector<uint32_t> texels = ReadTexels(texture, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    // For {3, 1, 7, 3} with the feature on, red is 7 and green is 3, giving 0xFF000307. Without
    // the feature the same arguments are a no-op and the expected value is 0, which no executed
    // draw gives because its alpha is 255.
    EXPECT_EQ(texels[5], param.expected);
    // A no-op draw is not an error, so this holds for every case. The message calls front() on the
    // list, which is fine when it is empty: GoogleTest evaluates streamed operands only if the
    // expectation fails.
    EXPECT_TRUE(mUncapturedErrors.empty()) << mUncapturedErrors.front();
}

// Arguments {vertexCount, instanceCount, firstVertex, firstInstance} and
// {indexCount, instanceCount, firstIndex, baseVertex, firstInstance}; three
// indices are bound.
INSTANTIATE_TEST_SUITE_P(
    Draws,
    D3D11IndirectDrawTest,
    ::testing::Values(
        IndirectCase{"Draw", false, {3, 1, 7, 0}, true, false, 0xFF000007u},
        IndirectCase{"DrawIndexed", true, {3, 1, 0, 11, 0}, true, false, 0xFF00000Bu},
        IndirectCase{"DrawFirstInstance", false, {3, 1, 7, 3}, true, true, 0xFF000307u},
        IndirectCase{"DrawIndexedFirstInstance", true, {3, 1, 0, 11, 6}, true, true, 0xFF00060Bu},
        IndirectCase{"DrawFirstInstanceWithoutTheFeature", false, {3, 1, 7, 3}, true, false, 0u},
        IndirectCase{"DrawIndexedFirstInstanceWithoutTheFeature",
                     true,
                     {3, 1, 0, 11, 6},
                     true,
                     false,
                     0u},
        // Indices 1 to 3 of a buffer of three.
        IndirectCase{"DrawIndexedPastTheIndices", true, {3, 1, 1, 11, 0}, true, false, 0u},
        IndirectCase{"DrawIndexedPastTheIndicesFirstInstance",
                     true,
                     {3, 1, 1, 11, 6},
                     true,
                     true,
                     0u},
        // Unchecked, the first instance reaches the draw as written.
        IndirectCase{"DrawUnvalidated", false, {3, 1, 7, 3}, false, false, 0xFF000307u},
        IndirectCase{"DrawIndexedUnvalidated", true, {3, 1, 0, 11, 6}, false, false, 0xFF00060Bu}),
    [](const ::testing::TestParamInfo<IndirectCase>& info) { return info.param.name; });

// A bundle's draws take the pass's scissor rectangle.
TEST_F(D3D11RenderPassTest, BundleSeesThePassState) {
    ASSERT_TRUE(InitDevice());
    WGPURenderPipeline pipeline = MakeRenderPipeline({});
    // Has to equal the format of the texture made by Target, and the sample count below has to be
    // 1 as well: a bundle can run only in a pass whose attachments match the formats and sample
    // count it was recorded for.
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &format;
    bundleDescriptor.sampleCount = 1;
    WGPURenderBundleEncoder bundleEncoder =
        Procs().deviceCreateRenderBundleEncoder(mDevice, &bundleDescriptor);
    // The bundle carries its own pipeline because WebGPU bundles do not inherit the pass's. The
    // scissor rectangle cannot be recorded in a bundle at all, so it has to come from the pass.
    Procs().renderBundleEncoderSetPipeline(bundleEncoder, pipeline);
    Procs().renderBundleEncoderDraw(bundleEncoder, 3, 1, 0, 0);
    WGPURenderBundle bundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
    Procs().renderBundleEncoderRelease(bundleEncoder);

    // The null pipeline keeps DrawAndRead from drawing, so each white texel comes from the
    // bundle's draw. The scissor is set before the bundle executes; white beyond 10..40 by 20..60
    // would mean the replay dropped it on entering the bundle.
    std::vector<uint32_t> texels = DrawAndRead(nullptr, 64, [&](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetScissorRect(pass, 10, 20, 30, 40);
        Procs().renderPassEncoderExecuteBundles(pass, 1, &bundle);
    });
    Procs().renderBundleRelease(bundle);
    EXPECT_TRUE(WhiteExactlyIn(texels, 64, 10, 20, 40, 60));
}

// The pass continues with the state a bundle left: here the bundle's
// pipeline draws the pass's next draw (validation, which would ask for the
// pipeline again, is off).
TEST_F(D3D11RenderPassTest, PassContinuesWithTheBundlesState) {
    // The pass below draws without setting a pipeline after the bundle. That sequence is recorded
    // only because validation is off.
    ASSERT_TRUE(InitDevice({"skip_validation"}));
    WGPURenderPipeline pipeline = MakeRenderPipeline({});
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;
    WGPURenderBundleEncoderDescriptor bundleDescriptor = {};
    bundleDescriptor.colorFormatCount = 1;
    bundleDescriptor.colorFormats = &format;
    bundleDescriptor.sampleCount = 1;
    WGPURenderBundleEncoder bundleEncoder =
        Procs().deviceCreateRenderBundleEncoder(mDevice, &bundleDescriptor);
    // The bundle sets a pipeline and draws nothing, so on its own it leaves the target at the
    // clear value. Its whole effect is the state that remains after it.
    Procs().renderBundleEncoderSetPipeline(bundleEncoder, pipeline);
    WGPURenderBundle bundle = Procs().renderBundleEncoderFinish(bundleEncoder, nullptr);
    Procs().renderBundleEncoderRelease(bundleEncoder);

    std::vector<uint32_t> texels = DrawAndRead(nullptr, 64, [&](WGPURenderPassEncoder pass) {
        // The bundle must come first, since it supplies the pipeline for the draw two lines down.
        // Setting the scissor between the two also shows that the pass's own commands still take
        // effect after a bundle.
        Procs().renderPassEncoderExecuteBundles(pass, 1, &bundle);
        Procs().renderPassEncoderSetScissorRect(pass, 10, 20, 30, 40);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    });
    Procs().renderBundleRelease(bundle);
    EXPECT_TRUE(WhiteExactlyIn(texels, 64, 10, 20, 40, 60));
}

// The blend constant set before the pipeline reaches the blend state bound
// with it: Constant x white + Zero gives the constant.
TEST_F(D3D11RenderPassTest, BlendConstantSetBeforeThePipelineApplies) {
    ASSERT_TRUE(InitDevice());
    WGPUBlendState blend = {};
    // The result is source times constant plus destination times zero. The shader writes white, so
    // the output equals the constant and the clear colour drops out.
    blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
    blend.alpha = {WGPUBlendOperation_Add, WGPUBlendFactor_Constant, WGPUBlendFactor_Zero};
    PipelineOptions options;
    // The options hold a pointer to `blend`, a local, so it must stay alive until
    // MakeRenderPipeline has used it.
    options.blend = &blend;
    WGPURenderPipeline pipeline = MakeRenderPipeline(options);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    const WGPUColor constant = {0.0, 1.0, 0.0, 1.0};
    // This order is the point of the test. OMSetBlendState takes the blend state and its constant
    // in one call, and no pipeline has given a state yet, so the replay must keep the constant
    // until the pipeline arrives.
    Procs().renderPassEncoderSetBlendConstant(pass, &constant);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    Submit(Finish(encoder));
    std::vector<uint32_t> texels = ReadTexels(texture, 4, 4);
    ASSERT_EQ(texels.size(), 16u);
    // Constant (0, 1, 0, 1) times white is full green with full alpha: green byte and alpha byte
    // 0xFF, red and blue 0. If the constant were lost to D3D11's default of all ones, the texel
    // would be white.
    EXPECT_EQ(texels[5], 0xFF00FF00u);
}

// The stencil reference reaches the depth-stencil state bound with the
// pipeline when it was set before it, and at once when set after it.
TEST_F(D3D11RenderPassTest, StencilReferenceBeforeAndAfterThePipeline) {
    ASSERT_TRUE(InitDevice());
    WGPUDepthStencilState depthStencil = {};
    depthStencil.format = WGPUTextureFormat_Depth24PlusStencil8;
    // Depth is neither written nor able to reject a fragment, and the stencil comparison always
    // passes too. The draw therefore runs whatever the attachments hold.
    depthStencil.depthWriteEnabled = WGPUOptionalBool_False;
    depthStencil.depthCompare = WGPUCompareFunction_Always;
    // The fields are the comparison, then the operations for stencil fail, depth fail and pass.
    // Replace on pass makes the pipeline really use the stencil reference.
    depthStencil.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                 WGPUStencilOperation_Keep, WGPUStencilOperation_Replace};
    // Both faces behave alike, so the triangle's winding has no influence.
    depthStencil.stencilBack = depthStencil.stencilFront;
    depthStencil.stencilReadMask = 0xFF;
    depthStencil.stencilWriteMask = 0xFF;
    PipelineOptions options;
    options.depthStencil = &depthStencil;
    WGPURenderPipeline pipeline = MakeRenderPipeline(options);
    WGPUTextureView color = MakeView(Target(4));
    WGPUTextureView depth = MakeView(MakeTexture(4, 4, WGPUTextureFormat_Depth24PlusStencil8,
                                                 WGPUTextureUsage_RenderAttachment));

    // Runs one pass and returns the stencil reference that is bound on the device context
    // afterwards. Both runs share the views and the pipeline; they differ in the value and in
    // whether it is set before or after the pipeline.
    auto run = [&](bool referenceFirst, uint32_t reference) {
        WGPURenderPassColorAttachment colorAttachment = {};
        colorAttachment.view = color;
        // Zero would be a real slice index, which WebGPU accepts only for 3D views. A 2D
        // attachment has to say that the slice is undefined; the other hand-built colour
        // attachments below do the same.
        colorAttachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        colorAttachment.loadOp = WGPULoadOp_Clear;
        colorAttachment.storeOp = WGPUStoreOp_Store;
        WGPURenderPassDepthStencilAttachment depthAttachment = {};
        depthAttachment.view = depth;
        depthAttachment.depthLoadOp = WGPULoadOp_Clear;
        depthAttachment.depthStoreOp = WGPUStoreOp_Store;
        depthAttachment.depthClearValue = 1.0f;
        depthAttachment.stencilLoadOp = WGPULoadOp_Clear;
        depthAttachment.stencilStoreOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor descriptor = {};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &colorAttachment;
        descriptor.depthStencilAttachment = &depthAttachment;
        WGPUCommandEncoder encoder = Encoder();
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        if (referenceFirst) {
            Procs().renderPassEncoderSetStencilReference(pass, reference);
        }
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        if (!referenceFirst) {
            Procs().renderPassEncoderSetStencilReference(pass, reference);
        }
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        // EXPECT is needed again because the lambda returns a value. The commands must have been
        // executed by now, since the next lines read the state they left on the context.
        EXPECT_EQ(ExecuteRecorded(Finish(encoder), nullptr), "");
        Queue* queue = DeviceOf(mDevice)->GetD3D11Queue();
        // The context is reached through the queue and stays acquired until the lambda returns, so
        // the state is queried within that scope. The test relies on the depth-stencil state still
        // being bound after the pass has ended.
        ScopedSwapStateCommandRecordingContext context = queue->AcquireSwapStateContext();
        Microsoft::WRL::ComPtr<ID3D11DepthStencilState> state;
        UINT bound = 0;
        // Returns the state and the reference together. D3D11 hands out the state with a reference
        // added, which the ComPtr releases; the test uses the number alone.
        context.GetD3D11DeviceContext3()->OMGetDepthStencilState(&state, &bound);
        return bound;
    };
    // The two runs use different values, so the second cannot pass on a 7 left over from the
    // first.
    EXPECT_EQ(run(/*referenceFirst=*/true, 7), 7u);
    EXPECT_EQ(run(/*referenceFirst=*/false, 9), 9u);
    Flush();
}

// A 4x pass resolves at its end, from and into the views' base level and
// layer: here mip 1 of the resolve target.
TEST_F(D3D11RenderPassTest, MultisampledPassResolvesAtItsEnd) {
    ASSERT_TRUE(InitDevice());
    PipelineOptions options;
    // The pipeline's sample count must equal that of the attachment it draws to, which is made
    // with 4 samples below.
    options.sampleCount = 4;
    WGPURenderPipeline pipeline = MakeRenderPipeline(options);
    WGPUTexture multisampled =
        MakeTexture(8, 8, WGPUTextureFormat_RGBA8Unorm, WGPUTextureUsage_RenderAttachment, 4);
    // Two mip levels, 16 x 16 and 8 x 8. Mip 1 has the same size as the 8 x 8 multisampled source,
    // as a resolve requires, and being other than 0 it shows whether the view's base level is
    // honoured.
    WGPUTexture resolved =
        MakeTexture(16, 16, WGPUTextureFormat_RGBA8Unorm,
                    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc, 1, 2);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass =
        BeginPass(encoder, MakeView(multisampled), MakeView(resolved, /*baseMipLevel=*/1));
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();

    // Finds the position instead of using CallsOf, because the checks below are about the calls
    // directly before and after the resolve.
    size_t resolveIndex = 0;
    while (resolveIndex < calls.size() &&
           calls[resolveIndex].kind != RenderCallKind::ResolveSubresource) {
        ++resolveIndex;
    }
    // If there is no resolve the loop stops at calls.size(), and indexing there would be out of
    // range. The next assertion keeps `resolveIndex - 1` from wrapping below zero.
    ASSERT_LT(resolveIndex, calls.size());
    ASSERT_GT(resolveIndex, 0u);
    const RecordedContextCall& resolve = calls[resolveIndex];
    // D3D11 numbers subresources as mip + layer * mip count: here 1 + 0 * 2 = 1 for the target and
    // 0 for the single-level source.
    EXPECT_EQ(resolve.destinationSubresource, 1u);
    EXPECT_EQ(resolve.sourceSubresource, 0u);
    EXPECT_EQ(resolve.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The targets were unbound just before it; nothing but the vertex
    // buffers' unbinding follows.
    const RecordedContextCall& unbind = calls[resolveIndex - 1];
    // Setting zero render targets unbinds them. The multisampled texture thus is no longer an
    // output when it becomes the source of the resolve.
    EXPECT_EQ(unbind.kind, RenderCallKind::OMSetRenderTargets);
    EXPECT_EQ(unbind.renderTargetCount, 0u);
    // The resolve sits at `resolveIndex` and exactly one call comes after it, so the count is the
    // index plus 2. An additional call recorded at the pass's end breaks this line.
    EXPECT_EQ(resolveIndex + 2, calls.size());
    // The last argument of ReadTexels picks mip 1, whose size is 8 x 8. All samples were covered
    // by the draw, so the resolved average is plain white.
    EXPECT_TRUE(WhiteExactlyIn(ReadTexels(resolved, 8, 8, 1), 8, 0, 0, 8, 8));
}

TEST_F(D3D11RenderPassTest, AttachmentInSlotThreeSetsFourRenderTargets) {
    ASSERT_TRUE(InitDevice());
    PipelineOptions options;
    options.fragment = "fsSlot3";
    // Pipeline and pass must agree on the slot: the fragment shader writes to slot 3, and
    // BeginPass below gets the same number for the attachment. Slots 0 to 2 stay empty.
    options.slot = 3;
    WGPURenderPipeline pipeline = MakeRenderPipeline(options);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture), nullptr, 3);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();

    std::vector<const RecordedContextCall*> targets =
        CallsOf(calls, RenderCallKind::OMSetRenderTargets);
    // One call binds the targets at the start of the pass, the other unbinds them at its end.
    ASSERT_EQ(targets.size(), 2u);
    // D3D11 identifies a target by its place in the array, so the count is the highest used slot
    // plus one, 3 + 1 = 4, and gaps are filled with null. A packed array of one view would send
    // the shader's output nowhere.
    EXPECT_EQ(targets[0]->renderTargetCount, 4u);
    ASSERT_EQ(targets[0]->objects.size(), 4u);
    EXPECT_EQ(targets[0]->objects[0], nullptr);
    EXPECT_EQ(targets[0]->objects[2], nullptr);
    EXPECT_NE(targets[0]->objects[3], nullptr);
    // The empty slots have no view, so a single clear is issued for the four slots.
    EXPECT_EQ(CallsOf(calls, RenderCallKind::ClearRenderTargetView).size(), 1u);
    EXPECT_TRUE(WhiteExactlyIn(ReadTexels(texture, 4, 4), 4, 0, 0, 4, 4));
}

// The depth-stencil view is cleared in every pass, with flags 0 when both
// aspects are loaded.
TEST_F(D3D11RenderPassTest, DepthStencilClearIsIssuedEvenWithoutFlags) {
    ASSERT_TRUE(InitDevice());
    WGPUTexture depth =
        MakeTexture(4, 4, WGPUTextureFormat_Depth24PlusStencil8, WGPUTextureUsage_RenderAttachment);
    WGPUTextureView view = MakeView(depth);
    WGPUCommandEncoder encoder = Encoder();
    // Records two passes into the same encoder, the first clearing and the second loading. Their
    // clears therefore appear in that order in a single list of calls.
    for (WGPULoadOp load : {WGPULoadOp_Clear, WGPULoadOp_Load}) {
        WGPURenderPassDepthStencilAttachment attachment = {};
        attachment.view = view;
        attachment.depthLoadOp = load;
        attachment.depthStoreOp = WGPUStoreOp_Store;
        attachment.depthClearValue = 0.5f;
        attachment.stencilLoadOp = load;
        attachment.stencilStoreOp = WGPUStoreOp_Store;
        WGPURenderPassDescriptor descriptor = {};
        // No colour attachment is given; a depth-stencil attachment alone makes a valid pass.
        descriptor.depthStencilAttachment = &attachment;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
    }
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();
    std::vector<const RecordedContextCall*> clears =
        CallsOf(calls, RenderCallKind::ClearDepthStencilView);
    ASSERT_EQ(clears.size(), 2u);
    // Depth and stencil are cleared by one call with both flags, not by a call for each aspect.
    // The second pass loads both, which leaves no flag set.
    EXPECT_EQ(clears[0]->clearFlags, UINT{D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL});
    EXPECT_EQ(clears[1]->clearFlags, 0u);
    std::vector<const RecordedContextCall*> targets =
        CallsOf(calls, RenderCallKind::OMSetRenderTargets);
    ASSERT_GE(targets.size(), 1u);
    // The render-target count is 0 because the pass has no colour, yet the call has to be made: it
    // is also what binds the depth-stencil view. A count of 0 alone therefore does not mean an
    // unbind.
    EXPECT_EQ(targets[0]->renderTargetCount, 0u);
    EXPECT_NE(targets[0]->depthStencil, nullptr);
}

// A colour attachment cleared with a draw is loaded instead: no
// ClearRenderTargetView. The encoder cannot record such a pass here (its
// helper pipeline does not compile), so the pass is recorded with Load and
// its record turned to Clear by hand.
struct ClearWithDrawCase {
    const char* name;
    std::vector<const char*> toggles;
    // How many ClearRenderTargetView calls the replay may issue: 0 when the toggle hands the clear
    // to a draw, 1 when the view is cleared directly.
    size_t expectedClears;
};

class D3D11ClearWithDrawTest : public D3D11RenderPassTest,
                               public ::testing::WithParamInterface<ClearWithDrawCase> {};

TEST_P(D3D11ClearWithDrawTest, ClearedWithDrawIssuesNoClear) {
    ASSERT_TRUE(InitDevice(GetParam().toggles));
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassColorAttachment attachment = {};
    attachment.view = MakeView(texture);
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    // Load is what the encoder sees, so it records no clearing draw. The record is changed after
    // Finish, when the encoder can no longer react to it.
    attachment.loadOp = WGPULoadOp_Load;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    WGPUCommandBuffer commands = Finish(encoder);

    // Opens the finished command buffer's own stream, not a copy: the change made through it is
    // what ExecuteRecorded replays later.
    CommandIterator* stream = static_cast<CommandBuffer*>(FromAPI(commands))->GetCommands();
    Command type;
    // The id has to be read first, as it tells which record type follows. Checking it before
    // NextCommand matters because the record is then interpreted as the type that is asked for.
    ASSERT_TRUE(stream->NextCommandId(&type));
    ASSERT_EQ(type, Command::BeginRenderPass);
    stream->NextCommand<BeginRenderPassCmd>()->colorAttachments[0].loadOp = wgpu::LoadOp::Clear;
    // Rewinds the stream. Two reads have moved it past the start of the pass, and a replay from
    // that position would miss the BeginRenderPass record.
    stream->Reset();

    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(commands, &calls), "");
    Flush();
    // The same altered record is replayed in both cases, so the toggle alone accounts for the
    // difference between 0 and 1.
    EXPECT_EQ(CallsOf(calls, RenderCallKind::ClearRenderTargetView).size(),
              GetParam().expectedClears);
}

INSTANTIATE_TEST_SUITE_P(
    Toggles,
    D3D11ClearWithDrawTest,
    ::testing::Values(ClearWithDrawCase{"ClearedWithDraw", {"clear_color_with_draw"}, 0},
                      ClearWithDrawCase{"ClearedByTheView", {}, 1}),
    [](const ::testing::TestParamInfo<ClearWithDrawCase>& info) { return info.param.name; });

// The visible query of an occlusion resolve holds its passed value; a query
// the pass never wrote reads 0.
TEST_F(D3D11RenderPassTest, OcclusionResolveOfAVisibleDraw) {
    ASSERT_TRUE(InitDevice());
    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Occlusion;
    // Query 0 surrounds the draw and query 1 is never begun, so one resolve covers both a written
    // and an unwritten query.
    queryDescriptor.count = 2;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    // A resolved query takes 8 bytes, so two need 16. QueryResolve allows the resolve to write the
    // buffer, CopySrc the copy that reads it back.
    WGPUBuffer resolved = MakeBuffer(16, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    WGPURenderPipeline pipeline = MakeRenderPipeline({});
    WGPUTexture texture = Target(4);

    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassColorAttachment attachment = {};
    attachment.view = MakeView(texture);
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    // The pass must name the query set here: BeginOcclusionQuery takes just an index, which refers
    // to this set.
    descriptor.occlusionQuerySet = querySet;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderBeginOcclusionQuery(pass, 0);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEndOcclusionQuery(pass);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    // Resolving is an encoder command, so it is recorded after the pass has ended. It covers two
    // queries from index 0 and writes them from byte 0.
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, 2, resolved, 0);
    Submit(Finish(encoder));

    std::vector<uint8_t> bytes = CopyAndReadBack(resolved, 16);
    ASSERT_EQ(bytes.size(), 16u);
    uint64_t values[2] = {};
    // Copied rather than cast, since a byte vector's data should not be read through a pointer to
    // a 64-bit type. The size assertion above ensures that all 16 bytes exist.
    std::memcpy(values, bytes.data(), 16);
    EXPECT_EQ(values[0], kOcclusionQueryPassedValue);
    EXPECT_EQ(values[1], 0u);
    Procs().querySetRelease(querySet);
}

// Eight queries, each around its own draw covering the target, then one
// around no draw: every one of the eight reads passed, the last 0. Each query
// is a chance for a runtime's occlusion answer to miss the draw's samples.
TEST_F(D3D11RenderPassTest, EveryQueryAroundAVisibleDrawPasses) {
    ASSERT_TRUE(InitDevice());
    constexpr uint32_t kDrawn = 8;
    WGPUQuerySetDescriptor queryDescriptor = {};
    queryDescriptor.type = WGPUQueryType_Occlusion;
    // One more than the drawn queries, for the query that encloses nothing.
    queryDescriptor.count = kDrawn + 1;
    WGPUQuerySet querySet = Procs().deviceCreateQuerySet(mDevice, &queryDescriptor);
    // 8 bytes for each of the 9 queries, 72 in all. The same size is used for the resolve buffer,
    // the read-back and the copy into `values`.
    const uint64_t size = 8 * (kDrawn + 1);
    WGPUBuffer resolved = MakeBuffer(size, WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    WGPURenderPipeline pipeline = MakeRenderPipeline({});
    WGPUTexture texture = Target(4);

    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassColorAttachment attachment = {};
    attachment.view = MakeView(texture);
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    descriptor.occlusionQuerySet = querySet;
    WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    // Each query has its own index and its own full-target draw. The pipeline has no depth-stencil
    // state, so earlier draws cannot hide later ones and every draw passes samples.
    for (uint32_t i = 0; i < kDrawn; ++i) {
        Procs().renderPassEncoderBeginOcclusionQuery(pass, i);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        Procs().renderPassEncoderEndOcclusionQuery(pass);
    }
    // Begun and ended with no draw between, so no sample can pass. Coming right after eight
    // visible draws, it also shows that their samples are not counted into a later query.
    Procs().renderPassEncoderBeginOcclusionQuery(pass, kDrawn);
    Procs().renderPassEncoderEndOcclusionQuery(pass);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    Procs().commandEncoderResolveQuerySet(encoder, querySet, 0, kDrawn + 1, resolved, 0);
    Submit(Finish(encoder));

    std::vector<uint8_t> bytes = CopyAndReadBack(resolved, size);
    ASSERT_EQ(bytes.size(), size);
    std::vector<uint64_t> values(kDrawn + 1);
    std::memcpy(values.data(), bytes.data(), size);
    // Eight passed values and a final 0 are compared as one vector, so a failure prints the whole
    // pattern and shows which query went wrong.
    std::vector<uint64_t> expected(kDrawn, kOcclusionQueryPassedValue);
    expected.push_back(0);
    EXPECT_EQ(values, expected);
    Procs().querySetRelease(querySet);
}

// Commands the device cannot execute inside a pass fail with their name,
// their records consumed; the failure still unbinds the vertex buffers.
struct UnimplementedCase {
    const char* name;
    // Writes one record straight into the pass's command stream. The record need not describe
    // valid work, since the replay is expected to refuse the command.
    std::function<void(CommandAllocator*)> write;
    // Compared with the whole error text, so the cases that repeat "unimplemented" at the end must
    // keep it.
    std::string message;
};

class D3D11UnimplementedRenderCommandTest
    : public D3D11RenderPassTest,
      public ::testing::WithParamInterface<UnimplementedCase> {};

TEST_P(D3D11UnimplementedRenderCommandTest, FailsAndUnbindsTheVertexBuffers) {
    ASSERT_TRUE(InitDevice());
    WGPURenderPipeline pipeline = MakeRenderPipeline({});
    WGPUBuffer vertices = MakeBuffer(64, WGPUBufferUsage_Vertex);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    // A buffer is bound in slot 2 so that the pass has vertex-buffer state when it fails.
    Procs().renderPassEncoderSetVertexBuffer(pass, 2, vertices, 0, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    RenderPassEncoder* native = FromAPI(pass);
    // Goes through the encoding context instead of a public call, so the record lands in order
    // between the two draws. The inner lambda returns success: encoding must work, and the error
    // must come from the replay.
    native->GetEncodingContext()->TryEncode(
        native,
        [&](CommandAllocator* allocator) -> MaybeError {
            GetParam().write(allocator);
            return {};
        },
        "injecting a command");
    // Recorded after the injected command and must never run. Together with the draw before it,
    // this separates a replay that stops at the failure from one that reports it and carries on.
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    EXPECT_EQ(ExecuteRecorded(Finish(encoder), &calls), GetParam().message);
    Flush();

    // The draw before the failure was issued and the one after it was not.
    EXPECT_EQ(CallsOf(calls, RenderCallKind::Draw).size(), 1u);
    ASSERT_FALSE(calls.empty());
    const RecordedContextCall& last = calls.back();
    // The unbinding has to be the very last call, after the failure. It starts at slot 0 and
    // passes eight nulls, so it clears every slot from 0 to 7 and not just slot 2, which the pass
    // had set.
    ASSERT_EQ(last.kind, RenderCallKind::IASetVertexBuffers);
    EXPECT_EQ(last.startSlot, 0u);
    EXPECT_EQ(last.objects, std::vector<const void*>(8, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Commands,
    D3D11UnimplementedRenderCommandTest,
    ::testing::Values(UnimplementedCase{"MultiDrawIndirect",
                                        [](CommandAllocator* allocator) {
                                            (void)allocator->Allocate<MultiDrawIndirectCmd>(
                                                Command::MultiDrawIndirect);
                                        },
                                        "Unimplemented: MultiDrawIndirect"},
                      UnimplementedCase{"MultiDrawIndexedIndirect",
                                        [](CommandAllocator* allocator) {
                                            (void)allocator->Allocate<MultiDrawIndexedIndirectCmd>(
                                                Command::MultiDrawIndexedIndirect);
                                        },
                                        "Unimplemented: MultiDrawIndexedIndirect"},
                      UnimplementedCase{"SetImmediateData",
                                        [](CommandAllocator* allocator) {
                                            (void)allocator->Allocate<SetImmediateDataCmd>(
                                                Command::SetImmediateData);
                                        },
                                        "Unimplemented: SetImmediateData unimplemented"},
                      UnimplementedCase{"WriteTimestamp",
                                        [](CommandAllocator* allocator) {
                                            (void)allocator->Allocate<WriteTimestampCmd>(
                                                Command::WriteTimestamp);
                                        },
                                        "Unimplemented: WriteTimestamp unimplemented"}),
    [](const ::testing::TestParamInfo<UnimplementedCase>& info) { return info.param.name; });

// Pixel local storage with implicit slots only (8 bytes: two slots) and a
// barrier: the slots are the device's implicit textures, as large as the
// largest pass so far and cleared to zero for every pass; the barrier issues
// nothing (rasterizer-ordered views already order the accesses) and the pass
// ends normally. The runtime has no rasterizer-ordered views: the device is
// made to offer the feature, and the recorded calls show the replay.
TEST_F(D3D11RenderPassTest, ImplicitPixelLocalStorageAndBarrier) {
    // The feature is requested explicitly and the unsafe-API toggle comes with it; without the
    // feature the device would not accept a pass with pixel local storage.
    ASSERT_TRUE(InitDevice({"allow_unsafe_apis"}, {WGPUFeatureName_PixelLocalStorageCoherent}));
    Device* device = DeviceOf(mDevice);
    uint32_t largest = 0;
    // The sizes 4, 8, 4 make `largest` 4, 8, 8. The second pass makes the textures grow, and the
    // third shows that a smaller pass keeps the larger ones.
    for (uint32_t size : {4u, 8u, 4u}) {
        SCOPED_TRACE(size);
        largest = std::max(largest, size);
        WGPUTexture texture = Target(size);
        WGPUCommandEncoder encoder = Encoder();
        WGPURenderPassColorAttachment attachment = {};
        attachment.view = MakeView(texture);
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        attachment.loadOp = WGPULoadOp_Clear;
        attachment.storeOp = WGPUStoreOp_Store;
        WGPURenderPassPixelLocalStorage pls = {};
        pls.chain.sType = WGPUSType_RenderPassPixelLocalStorage;
        // No storage attachments are listed, so all 8 bytes are implicit: two slots of 4 bytes
        // each.
        pls.totalPixelLocalStorageSize = 8;
        WGPURenderPassDescriptor descriptor = {};
        // The storage description is chained to the pass by pointer, so `pls` must live until the
        // pass has begun.
        descriptor.nextInChain = &pls.chain;
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        WGPURenderPassEncoder pass = Procs().commandEncoderBeginRenderPass(encoder, &descriptor);
        Procs().renderPassEncoderPixelLocalStorageBarrier(pass);
        Procs().renderPassEncoderPixelLocalStorageBarrier(pass);
        Procs().renderPassEncoderEnd(pass);
        Procs().renderPassEncoderRelease(pass);
        std::vector<RecordedContextCall> calls;
        EXPECT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
        Flush();

        std::vector<const void*> slotViews;
        for (uint32_t index = 0; index < 2; ++index) {
            // Looks the slot up after the replay, asking for a size of just 1 x 1. That is never
            // larger than what exists, so the request returns the current texture rather than
            // enlarging it, and its size is the one the passes led to.
            ResultOrError<Ref<TextureViewBase>> slot =
                device->GetImplicitPixelLocalStorageTexture(1, 1, index);
            ASSERT_FALSE(slot.IsError());
            Ref<TextureViewBase> view = slot.AcquireSuccess();
            EXPECT_EQ(view->GetTexture()->GetSize().width, largest);
            EXPECT_EQ(view->GetTexture()->GetSize().height, largest);
            // Gets the view in order to compare its address with the one in the recorded clear.
            // The comparison relies on the texture view giving the same unordered access view each
            // time it is asked.
            ResultOrError<ID3D11UnorderedAccessView*> uav =
                static_cast<TextureView*>(view.Get())->ObtainUnorderedAccessView();
            ASSERT_FALSE(uav.IsError());
            slotViews.push_back(uav.AcquireSuccess());
        }
        // Two slots sharing one view would overwrite each other's data, and both clears could
        // still look correct.
        EXPECT_NE(slotViews[0], slotViews[1]);
        const std::vector<const RecordedContextCall*> clears =
            CallsOf(calls, RenderCallKind::ClearUnorderedAccessView);
        ASSERT_EQ(clears.size(), 2u);
        for (uint32_t index = 0; index < 2; ++index) {
            // The clears come in slot order, each on that slot's own view. They use the integer
            // variant with four zeros, and they are expected in each of the three passes, so
            // nothing carries over from the pass before.
            EXPECT_EQ(clears[index]->objects, std::vector<const void*>{slotViews[index]});
            EXPECT_STREQ(clears[index]->name, "Uint");
            EXPECT_EQ(clears[index]->arguments, (std::vector<int64_t>{0, 0, 0, 0}));
        }
        // The pass still ends: its render targets are unbound last.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(CallsOf(calls, RenderCallKind::OMSetRenderTargets).size(), 2u);
    }
}

// Vertex buffers are sent at the draw, only for the slots the pipeline uses,
// and again only when their binding changed.
TEST_F(D3D11RenderPassTest, VertexBuffersAreSentLazilyForUsedSlots) {
    ASSERT_TRUE(InitDevice());
    WGPUBuffer unused = MakeBuffer(256, WGPUBufferUsage_Vertex);
    WGPUBuffer vertices = MakeBuffer(256, WGPUBufferUsage_Vertex);
    PipelineOptions options;
    options.vertex = "vsAttribute";
    // Makes the pipeline read its attribute from slot 1 and leaves slot 0 out, so "used by the
    // pipeline" and "set by the pass" are different sets.
    options.vertexBufferInSlot1 = true;
    WGPURenderPipeline pipeline = MakeRenderPipeline(options);
    WGPUTexture texture = Target(4);
    WGPUCommandEncoder encoder = Encoder();
    WGPURenderPassEncoder pass = BeginPass(encoder, MakeView(texture));
    // Slot 0 is set but the pipeline does not read it, so no recorded binding may start there
    // until the unbinding at the end.
    Procs().renderPassEncoderSetVertexBuffer(pass, 0, unused, 0, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderSetVertexBuffer(pass, 1, vertices, 16, WGPU_WHOLE_SIZE);
    // The pipeline comes after the buffers, so the replay cannot know which slots matter while it
    // handles the SetVertexBuffer commands. That is why it has to wait until the draw.
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    // Repeats buffer and offset exactly, so the second draw must send nothing. Offset 32 before
    // the third draw is a real change and must be sent.
    Procs().renderPassEncoderSetVertexBuffer(pass, 1, vertices, 16, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderSetVertexBuffer(pass, 1, vertices, 32, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    Procs().renderPassEncoderRelease(pass);
    std::vector<RecordedContextCall> calls;
    ASSERT_EQ(ExecuteRecorded(Finish(encoder), &calls), "");
    Flush();

    std::vector<const RecordedContextCall*> bindings =
        CallsOf(calls, RenderCallKind::IASetVertexBuffers);
    // Three calls for three draws and the pass's end: one at the first draw, none at the second,
    // one at the third, and the final unbinding.
    ASSERT_EQ(bindings.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        // Starts at slot 1 with a single buffer, which leaves slot 0 out. The stride of 16 comes
        // from the pipeline, as WebGPU's SetVertexBuffer has no such parameter while D3D11 wants
        // it with the binding.
        EXPECT_EQ(bindings[i]->startSlot, 1u);
        EXPECT_EQ(bindings[i]->objects.size(), 1u);
        EXPECT_EQ(bindings[i]->strides, std::vector<UINT>{16});
    }
    // The offsets tell the two bindings apart: 16 was sent for the first draw and 32 for the
    // third. A repeated 16 in second place would mean that the unchanged binding had been sent
    // again.
    EXPECT_EQ(bindings[0]->offsets, std::vector<UINT>{16});
    EXPECT_EQ(bindings[1]->offsets, std::vector<UINT>{32});
    // The pass's end unbinds all eight slots.
    EXPECT_EQ(bindings[2]->startSlot, 0u);
    EXPECT_EQ(bindings[2]->objects, std::vector<const void*>(8, nullptr));
}

}  // namespace
}  // namespace velt::native::d3d11

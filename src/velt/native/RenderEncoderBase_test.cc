// Setting render pipelines on a pass through the C interface on the null
// backend: draws with a real pipeline and validation on, the order in which
// missing draw state is reported, pipelines whose attachments or depth and
// stencil writes do not fit the pass, the pass's draw budget, and the
// sample's frame walked back from its command buffer.
#include "velt/native/RenderEncoderBase.h"

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/AttachmentState.h"
#include "velt/native/RenderPassTestHelpers.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/RenderPipelineTestHelpers.h"

namespace velt::native {
namespace {

// A fragment stage that reads a uniform of group 0.
const char kUniformFragment[] = R"(
@group(0) @binding(0) var<uniform> color : vec4f;
@fragment fn main() -> @location(0) vec4f {
    return color;
})";

// The objects one draw case works with.
struct DrawObjects {
    WGPURenderPipeline triangle;  // no vertex buffers, no groups
    WGPURenderPipeline vertices;  // slot 0 (stride 16) and slot 2 (stride 8)
    WGPURenderPipeline uniform;   // slot 0 and a uniform at group 0
    WGPUBuffer vertexBuffer;      // 64 bytes
    WGPUBuffer indexBuffer;       // 32 bytes
    WGPUBindGroup group;          // the uniform's group
};

// One row of the draw suite. The test body builds the objects and opens and closes the pass, so a
// row supplies just the commands in between and the error they should give.
struct DrawCase {
    const char* name;
    // Called once with the open pass. It records commands and leaves ending the pass to the
    // caller.
    std::function<void(const DrawObjects&, WGPURenderPassEncoder)> record;
    // The first line of the one error, "" for none.
    std::string error;
};

// gtest prints a parameter with this operator when a test fails. Without it the row, which holds a
// std::function, would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const DrawCase& row) {
    return os << row.name;
}

// Joins the fixture's device and helpers with a DrawCase parameter, so the TEST_P body can call
// MakePipeline and GetParam alike. SetPipelineTest itself stays free of a parameter and serves the
// plain TEST_F cases further down.
class SetPipelineDrawTest : public SetPipelineTest,
                            public ::testing::WithParamInterface<DrawCase> {};

// Builds all three pipelines and the buffers for whichever row is running, then records that row
// in a fresh pass. The buffer sizes below are chosen so that the rows can hit a limit exactly or
// pass it by one element; changing a size or stride means recomputing the byte counts in the
// expected messages.
TEST_P(SetPipelineDrawTest, FirstErrorOfTheDraws) {
    PipelineSpec vertexSpec;
    // Slot 0 keeps the layout that PipelineSpec starts with, and the resize adds slots 1 and 2.
    // Attributes are kept in a parallel list indexed by slot, so both lists need the same length.
    vertexSpec.buffers.resize(3);
    vertexSpec.attributes.resize(3);
    // Slot 1 has no attributes and an undefined step mode, which makes it a hole in the layout.
    // Draws therefore do not ask for a buffer there, and SetVertices can skip it.
    vertexSpec.buffers[1].stepMode = WGPUVertexStepMode_Undefined;
    vertexSpec.buffers[2].stepMode = WGPUVertexStepMode_Instance;
    // Equals the size of the one Float32x2 attribute, so a 64-byte buffer holds 64 / 8 = 8
    // instances.
    vertexSpec.buffers[2].arrayStride = 8;
    // Offset 0 in the slot, shader location 1: it feeds the offset input of the vertex code below.
    vertexSpec.attributes[2].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Float32x2, 0, 1));
    vertexSpec.vertexCode = R"(
@vertex fn main(@location(0) position : vec4f, @location(1) offset : vec2f)
        -> @builtin(position) vec4f {
    return position + vec4f(offset, 0.0, 0.0);
})";

    // The same layout object goes into the pipeline layout and the bind group, which makes the
    // group compatible with group 0 of the uniform pipeline.
    WGPUBindGroupLayout layout = MakeBufferLayout({WGPUBufferBindingType_Uniform});
    PipelineSpec uniformSpec;
    // Replaces the fragment stage alone. The vertex stage stays the spec's own and still reads
    // slot 0, so this pipeline needs a vertex buffer as well as a group.
    uniformSpec.fragmentCode = kUniformFragment;
    uniformSpec.layout = MakePipelineLayout({layout});

    DrawObjects objects;
    objects.triangle = TrianglePipeline();
    objects.vertices = MakePipeline(vertexSpec);
    objects.uniform = MakePipeline(uniformSpec);
    // 64 bytes are 4 vertices at stride 16, or 8 instances at stride 8. One buffer serves both
    // slots.
    objects.vertexBuffer = ToAPI(MakeBuffer(WGPUBufferUsage_Vertex, 64));
    // Room for 16 indices of Uint16.
    objects.indexBuffer = ToAPI(MakeBuffer(WGPUBufferUsage_Index, 32));
    // Binds the first 16 bytes of the buffer, the size of the vec4f that the fragment stage reads.
    objects.group = MakeBufferGroup(layout, {{MakeBuffer(WGPUBufferUsage_Uniform, 256), 0, 16}});

    // The lines after the first tell where the error arose. Cutting them off lets a row state just
    // the message, and an empty string still means that no error came.
    EXPECT_EQ(FirstLine(EncodeInPass(
                  [&](WGPURenderPassEncoder pass) { GetParam().record(objects, pass); })),
              GetParam().error);
}

// Puts the pipeline with two vertex buffers into a drawable state: slots 0 and 2 view the same 64
// bytes, one stepped by vertex and the other by instance. Rows that call it can fail on a range
// but not on a missing slot.
void SetVertices(const DrawObjects& o, WGPURenderPassEncoder pass) {
    Procs().renderPassEncoderSetPipeline(pass, o.vertices);
    Procs().renderPassEncoderSetVertexBuffer(pass, 0, o.vertexBuffer, 0, WGPU_WHOLE_SIZE);
    Procs().renderPassEncoderSetVertexBuffer(pass, 2, o.vertexBuffer, 0, WGPU_WHOLE_SIZE);
}

// The suite has no prefix, and the generator at the end names each test after its row. Row names
// must therefore be unique and made of letters, digits and underscores, or gtest rejects them.
INSTANTIATE_TEST_SUITE_P(
    ,
    SetPipelineDrawTest,
    ::testing::Values(
        DrawCase{"TriangleDraws",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     Procs().renderPassEncoderSetPipeline(pass, o.triangle);
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                     // With no vertex buffers in the pipeline there is no range to exceed, so
                     // large counts and nonzero firsts are fine.
                     Procs().renderPassEncoderDraw(pass, 300, 20, 7, 9);
                 },
                 ""},
        DrawCase{"VertexAndInstanceBuffersInRange",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     SetVertices(o, pass);
                     // Fills both slots to the last byte: 4 * 16 = 64 for the vertices and 8 * 8 =
                     // 64 for the instances. The limit is inclusive.
                     Procs().renderPassEncoderDraw(pass, 4, 8, 0, 0);
                     Procs().renderPassEncoderSetIndexBuffer(
                         pass, o.indexBuffer, WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
                     // Indexed draws check instances only.
                     Procs().renderPassEncoderDrawIndexed(pass, 16, 8, 0, 1000, 0);
                 },
                 ""},
        DrawCase{"VertexRangeFromThePipelineStride",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     SetVertices(o, pass);
                     // One vertex too many: 5 * 16 = 80 against 64. The single instance needs 8
                     // bytes of slot 2, so slot 0 alone is at fault.
                     Procs().renderPassEncoderDraw(pass, 5, 1, 0, 0);
                 },
                 "Vertex range (first: 0, count: 5) requires a larger buffer (80) than the bound "
                 "buffer size (64) of the vertex buffer at slot 0 with stride 16."},
        DrawCase{"InstanceRangeFromThePipelineStride",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     SetVertices(o, pass);
                     // The first instance counts towards the range: (8 + 1) * 8 = 72 against 64,
                     // although one instance is drawn. The vertex side needs just 16 bytes.
                     Procs().renderPassEncoderDraw(pass, 1, 1, 0, 8);
                 },
                 "Instance range (first: 8, count: 1) requires a larger buffer (72) than the bound "
                 "buffer size (64) of the vertex buffer at slot 2 with stride 8."},
        // The missing state is reported in the order pipeline, index buffer,
        // vertex buffers, bind groups.
        DrawCase{"NoPipeline",
                 [](const DrawObjects&, WGPURenderPassEncoder pass) {
                     // The index buffer is missing as well, so the message shows that the pipeline
                     // is looked at first.
                     Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 0, 0);
                 },
                 "No pipeline set."},
        DrawCase{"IndexBufferBeforeVertexBuffers",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     // This pipeline also lacks its buffer in slot 0 and its group, yet the index
                     // buffer is the one named.
                     Procs().renderPassEncoderSetPipeline(pass, o.uniform);
                     Procs().renderPassEncoderDrawIndexed(pass, 3, 1, 0, 0, 0);
                 },
                 "Index buffer was not set."},
        DrawCase{"HighestMissingVertexSlot",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     Procs().renderPassEncoderSetPipeline(pass, o.vertices);
                     // Slots 0 and 2 are both empty. The error names 2, so the highest missing
                     // slot is the one reported.
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 },
                 "Vertex buffer slot 2 required by [RenderPipeline \"pipe\"] was not set."},
        DrawCase{"UnsetSlotIsMissingAgain",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     SetVertices(o, pass);
                     // This draw is valid (3 * 16 = 48 bytes), so the expected error can come from
                     // nothing but the second draw.
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                     // A null buffer clears the slot. The draw that passed a moment ago must now
                     // fail, so an earlier successful check may not outlive this call.
                     Procs().renderPassEncoderSetVertexBuffer(pass, 0, nullptr, 0, WGPU_WHOLE_SIZE);
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 },
                 "Vertex buffer slot 0 required by [RenderPipeline \"pipe\"] was not set."},
        DrawCase{"VertexBuffersBeforeBindGroups",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     // Slot 0 and group 0 are both missing here, and the slot wins. The next row
                     // fills the slot to bring the group's error out.
                     Procs().renderPassEncoderSetPipeline(pass, o.uniform);
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 },
                 "Vertex buffer slot 0 required by [RenderPipeline \"pipe\"] was not set."},
        DrawCase{"MissingBindGroup",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     Procs().renderPassEncoderSetPipeline(pass, o.uniform);
                     Procs().renderPassEncoderSetVertexBuffer(pass, 0, o.vertexBuffer, 0,
                                                              WGPU_WHOLE_SIZE);
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 },
                 "No bind group set at group index 0."},
        DrawCase{"AllStateSet",
                 [](const DrawObjects& o, WGPURenderPassEncoder pass) {
                     Procs().renderPassEncoderSetPipeline(pass, o.uniform);
                     Procs().renderPassEncoderSetVertexBuffer(pass, 0, o.vertexBuffer, 0,
                                                              WGPU_WHOLE_SIZE);
                     Procs().renderPassEncoderSetBindGroup(pass, 0, o.group, 0, nullptr);
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                     // A new pipeline must be checked again.
                     Procs().renderPassEncoderSetPipeline(pass, o.vertices);
                     // Slot 2 was not set in this pass, since the uniform pipeline did not need
                     // it. The draw fails although the previous one passed with the same bindings.
                     Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
                 },
                 "Vertex buffer slot 2 required by [RenderPipeline \"pipe\"] was not set."}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return info.param.name; });

// A pipeline whose attachments differ from the pass's is refused with both
// attachment states; one with the same attachments shares the pass's state.
TEST_F(SetPipelineTest, PipelineMustMatchThePassAttachments) {
    // RGBA8Unorm is the format of the simple pass's target, as the expected message below shows,
    // so the formats are the sole difference between the two pipelines.
    WGPURenderPipeline matching = TrianglePipeline(WGPUTextureFormat_RGBA8Unorm);
    WGPURenderPipeline otherFormat = TrianglePipeline(WGPUTextureFormat_BGRA8Unorm);

    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = BeginSimplePass(encoder);
    // Compares pointers, not contents: equal attachment states are one shared object, which is
    // what lets a match be seen by identity.
    EXPECT_EQ(FromAPI(pass)->GetAttachmentState().Get(), FromAPI(matching)->GetAttachmentState());
    // Accepted, so the single error at the end belongs to the second call.
    Procs().renderPassEncoderSetPipeline(pass, matching);
    Procs().renderPassEncoderSetPipeline(pass, otherFormat);
    Procs().renderPassEncoderEnd(pass);
    Finish(encoder);
    // The error is taken after Finish. Its last two lines name the call that was being encoded and
    // the finishing of the encoder, innermost first.
    EXPECT_EQ(TakeError(),
              "Attachment state of [RenderPipeline \"pipe\"] is not compatible with "
              "[RenderPassEncoder \"pass\"].\n"
              "[RenderPassEncoder \"pass\"] expects an attachment state of { colorTargets: "
              "[0={format:TextureFormat::RGBA8Unorm}], sampleCount: 1 }.\n"
              "[RenderPipeline \"pipe\"] has an attachment state of { colorTargets: "
              "[0={format:TextureFormat::BGRA8Unorm}], sampleCount: 1 }.\n"
              " - While encoding [RenderPassEncoder \"pass\"].SetPipeline([RenderPipeline "
              "\"pipe\"]).\n"
              " - While finishing [CommandEncoder \"enc\"].\n");
}

// Other attachment differences: the sample count, a depth-stencil format the
// pass lacks, and a colour slot the pass does not have.
TEST_F(SetPipelineTest, AttachmentDifferencesAreRefused) {
    PipelineSpec multisampled;
    multisampled.vertexCode = kSampleShaderWgsl;
    multisampled.fragmentCode = kSampleShaderWgsl;
    // Drops the vertex slot that the spec starts with, as the pipeline draws from the shader
    // alone.
    multisampled.buffers.clear();
    multisampled.attributes.clear();
    multisampled.multisample.count = 4;
    // The other specs start as copies of the multisampled one and put the sample count back to 1,
    // so that the sample count does not cause their refusal.
    PipelineSpec withDepth = multisampled;
    withDepth.multisample.count = 1;
    withDepth.SetDepthStencil(WGPUTextureFormat_Depth32Float);
    PipelineSpec secondSlot = multisampled;
    secondSlot.multisample.count = 1;
    // An undefined format leaves colour slot 0 empty, and the added target lands in slot 1. The
    // format is still the pass's own; its position is what differs, which is why the shader below
    // writes location 1.
    secondSlot.targets[0].format = WGPUTextureFormat_Undefined;
    secondSlot.AddTarget(WGPUTextureFormat_RGBA8Unorm);
    secondSlot.fragmentCode = R"(
@fragment fn main() -> @location(1) vec4f {
    return vec4f(1.0);
})";
    secondSlot.fragmentEntryPoint = {"main", WGPU_STRLEN};

    for (const PipelineSpec* spec : {&multisampled, &withDepth, &secondSlot}) {
        WGPURenderPipeline pipeline = MakePipeline(*spec);
        std::string error = EncodeInPass([&](WGPURenderPassEncoder pass) {
            // No draw follows, so the refusal comes from setting the pipeline. The comparison
            // stops at the first line because the two states printed after it differ between the
            // specs.
            Procs().renderPassEncoderSetPipeline(pass, pipeline);
        });
        EXPECT_EQ(FirstLine(error),
                  "Attachment state of [RenderPipeline \"pipe\"] is not compatible with "
                  "[RenderPassEncoder \"pass\"].");
    }
}

// A pipeline that writes depth or stencil is refused by a pass whose aspect
// is read-only; the other aspect's flag does not matter.
TEST_F(SetPipelineTest, ReadOnlyAspectsRefuseWritingPipelines) {
    struct Row {
        bool depthWrite;
        bool stencilWrite;
        bool depthReadOnly;
        bool stencilReadOnly;
        std::string error;
    };
    // The first two rows write the very aspect that is read-only and fail. The next two write one
    // aspect while the other is read-only and pass. The last writes neither, which suits a pass
    // where both are read-only.
    const std::vector<Row> rows = {
        {true, false, true, false,
         "[RenderPipeline \"pipe\"] writes depth while [RenderPassEncoder \"pass\"]'s "
         "depthReadOnly is true"},
        {false, true, false, true,
         "[RenderPipeline \"pipe\"] writes stencil while [RenderPassEncoder \"pass\"]'s "
         "stencilReadOnly is true"},
        {true, false, false, true, ""},
        {false, true, true, false, ""},
        {false, false, true, true, ""},
    };
    TargetSpec depthSpec;
    // A format with both aspects, so that either flag and either kind of write has something to
    // act on. The pipelines below use the same format, or they would be refused for their
    // attachment state instead.
    depthSpec.format = WGPUTextureFormat_Depth24PlusStencil8;
    depthSpec.usage = WGPUTextureUsage_RenderAttachment;
    WGPUTextureView depth = Target(depthSpec);
    WGPUTextureView color = Target();

    for (const Row& row : rows) {
        PipelineSpec spec;
        spec.vertexCode = kSampleShaderWgsl;
        spec.fragmentCode = kSampleShaderWgsl;
        spec.buffers.clear();
        spec.attributes.clear();
        spec.SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
        if (row.depthWrite) {
            spec.depthStencil.depthWriteEnabled = WGPUOptionalBool_True;
        }
        if (row.stencilWrite) {
            // Keep when the stencil or depth test fails, Replace when both pass. One operation
            // other than Keep is enough to make the pipeline a stencil writer.
            spec.depthStencil.stencilFront = {WGPUCompareFunction_Always, WGPUStencilOperation_Keep,
                                              WGPUStencilOperation_Keep,
                                              WGPUStencilOperation_Replace};
        }
        WGPURenderPipeline pipeline = MakePipeline(spec);

        WGPURenderPassColorAttachment colorAttachment = ColorAttachment(color);
        WGPURenderPassDepthStencilAttachment depthAttachment = DepthAttachment(depth);
        depthAttachment.depthReadOnly = row.depthReadOnly ? 1 : 0;
        depthAttachment.stencilReadOnly = row.stencilReadOnly ? 1 : 0;
        // WebGPU allows no load or store operation on a read-only aspect, so the helper's depth
        // operations are taken out. Otherwise beginning the pass would fail and hide the error the
        // row is about.
        if (row.depthReadOnly) {
            depthAttachment.depthLoadOp = WGPULoadOp_Undefined;
            depthAttachment.depthStoreOp = WGPUStoreOp_Undefined;
        }
        // The reverse for stencil: an aspect that can be written must have both operations, so
        // they are filled in here.
        if (!row.stencilReadOnly) {
            depthAttachment.stencilLoadOp = WGPULoadOp_Clear;
            depthAttachment.stencilStoreOp = WGPUStoreOp_Store;
        }
        WGPURenderPassDescriptor descriptor = {};
        descriptor.label = {"pass", WGPU_STRLEN};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &colorAttachment;
        descriptor.depthStencilAttachment = &depthAttachment;

        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = Begin(encoder, &descriptor);
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        Procs().renderPassEncoderEnd(pass);
        Finish(encoder);
        // The streamed flags identify the row when it fails: 1010 is the depth-writing pipeline in
        // a pass with read-only depth.
        EXPECT_EQ(FirstLine(TakeError()), row.error)
            << row.depthWrite << row.stencilWrite << row.depthReadOnly << row.stencilReadOnly;
    }
}

// The draws of a pass are counted against the chained maximum when the pass
// ends; draws up to it pass.
TEST_F(SetPipelineTest, MaxDrawCountFailsAtEnd) {
    WGPURenderPipeline pipeline = TrianglePipeline();
    // One pass exactly at the limit of 2 and one a single draw over it.
    for (uint32_t draws : {2u, 3u}) {
        WGPURenderPassMaxDrawCount maxDrawCount = {};
        maxDrawCount.chain.sType = WGPUSType_RenderPassMaxDrawCount;
        maxDrawCount.maxDrawCount = 2;
        WGPUCommandEncoder encoder = MakeEncoder();
        WGPURenderPassEncoder pass = BeginSimplePass(encoder, &maxDrawCount.chain);
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        for (uint32_t i = 0; i < draws; ++i) {
            Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
        }
        // Nothing is reported while the pass is open, even after the third draw. The message below
        // names End() as the call at fault, not a draw.
        EXPECT_EQ(TakeErrors(), std::vector<std::string>{});
        Procs().renderPassEncoderEnd(pass);
        Finish(encoder);
        std::string error = TakeError();
        if (draws == 2) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error,
                      "The drawCount (3) of [RenderPassEncoder \"pass\"] is greater than the "
                      "maxDrawCount (2).\n"
                      " - While encoding [RenderPassEncoder \"pass\"].End().\n"
                      " - While finishing [CommandEncoder \"enc\"].\n");
        }
    }
}

// The sample's frame: a pass that loads its target, the triangle pipeline,
// Draw(3), End and Finish. The pass record holds the attachment state the
// pipeline shares, and the pipeline is recorded with a reference.
TEST_F(SetPipelineTest, SampleFrameEncodes) {
    // Has to be the format of the target below, or setting the pipeline would be refused.
    WGPURenderPipeline pipeline = TrianglePipeline(WGPUTextureFormat_BGRA8Unorm);
    TargetSpec spec;
    spec.format = WGPUTextureFormat_BGRA8Unorm;
    WGPURenderPassColorAttachment color = ColorAttachment(Target(spec));
    color.loadOp = WGPULoadOp_Load;
    WGPURenderPassDescriptor descriptor = {};
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &color;

    // Read before anything is encoded, so the later comparison counts just what encoding and
    // finishing add.
    const uint64_t pipelineRefs = FromAPI(pipeline)->GetRefCountForTesting();
    WGPUCommandEncoder encoder = MakeEncoder();
    WGPURenderPassEncoder pass = Begin(encoder, &descriptor);
    Procs().renderPassEncoderSetPipeline(pass, pipeline);
    Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    Procs().renderPassEncoderEnd(pass);
    WGPUCommandBuffer commandBuffer = Finish(encoder);
    // These stop the test instead of just marking it failed, because the walk below needs a valid
    // command buffer.
    ASSERT_EQ(TakeErrors(), std::vector<std::string>{});
    ASSERT_FALSE(FromAPI(commandBuffer)->IsError());
    // Exactly one reference is added, the one in the recorded SetRenderPipeline command. A count
    // that is higher would point to a leak, and one that is not raised would let the pipeline die
    // before the commands that use it.
    EXPECT_EQ(FromAPI(pipeline)->GetRefCountForTesting(), pipelineRefs + 1);

    // The iterator moves forward with each command read, so the reads below must follow the order
    // of recording: begin, set pipeline, draw, end.
    CommandIterator* commands = FromAPI(commandBuffer)->GetCommands();
    auto* begin = NextRecordedCommand<BeginRenderPassCmd>(commands, Command::BeginRenderPass);
    ASSERT_NE(begin, nullptr);
    // The same object as the pipeline's, not an equal copy.
    EXPECT_EQ(begin->attachmentState.Get(), FromAPI(pipeline)->GetAttachmentState());
    EXPECT_EQ(begin->colorAttachments[0].loadOp, wgpu::LoadOp::Load);
    auto* set = NextRecordedCommand<SetRenderPipelineCmd>(commands, Command::SetRenderPipeline);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->pipeline.Get(), FromAPI(pipeline));
    auto* draw = NextRecordedCommand<DrawCmd>(commands, Command::Draw);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->vertexCount, 3u);
    EXPECT_EQ(draw->instanceCount, 1u);
    ASSERT_NE(NextRecordedCommand<EndRenderPassCmd>(commands, Command::EndRenderPass), nullptr);
    Command id;
    // False at the end of the list, which shows that nothing was recorded after the pass's end.
    EXPECT_FALSE(commands->NextCommandId(&id));
    // The walk advanced the iterator that belongs to the command buffer, so it is reset and not
    // left at the end.
    commands->Reset();
}

class PixelLocalStoragePassTest : public SetPipelineTest {
  protected:
    // Done in the constructor because gtest runs it before SetUp: the list is complete by the time
    // SetUp can read it.
    PixelLocalStoragePassTest() { mFeatures.push_back(WGPUFeatureName_PixelLocalStorageCoherent); }
};

// A pass's pixel local storage is part of its attachment state: the barrier
// needs it, and a pipeline made without it does not fit the pass.
TEST_F(PixelLocalStoragePassTest, BarrierAndPipelinesFollowThePassStorage) {
    WGPURenderPassPixelLocalStorage pls = {};
    pls.chain.sType = WGPUSType_RenderPassPixelLocalStorage;
    pls.totalPixelLocalStorageSize = 16;
    // The storage is chained to the pass descriptor. The second pass below makes the same call
    // without the chain and is refused, so the chain is what decides.
    EXPECT_EQ(EncodeInPass(
                  [&](WGPURenderPassEncoder pass) {
                      Procs().renderPassEncoderPixelLocalStorageBarrier(pass);
                  },
                  &pls.chain),
              "");
    EXPECT_EQ(FirstLine(EncodeInPass([&](WGPURenderPassEncoder pass) {
                  Procs().renderPassEncoderPixelLocalStorageBarrier(pass);
              })),
              "[RenderPassEncoder \"pass\"] does not define any pixel local storage.");

    // The draw count test uses the same default pipeline in a simple pass without error, so the
    // storage is the one thing here that does not fit.
    WGPURenderPipeline pipeline = TrianglePipeline();
    EXPECT_EQ(FirstLine(EncodeInPass(
                  [&](WGPURenderPassEncoder pass) {
                      Procs().renderPassEncoderSetPipeline(pass, pipeline);
                  },
                  &pls.chain)),
              "Attachment state of [RenderPipeline \"pipe\"] is not compatible with "
              "[RenderPassEncoder \"pass\"].");
}

// With validation skipped an incompatible pipeline is recorded unchecked.
TEST_F(SetPipelineTest, SkippedValidationRecordsAnyPipeline) {
    const char* const toggles[] = {"skip_validation"};
    WGPUVeltTogglesDescriptor togglesDescriptor = {};
    togglesDescriptor.chain.sType = WGPUSType_VeltTogglesDescriptor;
    togglesDescriptor.enabledToggleCount = 1;
    togglesDescriptor.enabledToggles = toggles;
    WGPUDeviceDescriptor descriptor = {};
    descriptor.nextInChain = &togglesDescriptor.chain;
    // Must come before the device is requested: the callback for uncaptured errors is part of the
    // descriptor. Without it the empty error at the end would prove nothing.
    RecordUncapturedErrors(&descriptor);
    WGPUDevice device = RequestDevice(&descriptor);
    ASSERT_NE(device, nullptr);
    // The helpers create their objects on mDevice. After the swap they use the new device, and the
    // local variable keeps the fixture's own.
    std::swap(mDevice, device);
    // The same mismatch that PipelineMustMatchThePassAttachments expects to be refused. It is made
    // after the swap, since a pipeline belongs to the device that created it.
    WGPURenderPipeline pipeline = TrianglePipeline(WGPUTextureFormat_BGRA8Unorm);
    std::string error = EncodeInPass([&](WGPURenderPassEncoder pass) {
        Procs().renderPassEncoderSetPipeline(pass, pipeline);
        Procs().renderPassEncoderDraw(pass, 3, 1, 0, 0);
    });
    // Gives the fixture its own device back before it cleans up, and leaves the new one in the
    // local variable for the release below.
    std::swap(mDevice, device);
    EXPECT_EQ(error, "");
    // The objects made on it keep it until the fixture releases them.
    Procs().deviceRelease(device);
}

}  // namespace
}  // namespace velt::native

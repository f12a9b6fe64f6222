// The render pipeline descriptor rules through wgpuDeviceCreateRenderPipeline
// on the null backend: each row mutates a valid descriptor (one vertex buffer
// feeding location 0, one RGBA8Unorm target) and expects a valid pipeline or
// an error pipeline with the exact message and its context chain.
#include "velt/native/RenderPipelineValidation.h"

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_split.h"
#include "velt/native/Device.h"
#include "velt/native/RenderPipeline.h"
#include "velt/native/RenderPipelineTestHelpers.h"

namespace velt::native {
namespace {

using Kind = PipelineDeviceKind;

// Label text that error messages print for a module without a label. Rows splice it into their
// expected messages, which are compared whole, so giving the test modules a label would change the
// text these rows must expect.
const char kModule[] = "[ShaderModule (unlabeled)]";
// Context lines as they read after Validate has stripped the leading " - While ". Rows list them
// innermost first, e.g. "validating attributes[0].", then "validating buffers[0].", then this one.
const char kVertexStateContext[] = "validating vertex state.";
const char kFragmentStateContext[] = "validating fragment state.";
const char kDepthStencilContext[] = "validating depthStencil state.";
const char kTarget0Context[] = "validating targets[0] framebuffer output.";

// A vertex stage passing `outputs` (members of its output structure beside
// the position) and a fragment stage reading `inputs`.
std::string VertexWithOutputs(const std::string& outputs) {
    // `outputs` follows the position member, so it may end in a comma, which WGSL allows before
    // the closing brace. The added members need no assignment: `var out : Out` without an
    // initializer is zero-filled, so members of differing types can share one body.
    return "struct Out { @builtin(position) position : vec4f, " + outputs +
           " }\n"
           "@vertex fn main(@location(0) position : vec4f) -> Out {\n"
           "    var out : Out;\n"
           "    out.position = position;\n"
           "    return out;\n"
           "}\n";
}
std::string FragmentWithInputs(const std::string& inputs) {
    // WGSL refuses a structure without members, so `inputs` must declare at least one. The body
    // never uses `in`; rows built on this rely on a declared input alone being enough for the
    // inter-stage check, as FragmentInputWithoutVertexOutput does.
    return "struct In { " + inputs +
           " }\n"
           "@fragment fn main(in : In) -> @location(0) vec4f { return vec4f(1.0); }\n";
}

// A vertex stage that uses every one of the 16 inter-stage locations.
std::string VertexWithAllOutputs() {
    std::string outputs;
    // Yields "@location(0) v0 : vec4f, " up to "@location(15) v15 : vec4f, ". The position builtin
    // takes none of these numbered locations.
    for (int i = 0; i < 16; ++i) {
        outputs += "@location(" + std::to_string(i) + ") v" + std::to_string(i) + " : vec4f, ";
    }
    return VertexWithOutputs(outputs);
}

// One row: a device kind, an edit applied to a fresh valid descriptor, and the error expected. A
// row should break a single rule, because validation stops at its first failure and a second fault
// would either hide the first or never be seen.
struct RenderPipelineValidationCase {
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    Kind device;
    std::function<void(PipelineSpec*)> mutate;
    // Empty for a valid descriptor.
    std::string message;
    // The context lines from the innermost to the outermost, without the entry point's own line.
    // Empty both for a valid descriptor and for a failure raised directly at the descriptor level,
    // such as "No attachment was specified.".
    std::vector<std::string> contexts;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const RenderPipelineValidationCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderPipelineValidationTest
    : public RenderPipelineTestBase,
      public ::testing::WithParamInterface<RenderPipelineValidationCase> {
  protected:
    // Creates the pipeline through the C interface and splits the error the
    // device reports into its message and context lines; the outermost line,
    // the entry point's own, is checked here and left out.
    PipelineOutcome Validate(WGPUDevice device, PipelineSpec* spec) {
        // Comes after the row's edit and before the descriptor is used. Rows grow the vectors of
        // the spec, and a pointer taken into them before that could dangle.
        Wire(device, spec);
        WGPURenderPipeline pipeline = nullptr;
        // A refused descriptor still yields a handle, to an error pipeline, so the handle is
        // expected to be non-null whether or not an error was caught.
        CaughtError error = CatchError(device, [&] {
            pipeline = Procs().deviceCreateRenderPipeline(device, &spec->descriptor);
        });
        PipelineOutcome outcome;
        EXPECT_NE(pipeline, nullptr);
        if (pipeline != nullptr) {
            // The state is read before the release, since that call may drop the last reference to
            // the object.
            outcome.valid = !FromAPI(pipeline)->IsError();
            Procs().renderPipelineRelease(pipeline);
        }
        // Without an error the pipeline must be valid, and the outcome goes back with an empty
        // message and no contexts.
        if (error.type == WGPUErrorType_NoError) {
            EXPECT_TRUE(outcome.valid);
            return outcome;
        }
        EXPECT_EQ(error.type, WGPUErrorType_Validation);
        EXPECT_FALSE(outcome.valid);
        // Forced to false so that a reported error counts as a refusal even if the pipeline came
        // back valid. The expectation above has already recorded that mismatch, and the caller can
        // still compare the message or print it.
        outcome.valid = false;
        // The text holds the message first and then one " - While " line per context, inner to
        // outer. "nextInChain must be nullptr.", " - While validating vertex state.", " - While
        // calling ..." becomes that message and, once the last line is removed, the single context
        // "validating vertex state.". Blank lines are dropped.
        std::vector<std::string> lines = absl::StrSplit(error.message, '\n', absl::SkipEmpty());
        const std::string kWhile = " - While ";
        outcome.message = lines.empty() ? "" : lines[0];
        for (size_t i = 1; i < lines.size(); ++i) {
            // With a start position of 0, rfind can match at index 0 alone, which makes this a
            // prefix test that does not scan the rest of the line.
            if (lines[i].rfind(kWhile, 0) == 0) {
                outcome.contexts.push_back(lines[i].substr(kWhile.size()));
            } else {
                // A line without the prefix is taken as a continuation of the message and keeps
                // its line break, so a message of several lines can be compared whole.
                outcome.message += "\n" + lines[i];
            }
        }
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns an outcome. The `if` below does their work and keeps back() and pop_back() from
        // running on an empty vector.
        EXPECT_FALSE(outcome.contexts.empty());
        if (!outcome.contexts.empty()) {
            EXPECT_EQ(outcome.contexts.back(),
                      "calling [Device].CreateRenderPipeline([RenderPipelineDescriptor]).");
            outcome.contexts.pop_back();
        }
        return outcome;
    }
};

TEST_P(RenderPipelineValidationTest, Rule) {
    const RenderPipelineValidationCase& c = GetParam();
    WGPUDevice device = DeviceOf(c.device);
    ASSERT_NE(device, nullptr);
    PipelineSpec spec;
    // The spec starts out valid and is new for each row, so edits cannot leak from one row to
    // another. Validate wires it only after the edit.
    c.mutate(&spec);
    PipelineOutcome outcome = Validate(device, &spec);
    // An empty expected message marks a valid descriptor. The caught message is streamed so that
    // an unexpected refusal shows its reason.
    if (c.message.empty()) {
        EXPECT_TRUE(outcome.valid) << outcome.message;
        return;
    }
    ASSERT_FALSE(outcome.valid);
    EXPECT_EQ(outcome.message, c.message);
    // Compares length and order as well as text, so a context line that is missing, repeated or
    // added at the wrong level fails the row.
    EXPECT_EQ(outcome.contexts, c.contexts);
}

// Given the source factor alone, the destination factor is Zero and the operation Add.
// BlendReadsMissingAlpha depends on that default: its expected message names dstFactor
// (BlendFactor::Zero).
WGPUBlendState Blend(WGPUBlendFactor src,
                     WGPUBlendFactor dst = WGPUBlendFactor_Zero,
                     WGPUBlendOperation operation = WGPUBlendOperation_Add) {
    return PipelineSpec::Blend(src, dst, operation);
}

// Writes locations 0 and 1, so a second target may keep its full write mask. With a shader that
// writes location 0 alone, such a target would be refused first, as in
// UnwrittenTargetNeedsZeroWriteMask.
const char kTwoOutputFragment[] = R"(
struct Out { @location(0) a : vec4f, @location(1) b : vec4f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec4f(1.0)); })";

// Also writes location 2, for the row whose targets 0 and 2 are compared with an undefined target
// between them.
const char kThreeOutputFragment[] = R"(
struct Out { @location(0) a : vec4f, @location(1) b : vec4f, @location(2) c : vec4f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec4f(1.0), vec4f(1.0)); })";

// Both outputs share location 0 and differ in their blend_src index, which WGSL accepts only with
// the enable directive. Output 1 is what the Src1 family of blend factors reads.
const char kDualSourceFragment[] = R"(
enable dual_source_blending;
struct Out { @location(0) @blend_src(0) a : vec4f, @location(0) @blend_src(1) b : vec4f }
@fragment fn main() -> Out { return Out(vec4f(1.0), vec4f(1.0)); })";

// Writes a depth beside the color, which ties the fragment stage to the depth-stencil state: that
// state must be present and its format must have a depth aspect.
const char kFragDepthFragment[] = R"(
struct Out { @location(0) color : vec4f, @builtin(frag_depth) depth : f32 }
@fragment fn main() -> Out { return Out(vec4f(1.0), 0.5); })";

// Used twice with different outcomes: on a core device it conflicts with alpha-to-coverage, and in
// compatibility mode the builtin is refused by itself.
const char kSampleMaskFragment[] = R"(
struct Out { @location(0) color : vec4f, @builtin(sample_mask) mask : u32 }
@fragment fn main() -> Out { return Out(vec4f(1.0), 1u); })";

// Reads the framebuffer at @color(`index`) as a `type`.
std::string FramebufferFetch(int index, const char* type) {
    // The output stays a vec4f at location 0 whatever the input is, so rows that vary `index` or
    // `type` change the framebuffer input and leave the check of target 0 satisfied.
    return std::string(
               "enable quorvex_experimental_framebuffer_fetch;\n"
               "@fragment fn main(@color(") +
           std::to_string(index) + ") fb : " + type +
           ") -> @location(0) vec4f { return vec4f(1.0); }";
}

// `value` must be an expression of type `type`, e.g. "vec2f" with "vec2f(1.0)". A mismatch would
// fail in the shader module before the pipeline rule under test is reached.
std::string FragmentOutput(const char* type, const char* value) {
    return std::string("@fragment fn main() -> @location(0) ") + type + " { return " + value +
           "; }";
}

// Messages and contexts are matched character by character, punctuation included, so rewording a
// validator's text means editing its rows here. Rows sit in the order vertex, primitive,
// depth-stencil, multisample and attachments, fragment, inter-stage. Many come in pairs, one just
// inside a limit and one just outside it.
const std::vector<RenderPipelineValidationCase> kRenderPipelineCases = {
    {"ValidDefault", Kind::Core, [](PipelineSpec*) {}, "", {}},
    // Vertex state.
    {"AttributeContextChain",
     Kind::Core,
     [](PipelineSpec* s) { s->attributes[0][0].format = WGPUVertexFormat(0); },
     "Value 0 is invalid for WGPUVertexFormat.",
     {"validating attributes[0].", "validating buffers[0].", kVertexStateContext}},
    {"VertexStateChain",
     Kind::Core,
     [](PipelineSpec* s) {
         // Static because the descriptor keeps a pointer to it after this lambda has returned; a
         // local would be gone by the time the pipeline is created.
         static WGPUChainedStruct chain = {nullptr, WGPUSType_ShaderSourceWGSL};
         s->vertexChain = &chain;
     },
     "nextInChain must be nullptr.",
     {kVertexStateContext}},
    // A count that a 32-bit narrowing would turn into 0.
    {"VertexConstantCountAbove32Bits",
     Kind::Core,
     [](PipelineSpec* s) { s->vertexConstantCount = size_t{1} << 32; },
     "The constant count (4294967296) is too large.",
     {kVertexStateContext}},
    {"FragmentConstantCountAbove32Bits",
     Kind::Core,
     [](PipelineSpec* s) { s->fragmentConstantCount = size_t{1} << 32; },
     "The constant count (4294967296) is too large.",
     {kFragmentStateContext}},
    {"BufferCountAboveLimitWithoutHint",
     Kind::Core,
     [](PipelineSpec* s) {
         // The two vectors run in parallel, attributes[i] belonging to buffers[i], so they are
         // resized together. The fault lies in the count, so no "validating buffers[i]." line is
         // expected.
         s->buffers.resize(9);
         s->attributes.resize(9);
     },
     "Vertex buffer count (9) exceeds the maximum number of vertex buffers (8).",
     {kVertexStateContext}},
    {"ArrayStrideAboveMaximum",
     Kind::Core,
     [](PipelineSpec* s) { s->buffers[0].arrayStride = 2052; },
     "Vertex buffer arrayStride (2052) is larger than the maximum array stride (2048).",
     {"validating buffers[0].", kVertexStateContext}},
    {"ArrayStrideNotMultipleOf4",
     Kind::Core,
     [](PipelineSpec* s) { s->buffers[0].arrayStride = 6; },
     "Vertex buffer arrayStride (6) is not a multiple of 4.",
     {"validating buffers[0].", kVertexStateContext}},
    {"ZeroStrideAcceptsAttributeEndingAt2048",
     Kind::Core,
     [](PipelineSpec* s) {
         // With stride 0 the bound is the maximum stride instead: 2044 + 4 = 2048, which is just
         // allowed.
         s->buffers[0].arrayStride = 0;
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Float32, 2044, 1));
     },
     "",
     {}},
    {"ZeroStrideRejectsAttributePast2048",
     Kind::Core,
     [](PipelineSpec* s) {
         // Same offset as the row above with a format of 8 bytes: 2044 + 8 = 2052, past 2048. The
         // added attribute is the second of its buffer, hence attributes[1] in the context.
         s->buffers[0].arrayStride = 0;
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Float32x2, 2044, 1));
     },
     "Attribute offset (2044) + format size (8 for VertexFormat::Float32x2) must be <= the maximum "
     "vertex buffer stride (2048). Offsets larger than the maximum vertex buffer stride are "
     "accomodated by setting buffer offsets when calling setVertexBuffer, which the attribute "
     "offset is added to.",
     {"validating attributes[1].", "validating buffers[0].", kVertexStateContext}},
    {"AttributePastStride",
     Kind::Core,
     [](PipelineSpec* s) { s->attributes[0][0].offset = 4; },
     "Attribute offset (4) + format size (16 for VertexFormat::Float32x4) must be <= the vertex "
     "buffer stride (16). Offsets larger than the vertex buffer stride are accomodated by setting "
     "buffer offsets when calling setVertexBuffer, which the attribute offset is added to.",
     {"validating attributes[0].", "validating buffers[0].", kVertexStateContext}},
    {"ByteFormatNeedsNoAlignment",
     Kind::Core,
     [](PipelineSpec* s) {
         // A one-byte format may sit at an odd offset. Byte 1 also lies inside the 16-byte
         // attribute that starts at offset 0, so the row shows that attributes of one buffer may
         // overlap.
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Uint8, 1, 1));
         s->buffers[0].arrayStride = 20;
     },
     "",
     {}},
    {"OffsetNotAligned",
     Kind::Core,
     [](PipelineSpec* s) {
         // The attribute ends at 2 + 4 = 6, well within the stride of 16, which leaves the
         // alignment to 4 as the one rule broken.
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Uint16x2, 2, 1));
     },
     "Attribute offset (2) in not a multiple of 4.",
     {"validating attributes[1].", "validating buffers[0].", kVertexStateContext}},
    {"AttributeBaseTypeMismatch",
     Kind::Core,
     [](PipelineSpec* s) { s->attributes[0][0].format = WGPUVertexFormat_Uint32x4; },
     "Attribute base type (Uint for VertexFormat::Uint32x4) does not match the shader's base type "
     "(Float) in location (0).",
     {"validating attributes[0].", "validating buffers[0].", kVertexStateContext}},
    {"UnreadLocationAcceptsAnyFormat",
     Kind::Core,
     [](PipelineSpec* s) {
         // The shader reads nothing at location 5, so there is no base type to compare Sint32
         // with. Feeding a location that goes unread is not an error.
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Sint32, 0, 5));
     },
     "",
     {}},
    {"LocationUsedTwice",
     Kind::Core,
     [](PipelineSpec* s) {
         // The second buffer feeds location 0 again. The mask of used locations is shared by the
         // buffers of a descriptor, so the clash is found although each buffer is fine alone, and
         // it is reported against buffers[1], the later one.
         s->buffers.push_back(s->buffers[0]);
         s->attributes.push_back({PipelineSpec::Attribute(WGPUVertexFormat_Float32x4, 0, 0)});
     },
     "Attribute shader location (0) is used more than once.",
     {"validating attributes[0].", "validating buffers[1].", kVertexStateContext}},
    {"LocationAboveLimit",
     Kind::Core,
     [](PipelineSpec* s) {
         // Locations run from 0 to 15, so 16 is the first one out of range.
         s->attributes[0].push_back(PipelineSpec::Attribute(WGPUVertexFormat_Float32, 0, 16));
     },
     "Attribute shader location (16) exceeds the maximum number of vertex attributes (16).",
     {"validating attributes[1].", "validating buffers[0].", kVertexStateContext}},
    {"MissingLocationsNameTheHighest",
     Kind::Core,
     [](PipelineSpec* s) {
         // The buffer still feeds location 0 alone, so both 3 and 7 are missing. The message names
         // one slot, the highest, and the order in which the shader declares them plays no part.
         s->vertexCode =
             "@vertex fn main(@location(3) a : vec4f, @location(7) b : vec4f) -> "
             "@builtin(position) vec4f { return a + b; }";
     },
     std::string("Vertex attribute slot 7 used in (") + kModule +
         ", main) is not present in the VertexState.",
     {kVertexStateContext}},
    {"EntryPointMissing",
     Kind::Core,
     [](PipelineSpec* s) {
         // WGPU_STRLEN marks the name as null-terminated. The lookup fails inside the stage check,
         // so the expected contexts include the stage line with the requested name.
         s->vertexEntryPoint = {"nope", WGPU_STRLEN};
     },
     std::string("Entry point \"nope\" doesn't exist in the shader module ") + kModule + ".",
     {std::string("validating vertex stage (") + kModule + ", entryPoint: \"nope\").",
      kVertexStateContext}},
    {"DefaultedEntryPointAmongSeveral",
     Kind::Core,
     [](PipelineSpec* s) {
         // The spec names no entry point, which works while the module has a single one for the
         // stage. The second vertex function makes the default ambiguous, and the context prints
         // the name as [undefined].
         s->vertexCode = std::string(kPositionVertex) +
                         "\n@vertex fn other() -> @builtin(position) vec4f { return vec4f(); }";
     },
     std::string("The entry-point is defaulted but multiple entry points for stage (Vertex) exist "
                 "in the shader module ") +
         kModule + ".",
     {std::string("validating vertex stage (") + kModule + ", entryPoint: [undefined]).",
      kVertexStateContext}},
    {"PointListNeedsAnInterStageSlot",
     Kind::Core,
     [](PipelineSpec* s) {
         // The point size takes one of the 16 slots, leaving 15 for the shader's own outputs. The
         // next row passes the same shader with a triangle list, which shows that the topology is
         // what lowers the maximum.
         s->vertexCode = VertexWithAllOutputs();
         s->primitive.topology = WGPUPrimitiveTopology_PointList;
     },
     "Total vertex output variables count (16) exceeds the maximum (15) when primitive topology "
     "is PrimitiveTopology::PointList as another variable is implicitly used for the point size.",
     {kVertexStateContext}},
    {"TriangleListUsesEveryInterStageSlot",
     Kind::Core,
     [](PipelineSpec* s) { s->vertexCode = VertexWithAllOutputs(); },
     "",
     {}},
    {"CompatibilityIndexBuiltinsUseAttributes",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // Reads location 0 and both index builtins. With 15 attributes in the buffer the total is
         // 15 + 2 = 17, one above the limit of 16; either builtin alone would still fit.
         s->vertexCode =
             "@vertex fn main(@location(0) p : vec4f, @builtin(vertex_index) v : u32, "
             "@builtin(instance_index) i : u32) -> @builtin(position) vec4f { return p; }";
         // Stride 0 lifts the 16-byte bound, which the attributes added below would otherwise
         // exceed and so fail first.
         s->buffers[0].arrayStride = 0;
         // Adds locations 1 to 14, packed behind the 16 bytes of location 0: location 1 starts at
         // 12 + 4 = 16, and location 14 at 12 + 56 = 68.
         for (uint32_t location = 1; location < 15; ++location) {
             s->attributes[0].push_back(
                 PipelineSpec::Attribute(WGPUVertexFormat_Float32, 12 + 4 * location, location));
         }
     },
     "Attribute count (17) exceeds the maximum number of attributes (16) as "
     "@builtin(vertex_index) and @builtin(instance_index) each use an attribute in compatibility "
     "mode.",
     {kVertexStateContext}},
    // Primitive state.
    {"StripIndexFormatWithList",
     Kind::Core,
     [](PipelineSpec* s) { s->primitive.stripIndexFormat = WGPUIndexFormat_Uint16; },
     "StripIndexFormat (IndexFormat::Uint16) is not undefined when using a non-strip primitive "
     "topology (PrimitiveTopology::TriangleList).",
     {"validating primitive state."}},
    {"StripIndexFormatWithStrip",
     Kind::Core,
     [](PipelineSpec* s) {
         // Same index format as the row above, accepted because the topology is now a strip.
         s->primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
         s->primitive.stripIndexFormat = WGPUIndexFormat_Uint16;
     },
     "",
     {}},
    {"TopologyOutOfRange",
     Kind::Core,
     [](PipelineSpec* s) { s->primitive.topology = WGPUPrimitiveTopology(9); },
     "Value 9 is invalid for WGPUPrimitiveTopology.",
     {"validating primitive state."}},
    {"UnclippedDepthNeedsFeature",
     Kind::Core,
     [](PipelineSpec* s) { s->primitive.unclippedDepth = 1; },
     "FeatureName::DepthClipControl is not supported",
     {"validating primitive state."}},
    {"UnclippedDepthWithFeature",
     Kind::DepthClipControl,
     [](PipelineSpec* s) { s->primitive.unclippedDepth = 1; },
     "",
     {}},
    // Depth-stencil state.
    {"DepthCompareUndefinedUnused",
     Kind::Core,
     [](PipelineSpec* s) {
         // An undefined compare function is accepted as long as nothing uses the depth test: depth
         // writes are off and no stencil face has a depth-fail operation.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthCompare = WGPUCompareFunction_Undefined;
     },
     "",
     {}},
    {"DepthCompareUndefinedButDepthFailOpUsed",
     Kind::Core,
     [](PipelineSpec* s) {
         // A depth-fail operation depends on the outcome of the depth test, so one on a single
         // face is enough to require depthCompare, even with depth writes off. The message lists
         // the three possible users with their values, and here the back face is the one at fault.
         s->SetDepthStencil(WGPUTextureFormat_Depth24PlusStencil8);
         s->depthStencil.depthCompare = WGPUCompareFunction_Undefined;
         s->depthStencil.stencilBack.depthFailOp = WGPUStencilOperation_Replace;
     },
     "Depth stencil format (TextureFormat::Depth24PlusStencil8) has a depth aspect and "
     "depthCompare is CompareFunction::Undefined while it's actually used by depthWriteEnabled "
     "(OptionalBool::False), or stencil front depth fail operation (StencilOperation::Undefined), "
     "or stencil back depth fail operation (StencilOperation::Replace).",
     {kDepthStencilContext}},
    {"DepthWriteUndefined",
     Kind::Core,
     [](PipelineSpec* s) {
         // Undefined is not taken as False: a format with a depth aspect needs an explicit choice.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthWriteEnabled = WGPUOptionalBool_Undefined;
     },
     "Depth stencil format (TextureFormat::Depth24Plus) has a depth aspect and depthWriteEnabled "
     "is undefined.",
     {kDepthStencilContext}},
    {"StencilOnlyWithDepthCompare",
     Kind::Core,
     [](PipelineSpec* s) {
         // Without a depth aspect the compare function must have no effect, so Always and
         // Undefined pass and Less does not.
         s->SetDepthStencil(WGPUTextureFormat_Stencil8);
         s->depthStencil.depthCompare = WGPUCompareFunction_Less;
     },
     "Depth stencil format (TextureFormat::Stencil8) doesn't have depth aspect while depthCompare "
     "(CompareFunction::Less) is neither CompareFunction::Always nor CompareFunction::Undefined.",
     {kDepthStencilContext}},
    {"StencilOnlyWithDepthWrite",
     Kind::Core,
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Stencil8);
         s->depthStencil.depthWriteEnabled = WGPUOptionalBool_True;
     },
     "Depth stencil format (TextureFormat::Stencil8) doesn't have depth aspect while "
     "depthWriteEnabled (OptionalBool::True) is true.",
     {kDepthStencilContext}},
    {"DepthOnlyWithStencilPassOp",
     Kind::Core,
     [](PipelineSpec* s) {
         // The stencil state of an unused aspect must stay at its no-op values. The inner message
         // names the member and the context names the face, so stencilBack would differ in the
         // context alone.
         s->SetDepthStencil(WGPUTextureFormat_Depth32Float);
         s->depthStencil.stencilFront.passOp = WGPUStencilOperation_Replace;
     },
     "passOp (StencilOperation::Replace) is defined and not StencilOperation::Keep.",
     {"validating that stencilFront doesn't use stencil when the depth-stencil format "
      "(TextureFormat::Depth32Float) doesn't have a stencil aspect.",
      kDepthStencilContext}},
    {"ColorFormatAsDepthStencil",
     Kind::Core,
     [](PipelineSpec* s) { s->SetDepthStencil(WGPUTextureFormat_RGBA8Unorm); },
     "Depth stencil format (TextureFormat::RGBA8Unorm) is not depth-stencil renderable.",
     {kDepthStencilContext}},
    {"DepthCompareOutOfRange",
     Kind::Core,
     [](PipelineSpec* s) {
         // The enum range check adds a context of its own, which is written without a final
         // period; the expected string has to leave it out too.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthCompare = WGPUCompareFunction(99);
     },
     "Value 99 is invalid for WGPUCompareFunction.",
     {"validating depth compare function", kDepthStencilContext}},
    {"SlopeScaleNaN",
     Kind::Core,
     [](PipelineSpec* s) {
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthBiasSlopeScale = std::numeric_limits<float>::quiet_NaN();
     },
     "depthBiasSlopeScale (nan) is Nan or Inf.",
     {kDepthStencilContext}},
    {"LineBiasClamp",
     Kind::Core,
     [](PipelineSpec* s) {
         // Depth bias applies to triangles, so a nonzero clamp is refused with a line topology.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->primitive.topology = WGPUPrimitiveTopology_LineList;
         s->depthStencil.depthBiasClamp = 1.0f;
     },
     "depthBiasClamp must be 0 when using using PrimitiveTopology::LineList.",
     {kDepthStencilContext}},
    {"CompatibilityBiasClamp",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // The same two settings as in LineBiasClamp. The expected message differs because in
         // compatibility mode the clamp rule is reported ahead of the topology rule.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->primitive.topology = WGPUPrimitiveTopology_LineList;
         s->depthStencil.depthBiasClamp = 1.0f;
     },
     "depthBiasClamp (1.000000) is not zero as required in compatibility mode.",
     {kDepthStencilContext}},
    {"TriangleBiasAccepted",
     Kind::Core,
     [](PipelineSpec* s) {
         // The topology stays a triangle list, where all three bias values may be set. The slope
         // scale of -0.0f is finite, so it passes the NaN and infinity check.
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->depthStencil.depthBias = 3;
         s->depthStencil.depthBiasSlopeScale = -0.0f;
         s->depthStencil.depthBiasClamp = 1.0f;
     },
     "",
     {}},
    // Multisample state and attachments.
    {"SampleCountTwo",
     Kind::Core,
     [](PipelineSpec* s) { s->multisample.count = 2; },
     "Multisample count (2) is not supported.",
     {"validating multisample state."}},
    {"AlphaToCoverageSingleSample",
     Kind::Core,
     [](PipelineSpec* s) { s->multisample.alphaToCoverageEnabled = 1; },
     "Multisample count (1) must be > 1 when alphaToCoverage is enabled.",
     {"validating multisample state."}},
    {"AlphaToCoverageWithoutFragment",
     Kind::Core,
     [](PipelineSpec* s) {
         // The depth-stencil state supplies an attachment and the count of 4 satisfies the
         // multisample rule, so the missing fragment state is the only thing left to report. The
         // check belongs to the descriptor as a whole, hence no contexts.
         s->hasFragment = false;
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
         s->multisample.count = 4;
         s->multisample.alphaToCoverageEnabled = 1;
     },
     "alphaToCoverageEnabled is true when fragment state is not present.",
     {}},
    {"NoAttachment",
     Kind::Core,
     [](PipelineSpec* s) { s->hasFragment = false; },
     "No attachment was specified.",
     {}},
    {"UndefinedTargetCountsAsAttachment",
     Kind::Core,
     [](PipelineSpec* s) { s->targets[0].format = WGPUTextureFormat_Undefined; },
     "",
     {}},
    {"DepthOnlyPipeline",
     Kind::Core,
     [](PipelineSpec* s) {
         // Differs from NoAttachment by the depth-stencil state alone, which counts as the
         // attachment a pipeline needs.
         s->hasFragment = false;
         s->SetDepthStencil(WGPUTextureFormat_Depth24Plus);
     },
     "",
     {}},
    // Fragment state.
    {"FragDepthWithoutDepthStencil",
     Kind::Core,
     [](PipelineSpec* s) { s->fragmentCode = kFragDepthFragment; },
     std::string("Depth stencil state is not present when fragment stage (") + kModule +
         ", main) is writing to frag_depth.",
     {kFragmentStateContext}},
    {"FragDepthIntoStencilOnly",
     Kind::Core,
     [](PipelineSpec* s) {
         // The depth-stencil state is present this time, so the check moves on from its presence
         // to the aspects of its format.
         s->fragmentCode = kFragDepthFragment;
         s->SetDepthStencil(WGPUTextureFormat_Stencil8);
     },
     std::string("Depth stencil state format (TextureFormat::Stencil8) has no depth aspect when "
                 "fragment stage (") +
         kModule + ", main) is writing to frag_depth.",
     {kFragmentStateContext}},
    {"TooManyTargets",
     Kind::Core,
     [](PipelineSpec* s) {
         // The added targets have write mask None because the shader writes location 0 alone; with
         // a full mask they would break another rule as well.
         while (s->targets.size() < 9) {
             s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_None);
         }
     },
     "Number of targets (9) exceeds the maximum (8).",
     {kFragmentStateContext}},
    {"TooManyTargetsHintsAtTheAdapter",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // The device allows 4 targets while the adapter supports 8, so the message adds how to
         // request more. The core row above, whose limit is already 8, expects no such hint.
         while (s->targets.size() < 5) {
             s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_None);
         }
     },
     "Number of targets (5) exceeds the maximum (4). This adapter supports a higher "
     "maxColorAttachments of 8, which can be specified in requiredLimits when calling "
     "requestDevice(). Limits differ by hardware, so always check the adapter limits prior to "
     "requesting a higher limit.",
     {kFragmentStateContext}},
    {"UndefinedTargetWithBlend",
     Kind::Core,
     [](PipelineSpec* s) { s->AddTarget(WGPUTextureFormat_Undefined, Blend(WGPUBlendFactor_One)); },
     "Color target[1] blend state is set when the format is undefined.",
     {kFragmentStateContext}},
    {"UndefinedTargetSkipped",
     Kind::Core,
     [](PipelineSpec* s) { s->AddTarget(WGPUTextureFormat_Undefined); },
     "",
     {}},
    {"DualSourceFactorWithoutFeature",
     Kind::Core,
     [](PipelineSpec* s) { s->blends[0] = Blend(WGPUBlendFactor_Src1); },
     "Source blend factor is BlendFactor::Src1 while dualSourceBlending is not enabled.",
     {"validating blend state.", kTarget0Context, kFragmentStateContext}},
    {"DualSourceFactorWithoutShaderOutput",
     Kind::DualSourceBlending,
     [](PipelineSpec* s) { s->blends[0] = Blend(WGPUBlendFactor_One, WGPUBlendFactor_Src1); },
     "One of the blend factor uses `blend_src(1)` while `blend_src(1)` is missing from the "
     "fragment shader outputs.",
     {kFragmentStateContext}},
    {"DualSourceBlending",
     Kind::DualSourceBlending,
     [](PipelineSpec* s) {
         // Needs all three at once: the device feature, a shader with a blend_src(1) output, and a
         // single target. The rows around this one each take one of them away.
         s->fragmentCode = kDualSourceFragment;
         s->blends[0] = Blend(WGPUBlendFactor_Src1, WGPUBlendFactor_OneMinusSrc1Alpha);
     },
     "",
     {}},
    {"DualSourceBlendingWithTwoTargets",
     Kind::DualSourceBlending,
     [](PipelineSpec* s) {
         // The second target writes nothing and still breaks the rule, because the number of
         // targets is what counts.
         s->fragmentCode = kDualSourceFragment;
         s->blends[0] = Blend(WGPUBlendFactor_Src1);
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_None);
     },
     "One of the blend factor uses `blend_src(1)` but the color targets count is not 1.",
     {kFragmentStateContext}},
    {"MaxWithUndefinedAndOne",
     Kind::Core,
     [](PipelineSpec* s) {
         // Min and Max ignore the factors, so they may be One or left undefined. The row covers
         // both, one as source and one as destination.
         s->blends[0] =
             Blend(WGPUBlendFactor_Undefined, WGPUBlendFactor_One, WGPUBlendOperation_Max);
     },
     "",
     {}},
    {"MinWithZeroSource",
     Kind::Core,
     [](PipelineSpec* s) {
         // Zero is an explicit factor other than One, so it is refused for Min. The destination
         // factor is valid, which pins the failure on the source.
         s->blends[0] = Blend(WGPUBlendFactor_Zero, WGPUBlendFactor_One, WGPUBlendOperation_Min);
     },
     "Source blend factor (BlendFactor::Zero) is defined and not BlendFactor::One when blend "
     "operation is BlendOperation::Min.",
     {"validating blend state.", kTarget0Context, kFragmentStateContext}},
    {"FewerOutputComponents",
     Kind::Core,
     [](PipelineSpec* s) { s->fragmentCode = FragmentOutput("vec2f", "vec2f(1.0)"); },
     "The fragment stage has fewer output components (2) than the color format "
     "(TextureFormat::RGBA8Unorm) component count (4).",
     {kTarget0Context, kFragmentStateContext}},
    {"MoreOutputComponents",
     Kind::Core,
     [](PipelineSpec* s) { s->targets[0].format = WGPUTextureFormat_R8Unorm; },
     "",
     {}},
    {"BlendReadsMissingAlpha",
     Kind::Core,
     [](PipelineSpec* s) {
         // Three components are more than enough for a one-channel format, so the component count
         // passes. The color factor SrcAlpha, however, needs a fourth component that a vec3f
         // output lacks.
         s->fragmentCode = FragmentOutput("vec3f", "vec3f(1.0)");
         s->targets[0].format = WGPUTextureFormat_R8Unorm;
         s->blends[0] = Blend(WGPUBlendFactor_SrcAlpha);
     },
     "Color blending srcFactor (BlendFactor::SrcAlpha) or dstFactor (BlendFactor::Zero) is "
     "reading alpha but it is missing from fragment output.",
     {kTarget0Context, kFragmentStateContext}},
    {"AlphaFactorsMayReadMissingAlpha",
     Kind::Core,
     [](PipelineSpec* s) {
         // Same shader and format as the row above, with SrcAlpha moved from the color factors to
         // the alpha source factor. There the missing component is accepted.
         s->fragmentCode = FragmentOutput("vec3f", "vec3f(1.0)");
         s->targets[0].format = WGPUTextureFormat_R8Unorm;
         WGPUBlendState blend = Blend(WGPUBlendFactor_One);
         blend.alpha.srcFactor = WGPUBlendFactor_SrcAlpha;
         s->blends[0] = blend;
     },
     "",
     {}},
    {"OutputBaseTypeMismatch",
     Kind::Core,
     [](PipelineSpec* s) { s->fragmentCode = FragmentOutput("vec4u", "vec4u(1)"); },
     "Color format (TextureFormat::RGBA8Unorm) base type (Float) doesn't match the fragment module "
     "output type (Uint).",
     {kTarget0Context, kFragmentStateContext}},
    {"UnwrittenTargetNeedsZeroWriteMask",
     Kind::Core,
     [](PipelineSpec* s) { s->AddTarget(WGPUTextureFormat_RGBA8Unorm); },
     "Color target has no corresponding fragment stage output but writeMask "
     "(ColorWriteMask::(Red|Green|Blue|Alpha)) is not zero.",
     {"validating targets[1] framebuffer output.", kFragmentStateContext}},
    {"UnwrittenTargetWithZeroWriteMask",
     Kind::Core,
     [](PipelineSpec* s) {
         // Identical to the row above except for the mask: a target that no output feeds is fine
         // once it writes nothing.
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_None);
     },
     "",
     {}},
    {"TargetNotRenderable",
     Kind::Core,
     [](PipelineSpec* s) { s->targets[0].format = WGPUTextureFormat_RGB9E5Ufloat; },
     "Color format (TextureFormat::RGB9E5Ufloat) is not color renderable.",
     {kTarget0Context, kFragmentStateContext}},
    {"TargetNotBlendable",
     Kind::Core,
     [](PipelineSpec* s) {
         // The core device lacks the feature that makes 32-bit float formats blendable. The format
         // can still be rendered to, so the failure comes from the blend state being set.
         s->targets[0].format = WGPUTextureFormat_R32Float;
         s->blends[0] = Blend(WGPUBlendFactor_One);
     },
     "Blending is enabled but color format (TextureFormat::R32Float) is not blendable.",
     {kTarget0Context, kFragmentStateContext}},
    {"ExpandResolveNeedsFeature",
     Kind::Core,
     [](PipelineSpec* s) {
         // Static for the same reason as the vertex chain: the target points at it after the
         // lambda returns.
         static WGPUColorTargetStateExpandResolveTextureVelt expand = {
             {nullptr, WGPUSType_ColorTargetStateExpandResolveTextureVelt}, 1};
         s->targets[0].nextInChain = &expand.chain;
     },
     "The ColorTargetStateExpandResolveTextureVelt struct is used while the "
     "FeatureName::VeltLoadResolveTexture feature is not enabled.",
     {kTarget0Context, kFragmentStateContext}},
    {"FramebufferInput",
     Kind::FramebufferFetch,
     [](PipelineSpec* s) { s->fragmentCode = FramebufferFetch(0, "vec4f"); },
     "",
     {}},
    {"FramebufferInputWithoutTarget",
     Kind::FramebufferFetch,
     [](PipelineSpec* s) {
         // Targets 0 and 1 exist, so index 2 is the first without one. The fault concerns a
         // missing target, so the expected contexts hold no targets[i] line.
         s->fragmentCode = FramebufferFetch(2, "vec4f");
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_None);
     },
     "Framebuffer input at index 2 is used without a corresponding color target state.",
     {kFragmentStateContext}},
    {"FramebufferInputComponentCount",
     Kind::FramebufferFetch,
     [](PipelineSpec* s) { s->fragmentCode = FramebufferFetch(0, "vec3f"); },
     "The fragment stage number of input components (3) doesn't match the color format "
     "(TextureFormat::RGBA8Unorm) component count (4).",
     {"validating targets[0]'s framebuffer input.", kFragmentStateContext}},
    {"FramebufferInputBaseType",
     Kind::FramebufferFetch,
     [](PipelineSpec* s) { s->fragmentCode = FramebufferFetch(0, "vec4i"); },
     "Color format (TextureFormat::RGBA8Unorm) base type (Float) doesn't match the fragment "
     "module input type (Sint).",
     {"validating targets[0]'s framebuffer input.", kFragmentStateContext}},
    {"ColorBytesPerSampleAboveLimit",
     Kind::Core,
     [](PipelineSpec* s) {
         // Each RGBA32Float target costs 16 bytes per sample: two reach the limit of 32 and the
         // third makes 48. The write mask of None does not exempt a target from the sum.
         s->targets[0].format = WGPUTextureFormat_RGBA32Float;
         s->AddTarget(WGPUTextureFormat_RGBA32Float, std::nullopt, WGPUColorWriteMask_None);
         s->AddTarget(WGPUTextureFormat_RGBA32Float, std::nullopt, WGPUColorWriteMask_None);
     },
     "Total color attachment bytes per sample (48) exceeds maximum (32) with formats ([ "
     "TextureFormat::RGBA32Float TextureFormat::RGBA32Float TextureFormat::RGBA32Float ]).",
     {kFragmentStateContext}},
    {"AlphaToCoverage",
     Kind::Core,
     [](PipelineSpec* s) {
         // The accepted counterpart of the rows below: more than one sample, and a first target
         // that has alpha and can be blended.
         s->multisample.count = 4;
         s->multisample.alphaToCoverageEnabled = 1;
     },
     "",
     {}},
    {"AlphaToCoverageWithoutAlpha",
     Kind::Core,
     [](PipelineSpec* s) {
         s->targets[0].format = WGPUTextureFormat_RG8Unorm;
         s->multisample.count = 4;
         s->multisample.alphaToCoverageEnabled = 1;
     },
     "alphaToCoverageEnabled is true when target[0].format (TextureFormat::RG8Unorm) has no alpha "
     "channel.",
     {kFragmentStateContext}},
    {"AlphaToCoverageWithoutTarget0",
     Kind::Core,
     [](PipelineSpec* s) {
         // The second target has an alpha channel, yet alpha-to-coverage looks at target 0 alone.
         // The two-output shader keeps target 1 valid with its full write mask.
         s->fragmentCode = kTwoOutputFragment;
         s->targets[0].format = WGPUTextureFormat_Undefined;
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm);
         s->multisample.count = 4;
         s->multisample.alphaToCoverageEnabled = 1;
     },
     "alphaToCoverageEnabled is true when color target[0] is not present.",
     {kFragmentStateContext}},
    {"AlphaToCoverageWithSampleMaskOutput",
     Kind::Core,
     [](PipelineSpec* s) {
         // The shader's mask and the one derived from alpha would both decide the coverage, so the
         // two are refused together even though target 0 is suitable.
         s->fragmentCode = kSampleMaskFragment;
         s->multisample.count = 4;
         s->multisample.alphaToCoverageEnabled = 1;
     },
     std::string("alphaToCoverageEnabled is true when the sample_mask builtin is a pipeline "
                 "output of fragment stage of ") +
         kModule + ".",
     {kFragmentStateContext}},
    {"CompatibilityWriteMasksDiffer",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // Target 1 is undefined and left out of the comparison, so target 2 is checked against
         // target 0 and the message carries the indices 2 and 0.
         s->fragmentCode = kThreeOutputFragment;
         s->AddTarget(WGPUTextureFormat_Undefined);
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm, std::nullopt, WGPUColorWriteMask_Red);
     },
     "targets[2].writeMask (ColorWriteMask::Red) does not match targets[0].writeMask "
     "(ColorWriteMask::(Red|Green|Blue|Alpha)).",
     {"validating targets in compatibility mode.", kFragmentStateContext}},
    {"CompatibilityBlendsDiffer",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // Both targets blend and share a write mask, so the difference lies in the factors. The
         // message gives the first differing member, the color source factor.
         s->fragmentCode = kTwoOutputFragment;
         s->blends[0] = Blend(WGPUBlendFactor_One);
         s->AddTarget(WGPUTextureFormat_RGBA8Unorm, Blend(WGPUBlendFactor_SrcAlpha));
     },
     "targets[0].color.srcFactor (BlendFactor::One) does not match targets[1].color.srcFactor "
     "(BlendFactor::SrcAlpha).",
     {"validating targets in compatibility mode.", kFragmentStateContext}},
    {"CompatibilitySampleMask",
     Kind::Compatibility,
     [](PipelineSpec* s) { s->fragmentCode = kSampleMaskFragment; },
     std::string("sample_mask is not supported in compatibility mode in the fragment stage (") +
         kModule + ", main)",
     {kFragmentStateContext}},
    // Inter-stage matching.
    {"UnreadVertexOutput",
     Kind::Core,
     [](PipelineSpec* s) { s->vertexCode = VertexWithOutputs("@location(1) x : vec4f,"); },
     "",
     {}},
    {"FragmentInputWithoutVertexOutput",
     Kind::Core,
     [](PipelineSpec* s) { s->fragmentCode = FragmentWithInputs("@location(1) x : vec4f,"); },
     "The fragment input at location 1 doesn't have a corresponding vertex output.",
     {}},
    {"InterStageBaseType",
     Kind::Core,
     [](PipelineSpec* s) {
         // WGSL requires flat interpolation for integer inputs. The float side is marked flat too,
         // so the base type is the only difference.
         s->vertexCode = VertexWithOutputs("@location(1) @interpolate(flat) x : vec4f,");
         s->fragmentCode = FragmentWithInputs("@location(1) @interpolate(flat) x : vec4i,");
     },
     "The base type (f32) of the vertex output at location 1 is different from the base type (i32) "
     "of the fragment input at location 1.",
     {}},
    {"InterStageComponentCount",
     Kind::Core,
     [](PipelineSpec* s) {
         // The counts must be equal: a fragment input wider than the vertex output is not padded.
         s->vertexCode = VertexWithOutputs("@location(1) x : vec2f,");
         s->fragmentCode = FragmentWithInputs("@location(1) x : vec3f,");
     },
     "The component count (2) of the vertex output at location 1 is different from the component "
     "count (3) of the fragment input at location 1.",
     {}},
    {"InterStageInterpolationType",
     Kind::Core,
     [](PipelineSpec* s) {
         // The fragment input has no attribute and so takes the WGSL default, perspective, which
         // the message prints although the shader never spells it.
         s->vertexCode = VertexWithOutputs("@location(1) @interpolate(linear) x : vec4f,");
         s->fragmentCode = FragmentWithInputs("@location(1) x : vec4f,");
     },
     "The interpolation type (Linear) of the vertex output at location 1 is different from the "
     "interpolation type (Perspective) of the fragment input at location 1.",
     {}},
    {"InterStageInterpolationSampling",
     Kind::Core,
     [](PipelineSpec* s) {
         // The type is perspective on both sides, so the comparison gets past it to the sampling,
         // centroid against sample.
         s->vertexCode =
             VertexWithOutputs("@location(1) @interpolate(perspective, centroid) x : vec4f,");
         s->fragmentCode =
             FragmentWithInputs("@location(1) @interpolate(perspective, sample) x : vec4f,");
     },
     "The interpolation sampling (Centroid) of the vertex output at location 1 is different from "
     "the interpolation sampling (Sample) of the fragment input at location 1.",
     {}},
    {"CompatibilityLinear",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // The two sides agree, so matching alone would pass; compatibility mode refuses the
         // linear type itself. The vertex output is the side reported.
         s->vertexCode = VertexWithOutputs("@location(1) @interpolate(linear) x : vec4f,");
         s->fragmentCode = FragmentWithInputs("@location(1) @interpolate(linear) x : vec4f,");
     },
     "The interpolation type (Linear) of the vertex output at location 1 is not supported in "
     "compatibility mode",
     {}},
    {"CompatibilityFlatEither",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         // Flat interpolation remains available in compatibility mode when its sampling is given
         // as either.
         s->vertexCode = VertexWithOutputs("@location(1) @interpolate(flat, either) x : vec4f,");
         s->fragmentCode = FragmentWithInputs("@location(1) @interpolate(flat, either) x : vec4f,");
     },
     "",
     {}},
    {"CompatibilityPerspectiveCentroid",
     Kind::Compatibility,
     [](PipelineSpec* s) {
         s->vertexCode =
             VertexWithOutputs("@location(1) @interpolate(perspective, centroid) x : vec4f,");
         s->fragmentCode =
             FragmentWithInputs("@location(1) @interpolate(perspective, centroid) x : vec4f,");
     },
     "",
     {}},
};

// The empty prefix leaves names such as RenderPipelineValidationTest.Rule/ValidDefault, so a
// single rule can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(,
                         RenderPipelineValidationTest,
                         ::testing::ValuesIn(kRenderPipelineCases),
                         [](const ::testing::TestParamInfo<RenderPipelineValidationCase>& info) {
                             return std::string(info.param.name);
                         });

// Alpha-to-coverage reads the alpha of target 0, so its format must have an
// alpha channel and be blendable: the integer formats with four channels have
// the one but not the other, and the 32-bit floats blend only with their
// feature. Each row is created through both entries; the asynchronous one
// reports the error through its callback.
struct AlphaToCoverageCase {
    // Usually the format's name; two rows share RGBA32Float on different devices, and their names
    // have to differ.
    const char* name;
    WGPUTextureFormat format;
    Kind device;
    // The fragment output, of the format's base type.
    const char* outputType;
    // Empty for a valid descriptor.
    std::string message;
};

void PrintTo(const AlphaToCoverageCase& c, std::ostream* os) {
    *os << c.name;
}

// Expected first line for a format that has alpha but cannot be blended. `format` is the
// enumerator's name without its prefix, as the error text prints it.
std::string AlphaToCoverageNotBlendable(const char* format) {
    return std::string("alphaToCoverageEnabled is true when target[0].format (TextureFormat::") +
           format + ") is not blendable.";
}

// Expected first line for a format without alpha, whether or not it can be blended.
std::string AlphaToCoverageNoAlpha(const char* format) {
    return std::string("alphaToCoverageEnabled is true when target[0].format (TextureFormat::") +
           format + ") has no alpha channel.";
}

// The output type has to agree with the format: a vec4f written to RGBA8Uint would be refused for
// its base type, and the alpha-to-coverage rule would not be what the row reports. RGBA32Float
// appears twice, accepted with the blendable feature and refused without it.
const AlphaToCoverageCase kAlphaToCoverageCases[] = {
    {"RGBA8Unorm", WGPUTextureFormat_RGBA8Unorm, Kind::Core, "vec4f", ""},
    {"BGRA8UnormSrgb", WGPUTextureFormat_BGRA8UnormSrgb, Kind::Core, "vec4f", ""},
    {"RGB10A2Unorm", WGPUTextureFormat_RGB10A2Unorm, Kind::Core, "vec4f", ""},
    {"RGBA16Float", WGPUTextureFormat_RGBA16Float, Kind::Core, "vec4f", ""},
    {"RGBA32FloatBlendable", WGPUTextureFormat_RGBA32Float, Kind::Float32Blendable, "vec4f", ""},
    {"RGBA32Float", WGPUTextureFormat_RGBA32Float, Kind::Core, "vec4f",
     AlphaToCoverageNotBlendable("RGBA32Float")},
    {"RGBA8Uint", WGPUTextureFormat_RGBA8Uint, Kind::Core, "vec4u",
     AlphaToCoverageNotBlendable("RGBA8Uint")},
    {"RGBA8Sint", WGPUTextureFormat_RGBA8Sint, Kind::Core, "vec4i",
     AlphaToCoverageNotBlendable("RGBA8Sint")},
    {"RGBA16Uint", WGPUTextureFormat_RGBA16Uint, Kind::Core, "vec4u",
     AlphaToCoverageNotBlendable("RGBA16Uint")},
    {"RGBA16Sint", WGPUTextureFormat_RGBA16Sint, Kind::Core, "vec4i",
     AlphaToCoverageNotBlendable("RGBA16Sint")},
    {"RGBA32Uint", WGPUTextureFormat_RGBA32Uint, Kind::Core, "vec4u",
     AlphaToCoverageNotBlendable("RGBA32Uint")},
    {"RGBA32Sint", WGPUTextureFormat_RGBA32Sint, Kind::Core, "vec4i",
     AlphaToCoverageNotBlendable("RGBA32Sint")},
    {"RGB10A2Uint", WGPUTextureFormat_RGB10A2Uint, Kind::Core, "vec4u",
     AlphaToCoverageNotBlendable("RGB10A2Uint")},
    {"RG8Unorm", WGPUTextureFormat_RG8Unorm, Kind::Core, "vec4f",
     AlphaToCoverageNoAlpha("RG8Unorm")},
    // Neither alpha nor blendable: the missing alpha is reported.
    {"R32Uint", WGPUTextureFormat_R32Uint, Kind::Core, "vec4u", AlphaToCoverageNoAlpha("R32Uint")},
};

// Holds the descriptor set-up that both tests share, so the two entries are judged on the same
// input and must agree on the message.
class AlphaToCoverageTest : public RenderPipelineTestBase,
                            public ::testing::WithParamInterface<AlphaToCoverageCase> {
  protected:
    // A four-sample pipeline with alpha-to-coverage writing target 0 in the
    // row's format.
    static void Describe(const AlphaToCoverageCase& c, PipelineSpec* spec) {
        spec->targets[0].format = c.format;
        // outputType serves as the return type and as the constructor, e.g. "-> @location(0) vec4u
        // { return vec4u(1); }". The literal 1 has no fixed type in WGSL and converts to f32, i32
        // or u32, so one template covers the three.
        spec->fragmentCode = std::string("@fragment fn main() -> @location(0) ") + c.outputType +
                             " { return " + c.outputType + "(1); }";
        // Alpha-to-coverage needs more than one sample; with a count of 1 the multisample check
        // would fail before the format is looked at.
        spec->multisample.count = 4;
        spec->multisample.alphaToCoverageEnabled = 1;
    }
};

TEST_P(AlphaToCoverageTest, CreateRenderPipeline) {
    const AlphaToCoverageCase& c = GetParam();
    WGPUDevice device = DeviceOf(c.device);
    ASSERT_NE(device, nullptr);
    PipelineSpec spec;
    Describe(c, &spec);
    Wire(device, &spec);
    WGPURenderPipeline pipeline = nullptr;
    // The lambda stores the handle through its reference capture, so `pipeline` is set by the time
    // CatchError returns.
    CaughtError error = CatchError(
        device, [&] { pipeline = Procs().deviceCreateRenderPipeline(device, &spec.descriptor); });
    ASSERT_NE(pipeline, nullptr);
    // Read before the release below, after which the handle must not be used.
    const bool valid = !FromAPI(pipeline)->IsError();
    Procs().renderPipelineRelease(pipeline);
    if (c.message.empty()) {
        EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
        EXPECT_TRUE(valid);
        return;
    }
    EXPECT_EQ(error.type, WGPUErrorType_Validation);
    EXPECT_FALSE(valid);
    // The first line must match exactly, while the context is merely searched for; the full chain
    // is compared in RenderPipelineValidationTest.
    EXPECT_EQ(error.FirstLine(), c.message);
    EXPECT_NE(error.message.find(kFragmentStateContext), std::string::npos) << error.message;
}

TEST_P(AlphaToCoverageTest, CreateRenderPipelineAsync) {
    const AlphaToCoverageCase& c = GetParam();
    WGPUDevice device = DeviceOf(c.device);
    ASSERT_NE(device, nullptr);
    PipelineSpec spec;
    Describe(c, &spec);
    Wire(device, &spec);
    // Filled in by the callback through userdata1. It lives in the test body and must outlast the
    // event processing that runs the callback.
    struct Outcome {
        // Counted rather than flagged, so that a callback that fires twice is caught as well as
        // one that never fires.
        int calls = 0;
        WGPUCreatePipelineAsyncStatus status = {};
        WGPURenderPipeline pipeline = nullptr;
        std::string message;
    } outcome;
    WGPUCreateRenderPipelineAsyncCallbackInfo info = {};
    // The callback may run from instanceProcessEvents, which the test calls itself, so no waiting
    // or second thread is needed.
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    // Captures nothing, as a C function pointer requires, so the result travels through userdata1
    // instead.
    info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                       WGPUStringView message, void* userdata1, void*) {
        auto* out = static_cast<Outcome*>(userdata1);
        ++out->calls;
        out->status = status;
        out->pipeline = pipeline;
        // Kept as a std::string because the view passed in is valid only for the duration of the
        // callback.
        out->message = ToString(message);
    };
    info.userdata1 = &outcome;
    // The error goes to the callback, not to the device's error scopes.
    CaughtError error = CatchError(device, [&] {
        Procs().deviceCreateRenderPipelineAsync(device, &spec.descriptor, info);
        // Called inside the CatchError scope, so an error that reached the device while the events
        // are processed would be caught too.
        Procs().instanceProcessEvents(mInstance);
    });
    EXPECT_EQ(error.type, WGPUErrorType_NoError) << error.message;
    // Fatal, because the checks below mean nothing if the callback did not run exactly once.
    ASSERT_EQ(outcome.calls, 1);
    // Released ahead of the checks so that no outcome leaks it. Afterwards the pointer is compared
    // with null and never dereferenced.
    if (outcome.pipeline != nullptr) {
        Procs().renderPipelineRelease(outcome.pipeline);
    }
    if (c.message.empty()) {
        EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_Success) << outcome.message;
        EXPECT_NE(outcome.pipeline, nullptr);
        return;
    }
    EXPECT_EQ(outcome.status, WGPUCreatePipelineAsyncStatus_ValidationError);
    // Unlike the synchronous entry, which hands back an error pipeline, a failure here delivers no
    // pipeline at all.
    EXPECT_EQ(outcome.pipeline, nullptr);
    // Cuts the message at its first line break to drop the context lines. If there is none, find
    // returns npos and substr keeps the whole text.
    EXPECT_EQ(outcome.message.substr(0, outcome.message.find('\n')), c.message);
}

// Each row runs twice, once through each entry, under names such as
// AlphaToCoverageTest.CreateRenderPipelineAsync/RGBA8Uint.
INSTANTIATE_TEST_SUITE_P(,
                         AlphaToCoverageTest,
                         ::testing::ValuesIn(kAlphaToCoverageCases),
                         [](const ::testing::TestParamInfo<AlphaToCoverageCase>& info) {
                             return std::string(info.param.name);
                         });

// A sample of the table rather than the whole of it: 8-, 16- and 32-bit components, the packed and
// reordered formats, and two values that name no format.
TEST(RenderPipelineFormatTableTest, ByteSizesAndBaseTypesFollowTheNames) {
    struct Row {
        wgpu::VertexFormat format;
        uint32_t byteSize;
        uint32_t componentCount;
        VertexFormatBaseType baseType;
    };
    // For most rows the size is components times component width, e.g. Float16x4 is 4 x 2 = 8
    // bytes. Unorm10_10_10_2 instead packs four components into 4 bytes. Normalized formats have
    // base type Float, since the shader sees them as floats. The last two rows, 0 and 0x1000, must
    // give the zero record.
    const Row rows[] = {
        {wgpu::VertexFormat::Uint8, 1, 1, VertexFormatBaseType::Uint},
        {wgpu::VertexFormat::Snorm8x4, 4, 4, VertexFormatBaseType::Float},
        {wgpu::VertexFormat::Sint16x2, 4, 2, VertexFormatBaseType::Sint},
        {wgpu::VertexFormat::Float16x4, 8, 4, VertexFormatBaseType::Float},
        {wgpu::VertexFormat::Float32x3, 12, 3, VertexFormatBaseType::Float},
        {wgpu::VertexFormat::Uint32x4, 16, 4, VertexFormatBaseType::Uint},
        {wgpu::VertexFormat::Sint32, 4, 1, VertexFormatBaseType::Sint},
        {wgpu::VertexFormat::Unorm10_10_10_2, 4, 4, VertexFormatBaseType::Float},
        {wgpu::VertexFormat::Unorm8x4BGRA, 4, 4, VertexFormatBaseType::Float},
        {static_cast<wgpu::VertexFormat>(0), 0, 0, VertexFormatBaseType::Float},
        {static_cast<wgpu::VertexFormat>(0x1000), 0, 0, VertexFormatBaseType::Float},
    };
    for (const Row& row : rows) {
        const VertexFormatInfo& info = GetVertexFormatInfo(row.format);
        // The rows share one test, so the format's number is streamed to show which of them
        // failed.
        EXPECT_EQ(info.byteSize, row.byteSize) << static_cast<uint32_t>(row.format);
        EXPECT_EQ(info.componentCount, row.componentCount) << static_cast<uint32_t>(row.format);
        EXPECT_EQ(info.baseType, row.baseType) << static_cast<uint32_t>(row.format);
    }
}

}  // namespace
}  // namespace velt::native

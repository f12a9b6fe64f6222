// Tests of the printer's module generation: the fixed module-level instructions, ids, names,
// variables with their decorations, entry points and the workgroup facts.
#include "lumo/lang/spirv/writer/printer/printer.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"
#include "lumo/lang/spirv/writer/printer/spirv_grammar_test_util.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using core::BuiltinValue;
using Stage = core::ir::Function::PipelineStage;

// The whole body is compared as one string with raw ids, so an added, dropped or reordered
// instruction fails here, as does any change in the order in which the printer asks for ids.
TEST_F(SpirvPrinterTest, MinimalComputeShader) {
    auto* ep = b.Function("main", void_(), Stage::kCompute);
    // The three sizes must come out twice: as the LocalSize literals in the text and as the x, y
    // and z of the workgroup facts checked below.
    ep->SetWorkgroupSize(U(8), U(4), U(1));
    b.Append(ep->Block(), [&] { b.Return(ep); });

    ASSERT_TRUE(Generate()) << error;
    // Ids are handed out in first-request order: the function, its return type, its type, then
    // the entry label.
    EXPECT_EQ(DisassembleBody(words, /*friendly=*/false), R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %1 "main"
OpExecutionMode %1 LocalSize 8 4 1
OpName %1 "main"
%2 = OpTypeVoid
%3 = OpTypeFunction %2
%1 = OpFunction %2 None %3
%4 = OpLabel
OpReturn
OpFunctionEnd
)");
    // Word 3 of a SPIR-V module's header is its id bound. This module uses ids 1 to 4, so the
    // bound is 5.
    EXPECT_EQ(words[3], 5u) << "the id bound is one more than the largest id";
    EXPECT_EQ(output.workgroup_info.x, 8u);
    EXPECT_EQ(output.workgroup_info.y, 4u);
    EXPECT_EQ(output.workgroup_info.z, 1u);
    // No workgroup variable is declared, so there is nothing to add up.
    EXPECT_EQ(output.workgroup_info.storage_size, 0u);
}

// The option replaces only the literal name in OpEntryPoint, the one a pipeline looks up. The id
// still reads %main in the friendly disassembly because the function keeps its own debug name.
TEST_F(SpirvPrinterTest, EntryPointNameOption) {
    auto* ep = ComputeEntry("main");
    b.Append(ep->Block(), [&] { b.Return(ep); });
    options.entry_point_name = "velt_entry_point";
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(OpEntryPoint GLCompute %main "velt_entry_point")");
}

// The option changes more than the OpMemoryModel line: two capabilities and an extension come with
// it, and SPIR-V's module layout fixes the order of capability, extension and memory model.
TEST_F(SpirvPrinterTest, VulkanMemoryModel) {
    auto* ep = ComputeEntry();
    b.Append(ep->Block(), [&] { b.Return(ep); });
    options.use_vulkan_memory_model = true;
    ASSERT_TRUE(Generate()) << error;
    // A match at offset 0 means that the body starts with exactly these lines, so no other
    // capability or extension may come before or between them.
    EXPECT_EQ(dis.find(R"(OpCapability Shader
OpCapability VulkanMemoryModel
OpCapability VulkanMemoryModelDeviceScope
OpExtension "SPV_KHR_vulkan_memory_model"
OpMemoryModel Logical Vulkan
)"),
              0u)
        << dis;
}

// A fragment shader that writes its own depth needs the DepthReplacing mode besides the BuiltIn
// decoration. The printer has to work this out from the output variable, as nothing on the
// function itself asks for it.
TEST_F(SpirvPrinterTest, FragmentEntryPointWithFragDepth) {
    auto* depth = b.Var("depth", ptr(AddressSpace::kOut, f32()));
    core::InterfaceAttributes attrs;
    attrs.builtin = BuiltinValue::kFragDepth;
    depth->SetAttributes(attrs);
    mod.root_block->Append(depth);

    auto* ep = b.Function("frag", void_(), Stage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Store(depth, F(0.5f));
        b.Return(ep);
    });

    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(OpEntryPoint Fragment %frag "frag" %depth)");
    EXPECT_INST("OpExecutionMode %frag OriginUpperLeft");
    EXPECT_INST("OpExecutionMode %frag DepthReplacing");
    EXPECT_INST("OpDecorate %depth BuiltIn FragDepth");
    EXPECT_INST("%depth = OpVariable %_ptr_Output_float Output");
    // A fragment entry point has no workgroup size, so the field stays 0.
    EXPECT_EQ(output.workgroup_info.x, 0u);
}

// The interface list is found from what the entry function's body uses, not from what the module
// declares. Four variables cover the cases: an input used in a nested block, an input used by
// another function, an output, and a private variable.
TEST_F(SpirvPrinterTest, InterfaceListHoldsOnlyVariablesTheEntryFunctionUses) {
    core::InterfaceAttributes loc0;
    loc0.location = 0;
    core::InterfaceAttributes loc1;
    loc1.location = 1;
    core::InterfaceAttributes pos;
    pos.builtin = BuiltinValue::kPosition;
    auto* nested = b.Var("nested", ptr(AddressSpace::kIn, f32()));
    nested->SetAttributes(loc0);
    auto* helper_only = b.Var("helper_only", ptr(AddressSpace::kIn, f32()));
    helper_only->SetAttributes(loc1);
    auto* out = b.Var("pos", ptr(AddressSpace::kOut, vec4f()));
    out->SetAttributes(pos);
    auto* priv = b.Var("priv", ptr(AddressSpace::kPrivate, f32()));
    // All four are declared at module scope, so being declared there cannot be what puts a
    // variable in the list.
    for (auto* v : {nested, helper_only, out, priv}) {
        mod.root_block->Append(v);
    }

    auto* helper = Func("helper", f32());
    b.Append(helper->Block(), [&] { b.Return(helper, b.Load(helper_only)); });

    auto* ep = b.Function("vert", void_(), Stage::kVertex);
    b.Append(ep->Block(), [&] {
        // The if puts the load of `nested` one block below the function's own block. A scan of the
        // top block alone would miss it and leave an input that the shader reads out of the list.
        auto* cond = b.If(true);
        b.Append(cond->True(), [&] {
            b.Store(priv, b.Load(nested));
            b.ExitIf(cond);
        });
        b.Store(out, b.Construct(vec4f(), F(0), F(0), F(0), F(1)));
        b.Return(ep);
    });

    ASSERT_TRUE(Generate()) << error;
    // `nested` is used inside an if of the entry function; `helper_only` only by another function
    // (the raise pipeline leaves IO variables used by the entry function alone); private
    // variables are never listed.
    EXPECT_INST(R"(OpEntryPoint Vertex %vert "vert" %nested %pos)");
    // An output with the position builtin is Position. The same builtin value on an input prints
    // as FragCoord, which PositionInputIsFragCoord checks.
    EXPECT_INST("OpDecorate %pos BuiltIn Position");
    EXPECT_INST("OpDecorate %nested Location 0");
}

// One builtin value has two SPIR-V forms, so the printer must look at the variable's address space
// as well as at its attributes.
TEST_F(SpirvPrinterTest, PositionInputIsFragCoord) {
    core::InterfaceAttributes pos;
    pos.builtin = BuiltinValue::kPosition;
    auto* in = b.Var("coord", ptr(AddressSpace::kIn, vec4f()));
    in->SetAttributes(pos);
    mod.root_block->Append(in);
    auto* ep = b.Function("frag", void_(), Stage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Load(in);
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("OpDecorate %coord BuiltIn FragCoord");
}

// One IO decoration case: the attributes of a fragment input and the decoration lines and
// capability they give.
struct IOCase {
    const char* name;
    core::InterfaceAttributes attrs;
    // Several lines in one string are matched as one piece, so they must follow each other in this
    // order: location first, then interpolation, then sampling.
    const char* expected;
    // Null means that the case makes no check on capabilities, not that none may be added.
    const char* capability;
};

class SpirvPrinterIOTest : public SpirvPrinterTestWithParam<IOCase> {};

// The input is loaded in a fragment entry point so that it is a used stage input, and each case
// changes nothing but its attributes.
TEST_P(SpirvPrinterIOTest, Decorations) {
    const IOCase& c = GetParam();
    auto* in = b.Var("v", ptr(AddressSpace::kIn, f32()));
    in->SetAttributes(c.attrs);
    mod.root_block->Append(in);
    auto* ep = b.Function("frag", void_(), Stage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Load(in);
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(c.expected);
    if (c.capability != nullptr) {
        EXPECT_INST(std::string("OpCapability ") + c.capability);
    }
}

// Interpolation is set in every case, even when its sampling is kUndefined, so the cases show
// which enum values give a decoration and which give none.
core::InterfaceAttributes Loc(uint32_t location,
                              core::InterpolationType type,
                              core::InterpolationSampling sampling) {
    core::InterfaceAttributes attrs;
    attrs.location = location;
    attrs.interpolation = core::Interpolation{type, sampling};
    return attrs;
}

// Perspective interpolation is what SPIR-V does without a decoration, so PerspectiveSample expects
// no line between Location and Sample, while linear needs NoPerspective. An undefined sampling
// adds no line either. Per-sample interpolation is the one case here that also needs a capability.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterIOTest,
    ::testing::ValuesIn(std::vector<IOCase>{
        {"Flat", Loc(0, core::InterpolationType::kFlat, core::InterpolationSampling::kUndefined),
         "OpDecorate %v Location 0\nOpDecorate %v Flat\n", nullptr},
        {"LinearCentroid",
         Loc(2, core::InterpolationType::kLinear, core::InterpolationSampling::kCentroid),
         "OpDecorate %v Location 2\nOpDecorate %v NoPerspective\nOpDecorate %v Centroid\n",
         nullptr},
        {"PerspectiveSample",
         Loc(1, core::InterpolationType::kPerspective, core::InterpolationSampling::kSample),
         "OpDecorate %v Location 1\nOpDecorate %v Sample\n", "SampleRateShading"},
    }),
    [](const auto& info) { return info.param.name; });

// 16-bit values crossing a stage boundary need a capability of their own. The input is a vec2 of
// f16, so the printer has to look through the vector to its element type to see that it is needed.
TEST_F(SpirvPrinterTest, F16InputAddsStorageInputOutput16) {
    core::InterfaceAttributes attrs;
    attrs.location = 0;
    attrs.interpolation = core::Interpolation{core::InterpolationType::kFlat,
                                              core::InterpolationSampling::kUndefined};
    auto* in = b.Var("v", ptr(AddressSpace::kIn, vec(f16(), 2)));
    in->SetAttributes(attrs);
    mod.root_block->Append(in);
    auto* ep = b.Function("frag", void_(), Stage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Load(in);
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("OpCapability StorageInputOutput16");
}

// The counterpart of the test above: the same element type in private memory crosses no stage
// boundary. The capability hangs on type and address space together, and a device without it can
// still run such a shader.
TEST_F(SpirvPrinterTest, F16PrivateVariableAddsNoIOCapability) {
    mod.root_block->Append(b.Var("v", ptr(AddressSpace::kPrivate, f16())));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(dis.find("StorageInputOutput16"), std::string::npos) << dis;
}

// Each variable is rounded up to 16 bytes by itself before the sum. Laid out one after another by
// alignment alone, the three would end at byte 32 (12, then 16 to 28, then 28 to 32), so the
// expected 48 tells the two ways apart.
TEST_F(SpirvPrinterTest, WorkgroupStorageSize) {
    mod.root_block->Append(b.Var("a", ptr(AddressSpace::kWorkgroup, Ty().array(f32(), 3))));
    mod.root_block->Append(b.Var("v", ptr(AddressSpace::kWorkgroup, Ty().vec3(f32()))));
    mod.root_block->Append(b.Var("s", ptr(AddressSpace::kWorkgroup, f32())));
    ASSERT_TRUE(Generate()) << error;
    // array<f32, 3>: 12 bytes, align 4 -> 16; vec3<f32>: 12 bytes, align 16 -> 16; f32 -> 16.
    EXPECT_EQ(output.workgroup_info.storage_size, 48u);
    // The newline right after the storage class shows that no initializer operand follows, as the
    // option for zero-initialized workgroup memory is not set here.
    EXPECT_INST("%a = OpVariable %_ptr_Workgroup__arr_float_uint_3 Workgroup\n");
}

// Workgroup variables may carry an initializer only where the zero-initialize extension is in use,
// and then it must be a null constant. The variable has no initializer in the IR, so the printer
// supplies it.
TEST_F(SpirvPrinterTest, WorkgroupNullInitializerOnlyWithTheExtension) {
    mod.root_block->Append(b.Var("w", ptr(AddressSpace::kWorkgroup, i32())));
    options.use_zero_initialize_workgroup_memory_extension = true;
    ASSERT_TRUE(Generate()) << error;
    // The closing " %" asks for one more operand after the storage class without fixing the id it
    // has.
    EXPECT_INST("%w = OpVariable %_ptr_Workgroup_int Workgroup %");
}

// With both options set, disabling workgroup initialization wins over having the extension. The
// newline in the expected text is what proves that the initializer is gone.
TEST_F(SpirvPrinterTest, WorkgroupNoInitializerWhenWorkgroupInitIsDisabled) {
    mod.root_block->Append(b.Var("w", ptr(AddressSpace::kWorkgroup, i32())));
    options.use_zero_initialize_workgroup_memory_extension = true;
    options.disable_workgroup_init = true;
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%w = OpVariable %_ptr_Workgroup_int Workgroup\n");
}

// Private variables always start from a known value: an initializer from the IR is kept, and one
// that has none gets a null constant, since SPIR-V leaves an uninitialized variable undefined.
TEST_F(SpirvPrinterTest, PrivateVariables) {
    auto* init = b.Var("init", ptr(AddressSpace::kPrivate, i32()));
    init->SetInitializer(I(7));
    mod.root_block->Append(init);
    mod.root_block->Append(b.Var("zero", ptr(AddressSpace::kPrivate, i32())));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%init = OpVariable %_ptr_Private_int Private %int_7");
    EXPECT_INST("%zero = OpVariable %_ptr_Private_int Private %");
    // The line for `zero` shows only that some operand follows Private. This one shows that a null
    // of the variable's store type was declared for it.
    EXPECT_INST("OpConstantNull %int");
}

// A resource variable case: its store type, address space and access, and what must and must not
// decorate it.
struct ResourceCase {
    const char* name;
    // A function that makes the type, not the type itself, because the table is built before any
    // test's fixture exists and a type has to come from the module of the test that uses it.
    std::function<const core::type::Type*(SpirvPrinterTestHelper&)> store;
    AddressSpace space;
    // The access of the variable's pointer. A storage image carries an access of its own inside
    // its type, and there the decorations follow the image's.
    core::Access access;
    bool vulkan_memory_model;
    std::vector<const char*> present;
    // Searched for in the whole disassembly, not just on lines about %r, so a bare word such as
    // "Coherent" must not turn up anywhere.
    std::vector<const char*> absent;
};

class SpirvPrinterResourceTest : public SpirvPrinterTestWithParam<ResourceCase> {};

// Group and binding are given different numbers, 1 and 2, so a swap of the two decorations would
// show. The pointer is built with an explicit access because that access is part of what the case
// tests.
TEST_P(SpirvPrinterResourceTest, Decorations) {
    const ResourceCase& c = GetParam();
    options.use_vulkan_memory_model = c.vulkan_memory_model;
    const core::type::Type* store = c.store(*this);
    auto* var = b.Var("r", Ty().ptr(c.space, store, c.access));
    var->SetBindingPoint(1, 2);
    mod.root_block->Append(var);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("OpDecorate %r DescriptorSet 1\nOpDecorate %r Binding 2\n");
    for (const char* text : c.present) {
        EXPECT_INST(text);
    }
    for (const char* text : c.absent) {
        EXPECT_EQ(dis.find(text), std::string::npos) << text << "\n" << dis;
    }
}

const core::type::Type* StorageBufferType(SpirvPrinterTestHelper& t) {
    return t.BlockStruct("SB", {{"a", t.u32()}});
}
const core::type::Type* UniformBufferType(SpirvPrinterTestHelper& t) {
    return t.BlockStruct("UB", {{"a", t.vec4f()}});
}
const core::type::Type* SamplerType(SpirvPrinterTestHelper& t) {
    return t.Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
}
// @returns a maker of a 2D f32 image: a storage image when @p format is defined.
std::function<const core::type::Type*(SpirvPrinterTestHelper&)> ImageType(core::TexelFormat format,
                                                                          core::Access access) {
    // Captured by value: the returned maker runs long after this call has ended, when its test
    // starts, and references to the parameters would dangle.
    return [=](SpirvPrinterTestHelper& t) {
        // The format alone decides the kind of image: with none it can only be sampled, and with
        // one it is read and written directly as a storage image.
        auto sampled = format == core::TexelFormat::kUndefined
                           ? type::Sampled::kSamplingCompatible
                           : type::Sampled::kReadWriteOpCompatible;
        return t.Ty().Get<type::Image>(t.f32(), type::Dim::kD2, type::Depth::kNotDepth,
                                       type::Arrayed::kNonArrayed,
                                       type::Multisampled::kSingleSampled, sampled, format, access);
    };
}

// Read-only memory gets NonWritable, write-only gets NonReadable, and read-write gets Coherent,
// except under the Vulkan memory model, where SPIR-V does not allow that decoration. Samplers and
// sampled images get none of the three, even though SampledImage is given a read-write access. The
// storage image cases keep a read pointer, so a printer that looked at the pointer instead of the
// image would print NonWritable and fail.
INSTANTIATE_TEST_SUITE_P(,
                         SpirvPrinterResourceTest,
                         ::testing::ValuesIn(std::vector<ResourceCase>{
                             {"ReadStorageBuffer",
                              StorageBufferType,
                              AddressSpace::kStorage,
                              core::Access::kRead,
                              false,
                              {"OpDecorate %r NonWritable"},
                              {"Coherent", "NonReadable"}},
                             {"ReadWriteStorageBuffer",
                              StorageBufferType,
                              AddressSpace::kStorage,
                              core::Access::kReadWrite,
                              false,
                              {"OpDecorate %r Coherent"},
                              {"NonWritable", "NonReadable"}},
                             {"ReadWriteStorageBufferVulkanMemoryModel",
                              StorageBufferType,
                              AddressSpace::kStorage,
                              core::Access::kReadWrite,
                              true,
                              {},
                              {"Coherent", "NonWritable", "NonReadable"}},
                             {"UniformBuffer",
                              UniformBufferType,
                              AddressSpace::kUniform,
                              core::Access::kRead,
                              false,
                              {"OpDecorate %r NonWritable", "OpMemberDecorate %UB 0 Offset 0",
                               "OpDecorate %UB Block"},
                              {"Coherent"}},
                             {"Sampler",
                              SamplerType,
                              AddressSpace::kHandle,
                              core::Access::kRead,
                              false,
                              {},
                              {"NonWritable", "NonReadable", "Coherent"}},
                             {"SampledImage",
                              ImageType(core::TexelFormat::kUndefined, core::Access::kReadWrite),
                              AddressSpace::kHandle,
                              core::Access::kRead,
                              false,
                              {},
                              {"NonWritable", "NonReadable", "Coherent"}},
                             {"WriteOnlyStorageImage",
                              ImageType(core::TexelFormat::kRgba32Float, core::Access::kWrite),
                              AddressSpace::kHandle,
                              core::Access::kRead,
                              false,
                              {"OpDecorate %r NonReadable"},
                              {"NonWritable", "Coherent"}},
                             {"ReadWriteStorageImage",
                              ImageType(core::TexelFormat::kR32Float, core::Access::kReadWrite),
                              AddressSpace::kHandle,
                              core::Access::kRead,
                              false,
                              {"OpDecorate %r Coherent"},
                              {"NonWritable", "NonReadable"}},
                         }),
                         [](const auto& info) { return info.param.name; });

// Covers the three things that normally carry names: variables, structs and struct members. The
// resource variable still gets its binding point, since omitting names must not depend on what
// else is printed.
TEST_F(SpirvPrinterTest, OmitDebugNames) {
    mod.root_block->Append(b.Var("v", ptr(AddressSpace::kPrivate, i32())));
    BlockStruct("S", {{"m", u32()}});
    auto* sb = b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"m", u32()}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    options.omit_debug_names = true;
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(dis.find("OpName"), std::string::npos) << dis;
    // Searched for on its own because "OpName" is not a substring of "OpMemberName", so the check
    // above would not notice a member name left in.
    EXPECT_EQ(dis.find("OpMemberName"), std::string::npos) << dis;
}

// A debug name of each length that matters to its encoding: short, one byte short of a whole
// word, a whole number of words (the NUL then takes a word of its own), and longer than the
// operand words an instruction keeps inline or a std::string keeps without the heap.
class SpirvPrinterNameTest : public SpirvPrinterTestWithParam<const char*> {};

// The same name goes on a variable and on a struct member, as OpName and OpMemberName place the
// string after a different number of operands. The encoding is then checked twice: word by word
// against one built here, and as text through the disassembler.
TEST_P(SpirvPrinterNameTest, NameIsEncodedWhole) {
    const std::string name = GetParam();
    mod.root_block->Append(b.Var(name, ptr(AddressSpace::kPrivate, i32())));
    auto* sb = b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{name.c_str(), u32()}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    ASSERT_TRUE(Generate()) << error;

    // A literal string is its bytes from the first word's lowest-order byte on, a NUL and zero
    // padding to a whole number of words.
    std::vector<uint32_t> string_words(name.size() / 4 + 1, 0u);
    // "abc" gives the single word 0x00636261, whose top byte is the NUL. "abcd" gives 0x64636261
    // and then a word of zeros, which is why the count above is size / 4 + 1 and not a plain
    // rounding up.
    for (size_t i = 0; i < name.size(); i++) {
        // The cast to an unsigned byte comes before the widening. Where char is signed, a byte
        // above 0x7f would otherwise be sign-extended and overwrite the higher bytes of the word.
        string_words[i / 4] |= uint32_t{static_cast<uint8_t>(name[i])} << (8 * (i % 4));
    }
    // The length is compared first, which rejects an instruction with words left over and also
    // keeps std::equal from reading past the end of a shorter one.
    auto tail_is_name = [&](const ParsedInstruction& inst, size_t first) {
        return inst.words.size() == first + string_words.size() &&
               std::equal(string_words.begin(), string_words.end(), inst.words.begin() + first);
    };
    const uint32_t op_name = *test::GrammarOpcode("OpName");
    const uint32_t op_member_name = *test::GrammarOpcode("OpMemberName");
    size_t names = 0;
    size_t member_names = 0;
    for (const ParsedInstruction& inst : ParseInstructions(words)) {
        // The string starts at word 2 of OpName, after the opcode word and the target id.
        // OpMemberName has the member's index as well, so its string starts at word 3.
        if (inst.opcode == op_name && tail_is_name(inst, 2)) {
            names++;
        } else if (inst.opcode == op_member_name && inst.words[2] == 0 && tail_is_name(inst, 3)) {
            member_names++;
        }
    }
    // Exactly one of each: the names "sb" and "SB" of the other declarations are encoded
    // differently, so they do not count.
    EXPECT_EQ(names, 1u) << dis;
    EXPECT_EQ(member_names, 1u) << dis;
    const std::string plain = DisassembleBody(words, /*friendly=*/false);
    EXPECT_NE(plain.find(" \"" + name + "\"\n"), std::string::npos) << plain;
    // The 0 before the string is the member index, so this text can come only from the
    // OpMemberName line.
    EXPECT_NE(plain.find(" 0 \"" + name + "\"\n"), std::string::npos) << plain;
}

// The lengths sit on both sides of a word boundary: 3 and 4 characters take 1 and 2 words, 15 and
// 16 take 4 and 5, 19 and 20 take 5 and 6. The last name has 55 characters and takes 14 words.
INSTANTIATE_TEST_SUITE_P(
    SpirvPrinterTest,
    SpirvPrinterNameTest,
    ::testing::Values("n",
                      "abc",
                      "abcd",
                      "fifteen_chars_x",
                      "sixteen_chars_xy",
                      "nineteen_chars_name",
                      "twenty_chars_name_xy",
                      "a_much_longer_name_than_any_operand_list_keeps_inline_x"),
    [](const auto& info) {
        // The test is named after the length, so two names of the same length would give two tests
        // with the same name, which GoogleTest rejects.
        return "Length" + std::to_string(std::string_view(info.param).size());
    });

// SPIR-V allows a function at most 255 parameters. This test and the next one hold the printer to
// both sides of that limit: 255 must still pass.
TEST_F(SpirvPrinterTest, FunctionWith255ParametersIsPrinted) {
    std::vector<const core::type::Type*> params(255, i32());
    auto* fn = Func("f", void_(), params);
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_TRUE(Generate()) << error;
}

// One parameter over the limit is reported as an ordinary error that names the function, not as an
// internal compiler error, because a large enough input program can lead to it.
TEST_F(SpirvPrinterTest, FunctionWith256ParametersFails) {
    std::vector<const core::type::Type*> params(256, i32());
    auto* fn = Func("f", void_(), params);
    b.Append(fn->Block(), [&] { b.Return(fn); });
    ASSERT_FALSE(Generate());
    EXPECT_EQ(error,
              "error: Function 'f' has more than 255 parameters after running Lumo transforms");
}

}  // namespace
}  // namespace lumo::spirv::writer

namespace lumo::spirv::writer {
namespace {

// A builtin value on a stage's input or output variable, and the BuiltIn and capability named by
// the grammar that it must print as.
struct BuiltinValueCase {
    const char* name;
    core::BuiltinValue builtin;
    // Also decides how the entry point uses the variable: an input is loaded, while an output has
    // a zero value stored to it.
    core::AddressSpace space;
    std::function<const core::type::Type*(SpirvPrinterTestHelper&)> type;
    core::ir::Function::PipelineStage stage;
    // The name in the SPIR-V grammar, which can differ from the IR's: sample index is SampleId,
    // and subgroup invocation id is SubgroupLocalInvocationId.
    const char* spirv_builtin;
    // Null where the case checks no capability.
    const char* capability;
};

class SpirvPrinterBuiltinValueTest : public SpirvPrinterTestWithParam<BuiltinValueCase> {};

using AS = core::AddressSpace;

// The check reads the module's words and takes the expected numbers from the grammar by name, so
// it does not depend on how the disassembler spells a builtin.
TEST_P(SpirvPrinterBuiltinValueTest, Decoration) {
    const BuiltinValueCase& c = GetParam();
    auto* ty = c.type(*this);
    auto* var = b.Var("v", ptr(c.space, ty));
    core::InterfaceAttributes attrs;
    attrs.builtin = c.builtin;
    if (c.stage == core::ir::Function::PipelineStage::kFragment && c.space == AS::kIn &&
        ty->IsIntegerScalarOrVector()) {
        // Vulkan wants integer fragment inputs flat; the shader-IO pass adds this.
        attrs.interpolation = core::Interpolation{core::InterpolationType::kFlat,
                                                  core::InterpolationSampling::kUndefined};
    }
    var->SetAttributes(attrs);
    mod.root_block->Append(var);
    auto* ep = b.Function("ep", void_(), c.stage);
    // The workgroup size belongs to compute entry points only, so the other stages are left
    // without one.
    if (c.stage == core::ir::Function::PipelineStage::kCompute) {
        ep->SetWorkgroupSize(U(1), U(1), U(1));
    }
    b.Append(ep->Block(), [&] {
        if (c.space == core::AddressSpace::kIn) {
            b.Load(var);
        } else {
            b.Store(var, b.Zero(ty));
        }
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;

    auto builtin_decoration = test::GrammarEnumerant("Decoration", "BuiltIn");
    auto expected = test::GrammarEnumerant("BuiltIn", c.spirv_builtin);
    // A name missing from the grammar stops the test here and is printed, before the empty
    // optional could be dereferenced in the loop below.
    ASSERT_TRUE(builtin_decoration && expected) << c.spirv_builtin;
    bool found = false;
    std::vector<uint32_t> capabilities;
    for (const auto& inst : ParseInstructions(words)) {
        // In OpDecorate, word 1 is the target, word 2 the decoration and word 3 its first operand,
        // here the builtin's number. Word 3 is read only once word 2 is known to be BuiltIn, since
        // other decorations, such as Flat, have no operand.
        if (inst.opcode == *test::GrammarOpcode("OpDecorate") &&
            inst.words[2] == *builtin_decoration) {
            EXPECT_EQ(inst.words[3], *expected) << c.spirv_builtin;
            found = true;
        }
        // A module declares several capabilities, Shader among them, so they are gathered here and
        // searched once the loop is done.
        if (inst.opcode == *test::GrammarOpcode("OpCapability")) {
            capabilities.push_back(inst.words[1]);
        }
    }
    // The comparison in the loop runs only when a BuiltIn decoration exists. Without this check, a
    // printer that left the decoration out would pass.
    EXPECT_TRUE(found) << dis;
    if (c.capability != nullptr) {
        auto cap = test::GrammarEnumerant("Capability", c.capability);
        ASSERT_TRUE(cap.has_value()) << c.capability;
        EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), *cap), capabilities.end())
            << dis;
    }
}

using BV = core::BuiltinValue;

const core::type::Type* U32Type(SpirvPrinterTestHelper& t) {
    return t.u32();
}
const core::type::Type* F32Type(SpirvPrinterTestHelper& t) {
    return t.f32();
}
const core::type::Type* Vec3U32Type(SpirvPrinterTestHelper& t) {
    return t.vec(t.u32(), 3);
}
const core::type::Type* Vec4F32Type(SpirvPrinterTestHelper& t) {
    return t.vec4f();
}

// Clip distances and the sample mask are arrays because SPIR-V defines those builtins as arrays,
// even for a single mask word. Position appears twice, once for each direction, with a different
// expected builtin. Sample index, clip distance and the two subgroup values are the cases that
// also need a capability.
INSTANTIATE_TEST_SUITE_P(
    ,
    SpirvPrinterBuiltinValueTest,
    ::testing::ValuesIn(std::vector<BuiltinValueCase>{
        {"PointSize", BV::kPointSize, AS::kOut, F32Type, Stage::kVertex, "PointSize", nullptr},
        {"ClipDistances", BV::kClipDistances, AS::kOut,
         [](SpirvPrinterTestHelper& t) -> const core::type::Type* {
             return t.Ty().array(t.f32(), 2);
         },
         Stage::kVertex, "ClipDistance", "ClipDistance"},
        {"FragDepth", BV::kFragDepth, AS::kOut, F32Type, Stage::kFragment, "FragDepth", nullptr},
        {"FrontFacing", BV::kFrontFacing, AS::kIn,
         [](SpirvPrinterTestHelper& t) { return t.bool_(); }, Stage::kFragment, "FrontFacing",
         nullptr},
        {"GlobalInvocationId", BV::kGlobalInvocationId, AS::kIn, Vec3U32Type, Stage::kCompute,
         "GlobalInvocationId", nullptr},
        {"InstanceIndex", BV::kInstanceIndex, AS::kIn, U32Type, Stage::kVertex, "InstanceIndex",
         nullptr},
        {"LocalInvocationId", BV::kLocalInvocationId, AS::kIn, Vec3U32Type, Stage::kCompute,
         "LocalInvocationId", nullptr},
        {"LocalInvocationIndex", BV::kLocalInvocationIndex, AS::kIn, U32Type, Stage::kCompute,
         "LocalInvocationIndex", nullptr},
        {"NumWorkgroups", BV::kNumWorkgroups, AS::kIn, Vec3U32Type, Stage::kCompute,
         "NumWorkgroups", nullptr},
        {"PositionOut", BV::kPosition, AS::kOut, Vec4F32Type, Stage::kVertex, "Position", nullptr},
        {"PositionIn", BV::kPosition, AS::kIn, Vec4F32Type, Stage::kFragment, "FragCoord", nullptr},
        {"SampleIndex", BV::kSampleIndex, AS::kIn, U32Type, Stage::kFragment, "SampleId",
         "SampleRateShading"},
        {"SampleMask", BV::kSampleMask, AS::kOut,
         [](SpirvPrinterTestHelper& t) -> const core::type::Type* {
             return t.Ty().array(t.u32(), 1);
         },
         Stage::kFragment, "SampleMask", nullptr},
        {"SubgroupInvocationId", BV::kSubgroupInvocationId, AS::kIn, U32Type, Stage::kCompute,
         "SubgroupLocalInvocationId", "GroupNonUniform"},
        {"SubgroupSize", BV::kSubgroupSize, AS::kIn, U32Type, Stage::kCompute, "SubgroupSize",
         "GroupNonUniform"},
        {"VertexIndex", BV::kVertexIndex, AS::kIn, U32Type, Stage::kVertex, "VertexIndex", nullptr},
        {"WorkgroupId", BV::kWorkgroupId, AS::kIn, Vec3U32Type, Stage::kCompute, "WorkgroupId",
         nullptr},
    }),
    [](const auto& info) { return info.param.name; });

// Combinations the raise pipeline never produces have no SPIR-V form: the printer stops with an
// internal compiler error instead of writing a made-up number.
TEST_F(SpirvPrinterTest, UndefinedBuiltinValueIsAnInternalError) {
    auto* var = b.Var("v", ptr(AS::kIn, f32()));
    core::InterfaceAttributes attrs;
    attrs.builtin = BV::kUndefined;
    var->SetAttributes(attrs);
    mod.root_block->Append(var);
    // Print is called directly because the process is meant to die: EXPECT_DEATH runs the
    // statement in a child process and matches what that writes to stderr. There is no function in
    // the module, so printing the variable is enough to reach the error.
    EXPECT_DEATH((void)Print(mod, options), "unhandled builtin value 0");
}

// The opcode is chosen by operator and type together. Addition has opcodes for numbers but none
// for bool, and the message names both so that the bad combination can be found.
TEST_F(SpirvPrinterTest, BinaryOperatorWithoutAnOpcodeIsAnInternalError) {
    auto* fn = Func("f", bool_(), {bool_()});
    b.Append(fn->Block(), [&] {
        b.Return(fn, b.Binary(core::BinaryOp::kAdd, bool_(), fn->Params()[0], fn->Params()[0]));
    });
    // The message is matched as a regular expression, so the plus sign has to be escaped to stand
    // for itself.
    EXPECT_DEATH((void)Print(mod, options), "unhandled binary instruction \\+ with result bool");
}

// As with the binary case, the operator alone is fine and the type makes the combination invalid:
// the printer has no negation for u32.
TEST_F(SpirvPrinterTest, UnaryOperatorWithoutAnOpcodeIsAnInternalError) {
    auto* fn = Func("f", u32(), {u32()});
    b.Append(fn->Block(),
             [&] { b.Return(fn, b.Unary(core::UnaryOp::kNegation, u32(), fn->Params()[0])); });
    EXPECT_DEATH((void)Print(mod, options), "unhandled unary instruction - with result u32");
}

// The pointer is only a parameter type here and no variable exists, so the error comes from
// turning the address space into a storage class while the type is printed.
TEST_F(SpirvPrinterTest, PointerWithoutAStorageClassIsAnInternalError) {
    auto* fn = Func("f", void_(), {ptr(AS::kPixelLocal, u32())});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    EXPECT_DEATH((void)Print(mod, options), "unhandled address space pixel_local");
}

// A variable in the same address space fails with a different message from the parameter above, so
// the variable's own check is reached before its pointer type is printed.
TEST_F(SpirvPrinterTest, PixelLocalVariableIsAnInternalError) {
    mod.root_block->Append(b.Var("v", ptr(AS::kPixelLocal, u32())));
    EXPECT_DEATH((void)Print(mod, options), "unimplemented variable address space pixel_local");
}

}  // namespace
}  // namespace lumo::spirv::writer

namespace lumo::spirv::writer {
namespace {

// Push constants are not bound through descriptor sets, so the variable is given no binding point,
// unlike the storage and uniform buffers above, and the printer must accept it without one.
TEST_F(SpirvPrinterTest, PushConstantVariable) {
    auto* pc =
        b.Var("pc", ptr(core::AddressSpace::kPushConstant, BlockStruct("PC", {{"a", f32()}})));
    mod.root_block->Append(pc);
    auto* ep = ComputeEntry();
    b.Append(ep->Block(), [&] {
        // The member is read through a pointer in the push constant address space, so the access
        // has to keep the variable's storage class.
        b.Load(b.Access(ptr(core::AddressSpace::kPushConstant, f32()), pc, U(0)));
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    // The newline directly after the storage class shows that the variable has no initializer; its
    // contents come from outside the shader.
    EXPECT_INST("%pc = OpVariable %_ptr_PushConstant_PC PushConstant\n");
    // Push constants get no descriptor decorations.
    EXPECT_EQ(dis.find("DescriptorSet"), std::string::npos) << dis;
}

}  // namespace
}  // namespace lumo::spirv::writer

// Tests of the printer's type declarations: canonical types, declarations of every kind, the
// layout decorations and the capabilities types add.
#include <algorithm>
#include <string>
#include <vector>

#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;

// Counts the lines of @p text that contain @p needle.
size_t CountLines(const std::string& text, const std::string& needle) {
    size_t count = 0;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        count++;
        pos += needle.size();
    }
    return count;
}

// The instructions of @p w after the header, each as its words, walked by their word counts.
// (The installed SPIRV-Tools predate SPV_KHR_cooperative_matrix, so its words are read by hand.)
std::vector<std::vector<uint32_t>> SpirvInstructions(const std::vector<uint32_t>& w) {
    std::vector<std::vector<uint32_t>> insts;
    for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0 && i + (w[i] >> 16) <= w.size();
         i += w[i] >> 16) {
        insts.emplace_back(w.begin() + i, w.begin() + i + (w[i] >> 16));
    }
    return insts;
}

class SpirvPrinterTypeTest : public SpirvPrinterTest {
  public:
    const type::Image* Image(const core::type::Type* sampled_type,
                             type::Dim dim,
                             type::Depth depth = type::Depth::kNotDepth,
                             type::Arrayed arrayed = type::Arrayed::kNonArrayed,
                             type::Sampled sampled = type::Sampled::kSamplingCompatible,
                             core::TexelFormat format = core::TexelFormat::kUndefined,
                             core::Access access = core::Access::kReadWrite) {
        return Ty().Get<type::Image>(sampled_type, dim, depth, arrayed,
                                     type::Multisampled::kSingleSampled, sampled, format, access);
    }
    const type::Image* StorageImage(core::TexelFormat format,
                                    core::Access access,
                                    type::Dim dim = type::Dim::kD2) {
        return Image(format == core::TexelFormat::kR32Uint ? u32() : f32(), dim,
                     type::Depth::kNotDepth, type::Arrayed::kNonArrayed,
                     type::Sampled::kReadWriteOpCompatible, format, access);
    }
    /// Adds a handle variable named @p name of @p type at binding (0, @p binding).
    void Handle(const char* name, const core::type::Type* type, uint32_t binding) {
        auto* var = b.Var(name, ptr(AddressSpace::kHandle, type));
        var->SetBindingPoint(0, binding);
        mod.root_block->Append(var);
    }
    void Private(const char* name, const core::type::Type* type) {
        mod.root_block->Append(b.Var(name, ptr(AddressSpace::kPrivate, type)));
    }
};

TEST_F(SpirvPrinterTypeTest, AtomicIsDeclaredAsItsElement) {
    auto* sb =
        b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"a", Ty().atomic(u32())}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    Private("u", u32());
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpTypeInt 32 0"), 1u) << dis;
    EXPECT_INST("%SB = OpTypeStruct %uint");
}

// Far more types than TypeId()'s direct-mapped table has slots, asked for again and again in
// an order that makes them evict one another: every load must still get its own variable's
// store type (spirv-val checks each OpLoad's result type against the pointer's pointee).
TEST_F(SpirvPrinterTypeTest, ManyTypesInterleavedKeepTheirIds) {
    constexpr uint32_t kTypes = 200;
    std::vector<core::ir::Var*> vars;
    for (uint32_t n = 1; n <= kTypes; n++) {
        auto* var =
            b.Var("v" + std::to_string(n), ptr(AddressSpace::kPrivate, Ty().array(i32(), n)));
        mod.root_block->Append(var);
        vars.push_back(var);
    }
    auto* fn = ComputeEntry();
    b.Append(fn->Block(), [&] {
        for (uint32_t round = 0; round < 3; round++) {
            for (uint32_t i = 0; i < kTypes; i++) {
                // Forward, backward, then a stride that visits every type out of order.
                const uint32_t index = round == 0   ? i
                                       : round == 1 ? kTypes - 1 - i
                                                    : (i * 7) % kTypes;
                b.Load(vars[index]);
            }
        }
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpTypeArray %int"), kTypes) << dis;
    EXPECT_INST("= OpLoad %_arr_int_uint_200 %v200");
    EXPECT_INST("= OpLoad %_arr_int_uint_1 %v1");
}

// A binding array of images is an array of image descriptors in one binding, sized by the u32
// constant that other uses of that value share.
TEST_F(SpirvPrinterTypeTest, BindingArrayIsAnArrayOfItsElement) {
    Handle("ts", Ty().binding_array(Image(f32(), type::Dim::kD2), 4), 0);
    Private("n", Ty().array(u32(), 4));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%4 = OpTypeImage %float 2D 0 0 0 1 Unknown");
    EXPECT_INST("%_arr_4_uint_4 = OpTypeArray %4 %uint_4");
    EXPECT_INST("%ts = OpVariable %_ptr_UniformConstant__arr_4_uint_4 UniformConstant");
    EXPECT_INST("%_arr_uint_uint_4 = OpTypeArray %uint %uint_4");
    EXPECT_EQ(CountLines(dis, "OpConstant %uint 4"), 1u) << dis;
}

TEST_F(SpirvPrinterTypeTest, ComparisonSamplerIsASampler) {
    Handle("s", Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler), 0);
    Handle("c", Ty().Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler), 1);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpTypeSampler"), 1u) << dis;
}

TEST_F(SpirvPrinterTypeTest, ImagesDifferingInDepthShareADeclaration) {
    Handle("depth", Image(f32(), type::Dim::kD2, type::Depth::kDepth), 0);
    Handle("color", Image(f32(), type::Dim::kD2, type::Depth::kNotDepth), 1);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpTypeImage"), 1u) << dis;
    EXPECT_INST("OpTypeImage %float 2D 0 0 0 1 Unknown");
}

TEST_F(SpirvPrinterTypeTest, StorageImagesDifferingInAccessShareADeclaration) {
    Handle("r", StorageImage(core::TexelFormat::kR32Float, core::Access::kRead), 0);
    Handle("rw", StorageImage(core::TexelFormat::kR32Float, core::Access::kReadWrite), 1);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpTypeImage"), 1u) << dis;
    EXPECT_INST("OpTypeImage %float 2D 0 0 0 2 R32f");
    // The variables keep their own access decorations.
    EXPECT_INST("OpDecorate %r NonWritable");
    EXPECT_INST("OpDecorate %rw Coherent");
}

TEST_F(SpirvPrinterTypeTest, F16AddsItsThreeCapabilitiesInOrder) {
    Private("h", f16());
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(OpCapability Shader
OpCapability Float16
OpCapability UniformAndStorageBuffer16BitAccess
OpCapability StorageBuffer16BitAccess
OpMemoryModel)");
    EXPECT_EQ(dis.find("OpExtension"), std::string::npos) << dis;
    EXPECT_INST("%half = OpTypeFloat 16");
}

TEST_F(SpirvPrinterTypeTest, ArrayLengthsAreSharedU32Constants) {
    Private("a", Ty().array(f32(), 4));
    Private("b", Ty().array(i32(), 4));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(CountLines(dis, "OpConstant %uint 4"), 1u) << dis;
    EXPECT_INST("%_arr_float_uint_4 = OpTypeArray %float %uint_4");
    EXPECT_INST("%_arr_int_uint_4 = OpTypeArray %int %uint_4");
    // A plain core array carries no stride.
    EXPECT_EQ(dis.find("ArrayStride"), std::string::npos) << dis;
}

TEST_F(SpirvPrinterTypeTest, RuntimeExplicitLayoutArray) {
    auto* arr = Ty().Get<type::ExplicitLayoutArray>(
        vec4f(), Ty().Get<core::type::RuntimeArrayCount>(), 16u, 16u, 16u);
    auto* sb = b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"a", arr}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%_runtimearr_v4float = OpTypeRuntimeArray %v4float");
    EXPECT_INST("OpDecorate %_runtimearr_v4float ArrayStride 16");
}

TEST_F(SpirvPrinterTypeTest, ExplicitLayoutStructMatrixMembers) {
    auto* mat3 = Ty().mat3x3(f32());
    auto* mats = Ty().Get<type::ExplicitLayoutArray>(
        mat3, Ty().Get<core::type::ConstantArrayCount>(2u), 16u, 96u, 48u);
    auto* mat2h = Ty().mat(f16(), 2, 2);
    auto* sb =
        b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"m", mats}, {"h", mat2h}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(R"(OpMemberDecorate %SB 0 Offset 0
OpMemberDecorate %SB 0 ColMajor
OpMemberDecorate %SB 0 MatrixStride 16
OpMemberDecorate %SB 1 Offset 96
OpMemberDecorate %SB 1 ColMajor
OpMemberDecorate %SB 1 MatrixStride 4
)");
    EXPECT_INST("OpDecorate %_arr_mat3v3float_uint_2 ArrayStride 48");
    EXPECT_INST("OpDecorate %SB Block");
    EXPECT_INST(R"(OpMemberName %SB 0 "m")");
}

TEST_F(SpirvPrinterTypeTest, StructWithoutFlagsHasNoLayoutDecorations) {
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({mod.symbols.Register("x"), f32()});
    members.Push({mod.symbols.Register("y"), Ty().mat3x3(f32())});
    auto* str = Ty().Struct(mod.symbols.New("S"), members, /*internal=*/false);
    Private("s", str);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%S = OpTypeStruct %float %mat3v3float");
    EXPECT_INST(R"(OpName %S "S")");
    EXPECT_EQ(dis.find("OpMemberDecorate"), std::string::npos) << dis;
    EXPECT_EQ(dis.find("OpDecorate"), std::string::npos) << dis;
}

// One image-capability case: an image handle and the capability it adds (null for none).
struct ImageCapabilityCase {
    const char* name;
    type::Dim dim;
    type::Arrayed arrayed;
    type::Sampled sampled;
    core::TexelFormat format;
    const char* capability;
    const char* declaration;
};

class SpirvPrinterImageCapabilityTest : public SpirvPrinterTestWithParam<ImageCapabilityCase> {};

TEST_P(SpirvPrinterImageCapabilityTest, Capability) {
    const ImageCapabilityCase& c = GetParam();
    auto* image =
        Ty().Get<type::Image>(f32(), c.dim, type::Depth::kNotDepth, c.arrayed,
                              type::Multisampled::kSingleSampled, c.sampled, c.format,
                              c.format == core::TexelFormat::kUndefined ? core::Access::kReadWrite
                                                                        : core::Access::kWrite);
    auto* var = b.Var("img", ptr(AddressSpace::kHandle, image));
    var->SetBindingPoint(0, 0);
    mod.root_block->Append(var);
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST(c.declaration);
    if (c.capability != nullptr) {
        EXPECT_INST(std::string("OpCapability ") + c.capability + "\n");
    } else {
        EXPECT_EQ(dis.find("OpCapability Shader\nOpMemoryModel"), 0u) << dis;
    }
}

INSTANTIATE_TEST_SUITE_P(,
                         SpirvPrinterImageCapabilityTest,
                         ::testing::ValuesIn(std::vector<ImageCapabilityCase>{
                             {"R8Unorm", type::Dim::kD2, type::Arrayed::kNonArrayed,
                              type::Sampled::kReadWriteOpCompatible, core::TexelFormat::kR8Unorm,
                              "StorageImageExtendedFormats", "OpTypeImage %float 2D 0 0 0 2 R8"},
                             {"Rg32Float", type::Dim::kD2, type::Arrayed::kNonArrayed,
                              type::Sampled::kReadWriteOpCompatible, core::TexelFormat::kRg32Float,
                              "StorageImageExtendedFormats", "OpTypeImage %float 2D 0 0 0 2 Rg32f"},
                             {"Rgba8Unorm", type::Dim::kD2, type::Arrayed::kNonArrayed,
                              type::Sampled::kReadWriteOpCompatible, core::TexelFormat::kRgba8Unorm,
                              nullptr, "OpTypeImage %float 2D 0 0 0 2 Rgba8"},
                             {"StorageImage1D", type::Dim::kD1, type::Arrayed::kNonArrayed,
                              type::Sampled::kReadWriteOpCompatible,
                              core::TexelFormat::kRgba32Float, "Image1D",
                              "OpTypeImage %float 1D 0 0 0 2 Rgba32f"},
                             {"SampledImage1D", type::Dim::kD1, type::Arrayed::kNonArrayed,
                              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
                              "Sampled1D", "OpTypeImage %float 1D 0 0 0 1 Unknown"},
                             {"SampledCubeArray", type::Dim::kCube, type::Arrayed::kArrayed,
                              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
                              "SampledCubeArray", "OpTypeImage %float Cube 0 1 0 1 Unknown"},
                             {"SampledCube", type::Dim::kCube, type::Arrayed::kNonArrayed,
                              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
                              nullptr, "OpTypeImage %float Cube 0 0 0 1 Unknown"},
                             {"Sampled3D", type::Dim::kD3, type::Arrayed::kNonArrayed,
                              type::Sampled::kSamplingCompatible, core::TexelFormat::kUndefined,
                              nullptr, "OpTypeImage %float 3D 0 0 0 1 Unknown"},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST_F(SpirvPrinterTypeTest, SubgroupMatrixIsACooperativeMatrix) {
    // The installed SPIRV-Tools predate SPV_KHR_cooperative_matrix and reject its opcodes, so
    // these words are walked by their word counts and checked by number.
    options.use_vulkan_memory_model = true;
    auto* sm = Ty().subgroup_matrix(core::SubgroupMatrixKind::kLeft, f32(), 8, 4);
    Private("m", sm);
    auto result = Print(mod, options);
    ASSERT_EQ(result, Success);
    const std::vector<uint32_t>& w = result->spirv;
    std::vector<std::vector<uint32_t>> insts = SpirvInstructions(w);
    auto has = [&](std::vector<uint32_t> words) {
        return std::find(insts.begin(), insts.end(), words) != insts.end();
    };
    // Ids: the variable 1, its pointer type 2, the matrix 3, the u32 constant 3 (the Subgroup
    // scope) 4 with the u32 type 5, the constants 8 (columns) 6 and 4 (rows) 7, f32 8 and the
    // Use constant 0 (MatrixAKHR) 9. Rows come before columns.
    EXPECT_TRUE(has({(7u << 16) | 4456u, 3, 8, 4, 7, 6, 9}));
    EXPECT_TRUE(has({(2u << 16) | 17u, 6022}));  // OpCapability CooperativeMatrixKHR
    // The zero matrix is a one-constituent composite of the f32 zero, never OpConstantNull.
    bool composite = false;
    for (const auto& inst : insts) {
        EXPECT_NE(inst[0] & 0xffff, static_cast<uint32_t>(spv::Op::OpConstantNull));
        if ((inst[0] & 0xffff) == static_cast<uint32_t>(spv::Op::OpConstantComposite)) {
            EXPECT_EQ(inst.size(), 4u);
            EXPECT_EQ(inst[1], 3u);
            composite = true;
        }
    }
    EXPECT_TRUE(composite);
}

// A structure or array holding a cooperative matrix has no null constant either: its zero value
// is composed of its members' and elements' zero values, down to the one-constituent matrices.
TEST_F(SpirvPrinterTypeTest, CompositesHoldingASubgroupMatrixAreNeverNull) {
    options.use_vulkan_memory_model = true;
    auto* sm = Ty().subgroup_matrix(core::SubgroupMatrixKind::kResult, f32(), 8, 8);
    Vector<core::type::Manager::StructMemberDesc, 2> members{
        {mod.symbols.Register("m"), Ty().array(sm, 2)}, {mod.symbols.Register("x"), u32()}};
    Private("s", Ty().Struct(mod.symbols.New("S"), members, /*internal=*/false));
    auto result = Print(mod, options);
    ASSERT_EQ(result, Success);
    const std::vector<uint32_t>& w = result->spirv;
    std::vector<std::vector<uint32_t>> insts = SpirvInstructions(w);
    // The composites, innermost first: the matrix of one f32 zero (4 words), the array of two
    // such matrices (5 words) and the structure of the array and the u32 null (5 words).
    std::vector<size_t> composites;
    size_t nulls = 0;
    for (const auto& inst : insts) {
        const uint32_t opcode = inst[0] & 0xffff;
        if (opcode == static_cast<uint32_t>(spv::Op::OpConstantComposite)) {
            composites.push_back(inst.size());
        }
        nulls += opcode == static_cast<uint32_t>(spv::Op::OpConstantNull) ? 1 : 0;
    }
    // The u32 member is the only null constant.
    EXPECT_EQ(nulls, 1u);
    EXPECT_EQ(composites, (std::vector<size_t>{4, 5, 5}));
}

}  // namespace
}  // namespace lumo::spirv::writer

// Tests of the SPIR-V enumerant mappings: accepted values, and the failure message and fallback
// of rejected ones.

#include "lumo/lang/spirv/reader/ast_parser/enum_mapper.h"

#include <string>

#include "gtest/gtest.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Checks the enumerant mappings with one table-driven test. Each row of kEnumCases gives a raw
// SPIR-V number, the mapping to call, and the expected result and error text. The test body picks
// the EnumMapper method from the row's MappingKind, then compares the numeric result, the
// collected error text and the success flag. The instantiation at the end turns each row into a
// separately named test.
enum class MappingKind {
    kStorageClass,
    kBuiltin,
    kDim,
    kArrayedDim,
    kExecutionModel,
    kImageFormat
};

// Results of different enumeration types share one field by being held as numbers, so a single
// table can cover every mapping. An instance also becomes the test parameter, and its name becomes
// part of the test's name.
struct EnumCase {
    const char* name;
    MappingKind kind;
    uint32_t value;
    /// The result as its numeric value.
    uint32_t expected;
    /// "" when the mapping succeeds.
    const char* error;
};

// Inputs and results are literal numbers, so the table pins the values on both sides: renumbering
// an enumerator in the compiler's enumerations breaks rows even if the mapping code is unchanged.
// Rejected rows expect the fallback, which is 0 for storage classes, builtins and formats, 6 for
// dimensions and 3 for stages. An expected 0 is thus ambiguous by itself; UniformConstant and
// PushConstant both give it, and the error column separates them.
const EnumCase kEnumCases[] = {
    {"UniformConstantIsUndefined", MappingKind::kStorageClass, 0, 0, ""},
    {"InputIsIn", MappingKind::kStorageClass, 1, 1, ""},
    {"UniformIsUniform", MappingKind::kStorageClass, 2, 9, ""},
    {"OutputIsOut", MappingKind::kStorageClass, 3, 2, ""},
    {"WorkgroupIsWorkgroup", MappingKind::kStorageClass, 4, 10, ""},
    {"PrivateIsPrivate", MappingKind::kStorageClass, 6, 6, ""},
    {"FunctionIsFunction", MappingKind::kStorageClass, 7, 3, ""},
    {"StorageBufferIsStorage", MappingKind::kStorageClass, 12, 8, ""},
    {"PushConstantFails", MappingKind::kStorageClass, 9, 0, "unknown SPIR-V storage class: 9"},
    {"CrossWorkgroupFails", MappingKind::kStorageClass, 5, 0, "unknown SPIR-V storage class: 5"},
    {"StorageClassPrintsUnsigned", MappingKind::kStorageClass, 0xFFFFFFFFu, 0,
     "unknown SPIR-V storage class: 4294967295"},
    {"PositionIsPosition", MappingKind::kBuiltin, 0, 11, ""},
    {"FragCoordIsPosition", MappingKind::kBuiltin, 15, 11, ""},
    {"ClipDistance", MappingKind::kBuiltin, 3, 3, ""},
    {"FrontFacing", MappingKind::kBuiltin, 17, 5, ""},
    {"SampleId", MappingKind::kBuiltin, 18, 12, ""},
    {"SampleMask", MappingKind::kBuiltin, 20, 13, ""},
    {"FragDepth", MappingKind::kBuiltin, 22, 4, ""},
    {"NumWorkgroups", MappingKind::kBuiltin, 24, 10, ""},
    {"WorkgroupId", MappingKind::kBuiltin, 26, 17, ""},
    {"LocalInvocationId", MappingKind::kBuiltin, 27, 8, ""},
    {"GlobalInvocationId", MappingKind::kBuiltin, 28, 6, ""},
    {"LocalInvocationIndex", MappingKind::kBuiltin, 29, 9, ""},
    {"VertexIndex", MappingKind::kBuiltin, 42, 16, ""},
    {"InstanceIndex", MappingKind::kBuiltin, 43, 7, ""},
    {"PointSizeFails", MappingKind::kBuiltin, 1, 0, "unknown SPIR-V builtin: 1"},
    {"WorkgroupSizeFails", MappingKind::kBuiltin, 25, 0, "unknown SPIR-V builtin: 25"},
    {"Dim1D", MappingKind::kDim, 0, 0, ""},
    {"Dim2D", MappingKind::kDim, 1, 1, ""},
    {"Dim3D", MappingKind::kDim, 2, 3, ""},
    {"DimCube", MappingKind::kDim, 3, 4, ""},
    {"DimRectFails", MappingKind::kDim, 4, 6, "invalid dimension: 4"},
    {"DimPrintsSigned", MappingKind::kDim, 0xFFFFFFFFu, 6, "invalid dimension: -1"},
    {"Arrayed2D", MappingKind::kArrayedDim, 1, 2, ""},
    {"ArrayedCube", MappingKind::kArrayedDim, 3, 5, ""},
    {"Arrayed3DFails", MappingKind::kArrayedDim, 2, 6,
     "arrayed dimension must be 2D or Cube. Got 2"},
    {"Arrayed1DFails", MappingKind::kArrayedDim, 0, 6,
     "arrayed dimension must be 2D or Cube. Got 0"},
    {"Vertex", MappingKind::kExecutionModel, 0, 0, ""},
    {"Fragment", MappingKind::kExecutionModel, 4, 1, ""},
    {"GLCompute", MappingKind::kExecutionModel, 5, 2, ""},
    {"GeometryFails", MappingKind::kExecutionModel, 3, 3, "unknown SPIR-V execution model: 3"},
    {"KernelFails", MappingKind::kExecutionModel, 6, 3, "unknown SPIR-V execution model: 6"},
    {"FormatUnknownIsUndefined", MappingKind::kImageFormat, 0, 0, ""},
    {"Rgba32f", MappingKind::kImageFormat, 1, 12, ""},
    {"Rgba16f", MappingKind::kImageFormat, 2, 9, ""},
    {"R32f", MappingKind::kImageFormat, 3, 2, ""},
    {"Rgba8", MappingKind::kImageFormat, 4, 18, ""},
    {"Rgba8Snorm", MappingKind::kImageFormat, 5, 16, ""},
    {"Rg32f", MappingKind::kImageFormat, 6, 6, ""},
    {"Rgba32i", MappingKind::kImageFormat, 21, 13, ""},
    {"Rgba16i", MappingKind::kImageFormat, 22, 10, ""},
    {"Rgba8i", MappingKind::kImageFormat, 23, 15, ""},
    {"R32i", MappingKind::kImageFormat, 24, 3, ""},
    {"Rg32i", MappingKind::kImageFormat, 25, 7, ""},
    {"Rgba32ui", MappingKind::kImageFormat, 30, 14, ""},
    {"Rgba16ui", MappingKind::kImageFormat, 31, 11, ""},
    {"Rgba8ui", MappingKind::kImageFormat, 32, 17, ""},
    {"R32ui", MappingKind::kImageFormat, 33, 4, ""},
    {"Rg32ui", MappingKind::kImageFormat, 35, 8, ""},
    {"R8Fails", MappingKind::kImageFormat, 15, 0, "invalid image format: 15"},
    {"Rgb10A2Fails", MappingKind::kImageFormat, 11, 0, "invalid image format: 11"},
    {"FormatPrintsSigned", MappingKind::kImageFormat, 0xFFFFFFFFu, 0, "invalid image format: -1"},
};

// Adds nothing to the base class; it exists to bind the parameter type to a suite name that TEST_P
// and the instantiation share.
class EnumMapperTest : public ::testing::TestWithParam<EnumCase> {};

TEST_P(EnumMapperTest, MapsOrFailsWithValue) {
    const EnumCase& c = GetParam();
    // Starts as true because the mapper reports only failures; a successful mapping has to leave
    // it alone.
    bool success = true;
    StringStream errors;
    // The mapper copies the temporary stream, which refers to the two locals above. They are
    // declared first and therefore outlive the mapper.
    EnumMapper mapper(FailStream(&success, &errors));
    uint32_t result = 0;
    // There is no default branch, so a new MappingKind needs its own case here; otherwise result
    // would keep its initial 0.
    switch (c.kind) {
        case MappingKind::kStorageClass:
            result = static_cast<uint32_t>(mapper.MapStorageClass(c.value));
            break;
        case MappingKind::kBuiltin:
            result = static_cast<uint32_t>(mapper.MapBuiltin(c.value));
            break;
        case MappingKind::kDim:
            // The two dimension kinds differ only in the arrayed argument. With input 2 (3D),
            // false expects 3 and true expects the fallback 6.
            result = static_cast<uint32_t>(mapper.MapDim(c.value, false));
            break;
        case MappingKind::kArrayedDim:
            result = static_cast<uint32_t>(mapper.MapDim(c.value, true));
            break;
        case MappingKind::kExecutionModel:
            result = static_cast<uint32_t>(mapper.MapExecutionModel(c.value));
            break;
        case MappingKind::kImageFormat:
            result = static_cast<uint32_t>(mapper.MapImageFormat(c.value));
            break;
    }
    EXPECT_EQ(result, c.expected);
    // The whole text is compared, which also fixes whether a value prints signed or unsigned:
    // 0xFFFFFFFF must read 4294967295 as a storage class but -1 as a dimension or format.
    EXPECT_EQ(errors.str(), c.error);
    // Ties the flag to the text: success must hold exactly when the row expects no message. This
    // catches a mapping that returns the right fallback without reporting it.
    EXPECT_EQ(success, std::string(c.error).empty());
}

// The last argument names each test after its row instead of its index, giving for example
// EnumMapper/EnumMapperTest.MapsOrFailsWithValue/InputIsIn.
INSTANTIATE_TEST_SUITE_P(EnumMapper,
                         EnumMapperTest,
                         ::testing::ValuesIn(kEnumCases),
                         [](const ::testing::TestParamInfo<EnumCase>& info) {
                             // GoogleTest requires these names to be unique within the suite and
                             // made of letters, digits and underscores, so a new row's name must
                             // keep to that.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader::ast_parser

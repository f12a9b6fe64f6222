// Tests of the generated enum and flag-set validators at the edges of their accepted ranges.
#include "velt/native/ValidationUtils_autogen.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace velt::native {
namespace {

// One row of the validator test: a call to make and the outcome it must have. The macros below
// fill in everything but the name.
struct ValidatorCase {
    const char* name;
    // Each validator takes a different enum type, so the call is wrapped in a function without
    // arguments. That lets all the validators share one table and one test body.
    std::function<MaybeError()> validate;
    // Empty when the value is accepted.
    std::string expectedMessage;
    // The name of the validator, expected in the error's backtrace. Rows for accepted values carry
    // it too, but the test does not read it there.
    const char* expectedFunction;
};

// Makes an enum value from any number, including numbers that have no enumerator, which the
// refusing rows need. E appears only in the return type, so callers have to name it.
template <typename E>
E AsEnumValue(uint64_t value) {
    return static_cast<E>(value);
}

// Expands to the last three fields of a row: the call, an empty message and the function name.
#define ACCEPTS(Type, value) \
    [] { return Validate##Type(AsEnumValue<wgpu::Type>(value)); }, "", "Validate" #Type
// The message is joined from adjacent literals, so `shown` must itself be a string literal,
// holding the value in decimal. REFUSES(TextureFormat, 0x5000E, "327694") expects "Value 327694 is
// invalid for WGPUTextureFormat." from ValidateTextureFormat.
#define REFUSES(Type, value, shown)                                \
    [] { return Validate##Type(AsEnumValue<wgpu::Type>(value)); }, \
        "Value " shown " is invalid for WGPU" #Type ".", "Validate" #Type

// Many rows come in pairs around an edge: the last accepted value and the first refused one.
// Accepted ranges can have gaps, as with TextureFormat, which takes 95, refuses 96 and takes
// values again from 0x50000, or FeatureName, which refuses 8 between 7 and 9. Zero differs by
// type: CompareFunction accepts it and TextureFormat does not. For flag sets the edge is the mask:
// BufferUsage takes 0x3FF, all ten low bits, and refuses the next bit, 0x400. The row with bit 63
// shows that high bits are neither cut off nor printed as negative.
const std::vector<ValidatorCase> kValidatorCases = {
    {"TextureFormatUndefined", REFUSES(TextureFormat, 0, "0")},
    {"TextureFormatFirst", ACCEPTS(TextureFormat, 1)},
    {"TextureFormatLastCore", ACCEPTS(TextureFormat, 95)},
    {"TextureFormat96", REFUSES(TextureFormat, 96, "96")},
    {"TextureFormatR16Unorm", ACCEPTS(TextureFormat, 0x50000)},
    {"TextureFormatExternal", ACCEPTS(TextureFormat, 0x5000D)},
    {"TextureFormatPastExternal", REFUSES(TextureFormat, 0x5000E, "327694")},
    {"FeatureNameZero", REFUSES(FeatureName, 0, "0")},
    {"FeatureNameSeven", ACCEPTS(FeatureName, 7)},
    {"FeatureNameEight", REFUSES(FeatureName, 8, "8")},
    {"FeatureNameNine", ACCEPTS(FeatureName, 9)},
    {"FeatureNameEighteen", ACCEPTS(FeatureName, 18)},
    {"FeatureNameNineteen", REFUSES(FeatureName, 19, "19")},
    {"FeatureNameLast", ACCEPTS(FeatureName, 0x5003A)},
    {"FeatureNamePastLast", REFUSES(FeatureName, 0x5003B, "327739")},
    {"LoadOpUndefined", ACCEPTS(LoadOp, 0)},
    {"LoadOpThree", REFUSES(LoadOp, 3, "3")},
    {"LoadOpExpandResolve", ACCEPTS(LoadOp, 0x50003)},
    {"LoadOpPastExpandResolve", REFUSES(LoadOp, 0x50004, "327684")},
    {"BufferUsageNone", ACCEPTS(BufferUsage, 0)},
    {"BufferUsageAll", ACCEPTS(BufferUsage, 0x3FF)},
    {"BufferUsageInternalBit", REFUSES(BufferUsage, 0x400, "1024")},
    {"BufferUsageHighBit", REFUSES(BufferUsage, uint64_t{1} << 63, "9223372036854775808")},
    {"TextureUsageAll", ACCEPTS(TextureUsage, 0x7F)},
    {"TextureUsage80", REFUSES(TextureUsage, 0x80, "128")},
    {"ColorWriteMaskAll", ACCEPTS(ColorWriteMask, 0xF)},
    {"ColorWriteMask10", REFUSES(ColorWriteMask, 0x10, "16")},
    {"ShaderStageAll", ACCEPTS(ShaderStage, 0x7)},
    {"ShaderStage8", REFUSES(ShaderStage, 0x8, "8")},
    {"BufferBindingNotUsed", ACCEPTS(BufferBindingType, 0)},
    {"BufferBindingUndefined", REFUSES(BufferBindingType, 1, "1")},
    {"BufferBindingReadOnlyStorage", ACCEPTS(BufferBindingType, 4)},
    {"BufferBindingFive", REFUSES(BufferBindingType, 5, "5")},
    {"SamplerBindingNotUsed", ACCEPTS(SamplerBindingType, 0)},
    {"SamplerBindingUndefined", REFUSES(SamplerBindingType, 1, "1")},
    {"SamplerBindingComparison", ACCEPTS(SamplerBindingType, 4)},
    {"StorageAccessUndefined", REFUSES(StorageTextureAccess, 1, "1")},
    {"StorageAccessReadWrite", ACCEPTS(StorageTextureAccess, 4)},
    {"SampleTypeNotUsed", ACCEPTS(TextureSampleType, 0)},
    {"SampleTypeUndefined", REFUSES(TextureSampleType, 1, "1")},
    {"SampleTypeUint", ACCEPTS(TextureSampleType, 6)},
    {"SampleTypeSeven", REFUSES(TextureSampleType, 7, "7")},
    {"CompareFunctionUndefined", ACCEPTS(CompareFunction, 0)},
    {"CompareFunctionAlways", ACCEPTS(CompareFunction, 8)},
    {"CompareFunctionMinusOne", REFUSES(CompareFunction, 0xFFFFFFFF, "4294967295")},
    {"BackendUndefined", REFUSES(BackendType, 0, "0")},
    {"BackendOpenGLES", ACCEPTS(BackendType, 8)},
    {"BackendNine", REFUSES(BackendType, 9, "9")},
    {"AspectDepthOnly", ACCEPTS(TextureAspect, 3)},
    {"AspectFour", REFUSES(TextureAspect, 4, "4")},
    {"AspectPlane2", ACCEPTS(TextureAspect, 0x50002)},
    {"AspectPastPlane2", REFUSES(TextureAspect, 0x50003, "327683")},
    {"VertexFormatZero", REFUSES(VertexFormat, 0, "0")},
    {"VertexFormatLast", ACCEPTS(VertexFormat, 41)},
    {"VertexFormat42", REFUSES(VertexFormat, 42, "42")},
    {"QueryTypeZero", REFUSES(QueryType, 0, "0")},
    {"QueryTypeTimestamp", ACCEPTS(QueryType, 2)},
    {"ErrorFilterZero", REFUSES(ErrorFilter, 0, "0")},
    {"ErrorFilterInternal", ACCEPTS(ErrorFilter, 3)},
    {"ErrorTypeUnknown", ACCEPTS(ErrorType, 5)},
    {"ErrorTypeSix", REFUSES(ErrorType, 6, "6")},
    {"AlphaModeZero", REFUSES(AlphaMode, 0, "0")},
    {"AlphaModeUnpremultiplied", ACCEPTS(AlphaMode, 3)},
    {"AddressModeUndefined", ACCEPTS(AddressMode, 0)},
    {"AddressModeFour", REFUSES(AddressMode, 4, "4")},
    {"BlendFactorLast", ACCEPTS(BlendFactor, 17)},
    {"BlendFactor18", REFUSES(BlendFactor, 18, "18")},
    {"BlendOperationSix", REFUSES(BlendOperation, 6, "6")},
    {"CullModeBack", ACCEPTS(CullMode, 3)},
    {"CullModeFour", REFUSES(CullMode, 4, "4")},
    {"FilterModeThree", REFUSES(FilterMode, 3, "3")},
    {"MipmapFilterModeLinear", ACCEPTS(MipmapFilterMode, 2)},
    {"FrontFaceThree", REFUSES(FrontFace, 3, "3")},
    {"IndexFormatUint32", ACCEPTS(IndexFormat, 2)},
    {"IndexFormatThree", REFUSES(IndexFormat, 3, "3")},
    {"TopologyTriangleStrip", ACCEPTS(PrimitiveTopology, 5)},
    {"TopologySix", REFUSES(PrimitiveTopology, 6, "6")},
    {"StencilDecrementWrap", ACCEPTS(StencilOperation, 8)},
    {"StencilNine", REFUSES(StencilOperation, 9, "9")},
    {"StoreOpThree", REFUSES(StoreOp, 3, "3")},
    {"DimensionThree", ACCEPTS(TextureDimension, 3)},
    {"DimensionFour", REFUSES(TextureDimension, 4, "4")},
    {"ViewDimension3D", ACCEPTS(TextureViewDimension, 6)},
    {"ViewDimensionSeven", REFUSES(TextureViewDimension, 7, "7")},
    {"StepModeInstance", ACCEPTS(VertexStepMode, 2)},
    {"StepModeThree", REFUSES(VertexStepMode, 3, "3")},
};

#undef ACCEPTS
#undef REFUSES

// Needs no state of its own; it only gives the rows a suite to run in.
class EnumValidationTest : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(EnumValidationTest, AcceptsOrRefusesWithMessage) {
    const ValidatorCase& c = GetParam();
    MaybeError result = c.validate();
    // An empty message marks a value that must be accepted, so there is no error to take and the
    // test ends here.
    if (c.expectedMessage.empty()) {
        EXPECT_TRUE(result.IsSuccess());
        return;
    }
    // Stops the test if the value was accepted, since the next line takes an error that would not
    // exist.
    ASSERT_TRUE(result.IsError());
    // Takes the error out of the result. The pointer owns it from here on, which keeps the message
    // and backtrace alive for the checks below.
    std::unique_ptr<ErrorData> error = result.AcquireError();
    EXPECT_EQ(error->GetType(), InternalErrorType::Validation);
    EXPECT_EQ(error->GetMessage(), c.expectedMessage);
    // The validator is called directly, so its own frame must be the only one. The check has to
    // stop the test on failure because the next line reads element 0.
    ASSERT_EQ(error->GetBacktrace().size(), 1u);
    EXPECT_STREQ(error->GetBacktrace()[0].function, c.expectedFunction);
}

// With this prefix a row is reported as, for example,
// Validators/EnumValidationTest.AcceptsOrRefusesWithMessage/TextureFormat96.
INSTANTIATE_TEST_SUITE_P(Validators,
                         EnumValidationTest,
                         ::testing::ValuesIn(kValidatorCases),
                         [](const ::testing::TestParamInfo<ValidatorCase>& info) {
                             // Row names must be unique across all the enum types, which is why
                             // each one begins with the type it tests or a short form of it.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velt::native

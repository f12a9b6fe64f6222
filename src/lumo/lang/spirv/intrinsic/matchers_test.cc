// Tests of the SPIR-V table's own matchers, run through its matcher indices: the image with its
// seven numbers, the sampled image, the structure that ends in a runtime-sized array, the sets and
// the printed text.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/type_matchers.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/spirv/intrinsic/table.h"
#include "lumo/lang/spirv/ir/builtin_fn.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::spirv::intrinsic {
namespace {

using core::EvaluationStage;
using core::intrinsic::Any;
using core::intrinsic::MatcherIndex;
using core::intrinsic::MatchState;
using core::intrinsic::TemplateBindings;
using core::intrinsic::TemplateNumber;
using core::type::Type;

// These indices pick entries in the matcher lists of `DialectTable`, so they must be updated if
// the order of the table's matchers changes. Types and numbers are counted separately: `kF32` and
// `kWorkgroupOrStorage` are both 8, and whether the stream is read by `MatchNextType` or
// `MatchNextNumber` decides which one is meant.
constexpr MatcherIndex kF32 = 8;
constexpr MatcherIndex kStructWithRuntimeArray = 30;
constexpr MatcherIndex kImage = 31;
constexpr MatcherIndex kSampledImage = 32;
constexpr MatcherIndex kSamplers = 39;
constexpr MatcherIndex kWorkgroupOrStorage = 8;
constexpr MatcherIndex kD1ToCube = 21;
constexpr MatcherIndex kD2 = 17;
constexpr MatcherIndex kDepth = 24;
constexpr MatcherIndex kNonArrayed = 27;
constexpr MatcherIndex kSingleSampled = 22;
constexpr MatcherIndex kSamplingCompatible = 28;
constexpr MatcherIndex kReadable = 14;
constexpr MatcherIndex kTemplate0 = 0;

/// image<f32, d2, Depth, NonArrayed, SingleSampled, SamplingCompatible, template 0, readable>.
const std::vector<MatcherIndex> kDepthImage = {
    kImage,         kF32, kD2, kDepth, kNonArrayed, kSingleSampled, kSamplingCompatible,
    kTemplate0, kReadable};

// Fixture that runs a single matcher pattern outside a full overload lookup. Each helper stores
// the index stream, then asks `State()` for a new match state over it. The bindings last for the
// whole test, so a template bound by one run is still bound in the next.
class SpirvMatcherTest : public testing::Test {
  protected:
    const Type* Run(const std::vector<MatcherIndex>& stream, const Type* type) {
        // The state gets only a raw pointer into `stream_`, so the indices are copied into the
        // member first; a state made before this assignment could point at freed storage.
        stream_ = stream;
        return State().MatchNextType(type);
    }
    TemplateNumber RunNumber(MatcherIndex index, TemplateNumber number) {
        stream_ = {index};
        return State().MatchNextNumber(number);
    }
    std::string Print(const std::vector<MatcherIndex>& stream) {
        stream_ = stream;
        StyledText out;
        State().PrintNextType(out);
        return out.Text();
    }
    // Made anew for each call so that reading starts at the first index again, while `bindings` is
    // shared and shows afterwards what a run has bound.
    MatchState State() {
        // image_dref_gather's first overload: templates F and A.
        const auto& overload =
            DialectTable.overloads[DialectTable
                                       .builtins[static_cast<size_t>(BuiltinFn::kImageDrefGather)]
                                       .overloads];
        // The overload supplies the template names for printing, which is why template 0 appears
        // as `F` in the expected text.
        return MatchState{types,    symbols,   bindings, DialectTable,
                          overload, EvaluationStage::kRuntime, stream_.data()};
    }
    // Only the access varies, so a failed match between two of these images can come only from the
    // last of the seven numbers.
    const type::Image* DepthImage(core::Access access) {
        return types.Get<type::Image>(types.Get<core::type::F32>(), type::Dim::kD2,
                                      type::Depth::kDepth, type::Arrayed::kNonArrayed,
                                      type::Multisampled::kSingleSampled,
                                      type::Sampled::kSamplingCompatible,
                                      core::TexelFormat::kUndefined, access);
    }

    // The manager returns the same pointer for equal types, which lets the tests compare results
    // by address.
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    TemplateBindings bindings;
    std::vector<MatcherIndex> stream_;
};

TEST_F(SpirvMatcherTest, ImagesMatchTheirSevenNumbersInOrder) {
    Any any;
    const auto* image = DepthImage(core::Access::kReadWrite);
    // Must run first: it binds template 0 to the texel format, and the later runs in this test
    // match or build with that binding.
    EXPECT_EQ(Run(kDepthImage, image), image);
    EXPECT_EQ(bindings.Number(0).value, static_cast<uint32_t>(core::TexelFormat::kUndefined));
    // Everything but the access fits; write is outside the set "read or read_write".
    EXPECT_EQ(Run(kDepthImage, DepthImage(core::Access::kWrite)), nullptr);
    EXPECT_EQ(Run(kDepthImage, types.Get<core::type::F32>()), nullptr);
    // From Any the image is built of the sub-patterns, the template as bound.
    EXPECT_EQ(Run(kDepthImage, &any), DepthImage(core::Access::kRead));

    // The image's nine indices follow `kSampledImage` directly, since a matcher reads its operands
    // from the same stream: ten indices in all.
    std::vector<MatcherIndex> sampled = {kSampledImage};
    sampled.insert(sampled.end(), kDepthImage.begin(), kDepthImage.end());
    const Type* sampled_image = types.Get<type::SampledImage>(image);
    EXPECT_EQ(Run(sampled, sampled_image), sampled_image);
    EXPECT_EQ(Run(sampled, image), nullptr);
    // The inner image is built with read, the first member of the access set, not with the
    // read_write of `image`.
    EXPECT_EQ(Run(sampled, &any),
              types.Get<type::SampledImage>(DepthImage(core::Access::kRead)));

    EXPECT_EQ(Print(sampled),
              "sampled_image<image<f32, d2, Depth, NonArrayed, SingleSampled, SamplingCompatible, "
              "F, read or read_write>>");
}

TEST_F(SpirvMatcherTest, StructWithRuntimeArray) {
    Any any;
    const Type* u32 = types.Get<core::type::U32>();
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({symbols.Register("n"), u32});
    members.Push({symbols.Register("data"), types.runtime_array(u32)});
    const Type* with_runtime = types.Struct(symbols.New("S"), members, /* internal */ false);
    Vector<core::type::Manager::StructMemberDesc, 1> fixed;
    fixed.Push({symbols.Register("data"), types.array(u32, 4)});
    const Type* without = types.Struct(symbols.New("T"), fixed, /* internal */ false);

    EXPECT_EQ(Run({kStructWithRuntimeArray}, with_runtime), with_runtime);
    EXPECT_EQ(Run({kStructWithRuntimeArray}, without), nullptr);
    EXPECT_EQ(Run({kStructWithRuntimeArray}, types.runtime_array(u32)), nullptr);
    // Unlike the image patterns, this one builds no type from `Any`, so the result is null.
    EXPECT_EQ(Run({kStructWithRuntimeArray}, &any), nullptr);
}

TEST_F(SpirvMatcherTest, SetsAndFixedNumbers) {
    Any any;
    const Type* smp = types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    const Type* cmp = types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    // `Any` resolves to the first member of the set, while a concrete member, as in the next
    // check, is returned unchanged.
    EXPECT_EQ(Run({kSamplers}, &any), smp);
    EXPECT_EQ(Run({kSamplers}, cmp), cmp);
    EXPECT_EQ(Print({kSamplers}), "sampler or sampler_comparison");

    // A set given the any-number becomes its first member.
    EXPECT_EQ(RunNumber(kWorkgroupOrStorage, TemplateNumber::Any()).value,
              static_cast<uint32_t>(core::AddressSpace::kWorkgroup));
    EXPECT_TRUE(
        RunNumber(kWorkgroupOrStorage, TemplateNumber::Valid(static_cast<uint32_t>(
                                           core::AddressSpace::kStorage)))
            .IsValid());
    // Numbers travel as plain `uint32_t`, so a value outside the set is reported by an invalid
    // result, not by a type error.
    EXPECT_FALSE(
        RunNumber(kWorkgroupOrStorage, TemplateNumber::Valid(static_cast<uint32_t>(
                                           core::AddressSpace::kFunction)))
            .IsValid());
    EXPECT_TRUE(RunNumber(kD1ToCube, TemplateNumber::Valid(0)).IsValid());
    EXPECT_FALSE(RunNumber(kD1ToCube, TemplateNumber::Valid(
                                          static_cast<uint32_t>(type::Dim::kSubpassData)))
                     .IsValid());
}

}  // namespace
}  // namespace lumo::spirv::intrinsic

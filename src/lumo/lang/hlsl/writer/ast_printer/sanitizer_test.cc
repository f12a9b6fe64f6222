// Tests of the HLSL sanitizer: the transform list and configuration records the options give, and
// sanitized programs printed as HLSL that glslang compiles and spirv-val accepts, with the
// polyfills the options ask for.
#include "lumo/lang/hlsl/writer/ast_printer/sanitizer.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/hlsl/writer/ast_raise/num_workgroups_from_uniform.h"
#include "lumo/lang/hlsl/writer/ast_raise/pixel_local.h"
#include "lumo/lang/hlsl/writer/ast_raise/truncate_interstage_variables.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/transform/array_length_from_uniform.h"
#include "lumo/lang/wgsl/ast/transform/binding_remapper.h"
#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"
#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/ast/transform/multiplanar_external_texture.h"
#include "lumo/lang/wgsl/ast/transform/robustness.h"
#include "lumo/lang/wgsl/reader/reader.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {
namespace {

using ast::transform::BuiltinPolyfill;
using ast::transform::Robustness;

// The sanitizer's transform classes for @p options, without their namespaces.
std::vector<std::string> SanitizerTransformNames(const Options& options) {
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
    BuildHlslSanitizer(options, manager, inputs);
    std::vector<std::string> names;
    for (const auto& transform : manager.Transforms()) {
        std::string_view name = transform->TypeInfo().name;
        name = name.substr(name.rfind("::") + 2);
        names.emplace_back(name);
    }
    return names;
}

// The list for the default options (DXC, robustness and workgroup zeroing on, no truncation).
std::vector<std::string> DefaultSanitizerList() {
    return {"FoldConstants",
            "DisableUniformityAnalysis",
            "ExpandCompoundAssignment",
            "Unshadow",
            "SimplifyPointers",
            "PromoteSideEffectsToDecl",
            "LocalizeStructArrayAssignment",
            "Robustness",
            "BindingRemapper",
            "MultiplanarExternalTexture",
            "BuiltinPolyfill",
            "DirectVariableAccess",
            "ZeroInitWorkgroupMemory",
            "PixelLocal",
            "CanonicalizeEntryPointIO",
            "NumWorkgroupsFromUniform",
            "VectorizeScalarMatrixInitializers",
            "SimplifyPointers",
            "RemovePhonies",
            "ArrayLengthFromUniform",
            "DecomposeMemoryAccess",
            "CalculateArrayLength",
            "PromoteInitializersToLet",
            "RemoveContinueInSwitch",
            "AddEmptyEntryPoint"};
}

void RemoveFromList(std::vector<std::string>& list, const std::string& name) {
    std::erase(list, name);
}

void InsertAfter(std::vector<std::string>& list,
                 const std::string& after,
                 const std::string& name) {
    auto it = std::find(list.begin(), list.end(), after);
    ASSERT_NE(it, list.end()) << after;
    list.insert(it + 1, name);
}

struct SanitizerListCase {
    const char* name;
    bool fxc;
    bool disable_robustness;
    bool disable_workgroup_init;
    bool truncate;
};

class HlslSanitizerListTest : public testing::TestWithParam<SanitizerListCase> {};

TEST_P(HlslSanitizerListTest, TransformsInOrder) {
    const SanitizerListCase& c = GetParam();
    Options options;
    options.compiler = c.fxc ? Compiler::kFXC : Compiler::kDXC;
    options.disable_robustness = c.disable_robustness;
    options.disable_workgroup_init = c.disable_workgroup_init;
    options.truncate_interstage_variables = c.truncate;

    std::vector<std::string> expected = DefaultSanitizerList();
    if (c.fxc) {
        InsertAfter(expected, "RemovePhonies", "DemoteToHelper");
    }
    if (c.disable_robustness) {
        RemoveFromList(expected, "Robustness");
    }
    if (c.disable_workgroup_init) {
        RemoveFromList(expected, "ZeroInitWorkgroupMemory");
    }
    if (c.truncate) {
        InsertAfter(expected, "CanonicalizeEntryPointIO", "TruncateInterstageVariables");
    }
    EXPECT_EQ(SanitizerTransformNames(options), expected);

    // Each configured transform that runs has its record; a transform left out has none.
    ast::transform::Manager manager;
    ast::transform::DataMap inputs;
    BuildHlslSanitizer(options, manager, inputs);
    EXPECT_EQ(inputs.Get<Robustness::Config>() != nullptr, !c.disable_robustness);
    EXPECT_EQ(inputs.Get<TruncateInterstageVariables::Config>() != nullptr, c.truncate);
    EXPECT_NE(inputs.Get<ast::transform::BindingRemapper::Remappings>(), nullptr);
    EXPECT_NE(inputs.Get<ast::transform::MultiplanarExternalTexture::NewBindingPoints>(), nullptr);
    EXPECT_NE(inputs.Get<BuiltinPolyfill::Config>(), nullptr);
    EXPECT_NE(inputs.Get<PixelLocal::Config>(), nullptr);
    EXPECT_NE(inputs.Get<ast::transform::ArrayLengthFromUniform::Config>(), nullptr);
    EXPECT_NE(inputs.Get<NumWorkgroupsFromUniform::Config>(), nullptr);
}

const SanitizerListCase kSanitizerListCases[] = {
    {"DxcDefaults", false, false, false, false}, {"Fxc", true, false, false, false},
    {"NoRobustness", false, true, false, false}, {"NoWorkgroupInit", false, false, true, false},
    {"Truncation", false, false, false, true},   {"FxcEverythingFlipped", true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(,
                         HlslSanitizerListTest,
                         testing::ValuesIn(kSanitizerListCases),
                         [](const testing::TestParamInfo<SanitizerListCase>& info) {
                             return info.param.name;
                         });

// The records the sanitizer fills from the options.
class HlslSanitizerRecordTest : public testing::Test {
  protected:
    void Build(const Options& options) {
        manager_ = std::make_unique<ast::transform::Manager>();
        inputs_ = std::make_unique<ast::transform::DataMap>();
        BuildHlslSanitizer(options, *manager_, *inputs_);
    }
    template <typename T>
    const T& Record() {
        const T* record = inputs_->Get<T>();
        LUMO_ASSERT(record != nullptr);
        return *record;
    }

  private:
    std::unique_ptr<ast::transform::Manager> manager_;
    std::unique_ptr<ast::transform::DataMap> inputs_;
};

TEST_F(HlslSanitizerRecordTest, RobustnessIgnoresTexturesAndTheListedBindings) {
    Options options;
    options.bindings.ignored_by_robustness = {{1, 2}, {0, 3}};
    Build(options);
    const auto& config = Record<Robustness::Config>();
    EXPECT_EQ(config.texture_action, Robustness::Action::kIgnore);
    for (Robustness::Action action :
         {config.value_action, config.function_action, config.private_action,
          config.push_constant_action, config.storage_action, config.uniform_action,
          config.workgroup_action}) {
        EXPECT_EQ(action, Robustness::Action::kClamp);
    }
    EXPECT_EQ(
        config.ignored_bindings,
        (std::unordered_set<lumo::BindingPoint, ast::transform::BindingPointHash>{{1, 2}, {0, 3}}));
    EXPECT_FALSE(config.disable_runtime_array_clamping);
}

TEST_F(HlslSanitizerRecordTest, BindingRecordsComeFromTheDerivedTables) {
    Options options;
    options.bindings.uniform[{0, 0}] = {0, 0};  // stays: no entry
    options.bindings.storage[{0, 1}] = {2, 5};
    options.bindings.access_controls[{0, 1}] = core::Access::kRead;
    options.bindings.external_texture[{1, 0}] = {{3, 1}, {3, 2}, {3, 3}};
    options.bindings.external_texture[{4, 4}] = {{4, 5}, {4, 4}, {4, 6}};  // own plane 0
    options.array_length_from_uniform.ubo_binding = {7, 8};
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 1}] = 3;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 9}] = 4;
    Build(options);

    const auto& remappings = Record<ast::transform::BindingRemapper::Remappings>();
    EXPECT_EQ(remappings.remapped_points,
              (ast::transform::BindingRemapper::BindingPoints{{{0, 1}, {2, 5}}, {{1, 0}, {3, 2}}}));
    EXPECT_EQ(remappings.access_modes,
              (ast::transform::BindingRemapper::AccessModes{{{0, 1}, core::Access::kRead}}));
    EXPECT_TRUE(remappings.permit_collisions);

    const auto& planes = Record<ast::transform::MultiplanarExternalTexture::NewBindingPoints>();
    EXPECT_TRUE(planes.permit_collisions);
    ASSERT_EQ(planes.expansions.size(), 2u);
    auto plane0 = planes.expansions.find({3, 2});
    ASSERT_NE(plane0, planes.expansions.end());
    EXPECT_EQ(plane0->second.second_plane, (lumo::BindingPoint{3, 3}));
    EXPECT_EQ(plane0->second.params_buffer, (lumo::BindingPoint{3, 1}));
    EXPECT_NE(planes.expansions.find({4, 4}), planes.expansions.end());

    const auto& lengths = Record<ast::transform::ArrayLengthFromUniform::Config>();
    EXPECT_EQ(lengths.uniform_binding, (lumo::BindingPoint{7, 8}));
    EXPECT_EQ(lengths.size_index_of,
              (std::unordered_map<lumo::BindingPoint, uint32_t, ast::transform::BindingPointHash>{
                  {{2, 5}, 3}, {{0, 9}, 4}}));
}

TEST_F(HlslSanitizerRecordTest, PixelLocalFormatsAndTheOtherRecords) {
    Options options;
    options.pixel_local.attachments[0] = {3, PixelLocalFormat::kR32Sint};
    options.pixel_local.attachments[1] = {4, PixelLocalFormat::kR32Uint};
    options.pixel_local.attachments[2] = {5, PixelLocalFormat::kR32Float};
    options.pixel_local.group = 6;
    options.truncate_interstage_variables = true;
    // Locations 30 and 31 cannot be interstage locations: they are dropped.
    options.interstage_locations.set(1).set(29).set(31);
    options.root_constant_binding_point = BindingPoint{2, 9};
    Build(options);

    const auto& pixel_local = Record<PixelLocal::Config>();
    EXPECT_EQ(pixel_local.attachment_group, 6u);
    ASSERT_EQ(pixel_local.attachments.Count(), 3u);
    const core::TexelFormat formats[] = {core::TexelFormat::kR32Sint, core::TexelFormat::kR32Uint,
                                         core::TexelFormat::kR32Float};
    for (uint32_t member = 0; member < 3; ++member) {
        ASSERT_NE(pixel_local.attachments.Get(member), nullptr);
        EXPECT_EQ(*pixel_local.attachments.Get(member), member + 3);
        ASSERT_NE(pixel_local.texel_formats.Get(member), nullptr);
        EXPECT_EQ(*pixel_local.texel_formats.Get(member), formats[member]);
    }

    EXPECT_EQ(Record<TruncateInterstageVariables::Config>().kept_locations,
              std::bitset<30>().set(1).set(29));
    EXPECT_EQ(Record<NumWorkgroupsFromUniform::Config>().ubo_binding, (lumo::BindingPoint{2, 9}));

    Build(Options{});
    EXPECT_EQ(Record<NumWorkgroupsFromUniform::Config>().ubo_binding, std::nullopt);
    EXPECT_EQ(Record<PixelLocal::Config>().attachments.Count(), 0u);
}

TEST(HlslSanitizerDeathTest, PixelLocalFormatOutOfRangeIsAnInternalError) {
    Options options;
    options.pixel_local.attachments[0] = {0, static_cast<PixelLocalFormat>(3)};
    EXPECT_DEATH(
        {
            ast::transform::Manager manager;
            ast::transform::DataMap inputs;
            BuildHlslSanitizer(options, manager, inputs);
        },
        "missing texel format for pixel local storage attachment");
}

// What sanitizing and printing a WGSL module gave.
struct SanitizedText {
    std::string hlsl;
    std::string errors;
    std::unordered_set<uint32_t> used_indices;
};

SanitizedText SanitizeAndPrint(std::string_view wgsl, const Options& options) {
    Source::File file("test.wgsl", std::string(wgsl));
    wgsl::reader::Options reader_options;
    reader_options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, reader_options);
    SanitizedText out;
    if (!program.IsValid()) {
        out.errors = "input invalid: " + program.Diagnostics().Str();
        return out;
    }
    SanitizerOutput sanitized = SanitizeForHlsl(program, options);
    out.used_indices = sanitized.used_array_length_indices;
    if (!sanitized.program.IsValid()) {
        out.errors = sanitized.program.Diagnostics().Str();
        return out;
    }
    ASTPrinter printer(sanitized.program);
    if (!printer.Generate()) {
        out.errors = printer.Diagnostics().Str();
    }
    out.hlsl = printer.Result();
    return out;
}

size_t CountOccurrences(const std::string& text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

void ExpectSanitizedCompiles(const SanitizedText& text,
                             test::HlslStage stage,
                             const std::string& entry) {
    ASSERT_EQ(text.errors, "");
    auto result = test::CompileHlsl(text.hlsl, stage, entry);
    if (result.excused.empty()) {
        EXPECT_EQ(result.error, "") << text.hlsl;
    }
}

constexpr std::string_view kSanitizerComputeWgsl = R"(
@group(0) @binding(1) var<storage, read_write> data : array<u32>;
@group(0) @binding(2) var<storage, read_write> other : array<i32>;
var<workgroup> shared_value : array<u32, 4>;

@compute @workgroup_size(4)
fn main(@builtin(local_invocation_index) i : u32, @builtin(num_workgroups) n : vec3u) {
  shared_value[i] = i;
  workgroupBarrier();
  data[i] = shared_value[3 - i] + arrayLength(&data) + n.x;
  other[i] = other[i] / i32(i);
}
)";

TEST(HlslSanitizerTest, ComputeShaderCompilesAndReportsItsLengthIndices) {
    Options options;
    options.array_length_from_uniform.ubo_binding = {1, 0};
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 1}] = 7;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 2}] = 8;
    options.array_length_from_uniform.bindpoint_to_size_index[{0, 3}] = 9;
    options.root_constant_binding_point = BindingPoint{2, 0};
    auto text = SanitizeAndPrint(kSanitizerComputeWgsl, options);
    ExpectSanitizedCompiles(text, test::HlslStage::kCompute, "main");
    // data's length for arrayLength and the clamps, other's for its clamps; nothing is bound at
    // 0/3.
    EXPECT_EQ(text.used_indices, (std::unordered_set<uint32_t>{7, 8}));
    EXPECT_NE(text.hlsl.find("register(b0, space1)"), std::string::npos) << text.hlsl;
    EXPECT_NE(text.hlsl.find("register(b0, space2)"), std::string::npos) << text.hlsl;
    // Division is polyfilled and the workgroup array is zeroed before the first barrier.
    EXPECT_NE(text.hlsl.find("lumo_div"), std::string::npos) << text.hlsl;
    EXPECT_EQ(CountOccurrences(text.hlsl, "GroupMemoryBarrierWithGroupSync()"), 2u) << text.hlsl;

    Options plain;
    plain.disable_workgroup_init = true;
    plain.disable_polyfills_on_integer_div_and_mod = true;
    auto bare = SanitizeAndPrint(kSanitizerComputeWgsl, plain);
    ExpectSanitizedCompiles(bare, test::HlslStage::kCompute, "main");
    EXPECT_EQ(bare.hlsl.find("lumo_div"), std::string::npos) << bare.hlsl;
    EXPECT_EQ(CountOccurrences(bare.hlsl, "GroupMemoryBarrierWithGroupSync()"), 1u) << bare.hlsl;
    // Without a length in the options the size is queried from the buffer itself.
    EXPECT_TRUE(bare.used_indices.empty());
}

TEST(HlslSanitizerTest, DiscardIsDemotedForFxcOnly) {
    constexpr std::string_view kWgsl = R"(
@group(0) @binding(0) var<storage, read_write> out_value : u32;
@fragment fn fs(@location(0) v : f32) -> @location(0) vec4f {
  if (v > 0.5) { discard; }
  out_value = 1u;
  return vec4f(v);
}
)";
    Options fxc;
    fxc.compiler = Compiler::kFXC;
    auto demoted = SanitizeAndPrint(kWgsl, fxc);
    ExpectSanitizedCompiles(demoted, test::HlslStage::kFragment, "fs");
    EXPECT_NE(demoted.hlsl.find("lumo_discarded"), std::string::npos) << demoted.hlsl;

    auto kept = SanitizeAndPrint(kWgsl, Options{});
    ExpectSanitizedCompiles(kept, test::HlslStage::kFragment, "fs");
    EXPECT_EQ(kept.hlsl.find("lumo_discarded"), std::string::npos) << kept.hlsl;
}

/// True when @p hlsl calls the function @p name: the name, not part of a longer identifier,
/// followed by an opening parenthesis.
bool CallsFunction(const std::string& hlsl, std::string_view name) {
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = hlsl.find(name); at != std::string::npos; at = hlsl.find(name, at + 1)) {
        size_t after = at + name.size();
        while (after < hlsl.size() && hlsl[after] == ' ') {
            ++after;
        }
        if ((at == 0 || !is_word(hlsl[at - 1])) && after < hlsl.size() && hlsl[after] == '(') {
            return true;
        }
    }
    return false;
}

// WGSL builtins that HLSL has no intrinsic for are always polyfilled: the output calls none of
// them and compiles. A shift takes its amount modulo the bit width, as WGSL defines it.
TEST(HlslSanitizerTest, BuiltinsWithoutAnHlslIntrinsicArePolyfilled) {
    constexpr std::string_view kWgsl = R"(
@group(0) @binding(0) var<storage, read_write> fs : array<f32, 4>;
@group(0) @binding(1) var<storage, read_write> us : array<u32, 4>;
var<workgroup> w : u32;
@compute @workgroup_size(1)
fn main() {
  let f = fs[0];
  let u = us[0];
  fs[1] = acosh(f) + asinh(f) + atanh(f);
  us[2] = countLeadingZeros(u) + countTrailingZeros(u) + firstLeadingBit(u) + firstTrailingBit(u);
  us[3] = extractBits(u, 1u, 2u) + insertBits(u, 3u, 1u, 2u);
  us[0] = pack4xU8Clamp(vec4u(u)) + workgroupUniformLoad(&w) + (u << us[1]);
}
)";
    auto text = SanitizeAndPrint(kWgsl, Options{});
    ExpectSanitizedCompiles(text, test::HlslStage::kCompute, "main");
    for (std::string_view wgsl_only :
         {"acosh", "asinh", "atanh", "countLeadingZeros", "countTrailingZeros", "firstLeadingBit",
          "firstTrailingBit", "extractBits", "insertBits", "pack4xU8Clamp",
          "workgroupUniformLoad"}) {
        EXPECT_FALSE(CallsFunction(text.hlsl, wgsl_only)) << wgsl_only << "\n" << text.hlsl;
    }
    EXPECT_NE(text.hlsl.find("& 31u"), std::string::npos) << text.hlsl;
}

// The same in a fragment shader: fine derivatives and sampling clamped to the edge.
TEST(HlslSanitizerTest, FragmentBuiltinsWithoutAnHlslIntrinsicArePolyfilled) {
    constexpr std::string_view kWgsl = R"(
@group(0) @binding(0) var t : texture_2d<f32>;
@group(0) @binding(1) var s : sampler;
@fragment fn fs(@location(0) uv : vec2f) -> @location(0) vec4f {
  return textureSampleBaseClampToEdge(t, s, uv) + vec4f(fwidthFine(uv.x));
}
)";
    auto text = SanitizeAndPrint(kWgsl, Options{});
    ExpectSanitizedCompiles(text, test::HlslStage::kFragment, "fs");
    for (std::string_view wgsl_only : {"textureSampleBaseClampToEdge", "fwidthFine"}) {
        EXPECT_FALSE(CallsFunction(text.hlsl, wgsl_only)) << wgsl_only << "\n" << text.hlsl;
    }
}

// Each polyfill switch of the options replaces the HLSL intrinsic the builtin maps to by code of
// its own (for compilers that lack it or get it wrong); without the switch the intrinsic is
// called.
TEST(HlslSanitizerTest, PolyfillOptionsReplaceTheIntrinsic) {
    const struct {
        const char* what;
        const char* statement;  // in main, over `us: array<u32, 4>` and `vs: array<vec2f, 4>`
        const char* intrinsic;
        bool Options::*option;
    } kRows[] = {
        {"reflect of vec2<f32>", "vs[0] = reflect(vs[1], vs[2]);", "reflect",
         &Options::polyfill_reflect_vec2_f32},
        {"dot4U8Packed", "us[0] = dot4U8Packed(us[1], us[2]);", "dot4add_u8packed",
         &Options::polyfill_packed_4x8_dot_product},
        {"pack4xU8", "us[0] = pack4xU8(vec4u(us[1]));", "pack_u8",
         &Options::polyfill_pack_unpack_4x8},
        {"unpack4xU8", "us[0] = unpack4xU8(us[1]).x;", "unpack_u8u32",
         &Options::polyfill_pack_unpack_4x8},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const std::string wgsl = std::string(R"(
@group(0) @binding(0) var<storage, read_write> us : array<u32, 4>;
@group(0) @binding(1) var<storage, read_write> vs : array<vec2f, 4>;
@compute @workgroup_size(1)
fn main() {
  )") + row.statement + "\n}\n";
        auto native = SanitizeAndPrint(wgsl, Options{});
        ASSERT_EQ(native.errors, "");
        EXPECT_TRUE(CallsFunction(native.hlsl, row.intrinsic)) << native.hlsl;

        Options options;
        options.*row.option = true;
        auto polyfilled = SanitizeAndPrint(wgsl, options);
        ExpectSanitizedCompiles(polyfilled, test::HlslStage::kCompute, "main");
        EXPECT_FALSE(CallsFunction(polyfilled.hlsl, row.intrinsic)) << polyfilled.hlsl;
    }
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

uint32_t IntBits(int32_t i) {
    return static_cast<uint32_t>(i);
}

// Builtins and conversions whose HLSL form the default options choose: each row's program, run
// on the Vulkan device through glslang, leaves WGSL's values, and the text either calls the HLSL
// intrinsic the builtin maps to or avoids it, as the row says. Where an option changes the choice,
// the row runs again with it flipped: the text changes and the values stay WGSL's.
TEST(HlslSanitizerTest, DefaultPolyfillsGiveWgslResults) {
    // The inputs: 3e9 and -3e9 lie outside i32 and u32; 6e9 outside u32.
    const std::vector<uint32_t> inputs = {FloatBits(3e9f),  FloatBits(-3e9f), FloatBits(-2.75f),
                                          FloatBits(2.75f), FloatBits(0.25f),  FloatBits(1.0f),
                                          FloatBits(0.0f),  IntBits(5)};
    const struct {
        const char* what;
        // Statements in main, over `f: array<f32, 8>` (the inputs) and `r: array<u32, 8>`.
        const char* statements;
        // What r must hold afterwards, by WGSL's definitions.
        std::vector<uint32_t> expected;
        // The HLSL intrinsic in question (if any), and whether the default text calls it.
        const char* intrinsic;
        bool called;
        // The option that flips the choice, if any.
        bool Options::*option;
    } kRows[] = {
        // A float outside the integer type's range becomes the nearest value that is exactly
        // representable in f32 (2^31 - 128 for i32, 2^32 - 256 for u32), rounding toward zero;
        // HLSL leaves such conversions undefined.
        {"float to integer conversions saturate",
         "r[0] = bitcast<u32>(i32(f[0])); r[1] = bitcast<u32>(i32(f[1]));\n"
         "  r[2] = bitcast<u32>(i32(f[2])); r[3] = bitcast<u32>(i32(f[3]));\n"
         "  r[4] = u32(f[0] * 2.0); r[5] = u32(f[1]); r[6] = u32(f[3]); r[7] = u32(f[0]);",
         {IntBits(2147483520), IntBits(INT32_MIN), IntBits(-2), IntBits(2), 4294967040u, 0u, 2u,
          3000000000u},
         nullptr,
         false,
         nullptr},
        // Integer clamp is min(max(e, low), high) for any bounds, low above high too (bounds that
        // are not both constant may cross); HLSL's clamp with crossed bounds is not defined.
        {"integer clamp",
         "let five = bitcast<i32>(f[7]);\n"
         "  r[0] = bitcast<u32>(clamp(five, 10, five - 3)); r[1] = bitcast<u32>(clamp(-five, -4, "
         "0));\n"
         "  r[2] = clamp(u32(five), 7u, 9u); r[3] = clamp(u32(five), 9u, u32(five) - 2u);\n"
         "  let v = clamp(vec2i(five, -five), vec2i(0), vec2i(3)); r[4] = bitcast<u32>(v.x);\n"
         "  r[5] = bitcast<u32>(v.y);",
         {IntBits(2), IntBits(-4), 7u, 3u, IntBits(3), IntBits(0), 0u, 0u},
         "clamp",
         false,
         nullptr},
        // HLSL's saturate is clamp(e, 0.0, 1.0), as WGSL's.
        {"saturate",
         "r[0] = bitcast<u32>(saturate(f[1])); r[1] = bitcast<u32>(saturate(f[0]));\n"
         "  r[2] = bitcast<u32>(saturate(f[4]));\n"
         "  let v = saturate(vec2f(f[2], f[5])); r[3] = bitcast<u32>(v.x); r[4] = "
         "bitcast<u32>(v.y);",
         {FloatBits(0.0f), FloatBits(1.0f), FloatBits(0.25f), FloatBits(0.0f), FloatBits(1.0f), 0u,
          0u, 0u},
         "saturate",
         true,
         nullptr},
        // e1 - 2 * dot(e2, e1) * e2: (1, -1) off (0, 1) is (1, 1); (0.25, 1) off (1, 0) is
        // (-0.25, 1).
        {"reflect of vec2<f32>",
         "let a = reflect(vec2f(f[5], -f[5]), vec2f(f[6], f[5]));\n"
         "  let b = reflect(vec2f(f[4], f[5]), vec2f(f[5], f[6]));\n"
         "  r[0] = bitcast<u32>(a.x); r[1] = bitcast<u32>(a.y);\n"
         "  r[2] = bitcast<u32>(b.x); r[3] = bitcast<u32>(b.y);",
         {FloatBits(1.0f), FloatBits(1.0f), FloatBits(-0.25f), FloatBits(1.0f), 0u, 0u, 0u, 0u},
         "reflect",
         true,
         &Options::polyfill_reflect_vec2_f32},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.what);
        const std::string wgsl = std::string(R"(
@group(0) @binding(0) var<storage, read_write> f : array<f32, 8>;
@group(0) @binding(1) var<storage, read_write> r : array<u32, 8>;
@compute @workgroup_size(1)
fn main() {
  )") + row.statements + "\n}\n";
        std::vector<Options> variants(1);
        if (row.option != nullptr) {
            variants.emplace_back().*row.option = true;
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            SCOPED_TRACE(v == 0 ? "default options" : "option flipped");
            auto text = SanitizeAndPrint(wgsl, variants[v]);
            ASSERT_EQ(text.errors, "");
            ExpectSanitizedCompiles(text, test::HlslStage::kCompute, "main");
            const bool want_call = (v == 0) == row.called;
            if (row.intrinsic != nullptr) {
                EXPECT_EQ(CallsFunction(text.hlsl, row.intrinsic), want_call)
                    << row.intrinsic << "\n"
                    << text.hlsl;
            }

            test::HlslComputeJob job;
            job.hlsl = text.hlsl;
            job.buffers = {inputs, std::vector<uint32_t>(8, 0u)};
            std::string skip;
            std::string failed = test::RunHlslCompute(job, &skip);
            ASSERT_EQ(failed, "") << text.hlsl;
            if (!skip.empty()) {
                GTEST_SKIP() << skip;
            }
            EXPECT_EQ(job.buffers[1], row.expected) << text.hlsl;
        }
    }
}

// A Direct3D view of a BGRA8 texture takes its texels in RGBA order, so by default a bgra8unorm
// storage texture is written exactly as an rgba8unorm one: no component is swizzled.
TEST(HlslSanitizerTest, Bgra8unormStorageTexturesAreNotSwizzled) {
    auto program = [](const char* format) {
        return std::string("@group(0) @binding(0) var t : texture_storage_2d<") + format +
               R"(, write>;
@compute @workgroup_size(1)
fn main() {
  textureStore(t, vec2i(0, 0), vec4f(0.1, 0.2, 0.3, 0.4));
}
)";
    };
    auto bgra = SanitizeAndPrint(program("bgra8unorm"), Options{});
    auto rgba = SanitizeAndPrint(program("rgba8unorm"), Options{});
    ExpectSanitizedCompiles(bgra, test::HlslStage::kCompute, "main");
    ASSERT_EQ(rgba.errors, "");
    EXPECT_EQ(bgra.hlsl, rgba.hlsl);
}

TEST(HlslSanitizerTest, ATransformErrorLeavesAnInvalidProgram) {
    Options options;
    // An access mode for a uniform buffer is refused by the binding remapper.
    options.bindings.access_controls[{0, 0}] = core::Access::kRead;
    auto text = SanitizeAndPrint(
        "@group(0) @binding(0) var<uniform> u : vec4f;\n"
        "@fragment fn fs() -> @location(0) vec4f { return u; }\n",
        options);
    EXPECT_NE(text.errors.find("cannot apply access control to variable with address space "
                               "uniform"),
              std::string::npos)
        << text.errors;
}

}  // namespace
}  // namespace lumo::hlsl::writer

// Tests of hlsl.PixelLocal: IR as hlsl.ShaderIO leaves it built, the pass run, the IR dump
// compared.
#include "lumo/lang/hlsl/writer/raise/pixel_local.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::AddressSpace;
using Stage = core::ir::Function::PipelineStage;

// Builds a module, runs the pass and hands back text to compare. PixelLocalVar has to come before
// a Fragment that uses the variable, since Fragment reads the fields it sets. Attach fills the
// options, and Run or Fail comes last.
class HlslPixelLocalTest : public core::ir::IRTest {
  protected:
    // Tests that leave the group alone expect binding group 0 in the dump.
    PixelLocalOptions options;
    // Both pointers are null until PixelLocalVar has run.
    core::ir::Var* pixel_local = nullptr;
    const core::type::Struct* pls = nullptr;

    /// The pixel-local variable "pls" of a structure PLS with the members (name, type).
    void PixelLocalVar(std::initializer_list<std::pair<const char*, const core::type::Type*>> ms) {
        // The members keep the order of the list, so the position of a name in the list is the
        // member index that Attach takes.
        Vector<core::type::Manager::StructMemberDesc, 4> descs;
        for (auto& [n, type] : ms) {
            descs.Push({mod.symbols.Register(n), type});
        }
        pls = Ty().Struct(mod.symbols.Register("PLS"), descs, /*internal=*/false);
        pixel_local =
            b.Var("pls", Ty().ptr(AddressSpace::kPixelLocal, pls, core::Access::kReadWrite));
        // The pass looks for the variable in the root block, so creating it is not enough.
        mod.root_block->Append(pixel_local);
    }

    /// A fragment entry point @p name shaped as hlsl.ShaderIO leaves it: one parameter "inputs"
    /// whose structure holds a position member after a location member; its body adds one to
    /// member 0 of the pixel-local variable (through a pointer let) when @p uses is set.
    core::ir::Function* Fragment(const char* name, bool uses = true) {
        core::InterfaceAttributes loc;
        loc.location = 0;
        core::InterfaceAttributes pos;
        pos.builtin = core::BuiltinValue::kPosition;
        // The position sits at index 1, behind the location member, so a pass that simply took
        // member 0 would show up in the dumps, which expect an access with 1u.
        Vector<core::type::Manager::StructMemberDesc, 2> descs{
            {mod.symbols.New("c"), vec4f(), loc}, {mod.symbols.New("pos"), vec4f(), pos}};
        auto* in = Ty().Struct(mod.symbols.New(std::string(name) + "_inputs"), descs,
                               /*internal=*/false);
        in->AddUsage(core::type::PipelineStageUsage::kFragmentInput);
        auto* fn = b.Function(name, void_(), Stage::kFragment);
        fn->SetParams({b.FunctionParam("inputs", in)});
        b.Append(fn->Block(), [&] {
            if (uses) {
                auto* member_ty = pls->Members()[0]->Type();
                // The let gives the pass a pointer let to remove: the load and store below must
                // end up using the access directly.
                auto* p = b.Let("p", b.Access(Ty().ptr(AddressSpace::kPixelLocal, member_ty,
                                                       core::Access::kReadWrite),
                                              pixel_local, 0u));
                // Stores the loaded value back unchanged, which gives one read and one write
                // through the pointer.
                b.Store(p, b.Load(p));
            }
            // The single return that the pass requires of a fragment entry point.
            b.Return(fn);
        });
        return fn;
    }

    // The member index and the register index are separate numbers. A second call for the same
    // member replaces its entry.
    void Attach(uint32_t member, uint32_t index, PixelLocalFormat format) {
        options.attachments[member] = PixelLocalAttachment{index, format};
    }

    // For runs that must succeed; the dump is taken after the pass has changed the module.
    std::string Run() {
        EXPECT_EQ(PixelLocal(mod, options), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    /// @returns the failure text of the pass, or "success".
    std::string Fail() {
        auto result = PixelLocal(mod, options);
        if (result == Success) {
            return "success";
        }
        // Only the first message is returned, so a second diagnostic would go unnoticed without
        // this check.
        EXPECT_EQ(result.Failure().diagnostics.Count(), 1u);
        return result.Failure().diagnostics.begin()->message.Plain();
    }
};

// The formats match the member types here, so no bitcast is expected.
TEST_F(HlslPixelLocalTest, MembersAreLoadedFirstAndStoredBeforeTheReturn) {
    PixelLocalVar({{"a", u32()}, {"b", i32()}});
    Fragment("main");
    // Registers 2 and 3 differ from the member indices 0 and 1, which shows that the binding comes
    // from the attachment.
    Attach(0, 2, PixelLocalFormat::kR32Uint);
    Attach(1, 3, PixelLocalFormat::kR32Sint);
    // The ids follow creation order. The fixture made #0 to #5, and #2 is absent because it was
    // the removed let. The textures are #6 and #7, the loads at the start end at #20, and the
    // stores before the return are #21 to #30. Both stores reuse the coordinate %10 computed at
    // the start.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %pls:ptr<private, PLS, read_write>
  #6 var[@binding(0, 2)] null -> %pixel_local_a:ptr<handle, hlsl.rasterizer_ordered_texture_2d<r32uint>, read>
  #7 var[@binding(0, 3)] null -> %pixel_local_b:ptr<handle, hlsl.rasterizer_ordered_texture_2d<r32sint>, read>
function @main(%inputs:main_inputs) -> void [fragment]:
  #8 access %inputs, 1u -> %8:vec4<f32>
  #9 swizzle[0, 1] %8 -> %9:vec2<f32>
  #10 convert %9 -> %10:vec2<u32>
  #11 load %pixel_local_a -> %11:hlsl.rasterizer_ordered_texture_2d<r32uint>
  #12 Load %11, %10 -> %12:vec4<u32>
  #13 swizzle[0] %12 -> %13:u32
  #14 access %pls, 0u -> %14:ptr<private, u32, read_write>
  #15 store %14, %13
  #16 load %pixel_local_b -> %16:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #17 Load %16, %10 -> %17:vec4<i32>
  #18 swizzle[0] %17 -> %18:i32
  #19 access %pls, 1u -> %19:ptr<private, i32, read_write>
  #20 store %19, %18
  #1 access %pls, 0u -> %1:ptr<private, u32, read_write>
  #3 load %1 -> %3:u32
  #4 store %1, %3
  #21 access %pls, 0u -> %21:ptr<private, u32, read_write>
  #22 load %21 -> %22:u32
  #23 construct %22 -> %23:vec4<u32>
  #24 load %pixel_local_a -> %24:hlsl.rasterizer_ordered_texture_2d<r32uint>
  #25 hlsl.textureStore %24, %10, %23 -> %25:void
  #26 access %pls, 1u -> %26:ptr<private, i32, read_write>
  #27 load %26 -> %27:i32
  #28 construct %27 -> %28:vec4<i32>
  #29 load %pixel_local_b -> %29:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #30 hlsl.textureStore %29, %10, %28 -> %30:void
  #5 return @main
)");
}

// Covers a member whose type differs from its texel type, together with a binding group other than
// 0.
TEST_F(HlslPixelLocalTest, MemberOfAnotherTypeIsBitcastBothWays) {
    // An f32 0.5 kept in an r32uint texel must come back as 0.5: its bits travel, not its value.
    PixelLocalVar({{"f", f32()}});
    Fragment("main");
    Attach(0, 1, PixelLocalFormat::kR32Uint);
    // With register index 1 from the attachment, this must give binding (4, 1).
    options.group = 4;
    // The bitcasts are #13, between the texel's swizzle and the private store, and #18, between
    // the private load and the construct. The original load and store, #3 and #4, still work on
    // f32.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %pls:ptr<private, PLS, read_write>
  #6 var[@binding(4, 1)] null -> %pixel_local_f:ptr<handle, hlsl.rasterizer_ordered_texture_2d<r32uint>, read>
function @main(%inputs:main_inputs) -> void [fragment]:
  #7 access %inputs, 1u -> %7:vec4<f32>
  #8 swizzle[0, 1] %7 -> %8:vec2<f32>
  #9 convert %8 -> %9:vec2<u32>
  #10 load %pixel_local_f -> %10:hlsl.rasterizer_ordered_texture_2d<r32uint>
  #11 Load %10, %9 -> %11:vec4<u32>
  #12 swizzle[0] %11 -> %12:u32
  #13 bitcast %12 -> %13:f32
  #14 access %pls, 0u -> %14:ptr<private, f32, read_write>
  #15 store %14, %13
  #1 access %pls, 0u -> %1:ptr<private, f32, read_write>
  #3 load %1 -> %3:f32
  #4 store %1, %3
  #16 access %pls, 0u -> %16:ptr<private, f32, read_write>
  #17 load %16 -> %17:f32
  #18 bitcast %17 -> %18:u32
  #19 construct %18 -> %19:vec4<u32>
  #20 load %pixel_local_f -> %20:hlsl.rasterizer_ordered_texture_2d<r32uint>
  #21 hlsl.textureStore %20, %9, %19 -> %21:void
  #5 return @main
)");
}

// Both fragment functions share one texture variable, #12, but each computes its own coordinate:
// %15 in f1 and %28 in f2. A value of one function cannot be used in another.
TEST_F(HlslPixelLocalTest, EveryFragmentEntryPointIsRewrittenAndOthersAreNot) {
    PixelLocalVar({{"a", i32()}});
    Fragment("f1");
    Fragment("f2");
    // This function has no parameter, so rewriting it would trip the assertion on the parameter
    // count. Its dump must show the return alone.
    auto* vs = b.Function("vs", vec4f(), Stage::kVertex);
    b.Append(vs->Block(), [&] { b.Return(vs, b.Zero(vec4f())); });
    Attach(0, 0, PixelLocalFormat::kR32Sint);
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %pls:ptr<private, PLS, read_write>
  #12 var[@binding(0, 0)] null -> %pixel_local_a:ptr<handle, hlsl.rasterizer_ordered_texture_2d<r32sint>, read>
function @f1(%inputs:f1_inputs) -> void [fragment]:
  #13 access %inputs, 1u -> %13:vec4<f32>
  #14 swizzle[0, 1] %13 -> %14:vec2<f32>
  #15 convert %14 -> %15:vec2<u32>
  #16 load %pixel_local_a -> %16:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #17 Load %16, %15 -> %17:vec4<i32>
  #18 swizzle[0] %17 -> %18:i32
  #19 access %pls, 0u -> %19:ptr<private, i32, read_write>
  #20 store %19, %18
  #1 access %pls, 0u -> %1:ptr<private, i32, read_write>
  #3 load %1 -> %3:i32
  #4 store %1, %3
  #21 access %pls, 0u -> %21:ptr<private, i32, read_write>
  #22 load %21 -> %22:i32
  #23 construct %22 -> %23:vec4<i32>
  #24 load %pixel_local_a -> %24:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #25 hlsl.textureStore %24, %15, %23 -> %25:void
  #5 return @f1
function @f2(%inputs:f2_inputs) -> void [fragment]:
  #26 access %inputs, 1u -> %26:vec4<f32>
  #27 swizzle[0, 1] %26 -> %27:vec2<f32>
  #28 convert %27 -> %28:vec2<u32>
  #29 load %pixel_local_a -> %29:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #30 Load %29, %28 -> %30:vec4<i32>
  #31 swizzle[0] %30 -> %31:i32
  #32 access %pls, 0u -> %32:ptr<private, i32, read_write>
  #33 store %32, %31
  #6 access %pls, 0u -> %6:ptr<private, i32, read_write>
  #8 load %6 -> %8:i32
  #9 store %6, %8
  #34 access %pls, 0u -> %34:ptr<private, i32, read_write>
  #35 load %34 -> %35:i32
  #36 construct %35 -> %36:vec4<i32>
  #37 load %pixel_local_a -> %37:hlsl.rasterizer_ordered_texture_2d<r32sint>
  #38 hlsl.textureStore %37, %28, %36 -> %38:void
  #10 return @f2
function @vs() -> vec4<f32> [vertex]:
  #11 return @vs, vec4<f32>(0.0f, 0.0f, 0.0f, 0.0f)
)");
}

// An unused let is the variable's sole user, so the variable does not count as used and keeps its
// pixel-local type.
TEST_F(HlslPixelLocalTest, UnusedVariableStaysButPointerLetsGo) {
    PixelLocalVar({{"a", u32()}});
    auto* fn = b.Function("f", void_());
    b.Append(fn->Block(), [&] {
        // Binds the variable itself, not an access to one of its members.
        b.Let("p", pixel_local);
        b.Return(fn);
    });
    Attach(0, 0, PixelLocalFormat::kR32Uint);
    // Id #1 is absent because it was the let. No texture variable appears, although an attachment
    // is set.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %pls:ptr<pixel_local, PLS, read_write>
function @f() -> void:
  #2 return @f
)");
}

// The entry point does use the variable through a let, so equal dumps also show that the let
// removal was not reached.
TEST_F(HlslPixelLocalTest, EmptyAttachmentsChangeNothing) {
    PixelLocalVar({{"a", u32()}});
    Fragment("main");
    std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// One set of options that must be refused, with the exact message. The format is a plain number so
// that a case can hold a value that has no enumerator.
struct OptionsErrorCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> attachments;  // member -> format
    const char* error;
};

class HlslPixelLocalOptionsTest : public HlslPixelLocalTest,
                                  public ::testing::WithParamInterface<OptionsErrorCase> {};

// All cases share a structure of three members, indices 0 to 2.
TEST_P(HlslPixelLocalOptionsTest, OptionsThatDoNotMatchFailBeforeAnyChange) {
    PixelLocalVar({{"a", u32()}, {"b", i32()}, {"c", f32()}});
    Fragment("main");
    for (auto [member, format] : GetParam().attachments) {
        // The register index repeats the member index; it plays no part in these checks.
        Attach(member, member, static_cast<PixelLocalFormat>(format));
    }
    // The dump holds the fixture's pointer let, so the comparison at the end would also catch lets
    // removed before the options were checked.
    std::string before = Str();
    EXPECT_EQ(Fail(), GetParam().error);
    EXPECT_EQ(Str(), before);
}

// The first case fails on the count, two against three. The second has three entries, but keys 0,
// 2 and 5 leave member 1 without one. The third passes both of those checks and fails at member 1,
// whose format 3 matches no case of the switch.
const OptionsErrorCase kOptionsErrorCases[] = {
    {"TwoAttachmentsForThreeMembers",
     {{0, 1}, {1, 0}},
     "missing options for each member of the pixel_local struct"},
    {"MemberWithoutAttachment", {{0, 1}, {2, 2}, {5, 0}}, "missing options for member at index 1"},
    {"UnknownFormat",
     {{0, 1}, {1, 3}, {2, 2}},
     "missing texel format for pixel local storage attachment"},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HlslPixelLocalOptionsTest,
                         ::testing::ValuesIn(kOptionsErrorCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::hlsl::writer::raise

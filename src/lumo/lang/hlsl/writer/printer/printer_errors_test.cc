// Tests of the HLSL printer's internal compiler errors: IR that the raise pipeline never lets
// through stops the printer with a message saying what was wrong.
#include <functional>
#include <string>

#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

using core::AddressSpace;
using core::ir::Literally;
using H = HlslPrinterTestHelper;

// One row: a function that builds invalid IR in the helper's module, and the text the printer must
// stop with.
struct ErrorCase {
    const char* name;
    // Gets the running test's helper, because the table exists before a fixture does. It may
    // change the helper's options as well as its module.
    std::function<void(H&)> build;
    const char* message;
};

// A fixture per row keeps one row's broken module away from the next.
class HlslPrinterErrorTest : public testing::TestWithParam<ErrorCase>,
                             public HlslPrinterTestHelper {};

TEST_P(HlslPrinterErrorTest, InternalCompilerError) {
    // Other tests of this binary leave the Vulkan driver's threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ErrorCase& c = GetParam();
    // Builds the IR outside the death assertion, so a crash while building fails the test instead
    // of passing for the expected error.
    c.build(*this);
    // The qualified name selects the free function, which the helper's own Print() would otherwise
    // hide. Messages go through Literally because some hold parentheses, as in
    // LUMO_ASSERT(bp.has_value()), which a regular expression would read as a group.
    EXPECT_DEATH((void)writer::Print(mod, options), Literally(c.message));
}

// A compute entry point whose body declares a function variable of @p type.
void FunctionVarOf(H& h, const core::type::Type* type) {
    // Declaring a variable is enough to make the printer spell out the type and, for a structure,
    // its members. That is where the rows using this function expect the error.
    auto* fn = h.ComputeEntry();
    h.b.Append(fn->Block(), [&] {
        h.b.Var("v", h.ptr(AddressSpace::kFunction, type));
        h.b.Return(fn);
    });
}

const ErrorCase kErrorCases[] = {
    {"RuntimeArray", [](H& h) { FunctionVarOf(h, h.Ty().runtime_array(h.f32())); },
     "runtime arrays may only exist in storage buffers"},
    {"ExternalTexture",
     [](H& h) {
         auto* var =
             h.b.Var("t", h.ptr(AddressSpace::kHandle, h.Ty().Get<core::type::ExternalTexture>()));
         // The binding point is set so that the external texture type is what stops the printer,
         // and not the missing binding that HandleWithoutBinding tests.
         var->SetBindingPoint(0, 0);
         h.mod.root_block->Append(var);
     },
     "Multiplanar external texture transform was not run."},
    {"HandleWithoutBinding",
     [](H& h) {
         // An ordinary sampled texture with no SetBindingPoint call, so the binding is the one
         // thing wrong.
         h.mod.root_block->Append(h.b.Var(
             "t", h.ptr(AddressSpace::kHandle,
                        h.Ty().sampled_texture(core::type::TextureDimension::k2d, h.f32()))));
     },
     "LUMO_ASSERT(bp.has_value())"},
    {"StorageVariable",
     [](H& h) { h.mod.root_block->Append(h.b.Var("s", h.ptr(AddressSpace::kStorage, h.u32()))); },
     "unhandled address space storage"},
    {"ColorAttribute",
     [](H& h) {
         // Attribute lists pair up with the members by position: the single entry belongs to c.
         core::InterfaceAttributes color;
         color.color = 0;
         FunctionVarOf(h, h.Struct("S", {{"c", h.vec4f()}}, {color}));
     },
     "HLSL does not support @color attribute"},
    {"LocationWithoutStageUse",
     [](H& h) {
         // The structure has a location but no recorded stage usage, so the printer cannot tell
         // which kind of interface it belongs to.
         core::InterfaceAttributes location;
         location.location = 0;
         FunctionVarOf(h, h.Struct("S", {{"c", h.vec4f()}}, {location}));
     },
     "invalid entry point IO struct uses"},
    {"LocationOnComputeInput",
     [](H& h) {
         core::InterfaceAttributes location;
         location.location = 0;
         auto* s = h.Struct("S", {{"c", h.vec4f()}}, {location});
         // With a usage recorded the row gets past the error of LocationWithoutStageUse. A compute
         // input has no use for a location, so the attribute itself is now rejected.
         s->AddUsage(core::type::PipelineStageUsage::kComputeInput);
         FunctionVarOf(h, s);
     },
     "invalid use of location attribute"},
    {"UnhandledBuiltin",
     [](H& h) {
         // num_workgroups stands for the builtins that the printer gives no semantic. Its name
         // appears in the expected message.
         core::InterfaceAttributes builtin;
         builtin.builtin = core::BuiltinValue::kNumWorkgroups;
         FunctionVarOf(h, h.Struct("S", {{"n", h.vec(h.u32(), 3)}}, {builtin}));
     },
     "Unhandled BuiltinValue: num_workgroups"},
    {"NonStructEntryPointParameter",
     [](H& h) {
         auto* fn = h.ComputeEntry();
         // Replaces the entry point's parameters with a bare u32, where the printer expects a
         // structure.
         fn->SetParams({h.b.FunctionParam("x", h.u32())});
         h.b.Append(fn->Block(), [&] { h.b.Return(fn); });
     },
     "Unsupported non-struct entry point parameter"},
    {"KeywordEntryPointName",
     [](H& h) {
         auto* fn = h.ComputeEntry();
         h.b.Append(fn->Block(), [&] { h.b.Return(fn); });
         // The body is valid. The error comes from the requested name alone, because float is a
         // keyword in HLSL.
         h.options.entry_point_name = "float";
     },
     "LUMO_ASSERT(!IsKeyword(func_name))"},
    {"LogicalAnd",
     [](H& h) {
         auto* fn = h.ComputeEntry();
         h.b.Append(fn->Block(), [&] {
             // The let makes the printer write its value, which leads to EmitBinary, where this
             // operator has no text.
             h.b.Let("x", h.b.Binary(core::BinaryOp::kLogicalAnd, h.bool_(), true, false));
             h.b.Return(fn);
         });
     },
     "logical and/or should not be present"},
    {"Bitcast",
     [](H& h) {
         auto* fn = h.ComputeEntry();
         h.b.Append(fn->Block(), [&] {
             // A core bitcast has no case in EmitInstructionValue, so its Switch stops and reports
             // the instruction's class.
             h.b.Let("x", h.b.Bitcast(h.u32(), h.F(1.0f)));
             h.b.Return(fn);
         });
     },
     "Switch() matched no cases. Type: lumo::core::ir::Bitcast"},
    {"UnpolyfilledCoreBuiltin",
     [](H& h) {
         auto* fn = h.ComputeEntry();
         h.b.Append(fn->Block(), [&] {
             // trunc is in neither of the two name tables that EmitCoreBuiltinCall searches, so
             // the lookup ends with no name.
             h.b.Let("x", h.b.Call(h.f32(), core::BuiltinFn::kTrunc, h.F(1.5f)));
             h.b.Return(fn);
         });
     },
     "unhandled: trunc"},
};

INSTANTIATE_TEST_SUITE_P(,
                         HlslPrinterErrorTest,
                         testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumo::hlsl::writer

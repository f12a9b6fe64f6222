// Tests of the HLSL printer: hand-built modules in the raised shape printed byte for byte.
#include "lumo/lang/hlsl/writer/printer/printer_test_helper.h"

namespace lumo::hlsl::writer {
namespace {

TEST_F(HlslPrinterTest, EmptyComputeEntryPoint) {
    auto* fn = ComputeEntry();
    fn->SetWorkgroupSize(U(8), U(8), U(1));
    b.Append(fn->Block(), [&] { b.Return(fn); });
    options.entry_point_name = "velt_entry_point";
    ASSERT_TRUE(Print()) << text;
    EXPECT_EQ(text, R"(
[numthreads(8, 8, 1)]
void velt_entry_point() {
}

)");
}

}  // namespace
}  // namespace lumo::hlsl::writer

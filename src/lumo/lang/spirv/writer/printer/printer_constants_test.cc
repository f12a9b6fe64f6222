// Tests of the printer's constants: scalar encodings, composites, null constants and their
// sharing.
#include <string>
#include <vector>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using Vals = Vector<const core::constant::Value*, 4>;

// Puts each constant under test into the module as the initialiser of a private variable, prints
// the module, and checks the SPIR-V that comes out. Variables are added before Generate();
// afterwards a test reads either `words`, the binary, or `dis`, its disassembly. Checks on the
// binary pin exact encodings and how many instructions were declared, while checks on the text pin
// opcodes, operands and friendly names.
class SpirvPrinterConstantTest : public SpirvPrinterTest {
  public:
    /// Adds a private variable named @p name initialised with @p init.
    void Private(const char* name, core::ir::Constant* init) {
        // The store type is taken from the initialiser, so the two agree for scalars, vectors,
        // matrices, arrays and structs alike.
        auto* var = b.Var(name, ptr(AddressSpace::kPrivate, init->Type()));
        var->SetInitializer(init);
        mod.root_block->Append(var);
    }
    /// @returns the literal word of every OpConstant of the printed module.
    std::vector<uint32_t> ConstantWords() {
        std::vector<uint32_t> out;
        for (const auto& inst : ParseInstructions(words)) {
            if (inst.opcode == static_cast<uint32_t>(spv::Op::OpConstant)) {
                // Words 0 to 2 are the opcode with its length, the result type and the result id,
                // so the literal starts at word 3. Types of up to 32 bits have just this one; a
                // 64-bit constant would have a second, which is not collected.
                out.push_back(inst.words[3]);
            }
        }
        return out;
    }
};

TEST_F(SpirvPrinterConstantTest, IntegersAreTheirTwosComplementWord) {
    Private("a", I(-1));
    Private("b", U(4294967295u));
    ASSERT_TRUE(Generate()) << error;
    // The words are equal but two are expected: constants are shared per type and value, not per
    // bit pattern.
    EXPECT_EQ(ConstantWords(), (std::vector<uint32_t>{0xffffffffu, 0xffffffffu}));
    EXPECT_INST("%int_n1 = OpConstant %int -1");
    EXPECT_INST("%uint_4294967295 = OpConstant %uint 4294967295");
}

TEST_F(SpirvPrinterConstantTest, FloatsAreTheirIEEEPattern) {
    // 1.5 has a biased exponent of 127 and the top mantissa bit set: 0x3f800000 + 0x00400000 =
    // 0x3fc00000. As f16 the exponent is 15, giving 0x3c00 + 0x0200 = 0x3e00.
    Private("f", F(1.5f));
    Private("h", b.Constant(core::f16(1.5f)));
    // 65504 is the largest finite f16: exponent 30 and a full mantissa, 0x7800 + 0x03ff = 0x7bff.
    Private("max", b.Constant(core::f16(65504.0f)));
    ASSERT_TRUE(Generate()) << error;
    // f16 bits sit in the low half of the word; the high half is zero.
    EXPECT_EQ(ConstantWords(), (std::vector<uint32_t>{0x3fc00000u, 0x3e00u, 0x7bffu}));
}

TEST_F(SpirvPrinterConstantTest, BoolsAreTrueAndFalseNeverNull) {
    Private("t", b.Constant(true));
    Private("f", b.Constant(false));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("%true = OpConstantTrue %bool");
    EXPECT_INST("%false = OpConstantFalse %bool");
    // False is a zero value, so a printer that turned every zero into a null would fail here.
    EXPECT_EQ(dis.find("OpConstantNull"), std::string::npos) << dis;
}

TEST_F(SpirvPrinterConstantTest, ZeroCompositesAreNullZeroScalarsAreNot) {
    auto* v3 = Ty().vec3(f32());
    auto& cv = mod.constant_values;
    Private("zero", b.Constant(cv.Composite(v3, Vals{cv.Get(core::f32(0)), cv.Get(core::f32(0)),
                                                     cv.Get(core::f32(0))})));
    Private("mixed", b.Constant(cv.Composite(v3, Vals{cv.Get(core::f32(0)), cv.Get(core::f32(1)),
                                                      cv.Get(core::f32(0))})));
    Private("s", F(0.0f));
    ASSERT_TRUE(Generate()) << error;
    // A null constant has no friendly name, so its number is matched. Ids 1 to 4 go to the
    // variable, its pointer type, the vector and the float; declaring anything ahead of "zero"
    // would shift the 5.
    EXPECT_INST("%5 = OpConstantNull %v3float");
    EXPECT_INST("%zero = OpVariable %_ptr_Private_v3float Private %5");
    EXPECT_INST("%float_0 = OpConstant %float 0");
    EXPECT_INST("OpConstantComposite %v3float %float_0 %float_1 %float_0");
    EXPECT_INST("%s = OpVariable %_ptr_Private_float Private %float_0");
}

TEST_F(SpirvPrinterConstantTest, SplatIsACompositeOfOneConstant) {
    Private("v", b.Splat(Ty().vec4(u32()), core::u32(7)));
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("OpConstantComposite %v4uint %uint_7 %uint_7 %uint_7 %uint_7");
}

TEST_F(SpirvPrinterConstantTest, MatrixArrayAndStructConstants) {
    auto& cv = mod.constant_values;
    auto* mat = Ty().mat(f32(), 2, 2);
    auto* col0 = cv.Composite(Ty().vec2(f32()), Vals{cv.Get(core::f32(1)), cv.Get(core::f32(2))});
    auto* col1 = cv.Composite(Ty().vec2(f32()), Vals{cv.Get(core::f32(3)), cv.Get(core::f32(4))});
    Private("m", b.Constant(cv.Composite(mat, Vals{col0, col1})));
    auto* arr = Ty().array(i32(), 2);
    Private("a", b.Constant(cv.Composite(arr, Vals{cv.Get(core::i32(1)), cv.Get(core::i32(2))})));
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({mod.symbols.Register("x"), i32()});
    members.Push({mod.symbols.Register("y"), f32()});
    auto* str = Ty().Struct(mod.symbols.New("S"), members, /*internal=*/false);
    Private("s", b.Constant(cv.Composite(str, Vals{cv.Get(core::i32(5)), cv.Get(core::f32(0))})));
    ASSERT_TRUE(Generate()) << error;
    // The match stops at the first operand because the columns are composites themselves, with
    // numbers for ids rather than names built from their values.
    EXPECT_INST("OpConstantComposite %mat2v2float %");
    EXPECT_INST("OpConstantComposite %_arr_int_uint_2 %int_1 %int_2");
    // One non-zero member keeps the struct a composite, and its zero member stays an ordinary
    // OpConstant.
    EXPECT_INST("OpConstantComposite %S %int_5 %float_0");
}

TEST_F(SpirvPrinterConstantTest, OneInstructionPerValue) {
    auto* value = mod.constant_values.Get(core::i32(9));
    // A second IR constant object for the same value (the dialect's literal operands are such).
    auto* other = mod.CreateValue<core::ir::Constant>(value);
    Private("a", b.Constant(value));
    Private("b", other);
    // A zero composite and the null constant of its type are one instruction.
    auto* v2 = Ty().vec2(i32());
    Private("zero", b.Zero(v2));
    // No initialiser is set here, unlike for the variables added through Private().
    mod.root_block->Append(b.Var("null", ptr(AddressSpace::kPrivate, v2)));
    ASSERT_TRUE(Generate()) << error;
    // A single 9 shows that sharing goes by the value, not by the IR constant object that wraps
    // it.
    EXPECT_EQ(ConstantWords(), (std::vector<uint32_t>{9u}));
    size_t nulls = 0;
    for (const auto& inst : ParseInstructions(words)) {
        nulls += inst.opcode == static_cast<uint32_t>(spv::Op::OpConstantNull);
    }
    EXPECT_EQ(nulls, 1u) << dis;
}

TEST_F(SpirvPrinterConstantTest, NamedConstantsAreNamedAtEveryUse) {
    auto* c = I(3);
    mod.SetName(c, "three");
    Private("a", c);
    ASSERT_TRUE(Generate()) << error;
    // The given name replaces the one derived from the value, which would be %int_3.
    EXPECT_INST("%three = OpConstant %int 3");
}

}  // namespace
}  // namespace lumo::spirv::writer

namespace lumo::spirv::writer {
namespace {

TEST_F(SpirvPrinterConstantTest, IdsComeBeforeThoseOfTheirParts) {
    auto& cv = mod.constant_values;
    Private("v", b.Constant(cv.Composite(Ty().vec2(f32()),
                                         Vals{cv.Get(core::f32(1)), cv.Get(core::f32(2))})));
    ASSERT_TRUE(Generate()) << error;
    // Each declaration takes its id when first requested, before the ids of the parts it names,
    // and is pushed after their declarations.
    std::string text = DisassembleBody(words, /*friendly=*/false);
    // Ids run from user to part: variable 1, pointer 2, vector 3, float 4, composite 5, elements 6
    // and 7. Declarations run the other way, since SPIR-V needs an id declared before such a use.
    // The text is matched as one contiguous run, so an extra or reordered declaration in between
    // fails the test.
    EXPECT_NE(text.find(R"(%4 = OpTypeFloat 32
%3 = OpTypeVector %4 2
%2 = OpTypePointer Private %3
%6 = OpConstant %4 1
%7 = OpConstant %4 2
%5 = OpConstantComposite %3 %6 %7
%1 = OpVariable %2 Private %5
)"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace lumo::spirv::writer

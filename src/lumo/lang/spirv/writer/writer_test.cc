// Tests of Generate: the sample shaders under every option switch give SPIR-V that spirv-val
// accepts for Vulkan 1.1, and failures come back with their own text.
#include "lumo/lang/spirv/writer/writer.h"

#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/option_cases_test_helper.h"
#include "lumo/lang/spirv/writer/printer/printer.h"
#include "lumo/lang/spirv/writer/sample_shaders.h"

namespace lumo::spirv::writer {
namespace {

using samples::SampleShader;

using test::OptionCase;

using GenerateCase = std::tuple<SampleShader, OptionCase>;

// Pairs one sample shader with one option case. Combine below forms the full cross product, so a
// new shader or option case is tested against all entries of the other list without further code.
class GenerateValidTest : public ::testing::TestWithParam<GenerateCase> {};

TEST_P(GenerateValidTest, SpirvValAcceptsTheOutput) {
    const auto& [shader, option] = GetParam();
    core::ir::Module mod;
    shader.build(mod);
    Options options;
    // A null add_bindings means the shader brings no binding options of its own. The bindings go
    // in before the option case is applied, so where both write the same field the option case has
    // the last word.
    if (shader.add_bindings != nullptr) {
        shader.add_bindings(options);
    }
    option.set(options);

    auto result = Generate(mod, options);
    // This has to be an ASSERT: on failure there is no output, and the lines below read through
    // the result.
    ASSERT_EQ(result, Success) << result.Failure();
    const std::vector<uint32_t>& words = result->spirv;
    // Validate returns an empty string for accepted words and the complaint otherwise, so
    // comparing with "" puts the validator's own text into the failure, followed by the
    // disassembly.
    EXPECT_EQ(test::Validate(words), "") << test::Disassemble(words);
}

INSTANTIATE_TEST_SUITE_P(,
                         GenerateValidTest,
                         ::testing::Combine(::testing::ValuesIn(samples::SampleShaders().begin(),
                                                                samples::SampleShaders().end()),
                                            ::testing::ValuesIn(test::OptionCases())),
                         [](const auto& info) {
                             // gtest requires parameter names to be unique and made of letters,
                             // digits and underscores, so the names of shaders and option cases
                             // must keep to that.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

/// @returns whether @p mod holds nothing: no function, no instruction.
bool IsEmptyModule(core::ir::Module& mod) {
    // Both checks are needed, because a module without functions can still hold module-scope
    // variables in its root block, and those are instructions.
    auto instructions = mod.Instructions();
    return mod.functions.IsEmpty() && instructions.begin() == instructions.end();
}

// Generate() of a module the caller hands over gives the same words; a large one is freed.
TEST(GenerateConsumingTest, SameWords) {
    for (const SampleShader& shader : samples::SampleShaders()) {
        SCOPED_TRACE(shader.name);
        Options options;
        if (shader.add_bindings != nullptr) {
            shader.add_bindings(options);
        }
        // The shader is built twice, into separate modules, so that both Generate calls start from
        // fresh IR and not from a module that an earlier call has already worked on.
        core::ir::Module kept;
        shader.build(kept);
        auto expected = Generate(kept, options);
        ASSERT_EQ(expected, Success) << expected.Failure();

        core::ir::Module consumed;
        shader.build(consumed);
        auto result = Generate(std::move(consumed), options);
        ASSERT_EQ(result, Success) << result.Failure();
        EXPECT_EQ(result->spirv, expected->spirv);
        EXPECT_EQ(result->workgroup_info.x, expected->workgroup_info.x);
        EXPECT_EQ(result->workgroup_info.storage_size, expected->workgroup_info.storage_size);
    }
}

/// Builds a compute entry point "main" that stores @p count values into a function variable.
void BuildStores(core::ir::Module& mod, int count) {
    core::ir::Builder b(mod);
    const core::type::Type* i32 = mod.Types().Get<core::type::I32>();
    auto* fn = b.Function("main", mod.Types().Get<core::type::Void>(),
                          core::ir::Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(b.Constant(core::u32(1)), b.Constant(core::u32(1)),
                         b.Constant(core::u32(1)));
    // The block ends up with one var, count stores and one return, so count + 2 instructions. Each
    // store takes a different constant, from 0 to count - 1.
    b.Append(fn->Block(), [&] {
        auto* v = b.Var("v", mod.Types().ptr(core::AddressSpace::kFunction, i32));
        for (int i = 0; i < count; i++) {
            b.Store(v, b.Constant(core::i32(i)));
        }
        b.Return(fn);
    });
}

TEST(GenerateConsumingTest, LargeModuleIsFreedBeforeTheWordsAreEncoded) {
    // With this many stores, plus the var and the return, the module holds more than
    // kFreedModuleInstructions instructions, which puts it among the large modules that are freed
    // early.
    const int count = static_cast<int>(kFreedModuleInstructions);
    core::ir::Module kept;
    BuildStores(kept, count);
    auto expected = Generate(kept, Options{});
    ASSERT_EQ(expected, Success) << expected.Failure();
    // The control for the last check of this test: a module passed without std::move keeps its
    // contents, so the emptiness seen later comes from handing the module over and not from
    // generating it.
    EXPECT_FALSE(IsEmptyModule(kept));

    core::ir::Module consumed;
    BuildStores(consumed, count);
    auto result = Generate(std::move(consumed), Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    // Equal words show that encoding needs nothing from the freed module.
    EXPECT_EQ(result->spirv, expected->spirv);
    EXPECT_EQ(test::Validate(result->spirv), "");
    // NOLINTNEXTLINE(bugprone-use-after-move): the freed module is an empty one.
    EXPECT_TRUE(IsEmptyModule(consumed));
}

// Tests build into the fixture's module through its builder b and then call Generate on it. gtest
// makes a new fixture object for each test, so no IR carries over from one test to the next.
class GenerateTest : public core::ir::IRTest {
  protected:
    /// A compute entry point "main" of workgroup size (@p x, @p y, 1) that runs @p body.
    core::ir::Function* Compute(uint32_t x, uint32_t y, const std::function<void()>& body) {
        auto* fn = b.Function("main", void_(), core::ir::Function::PipelineStage::kCompute);
        fn->SetWorkgroupSize(U(x), U(y), U(1));
        // The body runs inside Append, so whatever it builds lands in the entry point's block. The
        // return is added after it as the block's terminator, so a body must not end the block
        // itself.
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
        return fn;
    }

    /// @returns the failure text of generating the module with @p options (empty on success).
    std::string FailureText(const Options& options) {
        auto result = Generate(mod, options);
        // Success gives an empty string, so a test that expects a failure text also fails when
        // generation unexpectedly succeeds.
        return result == Success ? std::string() : result.Failure().diagnostics.Str();
    }
};

// The caller (the Vulkan backend) wraps the text in its own message; Generate adds nothing.
TEST_F(GenerateTest, BindingConflictFailsWithItsOwnTextBeforeTheModuleIsTouched) {
    b.Append(mod.root_block, [&] {
        b.Var("u", ptr(core::AddressSpace::kUniform, vec4f()))->SetBindingPoint(0, 0);
    });
    Compute(1, 1, [] {});
    Options options;
    // Both maps use the same WGSL point {0, 0} as key but send it to different targets, (0, 0) and
    // (0, 1). The clash is therefore in the source point alone, which is what the expected message
    // names.
    options.bindings.uniform[{0, 0}] = {0, 0};
    options.bindings.storage[{0, 0}] = {0, 1};
    // The IR text is taken before the call and compared after it. If the options were checked only
    // after a transform had run, the two texts could differ.
    const std::string before = Str();
    EXPECT_EQ(FailureText(options),
              "error: found duplicate WGSL binding point: [group: 0, binding: 0]\n"
              "note: when processing storage");
    EXPECT_EQ(Str(), before);
}

TEST_F(GenerateTest, RaiseFailureIsReturnedWithItsOwnText) {
    core::ir::Var* tex = nullptr;
    // The variable is kept in tex so that the entry point body, built later in a different block,
    // can load it.
    b.Append(mod.root_block, [&] {
        tex = b.Var("t", ptr(core::AddressSpace::kHandle, Ty().Get<core::type::ExternalTexture>()));
        tex->SetBindingPoint(0, 0);
    });
    Compute(1, 1, [&] { b.Load(tex); });
    // Default options have no external texture entry, so the variable at (0, 0) finds no match.
    // The text has no prefix or suffix from Generate.
    EXPECT_EQ(FailureText(Options{}),
              "error: ExternalTextureOptions missing binding entry for [group: 0, binding: 0]");
}

// A module handed over fails with the failure's own text, whichever step fails.
TEST_F(GenerateTest, ConsumedModuleFailsWithItsOwnText) {
    core::ir::Var* tex = nullptr;
    b.Append(mod.root_block, [&] {
        tex = b.Var("t", ptr(core::AddressSpace::kHandle, Ty().Get<core::type::ExternalTexture>()));
        tex->SetBindingPoint(0, 0);
    });
    Compute(1, 1, [&] { b.Load(tex); });
    auto raised = Generate(std::move(mod), Options{});
    ASSERT_NE(raised, Success);
    EXPECT_EQ(raised.Failure().diagnostics.Str(),
              "error: ExternalTextureOptions missing binding entry for [group: 0, binding: 0]");

    // The fixture's module was moved from above, so the second failure gets a module and a builder
    // of its own.
    core::ir::Module wide;
    core::ir::Builder wb(wide);
    auto* callee = wb.Function("wide", wide.Types().Get<core::type::Void>());
    Vector<core::ir::FunctionParam*, 256> params;
    // 256 parameters is one more than the limit of 255 named in the expected message, the smallest
    // count that fails.
    for (int i = 0; i < 256; i++) {
        params.Push(wb.FunctionParam(wide.Types().Get<core::type::I32>()));
    }
    callee->SetParams(params);
    wb.Append(callee->Block(), [&] { wb.Return(callee); });
    auto* fn = wb.Function("main", wide.Types().Get<core::type::Void>(),
                           core::ir::Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(wb.Constant(core::u32(1)), wb.Constant(core::u32(1)),
                         wb.Constant(core::u32(1)));
    wb.Append(fn->Block(), [&] {
        // The call passes one argument for each of the 256 parameters, so the call itself matches
        // its callee and the parameter count is what fails.
        Vector<core::ir::Value*, 256> args;
        for (int i = 0; i < 256; i++) {
            args.Push(wb.Constant(core::i32(i)));
        }
        wb.Call(wide.Types().Get<core::type::Void>(), callee, args);
        wb.Return(fn);
    });
    auto printed = Generate(std::move(wide), Options{});
    ASSERT_NE(printed, Success);
    EXPECT_EQ(printed.Failure().diagnostics.Str(),
              "error: Function 'wide' has more than 255 parameters after running Lumo transforms");
}

TEST_F(GenerateTest, PrinterFailureIsReturnedWithItsOwnText) {
    auto* callee = b.Function("wide", void_());
    Vector<core::ir::FunctionParam*, 256> params;
    // The same 256-parameter function as in the test above, here in a module that the caller
    // keeps.
    for (int i = 0; i < 256; i++) {
        params.Push(b.FunctionParam(i32()));
    }
    callee->SetParams(params);
    b.Append(callee->Block(), [&] { b.Return(callee); });
    Compute(1, 1, [&] {
        Vector<core::ir::Value*, 256> args;
        for (int i = 0; i < 256; i++) {
            args.Push(I(i));
        }
        b.Call(void_(), callee, args);
    });
    EXPECT_EQ(FailureText(Options{}),
              "error: Function 'wide' has more than 255 parameters after running Lumo transforms");
}

TEST_F(GenerateTest, ComputeOutputCarriesTheWorkgroupFacts) {
    core::ir::Var* w = nullptr;
    b.Append(mod.root_block,
             [&] { w = b.Var("w", ptr(core::AddressSpace::kWorkgroup, Ty().array(f32(), 64))); });
    // The load makes the entry point use w, so its storage belongs to this entry point.
    Compute(8, 4, [&] { b.Load(w); });
    auto result = Generate(mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_EQ(result->workgroup_info.x, 8u);
    EXPECT_EQ(result->workgroup_info.y, 4u);
    EXPECT_EQ(result->workgroup_info.z, 1u);
    // 64 elements of f32 at 4 bytes each make 256 bytes.
    EXPECT_EQ(result->workgroup_info.storage_size, 256u);
}

// SPIR-V builds matrices from columns only: every scalar-built matrix shape must reach spirv-val as
// columns, with run-time and constant scalars mixed.
TEST_F(GenerateTest, MatricesBuiltFromScalarsPassValidation) {
    core::ir::Var* in = nullptr;
    core::ir::Var* out = nullptr;
    b.Append(mod.root_block, [&] {
        in = b.Var("in", ptr(core::AddressSpace::kStorage, Ty().array(f32(), 16)));
        in->SetBindingPoint(0, 0);
        out = b.Var("out", ptr(core::AddressSpace::kStorage, Ty().mat(f32(), 2, 2)));
        out->SetBindingPoint(0, 1);
    });
    Compute(1, 1, [&] {
        // Each call emits a new access and load from the storage buffer, so the value is known
        // only at run time and the matrix cannot be folded into a constant.
        auto element = [&](uint32_t i) {
            core::ir::Value* loaded =
                b.Load(b.Access(ptr(core::AddressSpace::kStorage, f32()), in, U(i)))->Result();
            return loaded;
        };
        // mat2x2 from four loaded scalars, stored.
        auto* m = b.Construct(Ty().mat(f32(), 2, 2), element(0), element(1), element(2), F(3));
        b.Store(out, m);
        // Covers the nine shapes from 2x2 to 4x4. The largest takes 16 scalars, so the index i
        // stays within 0 to 15 and fits the 16 elements of the input buffer.
        for (uint32_t columns = 2; columns <= 4; columns++) {
            for (uint32_t rows = 2; rows <= 4; rows++) {
                Vector<core::ir::Value*, 16> scalars;
                for (uint32_t i = 0; i < columns * rows; i++) {
                    // Even positions are loaded and odd ones are constants. For 2 columns of 3
                    // rows the first column is (load, 1, load) and the second (3, load, 5), so a
                    // single column mixes both kinds.
                    if (i % 2 == 0) {
                        scalars.Push(element(i));
                    } else {
                        scalars.Push(F(static_cast<float>(i)));
                    }
                }
                // The let carries the shape in its name, for example m2x3, which identifies it in
                // the IR.
                b.Let("m" + std::to_string(columns) + "x" + std::to_string(rows),
                      b.Construct(Ty().mat(f32(), columns, rows), scalars));
            }
        }
    });
    auto result = Generate(mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    EXPECT_EQ(test::Validate(result->spirv), "") << test::Disassemble(result->spirv);
}

/// A builtin call over values loaded at run time (all of one type) and the instructions its
/// SPIR-V must hold, in order: GLSL.std.450 instructions by name, OpISub and the bit-field
/// instructions, with the loads named as in `args`, each result rN and scalar constants by value.
struct BuiltinWordsCase {
    const char* name;
    core::BuiltinFn fn;
    // A function and not a type pointer, because types belong to the type manager of a module, and
    // no module exists yet when the table of cases is built.
    const core::type::Type* (*type)(core::type::Manager&);
    // The order matters: it is the argument order of the call, the element order in the input
    // buffer and the order in which the loads are named when the output is read.
    std::vector<std::string> args;
    std::vector<std::string> expected;
};

// gtest prints a parameter through this operator, so a failure shows the case name instead of the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const BuiltinWordsCase& c) {
    return out << c.name;
}

const core::type::Type* WordsI32(core::type::Manager& ty) {
    return ty.Get<core::type::I32>();
}
const core::type::Type* WordsU32(core::type::Manager& ty) {
    return ty.Get<core::type::U32>();
}
const core::type::Type* WordsF32(core::type::Manager& ty) {
    return ty.Get<core::type::F32>();
}
const core::type::Type* WordsVec2I32(core::type::Manager& ty) {
    return ty.vec2(ty.Get<core::type::I32>());
}

// WGSL defines an integer clamp as min(max(e, low), high), which SClamp and UClamp leave undefined
// when low > high; saturate(e) as clamp(e, 0.0, 1.0), which has no instruction of its own; and
// extractBits and insertBits over o = min(offset, 32) and c = min(count, 32 - o), where SPIR-V
// leaves offset + count > 32 undefined. The device at hand answers several of these undefined
// cases as WGSL does, so the words are checked.
const std::vector<BuiltinWordsCase> kBuiltinWordsCases = {
    {"ClampI32",
     core::BuiltinFn::kClamp,
     WordsI32,
     {"e", "low", "high"},
     {"r0 = SMax e low", "r1 = SMin r0 high"}},
    {"ClampU32",
     core::BuiltinFn::kClamp,
     WordsU32,
     {"e", "low", "high"},
     {"r0 = UMax e low", "r1 = UMin r0 high"}},
    {"ClampVec2I32",
     core::BuiltinFn::kClamp,
     WordsVec2I32,
     {"e", "low", "high"},
     {"r0 = SMax e low", "r1 = SMin r0 high"}},
    {"ClampF32",
     core::BuiltinFn::kClamp,
     WordsF32,
     {"e", "low", "high"},
     {"r0 = NClamp e low high"}},
    {"SaturateF32", core::BuiltinFn::kSaturate, WordsF32, {"e"}, {"r0 = NClamp e 0 1"}},
    {"ExtractBitsU32",
     core::BuiltinFn::kExtractBits,
     WordsU32,
     {"e", "offset", "count"},
     {"r0 = UMin offset 32", "r1 = ISub 32 r0", "r2 = UMin count r1",
      "r3 = BitFieldUExtract e r0 r2"}},
    {"InsertBitsU32",
     core::BuiltinFn::kInsertBits,
     WordsU32,
     {"e", "newbits", "offset", "count"},
     {"r0 = UMin offset 32", "r1 = ISub 32 r0", "r2 = UMin count r1",
      "r3 = BitFieldInsert e newbits r0 r2"}},
};

// Takes the module helpers from GenerateTest and the case from WithParamInterface, since a fixture
// that already derives from a test class cannot also derive from TestWithParam.
class GenerateBuiltinWordsTest : public GenerateTest,
                                 public ::testing::WithParamInterface<BuiltinWordsCase> {};

TEST_P(GenerateBuiltinWordsTest, InstructionsFollowTheWgslDefinition) {
    const BuiltinWordsCase& c = GetParam();
    const core::type::Type* type = c.type(Ty());
    const uint32_t count = static_cast<uint32_t>(c.args.size());
    core::ir::Var* in = nullptr;
    core::ir::Var* out = nullptr;
    b.Append(mod.root_block, [&] {
        in = b.Var("in", ptr(core::AddressSpace::kStorage, Ty().array(type, count)));
        in->SetBindingPoint(0, 0);
        out = b.Var("out", ptr(core::AddressSpace::kStorage, type));
        out->SetBindingPoint(0, 1);
    });
    Compute(1, 1, [&] {
        Vector<core::ir::Value*, 4> args;
        // Arguments are loaded one by one in the order of c.args. The scan below relies on this:
        // it gives the first OpLoad the first name, the second OpLoad the second, and so on.
        for (uint32_t i = 0; i < count; i++) {
            args.Push(
                b.Load(b.Access(ptr(core::AddressSpace::kStorage, type), in, U(i)))->Result());
        }
        b.Store(out, b.Call(type, c.fn, args));
    });
    auto result = Generate(mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    ASSERT_EQ(test::Validate(result->spirv), "") << test::Disassemble(result->spirv);

    // Disassembled lines read "%id = OpName operands...".
    const std::string dis = test::Disassemble(result->spirv);
    // Maps a result id to the name it is printed with: a constant's value, an argument's name or
    // rN. SPIR-V puts constants ahead of functions and a value ahead of its uses in a block, so
    // one pass finds the names in time.
    std::map<std::string, std::string> names;
    size_t loads = 0;
    std::vector<std::string> found;
    std::istringstream stream(dis);
    // Turns the disassembly into the notation of the expected lists. For ExtractBitsU32, a line
    // "%30 = OpExtInst %uint %1 UMin %25 %uint_32", with %25 the second load, becomes "r0 = UMin
    // offset 32", and %30 is printed as r0 from then on.
    for (std::string line; std::getline(stream, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words),
                                   std::istream_iterator<std::string>()};
        // Instructions without a result, such as OpStore, have no "=" in second place and are
        // skipped, as are lines too short to hold an operand.
        if (w.size() < 4 || w[1] != "=") {
            continue;
        }
        size_t first_operand = 0;
        std::string op;
        if (w[2] == "OpConstant" && w.size() >= 5) {
            // In "%uint_32 = OpConstant %uint 32" the words are id, "=", opcode, type and value,
            // so the value is word 4.
            names[w[0]] = w[4];
        } else if (w[2] == "OpLoad" && loads < c.args.size()) {
            names[w[0]] = c.args[loads++];
        } else if (w[2] == "OpExtInst" && w.size() >= 6) {
            // Words 3 and 4 are the result type and the instruction set; the instruction's name is
            // word 5 and its operands start at word 6.
            op = w[5];
            first_operand = 6;
        } else if (w[2] == "OpISub" || w[2] == "OpBitFieldInsert" || w[2] == "OpBitFieldUExtract" ||
                   w[2] == "OpBitFieldSExtract") {
            // Drops the leading "Op", so OpISub is listed as ISub. Word 3 is the result type,
            // hence operands from word 4.
            op = w[2].substr(2);
            first_operand = 4;
        }
        // Constants and loads were only given a name above and leave op empty, so they add no
        // entry and do not use up an rN number.
        if (op.empty()) {
            continue;
        }
        std::string text = "r" + std::to_string(found.size());
        names[w[0]] = text;
        text += " = " + op;
        for (size_t i = first_operand; i < w.size(); i++) {
            // An operand without a name keeps its raw id. It then matches no expected text, so a
            // value from an instruction the scan does not know shows up as a difference.
            auto it = names.find(w[i]);
            text += " " + (it == names.end() ? w[i] : it->second);
        }
        found.push_back(text);
    }
    EXPECT_EQ(found, c.expected) << dis;
}

INSTANTIATE_TEST_SUITE_P(,
                         GenerateBuiltinWordsTest,
                         ::testing::ValuesIn(kBuiltinWordsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The polyfill in the words: the image is declared rgba8 and the texel written is the (z, y, x, w)
// shuffle (the bytes it leaves are checked on lavapipe, in writer_vulkan_test.cc).
TEST(GenerateBgra8Test, StorageTextureIsWrittenAsRgba8WithRedAndBlueExchanged) {
    core::ir::Module mod;
    // Picks the sample by name. Were it missing, the module would stay empty and the test would
    // fail further down for want of an image and a shuffle.
    for (const SampleShader& shader : samples::SampleShaders()) {
        if (std::string(shader.name) == "Bgra8Store") {
            shader.build(mod);
        }
    }
    auto result = Generate(mod, Options{});
    ASSERT_EQ(result, Success) << result.Failure();
    const std::string dis = test::Disassemble(result->spirv);
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < dis.size(); start = end + 1) {
        end = dis.find('\n', start);
        // A last line without a newline ends at the end of the text. Left as npos, end + 1 would
        // wrap to 0 and the loop would start again from the top.
        end = end == std::string::npos ? dis.size() : end;
        lines.push_back(dis.substr(start, end - start));
    }
    auto ends_with = [](const std::string& text, const std::string& tail) {
        // The size test comes first because the unsigned subtraction after it would wrap for a
        // line shorter than the tail.
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    int images = 0;
    std::string shuffled;
    std::string written;
    for (const std::string& line : lines) {
        if (line.find("OpTypeImage") != std::string::npos) {
            images++;
            // After the dimension come depth, arrayed, multisampled and sampled, then the format.
            // Sampled is 2 for an image used without a sampler, as a storage texture is.
            EXPECT_TRUE(ends_with(line, " 2D 0 0 0 2 Rgba8")) << line;
        }
        // Components 2 1 0 3 pick z, y, x, w, which exchanges red and blue and leaves green and
        // alpha in place. The result id is the text up to the first space.
        if (line.find("OpVectorShuffle") != std::string::npos && ends_with(line, " 2 1 0 3")) {
            shuffled = line.substr(0, line.find(' '));
        }
        // OpImageWrite has no result, so its line starts with the opcode; rfind with position 0
        // tests just that start.
        if (line.rfind("OpImageWrite ", 0) == 0) {
            // OpImageWrite image coordinate texel [operands]
            size_t texel = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
            // For "OpImageWrite %5 %8 %12" the three nested searches stop at the spaces at 12, 15
            // and 18, so the texel starts at 19. With no further operand find gives npos, and
            // substr cuts the resulting huge length at the end of the line.
            written = line.substr(texel, line.find(' ', texel) - texel);
        }
    }
    EXPECT_EQ(images, 1) << dis;
    // Without this check a missing shuffle and a missing write would both leave empty strings, and
    // the comparison below would pass.
    ASSERT_FALSE(shuffled.empty()) << dis;
    // Equal ids show that the texel written is the shuffle's result and not the unshuffled value.
    EXPECT_EQ(written, shuffled) << dis;
}

}  // namespace
}  // namespace lumo::spirv::writer

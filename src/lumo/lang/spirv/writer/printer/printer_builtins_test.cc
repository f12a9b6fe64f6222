// Tests of the printer's builtin calls: every printable core builtin and the SPIR-V dialect's
// builtins, with opcodes, GLSL.std.450 numbers and capabilities checked against the grammar.
#include <functional>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/literal_operand.h"
#include "lumo/lang/spirv/type/explicit_layout_array.h"
#include "lumo/lang/spirv/type/image.h"
#include "lumo/lang/spirv/type/sampled_image.h"
#include "lumo/lang/spirv/writer/printer/printer_test_helper.h"
#include "lumo/lang/spirv/writer/printer/spirv_grammar_test_util.h"

namespace lumo::spirv::writer {
namespace {

using core::AddressSpace;
using core::BuiltinFn;
using SpirvFn = spirv::BuiltinFn;

// A type named by a test row, made once the fixture's module exists.
enum class T {
    // Table rows are built while the suites are being registered, before a fixture or a module
    // exists, so they can hold only these tags. Make turns a tag into a type later. A new
    // enumerator also needs a case in Make, or it yields null.
    kVoid,
    kBool,
    kI32,
    kU32,
    kF32,
    kF16,
    kVec2Bool,
    kVec2F32,
    kVec3F32,
    kVec4F32,
    kVec3I32,
    kVec2U32,
    kVec4U32,
    kMat2x2F32,
    kMat3x3F32,
    kMat2x3F32,
    kMat3x2F32,
    // The two result tags stand for structs that the core builtins return whole, where the
    // dialect's Modf and Frexp rows write through a pointer instead.
    kFrexpResult,
    kModfResult,
    // Not a parameter: the u32 constant 1 (for operands SPIR-V wants constant).
    kConstU32,
};

// Base fixture for both the parameterised suites and the standalone tests below. BuildCall makes a
// one-call function, the test runs Generate, and Check then compares the printed words with the
// grammar. The helpers are public because the table rows are free functions that build through a
// fixture reference.
class SpirvPrinterBuiltinTest : public SpirvPrinterTest {
  public:
    // Maps a tag to a type owned by this test's module. BuildCall asks for the result type twice,
    // once for the function and once for the call, so equal tags have to give the same type; for
    // the struct tags the cache in ResultStruct sees to that.
    const core::type::Type* Make(T type) {
        switch (type) {
            case T::kVoid:
                return void_();
            case T::kBool:
                return bool_();
            case T::kI32:
                return i32();
            case T::kU32:
            // The constant tag has the type of a plain u32. BuildCall tells the two apart before
            // it makes parameters, so only the kind of value differs, not its type.
            case T::kConstU32:
                return u32();
            case T::kF32:
                return f32();
            case T::kF16:
                return f16();
            case T::kVec2Bool:
                return vec(bool_(), 2);
            case T::kVec2F32:
                return vec(f32(), 2);
            case T::kVec3F32:
                return vec(f32(), 3);
            case T::kVec4F32:
                return vec4f();
            case T::kVec3I32:
                return vec(i32(), 3);
            case T::kVec2U32:
                return vec(u32(), 2);
            case T::kVec4U32:
                return vec(u32(), 4);
            case T::kMat2x2F32:
                return Ty().mat(f32(), 2, 2);
            case T::kMat3x3F32:
                return Ty().mat(f32(), 3, 3);
            // The digits of the tag are passed on in the same order, columns before rows. The
            // OuterProduct row agrees: a vec3 times a vec2 gives this type, as SPIR-V takes the
            // number of columns from the second vector (2) and the rows from the first (3).
            case T::kMat2x3F32:
                return Ty().mat(f32(), 2, 3);
            case T::kMat3x2F32:
                return Ty().mat(f32(), 3, 2);
            case T::kFrexpResult:
                // Frexp pairs the f32 fraction with an i32 exponent, which is the shape
                // FrexpStruct returns.
                return ResultStruct("__frexp_result_f32", f32(), i32());
            case T::kModfResult:
                // Modf returns the fractional and the whole part, both as f32, so this struct
                // differs from the frexp one in its second member.
                return ResultStruct("__modf_result_f32", f32(), f32());
        }
        // Each enumerator has a case that returns, so this is reached only by a value outside the
        // enum. Leaving out a default lets a compiler that checks switches point to a tag without
        // a case.
        return nullptr;
    }

    // Makes a struct of two members once per name and hands back the same pointer on later calls.
    // Without this, the function's return type and the call's result type would come from two
    // separate struct creations.
    const core::type::Type* ResultStruct(const char* name,
                                         const core::type::Type* a,
                                         const core::type::Type* b) {
        auto sym = mod.symbols.Register(name);
        // The lookup gives a pointer to the stored entry, or null when the name is new, hence the
        // extra dereference on return. On a hit the member types passed in are ignored, so a name
        // must always come with the same pair of types.
        if (auto* existing = structs_.Get(name)) {
            return *existing;
        }
        Vector<core::type::Manager::StructMemberDesc, 2> members;
        // Both structs use the member names "a" and "b". Check looks at opcodes and capabilities
        // only, so the names have no effect on the result.
        members.Push({mod.symbols.Register("a"), a});
        members.Push({mod.symbols.Register("b"), b});
        auto* str = Ty().Struct(sym, members, /*internal=*/false);
        // Storing the struct under its name is what makes the second Make of the same tag, inside
        // BuildCall, return this very pointer.
        structs_.Add(name, str);
        return str;
    }

    /// Builds "f", whose parameters have the types of @p args (constants for kConstU32), and
    /// which calls @p make with them and returns the call's result.
    void BuildCall(T result,
                   const std::vector<T>& args,
                   const std::function<core::ir::Instruction*(const core::type::Type*,
                                                              Vector<core::ir::Value*, 4>)>& make) {
        // Only the arguments that are not constants become parameters. For Broadcast, with {kF32,
        // kConstU32}, the function gets a single f32 parameter although the call takes two values.
        std::vector<const core::type::Type*> params;
        for (T a : args) {
            if (a != T::kConstU32) {
                params.push_back(Make(a));
            }
        }
        auto* fn = Func("f", Make(result), params);
        // Everything built inside the callback goes into the block of "f" in order: the call
        // first, then the return. That leaves the call as the last instruction before the
        // terminator, which is where Check looks.
        b.Append(fn->Block(), [&] {
            Vector<core::ir::Value*, 4> values;
            // Counts parameters used so far and moves on its own, since the argument list can be
            // longer than the parameter list. With {kF32, kConstU32} the first value is parameter
            // 0 and the second is the constant, which leaves p at 1.
            size_t p = 0;
            for (T a : args) {
                // The cast gives both arms of the conditional a common type; a constant and a
                // function parameter are different classes of value. The index moves forward only
                // in the parameter arm.
                values.Push(a == T::kConstU32 ? static_cast<core::ir::Value*>(U(1))
                                              : fn->Params()[p++]);
            }
            // The callback chooses the instruction class, so the same function shape serves core
            // calls and dialect calls. It receives the values in the order of the row's tags.
            auto* call = make(Make(result), values);
            // A void call, such as a barrier, has no value to return, so the function ends with a
            // plain return.
            if (result == T::kVoid) {
                b.Return(fn);
            } else {
                b.Return(fn, call);
            }
        });
    }

    /// Expects the instruction before the first function's terminator to be @p opname, or the
    /// GLSL.std.450 instruction @p glsl when set, and each of @p capabilities to be declared.
    void Check(const char* opname, const char* glsl, const std::vector<const char*>& capabilities) {
        // Reads the generated module, so Generate must have succeeded first. The expected
        // instruction has to be the last one before the terminator; a builder that puts anything
        // between its call and the return would make this compare the wrong instruction.
        ParsedInstruction inst = LastInstruction();
        // A non-null glsl decides the mode, and opname is then not read. Each table row sets
        // exactly one of the two.
        if (glsl != nullptr) {
            auto number = test::GrammarGlslInstruction(glsl);
            // The number is looked up by name in the grammar, so a misspelt name stops here with
            // that name in the message. An ASSERT inside a helper leaves only the helper, not the
            // calling test, so steps added after Check would still run.
            ASSERT_TRUE(number.has_value()) << glsl;
            // All GLSL.std.450 calls share the one opcode OpExtInst; what tells them apart is the
            // instruction number compared on the next line.
            EXPECT_EQ(inst.opcode, *test::GrammarOpcode("OpExtInst"));
            EXPECT_EQ(inst.ext_inst, *number) << glsl;
        } else {
            // For core instructions the opcode alone is compared. Operands are not looked at here;
            // the standalone tests further down pin those for barriers, subgroup calls, literals
            // and atomic stores.
            auto op = test::GrammarOpcode(opname);
            ASSERT_TRUE(op.has_value()) << opname;
            EXPECT_EQ(inst.opcode, *op) << opname << "\n" << dis;
        }
        // The whole module is scanned and the value of each declared capability gathered, so the
        // order of the declarations does not matter to the check.
        std::vector<uint32_t> declared;
        for (const auto& i : ParseInstructions(words)) {
            if (i.opcode == *test::GrammarOpcode("OpCapability")) {
                // The first word of a SPIR-V instruction packs its length and opcode, so the
                // operand of OpCapability, the capability's number, is word 1.
                declared.push_back(i.words[1]);
            }
        }
        // Each listed capability has to be present, but extra ones do not fail the test. An empty
        // list therefore checks nothing; it does not claim that no capability is needed.
        for (const char* cap : capabilities) {
            auto value = test::GrammarEnumerant("Capability", cap);
            ASSERT_TRUE(value.has_value()) << cap;
            EXPECT_NE(std::find(declared.begin(), declared.end(), *value), declared.end())
                << cap << "\n"
                << dis;
        }
    }

  private:
    // Keyed by struct name. googletest makes a new fixture object for each test, so a type cached
    // here is not carried into the module of another test.
    Hashmap<std::string, const core::type::Type*, 4> structs_;
};

// One row of the core tables: which builtin to call, with which argument and result types, and
// what must be printed. It is filled by position, so a new field in the middle would shift the
// existing rows.
struct CoreBuiltinCase {
    // Becomes the last part of the test's name, so it must be made of letters, digits or
    // underscores and be unique within its instantiation. "All" and "Any" appear in both Core and
    // Subgroup, which works because the prefixes differ.
    const char* name;
    BuiltinFn fn;
    // In call order. An empty list gives a function without parameters, as for the barriers and
    // Elect.
    std::vector<T> args;
    T result;
    /// The core instruction, or null for a GLSL.std.450 one.
    const char* opname;
    /// The GLSL.std.450 instruction, or null.
    const char* glsl;
    // Grammar names of capabilities that must be declared, looked up by Check.
    std::vector<const char*> capabilities;
};

// Adds a row as parameter to the shared fixture. The Glsl, Core and Subgroup tables all feed this
// one suite, so they all run the single test body below.
class SpirvPrinterCoreBuiltinTest : public SpirvPrinterBuiltinTest,
                                    public ::testing::WithParamInterface<CoreBuiltinCase> {};

// Builds the call a row describes, prints the module and checks its last instruction. A new core
// builtin normally needs only a new row, not a new test.
TEST_P(SpirvPrinterCoreBuiltinTest, Instruction) {
    const CoreBuiltinCase& c = GetParam();
    // The callback runs before BuildCall returns, so capturing the row by reference is sound. It
    // makes a core builtin call, where the dialect suite makes a spirv::ir::BuiltinCall.
    BuildCall(c.result, c.args, [&](const core::type::Type* ty, Vector<core::ir::Value*, 4> args) {
        return b.Call(ty, c.fn, args);
    });
    // Stops the test when printing fails and shows the error, because Check would otherwise parse
    // words that were not produced.
    ASSERT_TRUE(Generate()) << error;
    Check(c.opname, c.glsl, c.capabilities);
}

// Puts together the rows whose builtin is printed through OpExtInst. Calls that take and return
// only f32 are kept in a compact table and expanded; calls with vectors, matrices, structs or
// integers are written out in full.
std::vector<CoreBuiltinCase> GlslCases() {
    // Builtins printed as the GLSL.std.450 instruction of the same name, on f32 arguments.
    struct Same {
        const char* name;
        BuiltinFn fn;
        // How many f32 arguments the call takes; the result is f32 as well.
        int arity;
        // Held apart from the row's name because the two can differ: Smoothstep expects
        // SmoothStep, Mix expects FMix and ClampF32 expects NClamp.
        const char* glsl;
    };
    // Round expects RoundEven, not Round: GLSL.std.450 leaves the direction of a tie open for
    // Round, while RoundEven takes 2.5 to 2. For abs, clamp, max, min and sign the row name
    // carries F32, since the integer forms in the second table use the same builtin with another
    // instruction.
    std::vector<Same> same = {
        {"Acos", BuiltinFn::kAcos, 1, "Acos"},
        {"Acosh", BuiltinFn::kAcosh, 1, "Acosh"},
        {"Asin", BuiltinFn::kAsin, 1, "Asin"},
        {"Asinh", BuiltinFn::kAsinh, 1, "Asinh"},
        {"Atan", BuiltinFn::kAtan, 1, "Atan"},
        {"Atan2", BuiltinFn::kAtan2, 2, "Atan2"},
        {"Atanh", BuiltinFn::kAtanh, 1, "Atanh"},
        {"Ceil", BuiltinFn::kCeil, 1, "Ceil"},
        {"Cos", BuiltinFn::kCos, 1, "Cos"},
        {"Cosh", BuiltinFn::kCosh, 1, "Cosh"},
        {"Degrees", BuiltinFn::kDegrees, 1, "Degrees"},
        {"Exp", BuiltinFn::kExp, 1, "Exp"},
        {"Exp2", BuiltinFn::kExp2, 1, "Exp2"},
        {"Floor", BuiltinFn::kFloor, 1, "Floor"},
        {"Fma", BuiltinFn::kFma, 3, "Fma"},
        {"Fract", BuiltinFn::kFract, 1, "Fract"},
        {"InverseSqrt", BuiltinFn::kInverseSqrt, 1, "InverseSqrt"},
        {"Log", BuiltinFn::kLog, 1, "Log"},
        {"Log2", BuiltinFn::kLog2, 1, "Log2"},
        {"Pow", BuiltinFn::kPow, 2, "Pow"},
        {"Radians", BuiltinFn::kRadians, 1, "Radians"},
        {"Sin", BuiltinFn::kSin, 1, "Sin"},
        {"Sinh", BuiltinFn::kSinh, 1, "Sinh"},
        {"Smoothstep", BuiltinFn::kSmoothstep, 3, "SmoothStep"},
        {"Sqrt", BuiltinFn::kSqrt, 1, "Sqrt"},
        {"Step", BuiltinFn::kStep, 2, "Step"},
        {"Tan", BuiltinFn::kTan, 1, "Tan"},
        {"Tanh", BuiltinFn::kTanh, 1, "Tanh"},
        {"Trunc", BuiltinFn::kTrunc, 1, "Trunc"},
        {"Round", BuiltinFn::kRound, 1, "RoundEven"},
        {"Mix", BuiltinFn::kMix, 3, "FMix"},
        {"AbsF32", BuiltinFn::kAbs, 1, "FAbs"},
        {"ClampF32", BuiltinFn::kClamp, 3, "NClamp"},
        {"MaxF32", BuiltinFn::kMax, 2, "FMax"},
        {"MinF32", BuiltinFn::kMin, 2, "FMin"},
        {"SignF32", BuiltinFn::kSign, 1, "FSign"},
    };
    std::vector<CoreBuiltinCase> out;
    for (const Same& s : same) {
        // Expands a compact row: {"Pow", kPow, 2, "Pow"} gets the arguments {kF32, kF32}, the
        // result kF32, a null opname and no capabilities. The parentheses in the vector's
        // constructor matter, as they select the count-and-value form rather than a list of two
        // elements.
        out.push_back({s.name,
                       s.fn,
                       std::vector<T>(static_cast<size_t>(s.arity), T::kF32),
                       T::kF32,
                       nullptr,
                       s.glsl,
                       {}});
    }
    // The integer rows show how the argument type picks the instruction: kMax gives SMax for i32
    // and UMax for u32, against FMax for f32 above. MinVec3I32 shows the choice follows the
    // element type of a vector, and MixF16 that 16-bit floats keep the FMix instruction.
    std::vector<CoreBuiltinCase> more = {
        {"Cross", BuiltinFn::kCross, {T::kVec3F32, T::kVec3F32}, T::kVec3F32, nullptr, "Cross", {}},
        {"Determinant",
         BuiltinFn::kDeterminant,
         {T::kMat3x3F32},
         T::kF32,
         nullptr,
         "Determinant",
         {}},
        {"Distance",
         BuiltinFn::kDistance,
         {T::kVec3F32, T::kVec3F32},
         T::kF32,
         nullptr,
         "Distance",
         {}},
        {"FaceForward",
         BuiltinFn::kFaceForward,
         {T::kVec3F32, T::kVec3F32, T::kVec3F32},
         T::kVec3F32,
         nullptr,
         "FaceForward",
         {}},
        {"Ldexp", BuiltinFn::kLdexp, {T::kF32, T::kI32}, T::kF32, nullptr, "Ldexp", {}},
        {"Length", BuiltinFn::kLength, {T::kVec3F32}, T::kF32, nullptr, "Length", {}},
        {"Normalize", BuiltinFn::kNormalize, {T::kVec3F32}, T::kVec3F32, nullptr, "Normalize", {}},
        {"Reflect",
         BuiltinFn::kReflect,
         {T::kVec3F32, T::kVec3F32},
         T::kVec3F32,
         nullptr,
         "Reflect",
         {}},
        {"Refract",
         BuiltinFn::kRefract,
         {T::kVec3F32, T::kVec3F32, T::kF32},
         T::kVec3F32,
         nullptr,
         "Refract",
         {}},
        {"Frexp", BuiltinFn::kFrexp, {T::kF32}, T::kFrexpResult, nullptr, "FrexpStruct", {}},
        {"Modf", BuiltinFn::kModf, {T::kF32}, T::kModfResult, nullptr, "ModfStruct", {}},
        {"Pack2x16float",
         BuiltinFn::kPack2x16float,
         {T::kVec2F32},
         T::kU32,
         nullptr,
         "PackHalf2x16",
         {}},
        {"Pack2x16snorm",
         BuiltinFn::kPack2x16snorm,
         {T::kVec2F32},
         T::kU32,
         nullptr,
         "PackSnorm2x16",
         {}},
        {"Pack2x16unorm",
         BuiltinFn::kPack2x16unorm,
         {T::kVec2F32},
         T::kU32,
         nullptr,
         "PackUnorm2x16",
         {}},
        {"Pack4x8snorm",
         BuiltinFn::kPack4x8snorm,
         {T::kVec4F32},
         T::kU32,
         nullptr,
         "PackSnorm4x8",
         {}},
        {"Pack4x8unorm",
         BuiltinFn::kPack4x8unorm,
         {T::kVec4F32},
         T::kU32,
         nullptr,
         "PackUnorm4x8",
         {}},
        {"Unpack2x16float",
         BuiltinFn::kUnpack2x16float,
         {T::kU32},
         T::kVec2F32,
         nullptr,
         "UnpackHalf2x16",
         {}},
        {"Unpack2x16snorm",
         BuiltinFn::kUnpack2x16snorm,
         {T::kU32},
         T::kVec2F32,
         nullptr,
         "UnpackSnorm2x16",
         {}},
        {"Unpack2x16unorm",
         BuiltinFn::kUnpack2x16unorm,
         {T::kU32},
         T::kVec2F32,
         nullptr,
         "UnpackUnorm2x16",
         {}},
        {"Unpack4x8snorm",
         BuiltinFn::kUnpack4x8snorm,
         {T::kU32},
         T::kVec4F32,
         nullptr,
         "UnpackSnorm4x8",
         {}},
        {"Unpack4x8unorm",
         BuiltinFn::kUnpack4x8unorm,
         {T::kU32},
         T::kVec4F32,
         nullptr,
         "UnpackUnorm4x8",
         {}},
        {"AbsI32", BuiltinFn::kAbs, {T::kI32}, T::kI32, nullptr, "SAbs", {}},
        {"ClampU32",
         BuiltinFn::kClamp,
         {T::kU32, T::kU32, T::kU32},
         T::kU32,
         nullptr,
         "UClamp",
         {}},
        {"ClampI32",
         BuiltinFn::kClamp,
         {T::kI32, T::kI32, T::kI32},
         T::kI32,
         nullptr,
         "SClamp",
         {}},
        {"MaxI32", BuiltinFn::kMax, {T::kI32, T::kI32}, T::kI32, nullptr, "SMax", {}},
        {"MaxU32", BuiltinFn::kMax, {T::kU32, T::kU32}, T::kU32, nullptr, "UMax", {}},
        {"MinVec3I32",
         BuiltinFn::kMin,
         {T::kVec3I32, T::kVec3I32},
         T::kVec3I32,
         nullptr,
         "SMin",
         {}},
        {"MinU32", BuiltinFn::kMin, {T::kU32, T::kU32}, T::kU32, nullptr, "UMin", {}},
        {"SignI32", BuiltinFn::kSign, {T::kI32}, T::kI32, nullptr, "SSign", {}},
        {"MixF16", BuiltinFn::kMix, {T::kF16, T::kF16, T::kF16}, T::kF16, nullptr, "FMix", {}},
    };
    // The two tables join into one list for a single instantiation, so their names must not
    // collide. That is why the integer rows are called AbsI32 or MaxU32 next to AbsF32 and MaxF32.
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The trailing lambda names each test after its row, giving for example
// Glsl/SpirvPrinterCoreBuiltinTest.Instruction/Sin instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Glsl,
                         SpirvPrinterCoreBuiltinTest,
                         ::testing::ValuesIn(GlslCases()),
                         [](const auto& info) { return info.param.name; });

// Builtins with a core SPIR-V opcode of their own. The plain derivatives list no capability, while
// the Fine and Coarse forms need DerivativeControl. ExtractBits splits by signedness into
// OpBitFieldSExtract and OpBitFieldUExtract. The three barriers share OpControlBarrier and so look
// alike to this check; BarrierSemantics below tells them apart by their operands.
INSTANTIATE_TEST_SUITE_P(
    Core,
    SpirvPrinterCoreBuiltinTest,
    ::testing::ValuesIn(std::vector<CoreBuiltinCase>{
        {"All", BuiltinFn::kAll, {T::kVec2Bool}, T::kBool, "OpAll", nullptr, {}},
        {"Any", BuiltinFn::kAny, {T::kVec2Bool}, T::kBool, "OpAny", nullptr, {}},
        {"CountOneBits", BuiltinFn::kCountOneBits, {T::kU32}, T::kU32, "OpBitCount", nullptr, {}},
        {"ExtractBitsI32",
         BuiltinFn::kExtractBits,
         {T::kI32, T::kU32, T::kU32},
         T::kI32,
         "OpBitFieldSExtract",
         nullptr,
         {}},
        {"ExtractBitsU32",
         BuiltinFn::kExtractBits,
         {T::kU32, T::kU32, T::kU32},
         T::kU32,
         "OpBitFieldUExtract",
         nullptr,
         {}},
        {"InsertBits",
         BuiltinFn::kInsertBits,
         {T::kI32, T::kI32, T::kU32, T::kU32},
         T::kI32,
         "OpBitFieldInsert",
         nullptr,
         {}},
        {"ReverseBits", BuiltinFn::kReverseBits, {T::kU32}, T::kU32, "OpBitReverse", nullptr, {}},
        {"QuantizeToF16",
         BuiltinFn::kQuantizeToF16,
         {T::kF32},
         T::kF32,
         "OpQuantizeToF16",
         nullptr,
         {}},
        {"Transpose",
         BuiltinFn::kTranspose,
         {T::kMat2x3F32},
         T::kMat3x2F32,
         "OpTranspose",
         nullptr,
         {}},
        {"Dpdx", BuiltinFn::kDpdx, {T::kF32}, T::kF32, "OpDPdx", nullptr, {}},
        {"Dpdy", BuiltinFn::kDpdy, {T::kF32}, T::kF32, "OpDPdy", nullptr, {}},
        {"Fwidth", BuiltinFn::kFwidth, {T::kF32}, T::kF32, "OpFwidth", nullptr, {}},
        {"DpdxFine",
         BuiltinFn::kDpdxFine,
         {T::kF32},
         T::kF32,
         "OpDPdxFine",
         nullptr,
         {"DerivativeControl"}},
        {"DpdyFine",
         BuiltinFn::kDpdyFine,
         {T::kF32},
         T::kF32,
         "OpDPdyFine",
         nullptr,
         {"DerivativeControl"}},
        {"FwidthFine",
         BuiltinFn::kFwidthFine,
         {T::kF32},
         T::kF32,
         "OpFwidthFine",
         nullptr,
         {"DerivativeControl"}},
        {"DpdxCoarse",
         BuiltinFn::kDpdxCoarse,
         {T::kF32},
         T::kF32,
         "OpDPdxCoarse",
         nullptr,
         {"DerivativeControl"}},
        {"DpdyCoarse",
         BuiltinFn::kDpdyCoarse,
         {T::kF32},
         T::kF32,
         "OpDPdyCoarse",
         nullptr,
         {"DerivativeControl"}},
        {"FwidthCoarse",
         BuiltinFn::kFwidthCoarse,
         {T::kF32},
         T::kF32,
         "OpFwidthCoarse",
         nullptr,
         {"DerivativeControl"}},
        {"StorageBarrier",
         BuiltinFn::kStorageBarrier,
         {},
         T::kVoid,
         "OpControlBarrier",
         nullptr,
         {}},
        {"WorkgroupBarrier",
         BuiltinFn::kWorkgroupBarrier,
         {},
         T::kVoid,
         "OpControlBarrier",
         nullptr,
         {}},
        {"TextureBarrier",
         BuiltinFn::kTextureBarrier,
         {},
         T::kVoid,
         "OpControlBarrier",
         nullptr,
         {}},
    }),
    [](const auto& info) { return info.param.name; });

// The value's type selects the opcode: kSubgroupMin gives FMin, SMin or UMin for f32, i32 or u32,
// while add and multiply use one integer opcode for both signs. Plain, inclusive and exclusive
// forms share an opcode, as do the three quad swaps, so only SubgroupOperands below sees an
// operand that separates them. Broadcast and QuadBroadcast take their index as kConstU32, because
// SPIR-V wants a constant there.
INSTANTIATE_TEST_SUITE_P(Subgroup,
                         SpirvPrinterCoreBuiltinTest,
                         ::testing::ValuesIn(std::vector<CoreBuiltinCase>{
                             {"Ballot",
                              BuiltinFn::kSubgroupBallot,
                              {T::kBool},
                              T::kVec4U32,
                              "OpGroupNonUniformBallot",
                              nullptr,
                              {"GroupNonUniformBallot"}},
                             {"Elect",
                              BuiltinFn::kSubgroupElect,
                              {},
                              T::kBool,
                              "OpGroupNonUniformElect",
                              nullptr,
                              {"GroupNonUniform"}},
                             {"Broadcast",
                              BuiltinFn::kSubgroupBroadcast,
                              {T::kF32, T::kConstU32},
                              T::kF32,
                              "OpGroupNonUniformBroadcast",
                              nullptr,
                              {"GroupNonUniformBallot"}},
                             {"BroadcastFirst",
                              BuiltinFn::kSubgroupBroadcastFirst,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformBroadcastFirst",
                              nullptr,
                              {"GroupNonUniformBallot"}},
                             {"Shuffle",
                              BuiltinFn::kSubgroupShuffle,
                              {T::kF32, T::kU32},
                              T::kF32,
                              "OpGroupNonUniformShuffle",
                              nullptr,
                              {"GroupNonUniformShuffle"}},
                             {"ShuffleXor",
                              BuiltinFn::kSubgroupShuffleXor,
                              {T::kF32, T::kU32},
                              T::kF32,
                              "OpGroupNonUniformShuffleXor",
                              nullptr,
                              {"GroupNonUniformShuffle"}},
                             {"ShuffleUp",
                              BuiltinFn::kSubgroupShuffleUp,
                              {T::kF32, T::kU32},
                              T::kF32,
                              "OpGroupNonUniformShuffleUp",
                              nullptr,
                              {"GroupNonUniformShuffleRelative"}},
                             {"ShuffleDown",
                              BuiltinFn::kSubgroupShuffleDown,
                              {T::kF32, T::kU32},
                              T::kF32,
                              "OpGroupNonUniformShuffleDown",
                              nullptr,
                              {"GroupNonUniformShuffleRelative"}},
                             {"AddF32",
                              BuiltinFn::kSubgroupAdd,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFAdd",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"AddI32",
                              BuiltinFn::kSubgroupAdd,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformIAdd",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"InclusiveAddU32",
                              BuiltinFn::kSubgroupInclusiveAdd,
                              {T::kU32},
                              T::kU32,
                              "OpGroupNonUniformIAdd",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"ExclusiveAddF32",
                              BuiltinFn::kSubgroupExclusiveAdd,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFAdd",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MulF32",
                              BuiltinFn::kSubgroupMul,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFMul",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"InclusiveMulI32",
                              BuiltinFn::kSubgroupInclusiveMul,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformIMul",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"ExclusiveMulF32",
                              BuiltinFn::kSubgroupExclusiveMul,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFMul",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"And",
                              BuiltinFn::kSubgroupAnd,
                              {T::kU32},
                              T::kU32,
                              "OpGroupNonUniformBitwiseAnd",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"Or",
                              BuiltinFn::kSubgroupOr,
                              {T::kU32},
                              T::kU32,
                              "OpGroupNonUniformBitwiseOr",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"Xor",
                              BuiltinFn::kSubgroupXor,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformBitwiseXor",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MinF32",
                              BuiltinFn::kSubgroupMin,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFMin",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MinI32",
                              BuiltinFn::kSubgroupMin,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformSMin",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MinU32",
                              BuiltinFn::kSubgroupMin,
                              {T::kU32},
                              T::kU32,
                              "OpGroupNonUniformUMin",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MaxF32",
                              BuiltinFn::kSubgroupMax,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformFMax",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MaxI32",
                              BuiltinFn::kSubgroupMax,
                              {T::kI32},
                              T::kI32,
                              "OpGroupNonUniformSMax",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"MaxU32",
                              BuiltinFn::kSubgroupMax,
                              {T::kU32},
                              T::kU32,
                              "OpGroupNonUniformUMax",
                              nullptr,
                              {"GroupNonUniformArithmetic"}},
                             {"All",
                              BuiltinFn::kSubgroupAll,
                              {T::kBool},
                              T::kBool,
                              "OpGroupNonUniformAll",
                              nullptr,
                              {"GroupNonUniformVote"}},
                             {"Any",
                              BuiltinFn::kSubgroupAny,
                              {T::kBool},
                              T::kBool,
                              "OpGroupNonUniformAny",
                              nullptr,
                              {"GroupNonUniformVote"}},
                             {"QuadBroadcast",
                              BuiltinFn::kQuadBroadcast,
                              {T::kF32, T::kConstU32},
                              T::kF32,
                              "OpGroupNonUniformQuadBroadcast",
                              nullptr,
                              {"GroupNonUniformQuad"}},
                             {"QuadSwapX",
                              BuiltinFn::kQuadSwapX,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformQuadSwap",
                              nullptr,
                              {"GroupNonUniformQuad"}},
                             {"QuadSwapY",
                              BuiltinFn::kQuadSwapY,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformQuadSwap",
                              nullptr,
                              {"GroupNonUniformQuad"}},
                             {"QuadSwapDiagonal",
                              BuiltinFn::kQuadSwapDiagonal,
                              {T::kF32},
                              T::kF32,
                              "OpGroupNonUniformQuadSwap",
                              nullptr,
                              {"GroupNonUniformQuad"}},
                         }),
                         [](const auto& info) { return info.param.name; });

// Some core calls change nothing: abs of an unsigned value, and all or any of a single bool. The
// printer must then use the operand itself as the result. The test shows this indirectly, through
// later instructions that refer straight to the parameters.
TEST_F(SpirvPrinterBuiltinTest, IdentitiesPrintNothing) {
    auto* fn = Func("f", u32(), {u32(), vec(u32(), 3), bool_()});
    b.Append(fn->Block(), [&] {
        // Abs of a u32 is the value itself, so uses of a have to print as %p0.
        auto* a = b.Call(u32(), BuiltinFn::kAbs, fn->Params()[0]);
        // The same identity on a vector of unsigned values. Its result is not used by a later
        // instruction.
        b.Call(vec(u32(), 3), BuiltinFn::kAbs, fn->Params()[1]);
        // The two calls are chained, any on the result of all, so the printer has to pass through
        // two dropped calls to get from the conversion back to the bool parameter.
        auto* all = b.Call(bool_(), BuiltinFn::kAll, fn->Params()[2]);
        auto* any = b.Call(bool_(), BuiltinFn::kAny, all);
        // A real instruction that uses a twice, there to make its operand visible. Max of two u32
        // values prints as UMax, and the name set on it gives the expectation something to match.
        auto* sel = b.Call(u32(), BuiltinFn::kMax, a, a);
        mod.SetName(sel, "sel");
        // Converting a bool to u32 has no direct SPIR-V conversion; it prints as a select between
        // 1 and 0. The condition of that select is where the chain of all and any shows up.
        b.Return(fn, b.Convert(u32(), any));
    });
    ASSERT_TRUE(Generate()) << error;
    // Both operands are %p0, so abs left no instruction of its own between the parameter and UMax.
    EXPECT_INST("%sel = OpExtInst %uint %11 UMax %p0 %p0");
    // The condition is %p2, the bool parameter, which proves that both the all and the any call
    // resolved to their operand.
    EXPECT_INST("OpSelect %uint %p2 %uint_1 %uint_0");
    // Searches the whole disassembly, so an OpAll that is printed but left unused would be caught
    // too; the select above would not show it.
    EXPECT_EQ(dis.find("OpAll"), std::string::npos) << dis;
    EXPECT_EQ(dis.find("OpAny"), std::string::npos) << dis;
}

// Two GLSL.std.450 calls in one module must share a single import of the instruction set.
TEST_F(SpirvPrinterBuiltinTest, OneGlslImportPerModule) {
    auto* fn = Func("f", f32(), {f32()});
    b.Append(fn->Block(), [&] {
        auto* s = b.Call(f32(), BuiltinFn::kSin, fn->Params()[0]);
        b.Return(fn, b.Call(f32(), BuiltinFn::kCos, s));
    });
    ASSERT_TRUE(Generate()) << error;
    // The id is part of the expectation, so a change in the order in which the printer hands out
    // ids shows up here as well.
    EXPECT_INST(R"(%7 = OpExtInstImport "GLSL.std.450")");
    // First and last occurrence at the same position means there is at most one. Both searches
    // would also agree if nothing were found, so the expectation above is needed to prove that the
    // import is there.
    EXPECT_EQ(dis.find("OpExtInstImport"), dis.rfind("OpExtInstImport")) << dis;
}

// Prints the module as the fixture sets it up, without adding a function. The import is made on
// demand, so a module with no extended instruction must not contain it.
TEST_F(SpirvPrinterBuiltinTest, NoGlslImportWithoutGlslInstructions) {
    ASSERT_TRUE(Generate()) << error;
    EXPECT_EQ(dis.find("OpExtInstImport"), std::string::npos) << dis;
}

// Pins the operands of the three barriers, which the table rows cannot tell apart. In each, the
// first two operands are the execution and memory scopes and the third is the semantics mask. The
// expected text is one run of lines, so the calls must stay in this order.
TEST_F(SpirvPrinterBuiltinTest, BarrierSemantics) {
    auto* fn = Func("f", void_());
    b.Append(fn->Block(), [&] {
        // Semantics 264 is 256 (WorkgroupMemory) plus 8 (AcquireRelease).
        b.Call(void_(), BuiltinFn::kWorkgroupBarrier);
        // Semantics 72 is 64 (UniformMemory, which covers storage buffers) plus 8
        // (AcquireRelease).
        b.Call(void_(), BuiltinFn::kStorageBarrier);
        // Semantics 2056 is 2048 (ImageMemory) plus 8 (AcquireRelease).
        b.Call(void_(), BuiltinFn::kTextureBarrier);
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    // Workgroup scope, and AcquireRelease with the memory of each barrier.
    EXPECT_INST(R"(OpControlBarrier %uint_2 %uint_2 %uint_264
OpControlBarrier %uint_2 %uint_2 %uint_72
OpControlBarrier %uint_2 %uint_2 %uint_2056
)");
}

// The same barriers under the Vulkan memory model, where making writes available and visible has
// to be asked for explicitly in the mask.
TEST_F(SpirvPrinterBuiltinTest, BarrierSemanticsWithTheVulkanMemoryModel) {
    // Has to be set before Generate, which prints with these options.
    options.use_vulkan_memory_model = true;
    auto* fn = Func("f", void_());
    b.Append(fn->Block(), [&] {
        // MakeAvailable is 8192 and MakeVisible 16384, together 24576. Added to the 264 of the
        // plain workgroup barrier this gives 24840.
        b.Call(void_(), BuiltinFn::kWorkgroupBarrier);
        // The storage barrier follows the same sum: 24576 plus 72 is 24648.
        b.Call(void_(), BuiltinFn::kStorageBarrier);
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    // MakeAvailable and MakeVisible join AcquireRelease.
    EXPECT_INST(R"(OpControlBarrier %uint_2 %uint_2 %uint_24840
OpControlBarrier %uint_2 %uint_2 %uint_24648
)");
}

// Checks what the opcode comparison in the Subgroup table leaves out: scope, group operation and
// swap direction. The swap works on the result of the add, so the operand positions can be read
// from the names.
TEST_F(SpirvPrinterBuiltinTest, SubgroupOperands) {
    auto* fn = Func("f", f32(), {f32()});
    b.Append(fn->Block(), [&] {
        // An exclusive add shares OpGroupNonUniformFAdd with the plain and inclusive forms; only
        // the ExclusiveScan operand tells it from them.
        auto* add = b.Call(f32(), BuiltinFn::kSubgroupExclusiveAdd, fn->Params()[0]);
        mod.SetName(add, "add");
        // SPIR-V numbers the swap directions 0 for horizontal, 1 for vertical and 2 for diagonal,
        // so the diagonal swap must end in %uint_2.
        auto* swap = b.Call(f32(), BuiltinFn::kQuadSwapDiagonal, add);
        mod.SetName(swap, "swap");
        b.Return(fn, swap);
    });
    ASSERT_TRUE(Generate()) << error;
    // The Subgroup scope constant 3, then the group operation, then the arguments; a quad swap
    // takes its direction as a constant.
    EXPECT_INST("%add = OpGroupNonUniformFAdd %float %uint_3 ExclusiveScan %p0");
    // The scope and the direction are ids of constants, while the group operation of the add is a
    // literal within its instruction. The value comes before the direction.
    EXPECT_INST("%swap = OpGroupNonUniformQuadSwap %float %uint_3 %add %uint_2");
}

// With the option set, a discard prints as a demote: the invocation goes on as a helper, so code
// after it still runs. The capability and the extension must both be declared.
TEST_F(SpirvPrinterBuiltinTest, DiscardWithTheDemoteExtension) {
    options.use_demote_to_helper_invocation_extension = true;
    // Made with b.Function rather than the Func helper, in order to give it a pipeline stage;
    // demoting to a helper invocation belongs to fragment shaders.
    auto* ep = b.Function("frag", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Discard();
        // A second discard right after the first shows that the block stays open and that
        // instructions may follow a demote. It also repeats the request for the capability and
        // extension.
        b.Discard();
        b.Return(ep);
    });
    ASSERT_TRUE(Generate()) << error;
    // The two lines are expected next to each other, capability first, as SPIR V's module layout
    // puts all capabilities ahead of the extensions.
    EXPECT_INST(R"(OpCapability DemoteToHelperInvocation
OpExtension "SPV_EXT_demote_to_helper_invocation"
)");
    // The discard does not end the block.
    EXPECT_INST("OpDemoteToHelperInvocation\nOpDemoteToHelperInvocation\nOpReturn\n");
}

// Without the option the printer has no instruction to print for a discard, and it must stop with
// an internal error rather than emit something else. The option is not touched here, so the
// fixture's setting applies.
TEST_F(SpirvPrinterBuiltinTest, DiscardWithoutTheDemoteExtensionIsAnInternalError) {
    auto* ep = b.Function("frag", void_(), core::ir::Function::PipelineStage::kFragment);
    b.Append(ep->Block(), [&] {
        b.Discard();
        b.Return(ep);
    });
    // A death test runs the statement in a child process and matches the text it writes before
    // dying. Print is called directly, and the cast drops its result, which is not reached when
    // the error fires.
    EXPECT_DEATH((void)Print(mod, options), "No substitute function for discard");
}

// Core builtins that the printer does not handle must end in an internal error naming the builtin.
// Core dot is such a case; the dialect has its own kDot, which the table below expects as OpDot.
TEST_F(SpirvPrinterBuiltinTest, UnprintableCoreBuiltinIsAnInternalError) {
    auto* fn = Func("f", f32(), {vec4f()});
    b.Append(fn->Block(), [&] {
        // Passing the same parameter twice is enough, because the error depends on the builtin and
        // not on its operands.
        b.Return(fn, b.Call(f32(), BuiltinFn::kDot, fn->Params()[0], fn->Params()[0]));
    });
    EXPECT_DEATH((void)Print(mod, options), "unimplemented builtin function: dot");
}

// A SPIR-V dialect call case: a builder of the function that makes the call, and the
// instruction and capabilities expected.
struct SpirvBuiltinCase {
    // Names the test, under the same limits as in the core rows. All dialect rows share one
    // instantiation, so a name must be unique across the whole of DialectCases.
    const char* name;
    // Takes the fixture by reference because the module exists only once a test runs. The function
    // it builds must come first in the module and end with the tested call followed by the return,
    // or Check reads another instruction.
    std::function<void(SpirvPrinterBuiltinTest&)> build;
    // Null for a row that expects a GLSL.std.450 instruction; glsl is null otherwise.
    const char* opname;
    const char* glsl;
    std::vector<const char*> capabilities;
};

class SpirvPrinterDialectBuiltinTest : public SpirvPrinterBuiltinTest,
                                       public ::testing::WithParamInterface<SpirvBuiltinCase> {};

// The row builds its own function here, instead of naming argument types as in the core suite,
// because atomics, image calls and pointer arguments need variables that BuildCall cannot make.
TEST_P(SpirvPrinterDialectBuiltinTest, Instruction) {
    const SpirvBuiltinCase& c = GetParam();
    c.build(*this);
    ASSERT_TRUE(Generate()) << error;
    Check(c.opname, c.glsl, c.capabilities);
}

// A row whose call takes parameters of the types @p args and returns @p result.
SpirvBuiltinCase Value(const char* name,
                       SpirvFn fn,
                       std::vector<T> args,
                       T result,
                       const char* opname,
                       const char* glsl = nullptr,
                       std::vector<const char*> capabilities = {}) {
    // The closure copies its captures, since the row is stored and run long after this function
    // has returned. The names are copied as pointers only, so they have to outlive the table;
    // string literals do.
    return {name,
            [=](SpirvPrinterBuiltinTest& t) {
                // This inner callback may capture by reference: BuildCall invokes it before
                // returning, while the outer closure and its copies are still alive.
                t.BuildCall(result, args,
                            [&](const core::type::Type* ty, Vector<core::ir::Value*, 4> values) {
                                return t.b.Call<spirv::ir::BuiltinCall>(ty, fn, values);
                            });
            },
            opname, glsl, capabilities};
}

// @returns a literal operand of value @p v.
core::ir::Value* Literal(SpirvPrinterTestHelper& t, uint32_t v) {
    // Wraps a u32 constant so that the printer writes its value into the instruction as a word,
    // instead of the id of an OpConstant. SPIR-V requires this for operands such as image operand
    // masks, member indices and packed vector formats.
    return t.mod.CreateValue<spirv::ir::LiteralOperand>(t.mod.constant_values.Get(core::u32(v)));
}

// A row whose call takes a pointer to a u32 (or i32) member of a storage buffer, the Device
// scope, relaxed semantics and then @p extra_values values (2, 3, ...). Compare-exchange takes a
// second semantics first.
SpirvBuiltinCase Atomic(const char* name,
                        SpirvFn func,
                        bool is_signed,
                        int extra_values,
                        const char* opname,
                        bool void_result = false) {
    // Shared builder for all atomic rows. They differ in opcode, signedness, the number of values
    // after the semantics and whether there is a result.
    return {name,
            [=](SpirvPrinterBuiltinTest& t) {
                // Signedness of the buffer member, of the value operands and of the result all
                // follow this one type, so they cannot disagree.
                auto* el = is_signed ? t.i32() : t.u32();
                auto* sb =
                    t.b.Var("sb", t.ptr(AddressSpace::kStorage, t.BlockStruct("SB", {{"a", el}})));
                sb->SetBindingPoint(0, 0);
                // The buffer is a module-scope variable, so it goes into the root block and not
                // into the function.
                t.mod.root_block->Append(sb);
                auto* fn = t.Func("f", void_result ? t.void_() : el);
                t.b.Append(fn->Block(), [&] {
                    // Atomics work on a pointer to a scalar, so the pointer to the struct is first
                    // narrowed to member 0.
                    auto* p = t.b.Access(t.ptr(AddressSpace::kStorage, el), sb, t.U(0));
                    // Pointer first, then the scope (1 is Device) and the memory semantics (0 is
                    // relaxed), both as ordinary u32 constants and not as literals.
                    Vector<core::ir::Value*, 6> args{p->Result(), t.U(1), t.U(0)};
                    // OpAtomicCompareExchange has separate semantics for the equal and the unequal
                    // case, so a second relaxed mask goes in before the values.
                    if (func == SpirvFn::kAtomicCompareExchange) {
                        args.Push(t.U(0));
                    }
                    // Values start at 2, which keeps them distinct from the scope 1 and the
                    // semantics 0. AtomicCompareExchange, with two extra values, gets pointer, 1,
                    // 0, 0, 2, 3, where 2 is the new value and 3 the comparator. AtomicLoad and
                    // the increments have none.
                    for (int i = 0; i < extra_values; i++) {
                        // The constant must have the type of the member: AtomicISub, a signed row,
                        // gets I(2), and AtomicIAdd gets U(2). The cast is there to give the two
                        // arms one type.
                        args.Push(is_signed ? static_cast<core::ir::Value*>(t.I(i + 2))
                                            : t.U(static_cast<uint32_t>(i + 2)));
                    }
                    auto* call =
                        t.b.Call<spirv::ir::BuiltinCall>(void_result ? t.void_() : el, func, args);
                    // Used by the store, which returns nothing; the function was declared void to
                    // match.
                    if (void_result) {
                        t.b.Return(fn);
                    } else {
                        t.b.Return(fn, call);
                    }
                });
            },
            opname,
            nullptr,
            {}};
}

// @returns the constant vec2<i32>(1, 1).
core::ir::Value* IntCoords(SpirvPrinterTestHelper& t) {
    auto& cv = t.mod.constant_values;
    // One i32 constant repeated over both components. Fetches, reads and writes address texels by
    // integer, unlike the sampling rows, which use f32 coordinates.
    return t.b.Constant(cv.Splat(t.vec(t.i32(), 2), cv.Get(core::i32(1))));
}

// A 2D f32 image used with a sampler, or for fetches and for queries of levels and samples. Depth
// and multisampling are parameters because the Dref rows need a depth image and ImageQuerySamples
// a multisampled one.
const type::Image* Image2D(SpirvPrinterTestHelper& t,
                           type::Depth depth = type::Depth::kNotDepth,
                           type::Multisampled ms = type::Multisampled::kSingleSampled) {
    return t.Ty().Get<type::Image>(t.f32(), type::Dim::kD2, depth, type::Arrayed::kNonArrayed, ms,
                                   type::Sampled::kSamplingCompatible,
                                   core::TexelFormat::kUndefined, core::Access::kReadWrite);
}

// A 2D image for reads and writes without a sampler. Its format is given in full; SPIR-V asks for
// further capabilities to read or write a storage image of unknown format. OpImageQuerySize also
// uses it, since that query takes no level and so does not fit a sampled single-sample image.
const type::Image* StorageImage2D(SpirvPrinterTestHelper& t) {
    return t.Ty().Get<type::Image>(t.f32(), type::Dim::kD2, type::Depth::kNotDepth,
                                   type::Arrayed::kNonArrayed, type::Multisampled::kSingleSampled,
                                   type::Sampled::kReadWriteOpCompatible,
                                   core::TexelFormat::kRgba32Float, core::Access::kReadWrite);
}

// A row whose call works on the image @p image (loaded from a handle variable), combined with a
// sampler when @p sampled is set; @p args builds the call's arguments after the image.
SpirvBuiltinCase ImageCall(const char* name,
                           SpirvFn func,
                           std::function<const type::Image*(SpirvPrinterTestHelper&)> image,
                           bool sampled,
                           std::function<const core::type::Type*(SpirvPrinterTestHelper&)> result,
                           std::function<Vector<core::ir::Value*, 6>(SpirvPrinterTestHelper&)> args,
                           const char* opname,
                           std::vector<const char*> capabilities = {}) {
    // Shared builder for the image rows. The image, result type and arguments are passed as
    // functions, because types and constants can be made only once the row runs and has a module.
    return {name,
            [=](SpirvPrinterBuiltinTest& t) {
                auto* img_ty = image(t);
                auto* img = t.b.Var("img", t.ptr(AddressSpace::kHandle, img_ty));
                img->SetBindingPoint(0, 0);
                t.mod.root_block->Append(img);
                // The sampler is declared for each row, used or not, to keep the builder uniform.
                // It takes binding 1, as the image has binding 0 in the same group.
                auto* smp = t.b.Var(
                    "smp", t.ptr(AddressSpace::kHandle, t.Ty().Get<core::type::Sampler>(
                                                            core::type::SamplerKind::kSampler)));
                smp->SetBindingPoint(0, 1);
                t.mod.root_block->Append(smp);
                // Made once and used for both the function and the call, so the returned value
                // matches the declared type.
                auto* res_ty = result(t);
                auto* fn = t.Func("f", res_ty);
                t.b.Append(fn->Block(), [&] {
                    // Image instructions take the image itself and not a pointer to it, so the
                    // variable is loaded first.
                    core::ir::Value* object = t.b.Load(img)->Result();
                    // Sampling and gather instructions want image and sampler combined in one
                    // object. SPIR-V demands that OpSampledImage be consumed in the block that
                    // creates it, so it is made here right before the call. Fetches, queries,
                    // reads and writes take the bare image.
                    if (sampled) {
                        object = t.b.Call<spirv::ir::BuiltinCall>(
                                        t.Ty().Get<type::SampledImage>(img_ty),
                                        SpirvFn::kSampledImage, object, t.b.Load(smp))
                                     ->Result();
                    }
                    // The image or sampled image is always the first operand; the row supplies
                    // what follows, already in SPIR-V's operand order.
                    Vector<core::ir::Value*, 8> all{object};
                    for (auto* v : args(t)) {
                        all.Push(v);
                    }
                    auto* call = t.b.Call<spirv::ir::BuiltinCall>(res_ty, func, all);
                    // Decided by the result type instead of a flag as in Atomic. ImageWrite is the
                    // row that gets here with void.
                    if (res_ty->Is<core::type::Void>()) {
                        t.b.Return(fn);
                    } else {
                        t.b.Return(fn, call);
                    }
                });
            },
            opname, nullptr, capabilities};
}

// Collects the rows for the dialect's builtins. Plain calls go through Value, atomics through
// Atomic and image calls through ImageCall; calls that need a literal or a pointer to a local
// variable are built by hand.
std::vector<SpirvBuiltinCase> DialectCases() {
    using F = SpirvFn;
    auto vec2f = [](SpirvPrinterTestHelper& t) { return t.vec(t.f32(), 2); };
    // These small factories are shared by several image rows. They delay making the type until the
    // row runs; the explicit return type makes each match the function type that ImageCall
    // expects.
    auto vec4 = [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.vec4f(); };
    auto f32 = [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.f32(); };
    // The middle of the image in normalised coordinates, for a row that needs no operand beyond
    // the coordinates.
    auto coords = [](SpirvPrinterTestHelper& t) {
        return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f))};
    };
    (void)vec2f;
    // Here the builtin fixes the opcode and the operand types do not. Rows mix signs on purpose:
    // SDiv on two u32 values still prints OpSDiv, UGreaterThan on two i32 values OpUGreaterThan,
    // and Add of i32 and u32 returning u32 is a plain OpIAdd. SPIR-V allows this, as those
    // instructions carry the signedness themselves.
    return {
        Value("Dot", F::kDot, {T::kVec3F32, T::kVec3F32}, T::kF32, "OpDot"),
        Value("Select", F::kSelect, {T::kBool, T::kF32, T::kF32}, T::kF32, "OpSelect"),
        Value("VectorTimesScalar", F::kVectorTimesScalar, {T::kVec3F32, T::kF32}, T::kVec3F32,
              "OpVectorTimesScalar"),
        Value("MatrixTimesScalar", F::kMatrixTimesScalar, {T::kMat3x3F32, T::kF32}, T::kMat3x3F32,
              "OpMatrixTimesScalar"),
        Value("MatrixTimesVector", F::kMatrixTimesVector, {T::kMat3x3F32, T::kVec3F32}, T::kVec3F32,
              "OpMatrixTimesVector"),
        Value("VectorTimesMatrix", F::kVectorTimesMatrix, {T::kVec3F32, T::kMat3x3F32}, T::kVec3F32,
              "OpVectorTimesMatrix"),
        Value("MatrixTimesMatrix", F::kMatrixTimesMatrix, {T::kMat3x3F32, T::kMat3x3F32},
              T::kMat3x3F32, "OpMatrixTimesMatrix"),
        Value("OuterProduct", F::kOuterProduct, {T::kVec3F32, T::kVec2F32}, T::kMat2x3F32,
              "OpOuterProduct"),
        Value("Normalize", F::kNormalize, {T::kVec3F32}, T::kVec3F32, nullptr, "Normalize"),
        Value("Inverse", F::kInverse, {T::kMat2x2F32}, T::kMat2x2F32, nullptr, "MatrixInverse"),
        Value("Sign", F::kSign, {T::kI32}, T::kI32, nullptr, "SSign"),
        Value("Abs", F::kAbs, {T::kI32}, T::kI32, nullptr, "SAbs"),
        Value("SMax", F::kSMax, {T::kI32, T::kI32}, T::kI32, nullptr, "SMax"),
        Value("SMin", F::kSMin, {T::kI32, T::kI32}, T::kI32, nullptr, "SMin"),
        Value("SClamp", F::kSClamp, {T::kI32, T::kI32, T::kI32}, T::kI32, nullptr, "SClamp"),
        Value("UMax", F::kUMax, {T::kU32, T::kU32}, T::kU32, nullptr, "UMax"),
        Value("UMin", F::kUMin, {T::kU32, T::kU32}, T::kU32, nullptr, "UMin"),
        Value("UClamp", F::kUClamp, {T::kU32, T::kU32, T::kU32}, T::kU32, nullptr, "UClamp"),
        Value("FindILsb", F::kFindILsb, {T::kU32}, T::kU32, nullptr, "FindILsb"),
        Value("FindSMsb", F::kFindSMsb, {T::kI32}, T::kI32, nullptr, "FindSMsb"),
        Value("FindUMsb", F::kFindUMsb, {T::kU32}, T::kU32, nullptr, "FindUMsb"),
        Value("Refract", F::kRefract, {T::kVec3F32, T::kVec3F32, T::kF32}, T::kVec3F32, nullptr,
              "Refract"),
        Value("Reflect", F::kReflect, {T::kVec3F32, T::kVec3F32}, T::kVec3F32, nullptr, "Reflect"),
        Value("FaceForward", F::kFaceForward, {T::kVec3F32, T::kVec3F32, T::kVec3F32}, T::kVec3F32,
              nullptr, "FaceForward"),
        Value("Ldexp", F::kLdexp, {T::kF32, T::kI32}, T::kF32, nullptr, "Ldexp"),
        Value("BitCount", F::kBitCount, {T::kI32}, T::kI32, "OpBitCount"),
        Value("BitFieldInsert", F::kBitFieldInsert, {T::kU32, T::kU32, T::kU32, T::kU32}, T::kU32,
              "OpBitFieldInsert"),
        Value("BitFieldSExtract", F::kBitFieldSExtract, {T::kI32, T::kU32, T::kU32}, T::kI32,
              "OpBitFieldSExtract"),
        Value("BitFieldUExtract", F::kBitFieldUExtract, {T::kU32, T::kU32, T::kU32}, T::kU32,
              "OpBitFieldUExtract"),
        Value("Add", F::kAdd, {T::kI32, T::kU32}, T::kU32, "OpIAdd"),
        Value("Sub", F::kSub, {T::kU32, T::kI32}, T::kI32, "OpISub"),
        Value("Mul", F::kMul, {T::kI32, T::kI32}, T::kI32, "OpIMul"),
        Value("SDiv", F::kSDiv, {T::kU32, T::kU32}, T::kU32, "OpSDiv"),
        Value("SMod", F::kSMod, {T::kI32, T::kI32}, T::kI32, "OpSMod"),
        Value("SGreaterThan", F::kSGreaterThan, {T::kU32, T::kU32}, T::kBool, "OpSGreaterThan"),
        Value("SGreaterThanEqual", F::kSGreaterThanEqual, {T::kU32, T::kI32}, T::kBool,
              "OpSGreaterThanEqual"),
        Value("SLessThan", F::kSLessThan, {T::kI32, T::kI32}, T::kBool, "OpSLessThan"),
        Value("SLessThanEqual", F::kSLessThanEqual, {T::kI32, T::kU32}, T::kBool,
              "OpSLessThanEqual"),
        Value("UGreaterThan", F::kUGreaterThan, {T::kI32, T::kI32}, T::kBool, "OpUGreaterThan"),
        Value("UGreaterThanEqual", F::kUGreaterThanEqual, {T::kI32, T::kU32}, T::kBool,
              "OpUGreaterThanEqual"),
        Value("ULessThan", F::kULessThan, {T::kU32, T::kI32}, T::kBool, "OpULessThan"),
        Value("ULessThanEqual", F::kULessThanEqual, {T::kI32, T::kI32}, T::kBool,
              "OpULessThanEqual"),
        Value("ConvertFToS", F::kConvertFToS, {T::kF32}, T::kU32, "OpConvertFToS"),
        Value("ConvertSToF", F::kConvertSToF, {T::kU32}, T::kF32, "OpConvertSToF"),
        Value("ConvertUToF", F::kConvertUToF, {T::kI32}, T::kF32, "OpConvertUToF"),
        Value("BitwiseAnd", F::kBitwiseAnd, {T::kI32, T::kU32}, T::kU32, "OpBitwiseAnd"),
        Value("BitwiseOr", F::kBitwiseOr, {T::kU32, T::kI32}, T::kI32, "OpBitwiseOr"),
        Value("BitwiseXor", F::kBitwiseXor, {T::kI32, T::kI32}, T::kI32, "OpBitwiseXor"),
        Value("Equal", F::kEqual, {T::kI32, T::kU32}, T::kBool, "OpIEqual"),
        Value("NotEqual", F::kNotEqual, {T::kU32, T::kI32}, T::kBool, "OpINotEqual"),
        Value("ShiftLeftLogical", F::kShiftLeftLogical, {T::kI32, T::kI32}, T::kI32,
              "OpShiftLeftLogical"),
        Value("ShiftRightLogical", F::kShiftRightLogical, {T::kI32, T::kU32}, T::kI32,
              "OpShiftRightLogical"),
        Value("ShiftRightArithmetic", F::kShiftRightArithmetic, {T::kU32, T::kU32}, T::kU32,
              "OpShiftRightArithmetic"),
        Value("Not", F::kNot, {T::kU32}, T::kI32, "OpNot"),
        Value("SNegate", F::kSNegate, {T::kU32}, T::kU32, "OpSNegate"),
        Value("FMod", F::kFMod, {T::kF32, T::kF32}, T::kF32, "OpFMod"),
        {"SDot",
         [](SpirvPrinterBuiltinTest& t) {
             // Only the two packed u32 vectors become parameters; the format literal is added in
             // the callback, since a row's tags cannot express one. The result is i32 although the
             // operands are u32, as the signs lie in the packed bytes.
             t.BuildCall(T::kI32, {T::kU32, T::kU32},
                         [&](const core::type::Type* ty, Vector<core::ir::Value*, 4> v) {
                             // PackedVectorFormat4x8Bit, a literal.
                             return t.b.Call<spirv::ir::BuiltinCall>(ty, SpirvFn::kSDot, v[0], v[1],
                                                                     Literal(t, 0));
                         });
         },
         "OpSDot",
         nullptr,
         {"DotProduct", "DotProductInput4x8BitPacked"}},
        {"UDot",
         [](SpirvPrinterBuiltinTest& t) {
             t.BuildCall(T::kU32, {T::kU32, T::kU32},
                         [&](const core::type::Type* ty, Vector<core::ir::Value*, 4> v) {
                             // Unsigned counterpart of SDot, with the same format literal and the
                             // same two capabilities.
                             return t.b.Call<spirv::ir::BuiltinCall>(ty, SpirvFn::kUDot, v[0], v[1],
                                                                     Literal(t, 0));
                         });
         },
         "OpUDot",
         nullptr,
         {"DotProduct", "DotProductInput4x8BitPacked"}},
        {"Modf",
         [](SpirvPrinterBuiltinTest& t) {
             // Built by hand because the call needs a local variable to write to, which BuildCall
             // does not provide.
             auto* fn = t.Func("f", t.f32(), {t.f32()});
             t.b.Append(fn->Block(), [&] {
                 // Receives the whole part through a pointer, while the call itself returns the
                 // fraction. The core Modf row expects ModfStruct instead, which returns both.
                 auto* whole = t.b.Var("whole", t.fn_ptr(t.f32()));
                 t.b.Return(fn, t.b.Call<spirv::ir::BuiltinCall>(t.f32(), SpirvFn::kModf,
                                                                 fn->Params()[0], whole));
             });
         },
         nullptr,
         "Modf",
         {}},
        {"Frexp",
         [](SpirvPrinterBuiltinTest& t) {
             auto* fn = t.Func("f", t.f32(), {t.f32()});
             t.b.Append(fn->Block(), [&] {
                 // An i32 variable for the exponent; the call returns the f32 significand. Like
                 // modf, this is the pointer form, against FrexpStruct in the core table.
                 auto* exp = t.b.Var("exp", t.fn_ptr(t.i32()));
                 t.b.Return(fn, t.b.Call<spirv::ir::BuiltinCall>(t.f32(), SpirvFn::kFrexp,
                                                                 fn->Params()[0], exp));
             });
         },
         nullptr,
         "Frexp",
         {}},
        {"ArrayLength",
         [](SpirvPrinterBuiltinTest& t) {
             // OpArrayLength works only on a runtime-sized array, whose length is known when the
             // shader runs. SPIR-V requires it to be the last member of its struct; here it is the
             // only one.
             auto* arr = t.Ty().Get<type::ExplicitLayoutArray>(
                 t.u32(), t.Ty().Get<core::type::RuntimeArrayCount>(), 4u, 4u, 4u);
             auto* sb =
                 t.b.Var("sb", t.ptr(AddressSpace::kStorage, t.BlockStruct("SB", {{"a", arr}})));
             sb->SetBindingPoint(0, 0);
             t.mod.root_block->Append(sb);
             auto* fn = t.Func("f", t.u32());
             t.b.Append(fn->Block(), [&] {
                 // The operand is the pointer to the struct, not to the array, followed by the
                 // index of the array member as a literal. Member "a" has index 0, so no access
                 // instruction is needed.
                 t.b.Return(fn, t.b.Call<spirv::ir::BuiltinCall>(t.u32(), SpirvFn::kArrayLength, sb,
                                                                 Literal(t, 0)));
             });
         },
         "OpArrayLength",
         nullptr,
         {}},
        Atomic("AtomicLoad", F::kAtomicLoad, false, 0, "OpAtomicLoad"),
        Atomic("AtomicStore", F::kAtomicStore, false, 1, "OpAtomicStore", /*void_result=*/true),
        Atomic("AtomicExchange", F::kAtomicExchange, false, 1, "OpAtomicExchange"),
        Atomic("AtomicCompareExchange", F::kAtomicCompareExchange, false, 2,
               "OpAtomicCompareExchange"),
        Atomic("AtomicIAdd", F::kAtomicIAdd, false, 1, "OpAtomicIAdd"),
        Atomic("AtomicISub", F::kAtomicISub, true, 1, "OpAtomicISub"),
        Atomic("AtomicSMax", F::kAtomicSMax, true, 1, "OpAtomicSMax"),
        Atomic("AtomicSMin", F::kAtomicSMin, true, 1, "OpAtomicSMin"),
        Atomic("AtomicUMax", F::kAtomicUMax, false, 1, "OpAtomicUMax"),
        Atomic("AtomicUMin", F::kAtomicUMin, false, 1, "OpAtomicUMin"),
        Atomic("AtomicAnd", F::kAtomicAnd, false, 1, "OpAtomicAnd"),
        Atomic("AtomicOr", F::kAtomicOr, true, 1, "OpAtomicOr"),
        Atomic("AtomicXor", F::kAtomicXor, false, 1, "OpAtomicXor"),
        Atomic("AtomicIIncrement", F::kAtomicIIncrement, false, 0, "OpAtomicIIncrement"),
        Atomic("AtomicIDecrement", F::kAtomicIDecrement, true, 0, "OpAtomicIDecrement"),
        ImageCall(
            "ImageSampleImplicitLod", F::kImageSampleImplicitLod,
            [](SpirvPrinterTestHelper& t) { return Image2D(t); }, true, vec4, coords,
            "OpImageSampleImplicitLod"),
        ImageCall(
            "ImageSampleExplicitLod", F::kImageSampleExplicitLod,
            [](SpirvPrinterTestHelper& t) { return Image2D(t); }, true, vec4,
            [](SpirvPrinterTestHelper& t) {
                // ImageOperands Lod (0x2) and the level.
                return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f)),
                                                   Literal(t, 2), t.F(0.0f)};
            },
            "OpImageSampleExplicitLod"),
        ImageCall(
            "ImageSampleDrefImplicitLod", F::kImageSampleDrefImplicitLod,
            [](SpirvPrinterTestHelper& t) { return Image2D(t, type::Depth::kDepth); }, true, f32,
            [](SpirvPrinterTestHelper& t) {
                // After the coordinates comes the depth reference, 0.25, to compare with. The
                // result is a single f32, not a vec4, since the comparison gives one value.
                return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f)),
                                                   t.F(0.25f)};
            },
            "OpImageSampleDrefImplicitLod"),
        ImageCall(
            "ImageSampleDrefExplicitLod", F::kImageSampleDrefExplicitLod,
            [](SpirvPrinterTestHelper& t) { return Image2D(t, type::Depth::kDepth); }, true, f32,
            [](SpirvPrinterTestHelper& t) {
                // The depth reference goes between the coordinates and the image operands. The
                // mask 2 (Lod) is a literal and the level that it announces, 0.0, follows as a
                // normal value.
                return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f)),
                                                   t.F(0.25f), Literal(t, 2), t.F(0.0f)};
            },
            "OpImageSampleDrefExplicitLod"),
        ImageCall(
            "ImageGather", F::kImageGather, [](SpirvPrinterTestHelper& t) { return Image2D(t); },
            true, vec4,
            [](SpirvPrinterTestHelper& t) {
                // Component 1, the green channel, is passed as an ordinary u32 constant and not as
                // a literal. It sits where the Dref form has its depth reference.
                return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f)),
                                                   t.U(1)};
            },
            "OpImageGather"),
        ImageCall(
            "ImageDrefGather", F::kImageDrefGather,
            [](SpirvPrinterTestHelper& t) { return Image2D(t, type::Depth::kDepth); }, true, vec4,
            [](SpirvPrinterTestHelper& t) {
                // A depth gather has no component operand, because a depth image has one channel.
                // It still returns a vec4, with one comparison for each of the four texels.
                return Vector<core::ir::Value*, 6>{t.b.Splat(t.vec(t.f32(), 2), core::f32(0.5f)),
                                                   t.F(0.25f)};
            },
            "OpImageDrefGather"),
        ImageCall(
            "ImageFetch", F::kImageFetch, [](SpirvPrinterTestHelper& t) { return Image2D(t); },
            false, vec4,
            [](SpirvPrinterTestHelper& t) {
                // A fetch also takes the Lod mask as a literal, but its level is an i32, where the
                // explicit-lod sampling rows pass an f32.
                return Vector<core::ir::Value*, 6>{IntCoords(t), Literal(t, 2), t.I(0)};
            },
            "OpImageFetch"),
        ImageCall(
            "ImageQuerySizeLod", F::kImageQuerySizeLod,
            [](SpirvPrinterTestHelper& t) { return Image2D(t); }, false,
            [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.vec(t.u32(), 2); },
            [](SpirvPrinterTestHelper& t) { return Vector<core::ir::Value*, 6>{t.U(0)}; },
            "OpImageQuerySizeLod", {"ImageQuery"}),
        ImageCall(
            "ImageQueryLevels", F::kImageQueryLevels,
            [](SpirvPrinterTestHelper& t) { return Image2D(t); }, false,
            [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.u32(); },
            [](SpirvPrinterTestHelper&) { return Vector<core::ir::Value*, 6>{}; },
            "OpImageQueryLevels", {"ImageQuery"}),
        ImageCall(
            "ImageQuerySamples", F::kImageQuerySamples,
            [](SpirvPrinterTestHelper& t) {
                // The number of samples can be asked only of a multisampled image, so this row
                // departs from Image2D's defaults.
                return Image2D(t, type::Depth::kNotDepth, type::Multisampled::kMultisampled);
            },
            false, [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.u32(); },
            [](SpirvPrinterTestHelper&) { return Vector<core::ir::Value*, 6>{}; },
            "OpImageQuerySamples", {"ImageQuery"}),
        ImageCall(
            "ImageQuerySize", F::kImageQuerySize,
            [](SpirvPrinterTestHelper& t) { return StorageImage2D(t); }, false,
            [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.vec(t.u32(), 2); },
            [](SpirvPrinterTestHelper&) { return Vector<core::ir::Value*, 6>{}; },
            "OpImageQuerySize", {"ImageQuery"}),
        ImageCall(
            "ImageRead", F::kImageRead, [](SpirvPrinterTestHelper& t) { return StorageImage2D(t); },
            false, vec4,
            [](SpirvPrinterTestHelper& t) { return Vector<core::ir::Value*, 6>{IntCoords(t)}; },
            "OpImageRead"),
        ImageCall(
            "ImageWrite", F::kImageWrite,
            [](SpirvPrinterTestHelper& t) { return StorageImage2D(t); }, false,
            [](SpirvPrinterTestHelper& t) -> const core::type::Type* { return t.void_(); },
            [](SpirvPrinterTestHelper& t) {
                // Coordinates first, then the texel to write, a full vec4 of ones. The call gives
                // no result, so ImageCall returns from the function without a value.
                return Vector<core::ir::Value*, 6>{IntCoords(t),
                                                   t.b.Splat(t.vec4f(), core::f32(1.0f))};
            },
            "OpImageWrite"),
    };
}

// With an empty prefix the tests are named without a leading part, for example
// SpirvPrinterDialectBuiltinTest.Instruction/Dot.
INSTANTIATE_TEST_SUITE_P(,
                         SpirvPrinterDialectBuiltinTest,
                         ::testing::ValuesIn(DialectCases()),
                         [](const auto& info) { return info.param.name; });

// Check compares only the opcode, so this test pins how a literal operand is printed and which
// declarations an integer dot product brings along.
TEST_F(SpirvPrinterBuiltinTest, DialectLiteralOperandIsAWord) {
    auto* fn = Func("f", u32(), {u32(), u32()});
    b.Append(fn->Block(), [&] {
        auto* dot = b.Call<spirv::ir::BuiltinCall>(u32(), SpirvFn::kUDot, fn->Params()[0],
                                                   fn->Params()[1], Literal(*this, 0));
        mod.SetName(dot, "dot");
        b.Return(fn, dot);
    });
    ASSERT_TRUE(Generate()) << error;
    // The disassembler shows the literal 0 by its enumerant name. Had it been printed as an id, a
    // %uint_0 would stand there. The newline at the end makes sure that no operand follows.
    EXPECT_INST("%dot = OpUDot %uint %p0 %p1 PackedVectorFormat4x8Bit\n");
    // The extension once, and the capabilities in order.
    EXPECT_INST(R"(OpCapability Shader
OpCapability DotProduct
OpCapability DotProductInput4x8BitPacked
OpExtension "SPV_KHR_integer_dot_product"
)");
}

// Pins the whole operand list of an atomic store, which the table row checks by opcode alone. The
// instruction has neither a result type nor a result id in SPIR-V.
TEST_F(SpirvPrinterBuiltinTest, DialectAtomicStoreHasNoResult) {
    auto* sb = b.Var("sb", ptr(AddressSpace::kStorage, BlockStruct("SB", {{"a", u32()}})));
    sb->SetBindingPoint(0, 0);
    mod.root_block->Append(sb);
    auto* fn = Func("f", void_());
    b.Append(fn->Block(), [&] {
        auto* p = b.Access(ptr(AddressSpace::kStorage, u32()), sb, U(0));
        mod.SetName(p, "p");
        // The value 7 differs from the scope 1 and the semantics 0, so operands in the wrong order
        // would not match the expected line.
        b.Call<spirv::ir::BuiltinCall>(void_(), SpirvFn::kAtomicStore, p, U(1), U(0), U(7));
        b.Return(fn);
    });
    ASSERT_TRUE(Generate()) << error;
    EXPECT_INST("OpAtomicStore %p %uint_1 %uint_0 %uint_7\n");
}

}  // namespace
}  // namespace lumo::spirv::writer

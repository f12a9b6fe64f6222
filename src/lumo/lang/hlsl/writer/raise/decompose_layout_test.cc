// The byte offsets hlsl.DecomposeStorageAccess and hlsl.DecomposeUniformAccess fold, checked over
// real WGSL layouts: against the offsets of the WGSL specification's layout rules and examples, and
// against the Offset, ArrayStride and MatrixStride decorations the SPIR-V writer gives the same
// structures (which spirv-val checks against Vulkan's layout rules).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/ir/access.h"
#include "lumo/lang/core/ir/binary.h"
#include "lumo/lang/core/ir/constant.h"
#include "lumo/lang/core/ir/load.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/hlsl/ir/member_builtin_call.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"
#include "lumo/lang/hlsl/writer/raise/decompose_uniform_access.h"
#include "lumo/lang/hlsl/writer/raise/raise_compile_test_helper.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"

namespace lumo::hlsl::writer::raise {
namespace {

// Checks the byte offsets that the HLSL passes fold against a table of structures, paths and
// expected numbers. ProgramOf turns a case into WGSL, which is lowered to IR and then takes one of
// two ways. Either a decomposition pass runs and the offset is read back from the constants left
// in the IR, or the SPIR-V writer runs and SpirvLayoutWalk adds up the decorations in its binary.
// Both ways must arrive at the number in the table. The passes rewrite the module they are given,
// so each way starts from a freshly lowered one.
struct LayoutCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    /// Declarations before the buffer `sb : S`.
    const char* decls;
    /// The scalar reached from `sb`, stored back to itself.
    const char* path;
    // Spelled in the table as the steps along the path, for example 80 + 2 * 24 + 16 = 144 for
    // g[2].x.
    uint32_t offset;
    /// Whether S may also be a uniform buffer (no runtime-sized array, 16-byte array strides).
    bool uniform = false;
};

// GoogleTest finds this operator by argument-dependent lookup and prints the name instead of the
// raw bytes of the structure.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) {
    return out << c.name;
}

// The structures of the WGSL specification's layout examples ("Memory Layout"), with their
// documented offsets, and further nests of arrays, matrices, f16 data and runtime arrays.
constexpr const char* kSpecA = "struct S { u: f32, v: f32, w: vec2<f32>, x: f32 }\n";
// b aligns to 16, so it starts at 16 and c fits behind it at 28. d is at 32 and e, aligned to 8,
// at 40. A takes 24 bytes, which puts f at 64 and g at 80 with a stride of 24.
constexpr const char* kSpecB =
    "struct A { u: f32, v: f32, w: vec2<f32>, x: f32 }\n"
    "struct S { a: vec2<f32>, b: vec3<f32>, c: f32, d: f32, e: A, f: vec3<f32>,\n"
    "           g: array<A, 3>, h: i32 }\n";
// The size on x makes A 32 bytes long and the alignment moves e from 40 to 48. f is then at 80, g
// at 96 with a stride of 32, and h at 96 + 3 * 32 = 192.
constexpr const char* kSpecBExplicit =
    "struct A { u: f32, v: f32, w: vec2<f32>, @size(16) x: f32 }\n"
    "struct S { a: vec2<f32>, b: vec3<f32>, c: f32, d: f32, @align(16) e: A, f: vec3<f32>,\n"
    "           g: array<A, 3>, h: i32 }\n";
// color aligns to 16, and the element is rounded up from 28 to 32 bytes, which is the stride of
// the runtime array.
constexpr const char* kPointLights =
    "struct PointLight { position: vec3f, color: vec3f }\n"
    "struct S { pointCount: u32, point: array<PointLight> }\n";
// Columns of three f32 lie 16 bytes apart, columns of two lie 8 apart. m fills 16 to 64, and n has
// a stride of 32 and ends at 128, where k begins.
constexpr const char* kMatrices =
    "struct S { a: f32, m: mat3x3<f32>, n: array<mat2x3<f32>, 2>, k: mat4x2<f32> }\n";
// WGSL wants the enable directive ahead of all declarations, which holds because ProgramOf puts
// this text first. A vec3<f16> takes 6 bytes but aligns to 8, so c is at 8, d at 16 with a stride
// of 16, m at 48 with columns 8 apart, and e at 72.
constexpr const char* kHalves =
    "enable f16;\n"
    "struct H { x: f16, y: vec3<f16> }\n"
    "struct S { a: f16, b: f16, c: vec3<f16>, d: array<H, 2>, m: mat3x3<f16>, e: f16 }\n";
// Mid puts i at 16 and y at 48 and is rounded up from 56 to 64 bytes, so q starts at 16 + 64 = 80.
// The inner arrays of q take 32 bytes, and r follows at 80 + 64 = 144.
constexpr const char* kNested =
    "struct In { a: vec3<u32>, b: u32 }\n"
    "struct Mid { x: u32, i: array<In, 2>, y: vec2<i32> }\n"
    "struct S { p: u32, m: Mid, q: array<array<vec3<f32>, 2>, 2>, r: array<u32> }\n";

// Cases without the final true stay out of the uniform suite: kSpecB has an array stride of 24,
// which is no multiple of 16, and kNested ends in a runtime-sized array.
const LayoutCase kLayoutCases[] = {
    {"SpecAMemberX", kSpecA, "x", 16, true},
    {"SpecBC", kSpecB, "c", 28},
    {"SpecBD", kSpecB, "d", 32},
    {"SpecBEW", kSpecB, "e.w.y", 40 + 8 + 4},
    {"SpecBF", kSpecB, "f.z", 64 + 8},
    {"SpecBG2X", kSpecB, "g[2].x", 80 + 2 * 24 + 16},
    {"SpecBH", kSpecB, "h", 152},
    {"SpecExplicitE", kSpecBExplicit, "e.u", 48},
    {"SpecExplicitG1W", kSpecBExplicit, "g[1].w.x", 96 + 32 + 8},
    {"SpecExplicitH", kSpecBExplicit, "h", 192},
    {"PointLightsCount", kPointLights, "pointCount", 0},
    {"PointLightsRuntime", kPointLights, "point[3].color.y", 16 + 3 * 32 + 16 + 4},
    {"MatrixColumn", kMatrices, "m[2].y", 16 + 2 * 16 + 4, true},
    {"MatrixArray", kMatrices, "n[1][1].z", 64 + 32 + 16 + 8, true},
    {"MatrixVec2Columns", kMatrices, "k[3].y", 128 + 3 * 8 + 4, true},
    {"HalfScalars", kHalves, "b", 2, true},
    {"HalfVec3", kHalves, "c.z", 8 + 4, true},
    {"HalfStructArray", kHalves, "d[1].y.y", 16 + 16 + 8 + 2, true},
    {"HalfMatrix", kHalves, "m[2].x", 48 + 2 * 8, true},
    {"HalfAfterMatrix", kHalves, "e", 72, true},
    {"NestedStructArray", kNested, "m.i[1].b", 16 + 16 + 16 + 12},
    {"NestedVec2AfterArray", kNested, "m.y.y", 16 + 48 + 4},
    {"NestedArrayOfArrays", kNested, "q[1][0].z", 80 + 32 + 8},
    {"NestedRuntimeTail", kNested, "r[5]", 144 + 20},
};

/// The WGSL program of @p c: the buffer, and an entry point storing the path to itself; for
/// @p as_uniform, a uniform buffer and an entry point reading the path into a let.
std::string ProgramOf(const LayoutCase& c, bool as_uniform) {
    // A uniform buffer cannot be written, so the path is read into a let instead of being stored.
    if (as_uniform) {
        return std::string(c.decls) +
               "@group(0) @binding(0) var<uniform> sb : S;\n"
               "@compute @workgroup_size(1) fn main() {\n  let x = sb." +
               c.path + ";\n}\n";
    }
    // Storing the path to itself works for a scalar of whatever type the path reaches, with no
    // literal to choose.
    return std::string(c.decls) +
           "@group(0) @binding(0) var<storage, read_write> sb : S;\n"
           "@compute @workgroup_size(1) fn main() {\n  sb." +
           c.path + " = sb." + c.path + ";\n}\n";
}

/// The byte offset of the one scalar read the uniform pass leaves: its row and component
/// constants, plus 2 when the word is shifted to its high half.
std::optional<uint32_t> FoldedUniformOffset(core::ir::Module& ir) {
    std::optional<uint32_t> found;
    for (core::ir::Instruction* inst : ir.Instructions()) {
        auto* lve = inst->As<core::ir::LoadVectorElement>();
        if (lve == nullptr || !inst->Alive()) {
            continue;
        }
        auto* row =
            lve->From()->As<core::ir::InstructionResult>()->Instruction()->As<core::ir::Access>();
        // The read has to go through an access that picks a row. A second read would make the
        // answer ambiguous, so it gives nothing.
        if (row == nullptr || found) {
            return std::nullopt;
        }
        auto* row_index = row->Indices()[0]->As<core::ir::Constant>();
        auto* component = lve->Index()->As<core::ir::Constant>();
        if (row_index == nullptr || component == nullptr) {
            return std::nullopt;
        }
        // For d[1].y.y at 42 this is row 2 and component 2, so 2 * 16 + 2 * 4 = 40, and the shift
        // below adds the last 2.
        uint32_t offset = row_index->Value()->ValueAs<uint32_t>() * 16 +
                          component->Value()->ValueAs<uint32_t>() * 4;
        for (const core::ir::Usage& use : lve->Result()->SortedUses()) {
            // Two f16 values share a 32-bit word. A right shift brings down the upper one, which
            // lies two bytes further on; a value in the low half has no such use.
            if (auto* shift = use.instruction->As<core::ir::CoreBinary>();
                shift != nullptr && shift->Op() == core::BinaryOp::kShiftRight) {
                offset += 2;
            }
        }
        found = offset;
    }
    return found;
}

/// The offset of the one Store-family call the pass leaves, or nothing.
std::optional<uint32_t> FoldedStoreOffset(core::ir::Module& ir) {
    std::optional<uint32_t> found;
    for (core::ir::Instruction* inst : ir.Instructions()) {
        auto* call = inst->As<hlsl::ir::MemberBuiltinCall>();
        if (call == nullptr || !inst->Alive()) {
            continue;
        }
        auto func = call->Func();
        // Relies on the Store variants being declared as one run from kStore to kStore4F16.
        if (func < hlsl::BuiltinFn::kStore || func > hlsl::BuiltinFn::kStore4F16) {
            continue;
        }
        auto* c = call->Args()[0]->As<core::ir::Constant>();
        // A first argument that is not a constant means the offset was not folded.
        if (c == nullptr || found) {
            return std::nullopt;
        }
        found = c->Value()->ValueAs<uint32_t>();
    }
    return found;
}

/// The byte offset of the pointer that the one OpStore into a StorageBuffer variable writes
/// through, computed from the module's Offset, ArrayStride and MatrixStride decorations.
class SpirvLayoutWalk {
  public:
    // One pass over the words is enough because SPIR-V orders a module: decorations come before
    // types, and types, constants and global variables before function bodies. The tables are
    // therefore filled by the time a chain, load or store looks into them.
    explicit SpirvLayoutWalk(const std::vector<uint32_t>& words) {
        // The instructions start after the five header words of a SPIR-V module.
        for (size_t i = 5; i < words.size();) {
            // The first word holds the length in words, itself included, in its high half and the
            // opcode in its low half: 0x0004003d is an OpLoad of four words.
            uint32_t count = words[i] >> 16;
            uint32_t op = words[i] & 0xffff;
            // A length of zero would keep i in place and the loop would not end.
            if (count == 0) {
                break;
            }
            // Leaves out the opcode word, so w[0] is the first operand in the indices used by
            // Visit and Chain.
            std::vector<uint32_t> w(words.begin() + i + 1, words.begin() + i + count);
            Visit(op, w);
            i += count;
        }
    }

    std::optional<uint32_t> StoreOffset() const { return store_offset_; }
    std::optional<uint32_t> LoadOffset() const { return load_offset_; }

  private:
    // The operands leave out the result id, so a pointer keeps its storage class and pointee, a
    // structure its member types, and an integer or float its width in bits first.
    struct TypeInfo {
        uint32_t op = 0;
        std::vector<uint32_t> operands;
    };
    struct PointerInfo {
        uint32_t pointee = 0;
        uint32_t offset = 0;
        // SPIR-V puts MatrixStride on the structure member, not on the matrix. The stride is noted
        // when the member is passed and carried through arrays until a matrix is indexed.
        uint32_t matrix_stride = 0;
    };

    void Visit(uint32_t op, const std::vector<uint32_t>& w) {
        using spv::Op;
        switch (op) {
            case spirv::writer::test::Op(Op::OpTypeInt):
            case spirv::writer::test::Op(Op::OpTypeFloat):
            case spirv::writer::test::Op(Op::OpTypeVector):
            case spirv::writer::test::Op(Op::OpTypeMatrix):
            case spirv::writer::test::Op(Op::OpTypeArray):
            case spirv::writer::test::Op(Op::OpTypeRuntimeArray):
            case spirv::writer::test::Op(Op::OpTypeStruct):
            case spirv::writer::test::Op(Op::OpTypePointer):
                types_[w[0]] = TypeInfo{op, std::vector<uint32_t>(w.begin() + 1, w.end())};
                break;
            case spirv::writer::test::Op(Op::OpConstant):
                // The operands are result type, id and value. The first value word is enough for
                // 32-bit indices.
                constants_[w[1]] = w[2];
                break;
            case spirv::writer::test::Op(Op::OpDecorate):
                if (w[1] == spirv::writer::test::U(spv::Decoration::ArrayStride)) {
                    array_strides_[w[0]] = w[2];
                }
                break;
            case spirv::writer::test::Op(Op::OpMemberDecorate):
                if (w[2] == spirv::writer::test::U(spv::Decoration::Offset)) {
                    member_offsets_[{w[0], w[1]}] = w[3];
                } else if (w[2] == spirv::writer::test::U(spv::Decoration::MatrixStride)) {
                    matrix_strides_[{w[0], w[1]}] = w[3];
                }
                break;
            case spirv::writer::test::Op(Op::OpVariable):
                if (w[2] == spirv::writer::test::U(spv::StorageClass::StorageBuffer) ||
                    w[2] == spirv::writer::test::U(spv::StorageClass::Uniform)) {
                    // operands[1] of the pointer type is its pointee. Variables of other storage
                    // classes are not entered, so loads and stores through them are ignored later.
                    pointers_[w[1]] = PointerInfo{types_[w[0]].operands[1], 0, 0};
                }
                break;
            case spirv::writer::test::Op(Op::OpAccessChain):
            case spirv::writer::test::Op(Op::OpInBoundsAccessChain):
                Chain(w);
                break;
            case spirv::writer::test::Op(Op::OpLoad):
                if (auto it = pointers_.find(w[2]); it != pointers_.end()) {
                    load_offset_ = it->second.offset;
                }
                break;
            case spirv::writer::test::Op(Op::OpStore):
                // OpStore has no result, so its pointer comes first, while OpLoad has it behind
                // the result type and id.
                if (auto it = pointers_.find(w[0]); it != pointers_.end()) {
                    store_offset_ = it->second.offset;
                }
                break;
            default:
                break;
        }
    }

    // Extends a copy of the base pointer by one step per index and records it under the chain's
    // own id, so a chain built on another continues from its offset. For n[1][1].z the steps are
    // 64 for the member, 32 for the element, 16 for the column and 2 * 4 for the component, 120 in
    // all.
    void Chain(const std::vector<uint32_t>& w) {
        auto base = pointers_.find(w[2]);
        if (base == pointers_.end()) {
            return;
        }
        PointerInfo p = base->second;
        for (size_t k = 3; k < w.size(); k++) {
            // Throws when the index is not a recorded constant, so a dynamic index cannot pass as
            // an offset.
            uint32_t index = constants_.at(w[k]);
            const TypeInfo& t = types_.at(p.pointee);
            switch (t.op) {
                case spirv::writer::test::Op(spv::Op::OpTypeStruct):
                    p.offset += member_offsets_.at({p.pointee, index});
                    if (auto s = matrix_strides_.find({p.pointee, index});
                        s != matrix_strides_.end()) {
                        p.matrix_stride = s->second;
                    }
                    p.pointee = t.operands[index];
                    break;
                case spirv::writer::test::Op(spv::Op::OpTypeArray):
                case spirv::writer::test::Op(spv::Op::OpTypeRuntimeArray):
                    p.offset += index * array_strides_.at(p.pointee);
                    p.pointee = t.operands[0];
                    break;
                case spirv::writer::test::Op(spv::Op::OpTypeMatrix):
                    p.offset += index * p.matrix_stride;
                    p.pointee = t.operands[0];
                    break;
                case spirv::writer::test::Op(spv::Op::OpTypeVector):
                    // The component width is in bits: component 2 of a vec3<f16> is 2 * 16 / 8 = 4
                    // bytes in.
                    p.offset += index * types_.at(t.operands[0]).operands[0] / 8;
                    p.pointee = t.operands[0];
                    break;
                default:
                    ADD_FAILURE() << "access chain into a type of op " << t.op;
                    return;
            }
        }
        pointers_[w[1]] = p;
    }

    std::map<uint32_t, TypeInfo> types_;
    std::map<uint32_t, uint32_t> constants_;
    std::map<uint32_t, uint32_t> array_strides_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> member_offsets_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> matrix_strides_;
    std::map<uint32_t, PointerInfo> pointers_;
    // A later store overwrites an earlier one, and loads do the same, so the program must have a
    // single such access to the buffer.
    std::optional<uint32_t> store_offset_;
    std::optional<uint32_t> load_offset_;
};

class DecomposeLayoutTest : public ::testing::TestWithParam<LayoutCase> {
  protected:
    /// The program lowered to IR (a failure is recorded).
    std::optional<core::ir::Module> Lower(bool as_uniform = false) {
        return LowerWgsl(ProgramOf(GetParam(), as_uniform).c_str());
    }
};

TEST_P(DecomposeLayoutTest, FoldedOffsetMatchesTheWgslLayout) {
    auto ir = Lower();
    ASSERT_TRUE(ir);
    ASSERT_EQ(DecomposeStorageAccess(*ir), Success);
    // An empty optional is unequal to every number, so an offset that was not folded fails here as
    // well.
    EXPECT_EQ(FoldedStoreOffset(*ir), GetParam().offset);
}

TEST_P(DecomposeLayoutTest, SpirvDecorationsGiveTheSameOffset) {
    auto ir = Lower();
    ASSERT_TRUE(ir);
    spirv::writer::Options options;
    // Robustness would clamp runtime-sized array indices into non-constant ones.
    options.disable_robustness = true;
    auto generated = spirv::writer::Generate(*ir, options);
    ASSERT_EQ(generated, Success);
    EXPECT_EQ(spirv::writer::test::Validate(generated->spirv), "");
    EXPECT_EQ(SpirvLayoutWalk(generated->spirv).StoreOffset(), GetParam().offset);
}

/// The cases whose structure may also be a uniform buffer.
std::vector<LayoutCase> UniformLayoutCases() {
    std::vector<LayoutCase> cases;
    for (const LayoutCase& c : kLayoutCases) {
        if (c.uniform) {
            cases.push_back(c);
        }
    }
    return cases;
}

using DecomposeUniformLayoutTest = DecomposeLayoutTest;

// The alias gives the same fixture a second suite name, under which just the uniform cases are
// instantiated.
TEST_P(DecomposeUniformLayoutTest, RowAndComponentMatchTheWgslLayout) {
    auto ir = Lower(/*as_uniform=*/true);
    ASSERT_TRUE(ir);
    ASSERT_EQ(DecomposeUniformAccess(*ir), Success);
    EXPECT_EQ(FoldedUniformOffset(*ir), GetParam().offset);

    // DecomposeUniformAccess has already rewritten the first module, so the SPIR-V writer gets a
    // new one.
    auto spirv_ir = Lower(/*as_uniform=*/true);
    ASSERT_TRUE(spirv_ir);
    spirv::writer::Options options;
    auto generated = spirv::writer::Generate(*spirv_ir, options);
    ASSERT_EQ(generated, Success);
    EXPECT_EQ(spirv::writer::test::Validate(generated->spirv), "");
    EXPECT_EQ(SpirvLayoutWalk(generated->spirv).LoadOffset(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Layouts,
                         DecomposeLayoutTest,
                         ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Layouts,
                         DecomposeUniformLayoutTest,
                         ::testing::ValuesIn(UniformLayoutCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumo::hlsl::writer::raise

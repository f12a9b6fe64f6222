// Tests of spirv.BuiltinPolyfill: module in, dump after the pass out, with the literal operands
// listed apart (the dump prints literals and constants alike).
#include "lumo/lang/spirv/writer/raise/builtin_polyfill.h"

#include <string>
#include <utility>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/spirv/ir/builtin_call.h"
#include "lumo/lang/spirv/ir/literal_operand.h"
#include "lumo/lang/spirv/type/image.h"

namespace lumo::spirv::writer::raise {
namespace {

using AS = core::AddressSpace;
using Dim = core::type::TextureDimension;
using Fn = core::BuiltinFn;
using core::ir::Value;
using core::ir::Var;

// Builds small core IR modules by hand, runs the pass on them and compares the result with
// expected dump text. A test declares its module-scope variables, then adds a function through
// Func, and calls Run last, since Run rewrites the shared module in place. Literals inspects the
// rewritten instructions, so it has to follow Run. Instruction ids follow creation order: what the
// test built keeps its low ids, and what the pass adds continues after them, so a gap in the low
// ids of an expected dump marks a call that was replaced.
class SpirvBuiltinPolyfillTest : public core::ir::IRTest {
  protected:
    const core::type::Type* vec2f() { return Ty().vec2(f32()); }
    const core::type::Type* vec3f() { return Ty().vec3(f32()); }
    const core::type::Type* vec2i() { return Ty().vec2(i32()); }
    const core::type::Type* vec2u() { return Ty().vec2(u32()); }
    const core::type::Type* vec3u() { return Ty().vec3(u32()); }
    const core::type::Type* vec4u() { return Ty().vec4(u32()); }
    const core::type::Type* sampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    }
    const core::type::Type* comparison_sampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    }

    /// A module-scope variable @p name of @p type in @p space, at binding (0, next).
    Var* ModuleVar(const char* name, AS space, const core::type::Type* type) {
        // Filled in by the lambda, which Append has run by the time the pointer is returned.
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(space, type));
            // Workgroup variables get no binding point and use up no number. In the atomic test wg
            // is printed without a binding, while su and si, declared after it, get 0 and 1.
            // Inserting another handle, storage or uniform variable before existing ones shifts
            // the later binding numbers in that test's expected dump.
            if (space == AS::kHandle || space == AS::kStorage || space == AS::kUniform) {
                v->SetBindingPoint(0, next_binding_++);
            }
        });
        return v;
    }
    Var* Handle(const char* name, const core::type::Type* type) {
        return ModuleVar(name, AS::kHandle, type);
    }

    /// A function "f" with the named parameters @p params whose body runs @p body (given the
    /// parameters) and returns.
    void Func(std::initializer_list<std::pair<const char*, const core::type::Type*>> params,
              const std::function<void(VectorRef<core::ir::FunctionParam*>)>& body) {
        // The vector keeps the order of the initializer list, so p[0] in a test body is the first
        // pair written in its Func call.
        Vector<core::ir::FunctionParam*, 4> ps;
        for (auto& [name, type] : params) {
            ps.Push(b.FunctionParam(name, type));
        }
        core::ir::Function* fn = b.Function("f", void_());
        fn->SetParams(ps);
        // The return is built after the body, so it holds the highest id before the pass runs. In
        // the atomic test it is #18, and the first instruction the pass creates is #19.
        b.Append(fn->Block(), [&] {
            body(ps);
            b.Return(fn);
        });
    }

    std::string Run(bool use_vulkan_memory_model = false) {
        // A failed expectation here does not stop the test, so the dump is still returned and
        // compared, which shows how far the module got.
        EXPECT_EQ(BuiltinPolyfill(mod, use_vulkan_memory_model), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }

    /// One line per literal operand of a live instruction: "#<id> operand <index> = <value>".
    std::string Literals() {
        std::string out;
        for (core::ir::Instruction* inst : mod.Instructions()) {
            // Indices count all operands of the instruction from 0, not just the literal ones. For
            // "spirv.image_gather %16, %uv, 1i, 8u, %off" the mask 8u is therefore reported as
            // operand 3.
            auto operands = inst->Operands();
            for (size_t i = 0; i < operands.Length(); i++) {
                // An operand slot can be null, as with a variable that has no initializer (printed
                // as "null" in the dumps), so the pointer is tested before the cast.
                if (auto* lit =
                        operands[i] ? operands[i]->As<spirv::ir::LiteralOperand>() : nullptr) {
                    out += "#" + std::to_string(inst->Id()) + " operand " + std::to_string(i) +
                           " = " + std::to_string(lit->Value()->ValueAs<uint32_t>()) + "\n";
                }
            }
        }
        return out;
    }

  private:
    uint32_t next_binding_ = 0;
};

// Covers the calls the pass has to leave alone: quantizeToF16 on a scalar, which is split only for
// vectors, and sin, which needs no different form.
TEST_F(SpirvBuiltinPolyfillTest, ModuleWithoutRewrittenCallsIsUnchanged) {
    Func({{"x", f32()}}, [&](auto p) {
        b.Call(f32(), Fn::kQuantizeToF16, p[0]);
        b.Call(f32(), Fn::kSin, p[0]);
    });
    // Taken before Run, because Run changes the same module and the earlier text could not be
    // recovered afterwards.
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
}

// The bool parameter is passed on as use_vulkan_memory_model. Both values are checked against one
// and the same expected dump.
class SpirvBuiltinPolyfillAtomicTest : public SpirvBuiltinPolyfillTest,
                                       public ::testing::WithParamInterface<bool> {};

// The memory-model flag changes no atomic's scope or semantics.
TEST_P(SpirvBuiltinPolyfillAtomicTest, ScopeFollowsAddressSpaceSemanticsAreRelaxed) {
    // One workgroup and two storage variables cover both scopes: calls on wg must show 2u
    // (Workgroup), calls on su and si 1u (Device). The two storage variables differ in signedness,
    // which selects between the s_ and u_ forms of min and max.
    Var* wg = ModuleVar("wg", AS::kWorkgroup, Ty().atomic(i32()));
    Var* su = ModuleVar("su", AS::kStorage, Ty().atomic(u32()));
    Var* si = ModuleVar("si", AS::kStorage, Ty().atomic(i32()));
    // The result type of the compare-exchange call: the old value first, then whether the exchange
    // took place. The replacement constructs a value of this same type from its two parts, so the
    // member order here has to match the order of the construct operands in the dump.
    const core::type::Type* result =
        Ty().Struct(mod.symbols.New("__atomic_compare_exchange_result_u32"),
                    Vector<core::type::Manager::StructMemberDesc, 2>{
                        {mod.symbols.Register("old_value"), u32()},
                        {mod.symbols.Register("exchanged"), bool_()}},
                    /*internal=*/true);
    Func({{"v", i32()}, {"u", u32()}}, [&](auto p) {
        // Results are bound to lets so that the dump shows users picking up the replacement: the
        // let keeps its id #4, while its operand becomes the new %19.
        b.Let("add", b.Call(i32(), Fn::kAtomicAdd, wg, p[0]));
        b.Let("max_u", b.Call(u32(), Fn::kAtomicMax, su, p[1]));
        // Same builtin as the line before, but on an i32 atomic: the element type alone turns
        // atomic_u_max into atomic_s_max.
        b.Let("max_i", b.Call(i32(), Fn::kAtomicMax, si, p[0]));
        b.Let("min_u", b.Call(u32(), Fn::kAtomicMin, su, p[1]));
        b.Let("min_i", b.Call(i32(), Fn::kAtomicMin, si, p[0]));
        b.Let("load", b.Call(u32(), Fn::kAtomicLoad, su));
        b.Call(void_(), Fn::kAtomicStore, su, p[1]);
        // The core call takes the comparator 1u before the new value, whereas the dialect call
        // takes the value before the comparator. In the dump %u therefore precedes 1u, after one
        // scope and two semantics operands, for the equal and the unequal case.
        b.Let("cmp", b.Call(result, Fn::kAtomicCompareExchangeWeak, su, 1u, p[1]));
    });
    // The dialect's compare-exchange returns only the old value. The exchanged flag is recomputed
    // by comparing that value with the comparator (#27), and the struct is put together from both
    // (#28), so that the let sees the core result type.
    EXPECT_EQ(Run(GetParam()), R"(root:
  #0 var null -> %wg:ptr<workgroup, atomic<i32>, read_write>
  #1 var[@binding(0, 0)] null -> %su:ptr<storage, atomic<u32>, read_write>
  #2 var[@binding(0, 1)] null -> %si:ptr<storage, atomic<i32>, read_write>
function @f(%v:i32, %u:u32) -> void:
  #19 spirv.atomic_i_add %wg, 2u, 0u, %v -> %19:i32
  #4 let %19 -> %add:i32
  #20 spirv.atomic_u_max %su, 1u, 0u, %u -> %20:u32
  #6 let %20 -> %max_u:u32
  #21 spirv.atomic_s_max %si, 1u, 0u, %v -> %21:i32
  #8 let %21 -> %max_i:i32
  #22 spirv.atomic_u_min %su, 1u, 0u, %u -> %22:u32
  #10 let %22 -> %min_u:u32
  #23 spirv.atomic_s_min %si, 1u, 0u, %v -> %23:i32
  #12 let %23 -> %min_i:i32
  #24 spirv.atomic_load %su, 1u, 0u -> %24:u32
  #14 let %24 -> %load:u32
  #25 spirv.atomic_store %su, 1u, 0u, %u -> %25:void
  #26 spirv.atomic_compare_exchange %su, 1u, 0u, 0u, %u, 1u -> %26:u32
  #27 binary[==] %26, 1u -> %27:bool
  #28 construct %26, %27 -> %28:__atomic_compare_exchange_result_u32
  #17 let %28 -> %cmp:__atomic_compare_exchange_result_u32
  #18 return @f
)");
    // Scope and semantics must be ordinary constants, not literal operands. The dump prints both
    // alike, so this empty list is what tells them apart.
    EXPECT_EQ(Literals(), "");
}

// Registers the suite for false and true; the last argument turns the flag into a readable test
// name suffix.
INSTANTIATE_TEST_SUITE_P(VulkanMemoryModel,
                         SpirvBuiltinPolyfillAtomicTest,
                         ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(SpirvBuiltinPolyfillTest, IntegerDotIsUnrolledFloatDotAndPackedDotsBecomeDialectCalls) {
    const core::type::Type* vec3i = Ty().vec3(i32());
    // The vectors are vec3<i32> so that the unrolled sum has a middle step: three products and two
    // additions, with the sum so far carried from #15 into #19.
    Func({{"a", vec3i}, {"b", vec3i}, {"x", vec2f()}, {"p", u32()}}, [&](auto p) {
        b.Let("idot", b.Call(i32(), Fn::kDot, p[0], p[1]));
        b.Let("fdot", b.Call(f32(), Fn::kDot, p[2], p[2]));
        // Both packed forms take the same u32 arguments; the builtin, not the operand type,
        // decides between u_dot and s_dot and between a u32 and an i32 result.
        b.Let("udot", b.Call(u32(), Fn::kDot4U8Packed, p[3], p[3]));
        b.Let("sdot", b.Call(i32(), Fn::kDot4I8Packed, p[3], p[3]));
    });
    // An integer dot has no dialect call here and is spelled out per component: both vectors are
    // accessed at an index, multiplied, and added to the running sum. The first product starts the
    // sum, so no addition with zero appears. The float dot maps to a single spirv.dot.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%a:vec3<i32>, %b:vec3<i32>, %x:vec2<f32>, %p:u32) -> void:
  #9 access %a, 0u -> %9:i32
  #10 access %b, 0u -> %10:i32
  #11 binary[*] %9, %10 -> %11:i32
  #12 access %a, 1u -> %12:i32
  #13 access %b, 1u -> %13:i32
  #14 binary[*] %12, %13 -> %14:i32
  #15 binary[+] %11, %14 -> %15:i32
  #16 access %a, 2u -> %16:i32
  #17 access %b, 2u -> %17:i32
  #18 binary[*] %16, %17 -> %18:i32
  #19 binary[+] %15, %18 -> %19:i32
  #1 let %19 -> %idot:i32
  #20 spirv.dot %x, %x -> %20:f32
  #3 let %20 -> %fdot:f32
  #21 spirv.u_dot %p, %p, 0u -> %21:u32
  #5 let %21 -> %udot:u32
  #22 spirv.s_dot %p, %p, 0u -> %22:i32
  #7 let %22 -> %sdot:i32
  #8 return @f
)");
    // The trailing operand of the packed dots is the SPIR-V packed vector format, where 0 means
    // four 8-bit components. It is needed because the operands are plain u32 scalars, and it must
    // be a literal. The float dot has none and is absent from the list.
    EXPECT_EQ(Literals(), R"(#21 operand 2 = 0
#22 operand 2 = 0
)");
}

TEST_F(SpirvBuiltinPolyfillTest, QuantizeVectorAndSelectWithScalarCondition) {
    Func({{"v", vec4f()}, {"s", f32()}, {"a", vec3f()}, {"c", bool_()}, {"t", vec3f()}},
         [&](auto p) {
             // Split into one scalar call per component, then reassembled: four accesses, four
             // quantizeToF16 calls and a construct.
             b.Let("qv", b.Call(vec4f(), Fn::kQuantizeToF16, p[0]));
             b.Let("qs", b.Call(f32(), Fn::kQuantizeToF16, p[1]));
             // select(f, t, cond): the dialect takes cond, t, f.
             b.Let("sel_v", b.Call(vec3f(), Fn::kSelect, p[2], p[4], p[3]));
             // A scalar select with a constant as its true value: only the argument order changes,
             // from (s, 1.0, c) to (c, 1.0, s), and no condition vector is built.
             b.Let("sel_s", b.Call(f32(), Fn::kSelect, p[1], F(1.0f), p[3]));
         });
    // The scalar quantizeToF16 keeps its id #2, which shows that the pass left it in place,
    // whereas the vector call #0 is gone. For the vector select the bool is repeated to the width
    // of the values (#18), so that condition and operands have the same number of components.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%v:vec4<f32>, %s:f32, %a:vec3<f32>, %c:bool, %t:vec3<f32>) -> void:
  #9 access %v, 0u -> %9:f32
  #10 quantizeToF16 %9 -> %10:f32
  #11 access %v, 1u -> %11:f32
  #12 quantizeToF16 %11 -> %12:f32
  #13 access %v, 2u -> %13:f32
  #14 quantizeToF16 %13 -> %14:f32
  #15 access %v, 3u -> %15:f32
  #16 quantizeToF16 %15 -> %16:f32
  #17 construct %10, %12, %14, %16 -> %17:vec4<f32>
  #1 let %17 -> %qv:vec4<f32>
  #2 quantizeToF16 %s -> %2:f32
  #3 let %2 -> %qs:f32
  #18 construct %c, %c, %c -> %18:vec3<bool>
  #19 spirv.select %18, %t, %a -> %19:vec3<f32>
  #5 let %19 -> %sel_v:vec3<f32>
  #20 spirv.select %c, 1.0f, %s -> %20:f32
  #7 let %20 -> %sel_s:f32
  #8 return @f
)");
}

TEST_F(SpirvBuiltinPolyfillTest, BroadcastIdsBecomeU32AndShuffleIdsAreBitcast) {
    Func({{"v", f32()}, {"id", i32()}}, [&](auto p) {
        // A constant signed id: it has to come out as the u32 constant 2u, without a conversion
        // instruction.
        b.Let("bi", b.Call(f32(), Fn::kSubgroupBroadcast, p[0], I(2)));
        // Already u32, so this call must stay as it is.
        b.Let("bu", b.Call(f32(), Fn::kSubgroupBroadcast, p[0], U(3)));
        b.Let("qi", b.Call(f32(), Fn::kQuadBroadcast, p[0], I(1)));
        // The id is a runtime i32 value here, so it cannot be replaced by another constant and
        // needs a bitcast instruction.
        b.Let("sh", b.Call(f32(), Fn::kSubgroupShuffle, p[0], p[1]));
    });
    // These calls are edited in place: they keep ids #0 to #6 and just the id operand changes. The
    // bitcast gets the new id #9 but stands before its user #6, so ids need not rise in block
    // order after the pass.
    EXPECT_EQ(Run(), R"(root:
  <empty>
function @f(%v:f32, %id:i32) -> void:
  #0 subgroupBroadcast %v, 2u -> %0:f32
  #1 let %0 -> %bi:f32
  #2 subgroupBroadcast %v, 3u -> %2:f32
  #3 let %2 -> %bu:f32
  #4 quadBroadcast %v, 1u -> %4:f32
  #5 let %4 -> %qi:f32
  #9 bitcast %id -> %9:u32
  #6 subgroupShuffle %v, %9 -> %6:f32
  #7 let %6 -> %sh:f32
  #8 return @f
)");
}

TEST_F(SpirvBuiltinPolyfillTest, ArrayLengthReadsTheStructureAndMemberThroughLets) {
    // The runtime array is the second member, so the expected member index is 1; with the array as
    // the sole member the index would be 0, and a pass that ignored the access index would go
    // unnoticed.
    auto* s = Ty().Struct(mod.symbols.New("S"),
                          Vector<core::type::Manager::StructMemberDesc, 2>{
                              {mod.symbols.Register("n"), u32()},
                              {mod.symbols.Register("data"), Ty().runtime_array(f32())}},
                          /*internal=*/false);
    Var* buf = ModuleVar("buf", AS::kStorage, s);
    Func({}, [&](auto) {
        // Pointer to the array member. The dialect call wants the structure pointer and a member
        // index instead, and both are recovered from the operands of this access.
        auto* data = b.Access(ptr(AS::kStorage, Ty().runtime_array(f32())), buf, 1u);
        // The let stands between the access and the arrayLength call, so the pass has to look
        // through it to find the access.
        auto* let = b.Let("p", data);
        b.Let("len", b.Call(u32(), Fn::kArrayLength, let));
    });
    // The new call names %buf directly. The access and the let stay in the function although the
    // length no longer depends on them.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
function @f() -> void:
  #1 access %buf, 1u -> %1:ptr<storage, array<f32>, read_write>
  #2 let %1 -> %p:ptr<storage, array<f32>, read_write>
  #6 spirv.array_length %buf, 1u -> %6:u32
  #4 let %6 -> %len:u32
  #5 return @f
)");
    // The member index of array_length is a literal. The index of the access #1 prints as the same
    // 1u but is a constant, so it must not be listed.
    EXPECT_EQ(Literals(), R"(#6 operand 1 = 1
)");
}

TEST_F(SpirvBuiltinPolyfillTest, SubgroupMatrixCallsBecomeCooperativeMatrixCalls) {
    auto* i8 = Ty().Get<core::type::I8>();
    auto* u8 = Ty().Get<core::type::U8>();
    // Fixes the size at 8 by 8; the tests below vary just the kind (left, right, result) and the
    // element type.
    auto sm = [&](core::SubgroupMatrixKind kind, const core::type::Type* elem) {
        return Ty().subgroup_matrix(kind, elem, 8, 8);
    };
    // 64 floats, as many as an 8 by 8 matrix has elements.
    Var* wg = ModuleVar("wg", AS::kWorkgroup, Ty().array(f32(), 64));
    Func({{"li", sm(core::SubgroupMatrixKind::kLeft, i8)},
          {"ri", sm(core::SubgroupMatrixKind::kRight, i8)},
          {"lu", sm(core::SubgroupMatrixKind::kLeft, u8)},
          {"ru", sm(core::SubgroupMatrixKind::kRight, u8)},
          {"lf", sm(core::SubgroupMatrixKind::kLeft, f32())},
          {"rf", sm(core::SubgroupMatrixKind::kRight, f32())},
          {"acc", sm(core::SubgroupMatrixKind::kResult, i32())}},
         [&](auto p) {
             // The result element types differ from the inputs for the 8-bit cases: i8 and u8
             // products are both accumulated in i32, which sets the signedness bits for
             // accumulator and result.
             const core::type::Type* res_i = sm(core::SubgroupMatrixKind::kResult, i32());
             const core::type::Type* res_f = sm(core::SubgroupMatrixKind::kResult, f32());
             // The arguments are pointer, element offset, column-major flag and stride. The offset
             // 4 moves into an access that yields a pointer to a single f32, and the flag false
             // becomes layout 0u, which is row-major in SPIR-V.
             b.Let("ld", b.Call(res_f, Fn::kSubgroupMatrixLoad, wg, 4u, false, 8u));
             // Same offset and stride as the load but with the flag true, so the layout operand
             // must be 1u, column-major. The matrix value follows the pointer directly.
             b.Call(void_(), Fn::kSubgroupMatrixStore, wg, 4u, p[5], true, 8u);
             // Both inputs, the accumulator and the result are signed, so all four signedness bits
             // are set: 1 + 2 + 4 + 8 = 15.
             b.Let("m15", b.Call(res_i, Fn::kSubgroupMatrixMultiply, p[0], p[1]));
             // Float matrices have no signedness, so the operand mask is 0.
             b.Let("m0", b.Call(res_f, Fn::kSubgroupMatrixMultiply, p[4], p[5]));
             // The u8 inputs leave bits 1 and 2 clear, while the i32 accumulator and result set 4
             // and 8, which gives 12.
             b.Let("m12", b.Call(res_i, Fn::kSubgroupMatrixMultiply, p[2], p[3]));
             // Has an accumulator of its own, so %acc is passed on and no zero matrix is built.
             // The mask is 12, as for the plain multiply with the same element types.
             b.Let("ma", b.Call(res_i, Fn::kSubgroupMatrixMultiplyAccumulate, p[2], p[3], p[6]));
         });
    // The dialect offers just multiply-add, so a plain multiply gets an empty construct of the
    // result type as its accumulator (#17, #19, #21), which adds zero to the product.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %wg:ptr<workgroup, array<f32, 64>, read_write>
function @f(%li:subgroup_matrix_left<i8, 8, 8>, %ri:subgroup_matrix_right<i8, 8, 8>, %lu:subgroup_matrix_left<u8, 8, 8>, %ru:subgroup_matrix_right<u8, 8, 8>, %lf:subgroup_matrix_left<f32, 8, 8>, %rf:subgroup_matrix_right<f32, 8, 8>, %acc:subgroup_matrix_result<i32, 8, 8>) -> void:
  #13 access %wg, 4u -> %13:ptr<workgroup, f32, read_write>
  #14 spirv.cooperative_matrix_load %13, 0u, 8u, 32u -> %14:subgroup_matrix_result<f32, 8, 8>
  #2 let %14 -> %ld:subgroup_matrix_result<f32, 8, 8>
  #15 access %wg, 4u -> %15:ptr<workgroup, f32, read_write>
  #16 spirv.cooperative_matrix_store %15, %rf, 1u, 8u, 32u -> %16:void
  #17 construct -> %17:subgroup_matrix_result<i32, 8, 8>
  #18 spirv.cooperative_matrix_mul_add %li, %ri, %17, 15u -> %18:subgroup_matrix_result<i32, 8, 8>
  #5 let %18 -> %m15:subgroup_matrix_result<i32, 8, 8>
  #19 construct -> %19:subgroup_matrix_result<f32, 8, 8>
  #20 spirv.cooperative_matrix_mul_add %lf, %rf, %19, 0u -> %20:subgroup_matrix_result<f32, 8, 8>
  #7 let %20 -> %m0:subgroup_matrix_result<f32, 8, 8>
  #21 construct -> %21:subgroup_matrix_result<i32, 8, 8>
  #22 spirv.cooperative_matrix_mul_add %lu, %ru, %21, 12u -> %22:subgroup_matrix_result<i32, 8, 8>
  #9 let %22 -> %m12:subgroup_matrix_result<i32, 8, 8>
  #23 spirv.cooperative_matrix_mul_add %lu, %ru, %acc, 12u -> %23:subgroup_matrix_result<i32, 8, 8>
  #11 let %23 -> %ma:subgroup_matrix_result<i32, 8, 8>
  #12 return @f
)");
    // The last operand of load and store is a memory-operands mask: 32 (0x20) is
    // NonPrivatePointer, and it appears although Run was called without the memory-model flag.
    // Layout and stride are constants and are not listed.
    EXPECT_EQ(Literals(), R"(#14 operand 3 = 32
#16 operand 4 = 32
#18 operand 3 = 15
#20 operand 3 = 0
#22 operand 3 = 12
#23 operand 3 = 12
)");
}

TEST_F(SpirvBuiltinPolyfillTest, SampleBuiltinsBuildSampledImagesAndOperandMasks) {
    // Three textures for three shapes of the rewrite: a plain one, an arrayed one that needs a
    // third coordinate, and a depth one whose sampled result has to be narrowed to a scalar.
    Var* t2d = Handle("t2d", Ty().sampled_texture(Dim::k2d, f32()));
    Var* tarr = Handle("tarr", Ty().sampled_texture(Dim::k2dArray, f32()));
    Var* tdepth = Handle("tdepth", Ty().depth_texture(Dim::k2d));
    Var* s = Handle("s", sampler());
    Var* cs = Handle("cs", comparison_sampler());
    Func({{"uv", vec2f()}, {"level", i32()}, {"off", vec2i()}, {"layer", i32()}}, [&](auto p) {
        // Texture and sampler are loaded once and used by several calls. The dump still shows a
        // new sampled_image before each sample (#23, #25, #27), as SPIR-V wants a sampled image
        // made in the block that consumes it.
        auto* t = b.Load(t2d);
        auto* smp = b.Load(s);
        b.Let("plain", b.Call(vec4f(), Fn::kTextureSample, t, smp, p[0]));
        // Bias and offset together: mask 1 + 8 = 9, followed by 0.5f and then %off. The operands
        // after the mask stand in the order of their bits, lowest first.
        b.Let("bias", b.Call(vec4f(), Fn::kTextureSampleBias, t, smp, p[0], F(0.5f), p[2]));
        // The gradient bit 4 announces two operands, one derivative for each direction, so mask 4
        // + 8 = 12 is followed by three values.
        b.Let("grad", b.Call(vec4f(), Fn::kTextureSampleGrad, t, smp, p[0], p[0], p[0], p[2]));
        // The layer is a separate i32 argument in core. SPIR-V expects it as the last coordinate,
        // so it is converted to f32 and joined with uv to a vec3<f32>.
        b.Let("arr", b.Call(vec4f(), Fn::kTextureSample, b.Load(tarr), smp, p[0], p[3]));
        auto* d = b.Load(tdepth);
        // The level is an i32, but the Lod operand of a sample must be a float, hence the convert
        // #34. Sampling yields a vec4 also for depth images, so the f32 result is taken from
        // component 0.
        b.Let("depth_level", b.Call(f32(), Fn::kTextureSampleLevel, d, smp, p[0], p[1]));
        // This builtin has no level argument, so the level 0.0f is supplied by the pass: mask 2 +
        // 8 = 10, then 0.0f, then the offset. The depth-reference form already returns an f32, so
        // no access follows it.
        b.Let("cmp_level",
              b.Call(f32(), Fn::kTextureSampleCompareLevel, d, b.Load(cs), p[0], F(0.25f), p[2]));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %t2d:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #1 var[@binding(0, 1)] null -> %tarr:ptr<handle, spirv.image<f32, 2d, not_depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #2 var[@binding(0, 2)] null -> %tdepth:ptr<handle, spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #3 var[@binding(0, 3)] null -> %s:ptr<handle, sampler, read>
  #4 var[@binding(0, 4)] null -> %cs:ptr<handle, sampler_comparison, read>
function @f(%uv:vec2<f32>, %level:i32, %off:vec2<i32>, %layer:i32) -> void:
  #5 load %t2d -> %5:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #6 load %s -> %6:sampler
  #23 spirv.sampled_image %5, %6 -> %23:spirv.sampled_image<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #24 spirv.image_sample_implicit_lod %23, %uv, 0u -> %24:vec4<f32>
  #8 let %24 -> %plain:vec4<f32>
  #25 spirv.sampled_image %5, %6 -> %25:spirv.sampled_image<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #26 spirv.image_sample_implicit_lod %25, %uv, 9u, 0.5f, %off -> %26:vec4<f32>
  #10 let %26 -> %bias:vec4<f32>
  #27 spirv.sampled_image %5, %6 -> %27:spirv.sampled_image<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #28 spirv.image_sample_explicit_lod %27, %uv, 12u, %uv, %uv, %off -> %28:vec4<f32>
  #12 let %28 -> %grad:vec4<f32>
  #13 load %tarr -> %13:spirv.image<f32, 2d, not_depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #29 spirv.sampled_image %13, %6 -> %29:spirv.sampled_image<spirv.image<f32, 2d, not_depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #30 convert %layer -> %30:f32
  #31 construct %uv, %30 -> %31:vec3<f32>
  #32 spirv.image_sample_implicit_lod %29, %31, 0u -> %32:vec4<f32>
  #15 let %32 -> %arr:vec4<f32>
  #16 load %tdepth -> %16:spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #33 spirv.sampled_image %16, %6 -> %33:spirv.sampled_image<spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #34 convert %level -> %34:f32
  #35 spirv.image_sample_explicit_lod %33, %uv, 2u, %34 -> %35:vec4<f32>
  #36 access %35, 0u -> %36:f32
  #18 let %36 -> %depth_level:f32
  #19 load %cs -> %19:sampler_comparison
  #37 spirv.sampled_image %16, %19 -> %37:spirv.sampled_image<spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #38 spirv.image_sample_dref_explicit_lod %37, %uv, 0.25f, 10u, 0.0f, %off -> %38:f32
  #21 let %38 -> %cmp_level:f32
  #22 return @f
)");
    // The masks must be literals. The depth-reference form has its mask at operand 3 instead of 2,
    // because the reference value comes before it.
    EXPECT_EQ(Literals(), R"(#24 operand 2 = 0
#26 operand 2 = 9
#28 operand 2 = 12
#32 operand 2 = 0
#35 operand 2 = 2
#38 operand 3 = 10
)");
}

// A binding array of textures becomes a binding array of images, so that the element pointers
// that index it, the loads and the texture calls all see images; parameters too.
TEST_F(SpirvBuiltinPolyfillTest, BindingArraysOfTexturesHoldImages) {
    // The same texture type is used for the variable, the parameter and the element pointer below.
    const core::type::Type* tex = Ty().sampled_texture(Dim::k2d, f32());
    Var* ts = Handle("ts", Ty().binding_array(tex, 4));
    // The parameter is never used by the body; the dump must show it retyped nonetheless.
    Func({{"param", Ty().binding_array(tex, 4)}}, [&](auto) {
        // The pointer type is spelled with the texture type, as a front end would have it before
        // the pass. If the access result were not retyped along with the variable, the load from
        // it would still yield a texture.
        auto* element = b.Access(ptr(AS::kHandle, tex), ts, U(2));
        b.Let("dims", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(element)));
    });
    // The array keeps its count of 4 and the access keeps its id #1, so just types change up to
    // the query. The query gets level 0u, since a sampled image is measured at a level and the
    // call named none.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %ts:ptr<handle, binding_array<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, 4>, read>
function @f(%param:binding_array<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, 4>) -> void:
  #1 access %ts, 2u -> %1:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #2 load %1 -> %2:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #6 spirv.image_query_size_lod %2, 0u -> %6:vec2<u32>
  #4 let %6 -> %dims:vec2<u32>
  #5 return @f
)");
}

// A texture value that reaches no builtin call is retyped all the same, whatever the kind of
// texture and whether it comes from a variable, a parameter or a binding array.
struct TextureKindCase {
    // Used as the test name suffix.
    const char* name;
    // A function rather than a type, because types belong to a module's type manager and the cases
    // are listed outside any test, where the fixture's module does not exist yet.
    const core::type::Type* (*make)(core::type::Manager& ty);
};

class SpirvBuiltinPolyfillTextureKindTest : public SpirvBuiltinPolyfillTest,
                                            public ::testing::WithParamInterface<TextureKindCase> {
  protected:
    /// @returns @p type without its pointer and binding array, if any.
    static const core::type::Type* Unwrapped(const core::type::Type* type) {
        // The pointer has to come off first: a variable holds a pointer to a binding array, and
        // the array only becomes visible behind it. For a parameter there is no pointer and the
        // type passes through unchanged.
        type = type->UnwrapPtr();
        if (auto* array = type->As<core::type::BindingArray>()) {
            return array->ElemType();
        }
        return type;
    }

    /// Counts the values of the module of each handle type: textures and images.
    void CountHandles(size_t& textures, size_t& images) {
        // Adds to the two counters without resetting them, so the caller has to start them at
        // zero. Values of other types, such as samplers or void, add to neither.
        auto count = [&](const core::type::Type* type) {
            textures += Unwrapped(type)->Is<core::type::Texture>();
            images += Unwrapped(type)->Is<spirv::type::Image>();
        };
        // Parameters are not results of instructions, so the loop over instructions below would
        // miss them.
        for (core::ir::Function* fn : mod.functions) {
            for (core::ir::FunctionParam* param : fn->Params()) {
                count(param->Type());
            }
        }
        for (core::ir::Instruction* inst : mod.Instructions()) {
            for (core::ir::InstructionResult* result : inst->Results()) {
                // Result slots may be empty, so they are checked before their type is read.
                if (result != nullptr) {
                    count(result->Type());
                }
            }
        }
    }
};

TEST_P(SpirvBuiltinPolyfillTextureKindTest, TextureValuesWithoutBuiltinCallsBecomeImages) {
    const core::type::Type* tex = GetParam().make(Ty());
    Var* v = Handle("t", tex);
    // A second function that takes the handle, so that the value crosses a call, and argument and
    // parameter types have to change together.
    core::ir::Function* g = b.Function("g", void_());
    auto* g_param = b.FunctionParam("gt", tex);
    g->SetParams({g_param});
    b.Append(g->Block(), [&] { b.Return(g); });
    Func({{"param", tex}}, [&](auto p) {
        // Passes the loaded variable; the next call passes the caller's own parameter. Neither is
        // a builtin, so retyping must not depend on finding a builtin call.
        b.Call(void_(), g, b.Load(v));
        b.Call(void_(), g, p[0]);
    });

    // The dump is not compared, since its image types differ from case to case; the counts below
    // hold for all the kinds.
    Run();
    size_t textures = 0;
    size_t images = 0;
    CountHandles(textures, images);
    // Prints the module on failure, so that the value left behind can be found.
    EXPECT_EQ(textures, 0u) << Str();
    // The variable, its load and the two parameters.
    EXPECT_EQ(images, 4u);
}

// The element type is i32 rather than f32, so the sampled type has to be carried over and not
// assumed to be float.
const core::type::Type* SampledI32(core::type::Manager& ty) {
    return ty.sampled_texture(Dim::k2d, ty.Get<core::type::I32>());
}
const core::type::Type* DepthCube(core::type::Manager& ty) {
    return ty.depth_texture(Dim::kCube);
}
// Depth and multisampled at once, a combination which neither the depth nor the multisampled case
// covers alone.
const core::type::Type* DepthMultisampled(core::type::Manager& ty) {
    return ty.depth_multisampled_texture(Dim::k2d);
}
const core::type::Type* MultisampledU32(core::type::Manager& ty) {
    return ty.multisampled_texture(Dim::k2d, ty.Get<core::type::U32>());
}
// A storage texture with its own format and write-only access, both of which are part of the image
// type.
const core::type::Type* StorageWrite3d(core::type::Manager& ty) {
    return ty.storage_texture(Dim::k3d, core::TexelFormat::kRgba8Unorm, core::Access::kWrite);
}
const core::type::Type* InputAttachmentF32(core::type::Manager& ty) {
    return ty.Get<core::type::InputAttachment>(ty.Get<core::type::F32>());
}
// The element is a storage texture, unlike in the binding array test above, and the type is
// wrapped twice for the variable: a pointer to an array of textures.
const core::type::Type* BindingArrayOfStorage(core::type::Manager& ty) {
    return ty.binding_array(
        ty.storage_texture(Dim::k2d, core::TexelFormat::kR32Float, core::Access::kRead), 3);
}

// One entry for each factory above. A new texture kind needs a factory and an entry here; the test
// body stays as it is.
INSTANTIATE_TEST_SUITE_P(Kinds,
                         SpirvBuiltinPolyfillTextureKindTest,
                         ::testing::Values(TextureKindCase{"Sampled", SampledI32},
                                           TextureKindCase{"Depth", DepthCube},
                                           TextureKindCase{"DepthMultisampled", DepthMultisampled},
                                           TextureKindCase{"Multisampled", MultisampledU32},
                                           TextureKindCase{"Storage", StorageWrite3d},
                                           TextureKindCase{"InputAttachment", InputAttachmentF32},
                                           TextureKindCase{"BindingArrayOfStorage",
                                                           BindingArrayOfStorage}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpirvBuiltinPolyfillTest, GatherFindsItsComponentOrItsDepthForm) {
    Var* t2d = Handle("t2d", Ty().sampled_texture(Dim::k2d, f32()));
    Var* tdepth = Handle("tdepth", Ty().depth_texture(Dim::k2d));
    Var* s = Handle("s", sampler());
    Var* cs = Handle("cs", comparison_sampler());
    Func({{"uv", vec2f()}, {"off", vec2i()}}, [&](auto p) {
        // Loaded one by one: the order in which a call's arguments are evaluated is unspecified.
        auto* sampler_value = b.Load(s);
        // This fixes the sampler load as #4 and the texture load as #5, the order the expected
        // dump relies on.
        auto* texture_value = b.Load(t2d);
        // For a colour texture the component comes first in the core call, before texture and
        // sampler. The dialect wants it after the coordinates, and the offset moves behind the
        // mask.
        b.Let("comp",
              b.Call(vec4f(), Fn::kTextureGather, I(1), texture_value, sampler_value, p[0], p[1]));
        // The depth overload has no component argument, so the pass has to tell the two overloads
        // apart and read the texture from the first argument here.
        auto* d = b.Load(tdepth);
        b.Let("depth", b.Call(vec4f(), Fn::kTextureGather, d, b.Load(s), p[0]));
        // The comparison form becomes image_dref_gather, where the reference value 0.5f takes the
        // place of the component.
        b.Let("cmp", b.Call(vec4f(), Fn::kTextureGatherCompare, d, b.Load(cs), p[0], F(0.5f)));
    });
    // The component stays the signed 1i it was given as, and the depth gather gets a component 0u
    // of the pass's own. Gathers return a vec4 for depth images too, and that is the core result
    // type as well, so no access is added.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %t2d:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #1 var[@binding(0, 1)] null -> %tdepth:ptr<handle, spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #2 var[@binding(0, 2)] null -> %s:ptr<handle, sampler, read>
  #3 var[@binding(0, 3)] null -> %cs:ptr<handle, sampler_comparison, read>
function @f(%uv:vec2<f32>, %off:vec2<i32>) -> void:
  #4 load %s -> %4:sampler
  #5 load %t2d -> %5:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #16 spirv.sampled_image %5, %4 -> %16:spirv.sampled_image<spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #17 spirv.image_gather %16, %uv, 1i, 8u, %off -> %17:vec4<f32>
  #7 let %17 -> %comp:vec4<f32>
  #8 load %tdepth -> %8:spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #9 load %s -> %9:sampler
  #18 spirv.sampled_image %8, %9 -> %18:spirv.sampled_image<spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #19 spirv.image_gather %18, %uv, 0u, 0u -> %19:vec4<f32>
  #11 let %19 -> %depth:vec4<f32>
  #12 load %cs -> %12:sampler_comparison
  #20 spirv.sampled_image %8, %12 -> %20:spirv.sampled_image<spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>>
  #21 spirv.image_dref_gather %20, %uv, 0.5f, 0u -> %21:vec4<f32>
  #14 let %21 -> %cmp:vec4<f32>
  #15 return @f
)");
    // The mask sits at operand 3 in all three calls, after image, coordinates and component or
    // reference value. The component itself is a constant and is not listed; 8 announces the
    // offset.
    EXPECT_EQ(Literals(), R"(#17 operand 3 = 8
#19 operand 3 = 0
#21 operand 3 = 0
)");
}

// The bool parameter is use_vulkan_memory_model, as in the atomic suite, but here the expected
// masks depend on it.
class SpirvBuiltinPolyfillStorageTest : public SpirvBuiltinPolyfillTest,
                                        public ::testing::WithParamInterface<bool> {};

// NonPrivateTexel (0x400) marks only loads and stores of read_write storage images, and only
// under the Vulkan memory model.
TEST_P(SpirvBuiltinPolyfillStorageTest, NonPrivateTexelOnlyForReadWriteStorageImages) {
    const bool vmm = GetParam();
    auto fmt = core::TexelFormat::kRgba8Unorm;
    // The three variables differ in nothing but their access mode, so a difference between their
    // masks can come only from that.
    Var* rw = Handle("rw", Ty().storage_texture(Dim::k2d, fmt, core::Access::kReadWrite));
    Var* ro = Handle("ro", Ty().storage_texture(Dim::k2d, fmt, core::Access::kRead));
    Var* wo = Handle("wo", Ty().storage_texture(Dim::k2d, fmt, core::Access::kWrite));
    Func({{"xy", vec2u()}, {"v", vec4f()}}, [&](auto p) {
        // The read_write image is both loaded and stored; the read-only and the write-only image
        // then repeat one operation each as the counterexample.
        b.Let("rw_load", b.Call(vec4f(), Fn::kTextureLoad, b.Load(rw), p[0]));
        b.Call(void_(), Fn::kTextureStore, b.Load(rw), p[0], p[1]);
        b.Let("ro_load", b.Call(vec4f(), Fn::kTextureLoad, b.Load(ro), p[0]));
        b.Call(void_(), Fn::kTextureStore, b.Load(wo), p[0], p[1]);
    });
    Run(vmm);
    // 1024 is 0x400 in decimal, since Literals prints decimal numbers. NonPrivateTexel announces
    // no further operand, so nothing follows the mask.
    const std::string mask = vmm ? "1024" : "0";
    // The variables take #0 to #2 and the function body #3 to #13, so the four replacements are
    // #14 to #17 in source order. A store has its mask at operand 3, one later than a load,
    // because the texel value comes before it.
    EXPECT_EQ(Literals(), "#14 operand 2 = " + mask + "\n#15 operand 3 = " + mask +
                              "\n#16 operand 2 = 0\n#17 operand 3 = 0\n");
}

INSTANTIATE_TEST_SUITE_P(VulkanMemoryModel,
                         SpirvBuiltinPolyfillStorageTest,
                         ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST_F(SpirvBuiltinPolyfillTest, LoadsAndStoresOfEachImageKind) {
    Var* ms = Handle("ms", Ty().multisampled_texture(Dim::k2d, f32()));
    Var* depth = Handle("depth", Ty().depth_texture(Dim::k2d));
    Var* t2d = Handle("t2d", Ty().sampled_texture(Dim::k2d, u32()));
    Var* st_arr = Handle("st_arr", Ty().storage_texture(Dim::k2dArray, core::TexelFormat::kR32Uint,
                                                        core::Access::kWrite));
    Func({{"xy", vec2u()}, {"layer", i32()}, {"v", vec4u()}}, [&](auto p) {
        // For a multisampled texture the last argument is a sample index, not a level, so it is
        // announced by the Sample bit, 64.
        b.Let("ms_load", b.Call(vec4f(), Fn::kTextureLoad, b.Load(ms), p[0], 3u));
        // A fetch returns a vec4 even from a depth image, so component 0 is taken for the f32
        // result. The level stays 1i: fetches accept an integer level, unlike the sampling calls,
        // which convert it to f32.
        b.Let("depth_load", b.Call(f32(), Fn::kTextureLoad, b.Load(depth), p[0], I(1)));
        // The dump shows "2u, 2u" for this call: the first is the literal mask with the Lod bit,
        // the second the level constant. The literal list below tells them apart.
        b.Let("level_load", b.Call(vec4u(), Fn::kTextureLoad, b.Load(t2d), p[0], 2u));
        // The layer is i32 but the coordinates are u32, so it is converted to u32 before both are
        // joined to a vec3<u32>.
        b.Call(void_(), Fn::kTextureStore, b.Load(st_arr), p[0], p[1], p[2]);
    });
    // Runs with the memory model on to show that the flag leaves these calls alone: the fetches
    // come from sampled images and the write goes to a write-only image, so no mask contains 1024.
    EXPECT_EQ(Run(/*use_vulkan_memory_model=*/true), R"(root:
  #0 var[@binding(0, 0)] null -> %ms:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, undefined, read_write>, read>
  #1 var[@binding(0, 1)] null -> %depth:ptr<handle, spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #2 var[@binding(0, 2)] null -> %t2d:ptr<handle, spirv.image<u32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #3 var[@binding(0, 3)] null -> %st_arr:ptr<handle, spirv.image<u32, 2d, not_depth, arrayed, single_sampled, rw_op_compatible, r32uint, write>, read>
function @f(%xy:vec2<u32>, %layer:i32, %v:vec4<u32>) -> void:
  #4 load %ms -> %4:spirv.image<f32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, undefined, read_write>
  #16 spirv.image_fetch %4, %xy, 64u, 3u -> %16:vec4<f32>
  #6 let %16 -> %ms_load:vec4<f32>
  #7 load %depth -> %7:spirv.image<f32, 2d, depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #17 spirv.image_fetch %7, %xy, 2u, 1i -> %17:vec4<f32>
  #18 access %17, 0u -> %18:f32
  #9 let %18 -> %depth_load:f32
  #10 load %t2d -> %10:spirv.image<u32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #19 spirv.image_fetch %10, %xy, 2u, 2u -> %19:vec4<u32>
  #12 let %19 -> %level_load:vec4<u32>
  #13 load %st_arr -> %13:spirv.image<u32, 2d, not_depth, arrayed, single_sampled, rw_op_compatible, r32uint, write>
  #20 convert %layer -> %20:u32
  #21 construct %xy, %20 -> %21:vec3<u32>
  #22 spirv.image_write %13, %21, %v, 0u -> %22:void
  #15 return @f
)");
    EXPECT_EQ(Literals(), R"(#16 operand 2 = 64
#17 operand 2 = 2
#19 operand 2 = 2
#22 operand 3 = 0
)");
}

TEST_F(SpirvBuiltinPolyfillTest, QueriesReshapeTheirResults) {
    // The variables cover the two query forms: sampled, single-sampled images are asked for their
    // size at a level, while storage and multisampled images have no level operand.
    Var* t2d = Handle("t2d", Ty().sampled_texture(Dim::k2d, f32()));
    Var* tarr = Handle("tarr", Ty().sampled_texture(Dim::k2dArray, f32()));
    Var* st = Handle(
        "st", Ty().storage_texture(Dim::k2d, core::TexelFormat::kR32Float, core::Access::kRead));
    Var* ms = Handle("ms", Ty().multisampled_texture(Dim::k2d, f32()));
    Var* cube_arr = Handle("cube_arr", Ty().depth_texture(Dim::kCubeArray));
    Func({{"level", u32()}}, [&](auto p) {
        // Without a level argument the pass supplies 0u; the next call passes %level through
        // instead.
        b.Let("dim", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(t2d)));
        b.Let("dim_level", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(t2d), p[0]));
        // An arrayed image reports its layer count as a third component, which is not part of
        // textureDimensions, so a swizzle keeps the first two.
        b.Let("dim_arr", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(tarr)));
        b.Let("dim_st", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(st)));
        b.Let("dim_ms", b.Call(vec2u(), Fn::kTextureDimensions, b.Load(ms)));
        // There is no separate query for layers: the size query returns width, height and layer
        // count, and the access picks index 2. The cube array has a vec3 size like a 2d array.
        b.Let("layers", b.Call(u32(), Fn::kTextureNumLayers, b.Load(cube_arr)));
        b.Let("levels", b.Call(u32(), Fn::kTextureNumLevels, b.Load(t2d)));
        b.Let("samples", b.Call(u32(), Fn::kTextureNumSamples, b.Load(ms)));
    });
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %t2d:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #1 var[@binding(0, 1)] null -> %tarr:ptr<handle, spirv.image<f32, 2d, not_depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
  #2 var[@binding(0, 2)] null -> %st:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, rw_op_compatible, r32float, read>, read>
  #3 var[@binding(0, 3)] null -> %ms:ptr<handle, spirv.image<f32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, undefined, read_write>, read>
  #4 var[@binding(0, 4)] null -> %cube_arr:ptr<handle, spirv.image<f32, cube, depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>, read>
function @f(%level:u32) -> void:
  #5 load %t2d -> %5:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #30 spirv.image_query_size_lod %5, 0u -> %30:vec2<u32>
  #7 let %30 -> %dim:vec2<u32>
  #8 load %t2d -> %8:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #31 spirv.image_query_size_lod %8, %level -> %31:vec2<u32>
  #10 let %31 -> %dim_level:vec2<u32>
  #11 load %tarr -> %11:spirv.image<f32, 2d, not_depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #32 spirv.image_query_size_lod %11, 0u -> %32:vec3<u32>
  #33 swizzle[0, 1] %32 -> %33:vec2<u32>
  #13 let %33 -> %dim_arr:vec2<u32>
  #14 load %st -> %14:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, rw_op_compatible, r32float, read>
  #34 spirv.image_query_size %14 -> %34:vec2<u32>
  #16 let %34 -> %dim_st:vec2<u32>
  #17 load %ms -> %17:spirv.image<f32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, undefined, read_write>
  #35 spirv.image_query_size %17 -> %35:vec2<u32>
  #19 let %35 -> %dim_ms:vec2<u32>
  #20 load %cube_arr -> %20:spirv.image<f32, cube, depth, arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #36 spirv.image_query_size_lod %20, 0u -> %36:vec3<u32>
  #37 access %36, 2u -> %37:u32
  #22 let %37 -> %layers:u32
  #23 load %t2d -> %23:spirv.image<f32, 2d, not_depth, non_arrayed, single_sampled, sampling_compatible, undefined, read_write>
  #38 spirv.image_query_levels %23 -> %38:u32
  #25 let %38 -> %levels:u32
  #26 load %ms -> %26:spirv.image<f32, 2d, not_depth, non_arrayed, multi_sampled, sampling_compatible, undefined, read_write>
  #39 spirv.image_query_samples %26 -> %39:u32
  #28 let %39 -> %samples:u32
  #29 return @f
)");
    // The level and sample-count queries carry their result type explicitly.
    for (core::ir::Instruction* inst : mod.Instructions()) {
        // Checks something the dump does not print: the explicit template parameters of the
        // dialect calls.
        if (auto* call = inst->As<spirv::ir::BuiltinCall>()) {
            const bool explicit_type = call->Func() == BuiltinFn::kImageQueryLevels ||
                                       call->Func() == BuiltinFn::kImageQuerySamples;
            // Exactly one parameter for levels and samples, none for the size queries. The call's
            // kind name is printed on failure to show which query was wrong.
            EXPECT_EQ(call->ExplicitTemplateParams().Length(), explicit_type ? 1u : 0u)
                << call->KindName();
        }
    }
}

TEST_F(SpirvBuiltinPolyfillTest, InputAttachmentLoadReadsAtTheOrigin) {
    Var* ia = Handle("ia", Ty().Get<core::type::InputAttachment>(f32()));
    // The builtin has no coordinates; the pass has to add them.
    Func({}, [&](auto) { b.Let("x", b.Call(vec4f(), Fn::kInputAttachmentLoad, b.Load(ia))); });
    // The coordinate is a constant vec2<i32>(0, 0). For a subpass image SPIR-V takes it relative
    // to the current fragment, so zero means the fragment's own position.
    EXPECT_EQ(Run(), R"(root:
  #0 var[@binding(0, 0)] null -> %ia:ptr<handle, spirv.image<f32, subpass_data, not_depth, non_arrayed, single_sampled, rw_op_compatible, undefined, read_write>, read>
function @f() -> void:
  #1 load %ia -> %1:spirv.image<f32, subpass_data, not_depth, non_arrayed, single_sampled, rw_op_compatible, undefined, read_write>
  #5 spirv.image_read %1, vec2<i32>(0i, 0i) -> %5:vec4<f32>
  #3 let %5 -> %x:vec4<f32>
  #4 return @f
)");
    // This read carries no image-operands mask at all, not even a zero one, unlike the texture
    // loads above.
    EXPECT_EQ(Literals(), "");
}

TEST_F(SpirvBuiltinPolyfillTest, TexturesAreRetypedEverywhereAndEqualTexturesShareAnImage) {
    const core::type::Type* tex = Ty().sampled_texture(Dim::k2d, f32());
    // Two variables and a parameter share one texture type, so they have to end up with one image
    // type between them; otherwise the calls to g would pass a value whose type differs from the
    // parameter's.
    Var* a = Handle("a", tex);
    Var* c = Handle("c", tex);
    auto* param = b.FunctionParam("t", tex);
    core::ir::Function* fn = b.Function("g", void_());
    fn->SetParams({param});
    b.Append(fn->Block(), [&] { b.Return(fn); });
    Func({}, [&](auto) {
        b.Call(void_(), fn, b.Load(a));
        b.Call(void_(), fn, b.Load(c));
    });
    Run();
    // Read after Run: the parameter object survives the pass, and its type is replaced in place.
    const core::type::Type* image = param->Type();
    // Stops the test if the type is no image, because the comparisons below would also hold if
    // nothing had been retyped.
    ASSERT_TRUE(image->Is<spirv::type::Image>());
    // Compares pointers, not structure: the type manager must hand out one and the same image type
    // for equal textures.
    EXPECT_EQ(a->Result()->Type()->UnwrapPtr(), image);
    EXPECT_EQ(c->Result()->Type()->UnwrapPtr(), image);
    // The new pointer type has to keep the handle address space; just what it points to changes.
    EXPECT_EQ(a->Result()->Type()->As<core::type::Pointer>()->AddressSpace(), AS::kHandle);
    for (core::ir::Instruction* inst : mod.Instructions()) {
        for (auto* result : inst->Results()) {
            // The parameter and the variables are checked above; this also covers the loads, whose
            // results take the image type as well.
            EXPECT_FALSE(result->Type()->UnwrapPtr()->Is<core::type::Texture>())
                << core::ir::Dump(mod, inst);
        }
    }
}

using SpirvBuiltinPolyfillDeathTest = SpirvBuiltinPolyfillTest;

TEST_F(SpirvBuiltinPolyfillDeathTest, ArrayLengthOfAParameterIsAnInternalError) {
    auto* s = Ty().Struct(mod.symbols.New("S"),
                          Vector<core::type::Manager::StructMemberDesc, 1>{
                              {mod.symbols.Register("data"), Ty().runtime_array(f32())}},
                          /*internal=*/false);
    (void)s;
    // The pointer is a parameter, so there is no access from which a structure and a member index
    // could be read.
    Func({{"p", ptr(AS::kStorage, Ty().runtime_array(f32()))}},
         [&](auto p) { b.Let("len", b.Call(u32(), Fn::kArrayLength, p[0])); });
    // Calls the pass directly, as Run would expect success. The message contains parentheses,
    // which the regular expression of a death test would read as grouping, hence the wrapper that
    // matches the text literally.
    EXPECT_DEATH((void)BuiltinPolyfill(mod, false), core::ir::Literally("LUMO_ASSERT(access)"));
}

TEST_F(SpirvBuiltinPolyfillDeathTest, AtomicOutsideStorageAndWorkgroupIsAnInternalError) {
    // The function address space has no scope assigned by the pass, which knows just storage and
    // workgroup, so the load has to end in the internal error instead of getting a default scope.
    Func({{"p", ptr(AS::kFunction, Ty().atomic(i32()))}},
         [&](auto p) { b.Let("x", b.Call(i32(), Fn::kAtomicLoad, p[0])); });
    EXPECT_DEATH((void)BuiltinPolyfill(mod, false), "unhandled atomic address space");
}

}  // namespace
}  // namespace lumo::spirv::writer::raise

// Tests of wgsl.Lower: module in, dump out.
#include "lumo/lang/wgsl/reader/lower/lower.h"

#include <string>
#include <vector>

#include "lumo/lang/core/ir/core_builtin_call.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/wgsl/ir/builtin_call.h"

namespace lumo::wgsl::reader {
namespace {

using core::AddressSpace;
using core::ir::IRTest;
using core::ir::Literally;

class WgslLowerTest : public IRTest {
  protected:
    /// A function "f" whose body @p body fills, closed with a return.
    core::ir::Function* Fn(const std::function<void()>& body) {
        core::ir::Function* fn = b.Function("f", void_());
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
        return fn;
    }
};

TEST_F(WgslLowerTest, ModuleWithoutWgslCallsIsUnchanged) {
    Fn([&] {
        auto* v = b.Var("v", fn_ptr(f32()));
        b.Call(f32(), core::BuiltinFn::kAbs, b.Load(v));
    });
    const std::string before = Str();
    ASSERT_EQ(Lower(mod), Success);
    EXPECT_EQ(Str(), before);
}

TEST_F(WgslLowerTest, CallsBecomeCoreCallsOfTheSameFunction) {
    Fn([&] {
        auto* x = b.Let("x", F(1));
        auto* m = b.Call<ir::BuiltinCall>(f32(), BuiltinFn::kMax, x, F(2));
        b.Call<ir::BuiltinCall>(void_(), BuiltinFn::kStorageBarrier);
        b.Call<ir::BuiltinCall>(void_(), BuiltinFn::kWorkgroupBarrier);
        b.Let("y", m);
    });
    ASSERT_EQ(Lower(mod), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @f() -> void:
  #0 let 1.0f -> %x:f32
  #6 max %x, 2.0f -> %6:f32
  #7 storageBarrier -> %7:void
  #8 workgroupBarrier -> %8:void
  #4 let %6 -> %y:f32
  #5 return @f
)");
    core::ir::ExpectUsesExact(mod);
}

// An argument keeps its uses in their order, the replacement's use where the call's was, whether
// the call was its only user or one of several.
TEST_F(WgslLowerTest, ArgumentUsesKeepTheirOrder) {
    core::ir::Let* shared = nullptr;
    core::ir::Let* before = nullptr;
    core::ir::Let* after = nullptr;
    core::ir::Let* sole = nullptr;
    core::ir::InstructionResult* shared_call = nullptr;
    core::ir::InstructionResult* sole_call = nullptr;
    Fn([&] {
        shared = b.Let("shared", F(1));
        sole = b.Let("sole", F(2));
        before = b.Let("before", shared);
        shared_call = b.Call<ir::BuiltinCall>(f32(), BuiltinFn::kAbs, shared)->Result();
        after = b.Let("after", shared);
        sole_call = b.Call<ir::BuiltinCall>(f32(), BuiltinFn::kAbs, sole)->Result();
        b.Let("sum", b.Binary(core::BinaryOp::kAdd, f32(), shared_call, sole_call));
    });
    ASSERT_EQ(Lower(mod), Success);
    using Uses = std::vector<core::ir::Usage>;
    auto uses = [](core::ir::Let* let) {
        return Uses(let->Result()->Usages().begin(), let->Result()->Usages().end());
    };
    EXPECT_EQ(uses(shared), (Uses{{before, 0}, {shared_call->Instruction(), 0}, {after, 0}}));
    EXPECT_EQ(uses(sole), (Uses{{sole_call->Instruction(), 0}}));
    core::ir::ExpectUsesExact(mod);
}

TEST_F(WgslLowerTest, WorkgroupUniformLoadIsBarrierLoadBarrier) {
    core::ir::Var* wg = nullptr;
    b.Append(mod.root_block, [&] { wg = b.Var("wg", ptr(AddressSpace::kWorkgroup, i32())); });
    Fn([&] {
        auto* v = b.Call<ir::BuiltinCall>(i32(), BuiltinFn::kWorkgroupUniformLoad, wg);
        b.Let("y", v);
    });
    ASSERT_EQ(Lower(mod), Success);
    // The load took over the call's result: the let reads it without being rewritten.
    EXPECT_EQ(Str(), R"(root:
  #0 var null -> %wg:ptr<workgroup, i32, read_write>
function @f() -> void:
  #4 workgroupBarrier -> %4:void
  #5 load %wg -> %5:i32
  #6 workgroupBarrier -> %6:void
  #2 let %5 -> %y:i32
  #3 return @f
)");
    core::ir::ExpectUsesExact(mod);
}

TEST_F(WgslLowerTest, WorkgroupUniformLoadOfAnAtomicIsAtomicLoad) {
    core::ir::Var* wg = nullptr;
    b.Append(mod.root_block, [&] {
        wg = b.Var("wg", ptr(AddressSpace::kWorkgroup, Ty().Get<core::type::Atomic>(u32())));
    });
    Fn([&] {
        auto* v = b.Call<ir::BuiltinCall>(u32(), BuiltinFn::kWorkgroupUniformLoad, wg);
        b.Let("y", v);
    });
    ASSERT_EQ(Lower(mod), Success);
    EXPECT_EQ(Str(), R"(root:
  #0 var null -> %wg:ptr<workgroup, atomic<u32>, read_write>
function @f() -> void:
  #4 workgroupBarrier -> %4:void
  #5 atomicLoad %wg -> %5:u32
  #6 workgroupBarrier -> %6:void
  #2 let %5 -> %y:u32
  #3 return @f
)");
    core::ir::ExpectUsesExact(mod);
}

TEST_F(WgslLowerTest, ExplicitTemplateTypesAreKept) {
    core::ir::Var* buf = nullptr;
    b.Append(mod.root_block,
             [&] { buf = b.Var("buf", ptr(AddressSpace::kStorage, Ty().runtime_array(f32()))); });
    core::ir::Instruction* original = nullptr;
    Fn([&] {
        auto* call = b.Call<ir::BuiltinCall>(f32(), BuiltinFn::kSubgroupMatrixLoad, buf, U(0));
        call->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{vec4f()});
        original = call;
    });
    ASSERT_EQ(Lower(mod), Success);
    EXPECT_FALSE(original->Alive());
    auto* lowered = mod.functions[0]->Block()->Front()->As<core::ir::CoreBuiltinCall>();
    ASSERT_NE(lowered, nullptr);
    EXPECT_EQ(lowered->Func(), core::BuiltinFn::kSubgroupMatrixLoad);
    ASSERT_EQ(lowered->ExplicitTemplateParams().Length(), 1u);
    EXPECT_EQ(lowered->ExplicitTemplateParams()[0], vec4f());
}

// Every WGSL builtin with a core counterpart maps to the core builtin of the same name.
TEST(WgslConvertBuiltinFnTest, SameNames) {
    size_t converted = 0;
    for (uint32_t i = 0; i < static_cast<uint32_t>(BuiltinFn::kNone); i++) {
        const auto fn = static_cast<BuiltinFn>(i);
        if (fn == BuiltinFn::kBitcast || fn == BuiltinFn::kWorkgroupUniformLoad ||
            fn == BuiltinFn::kLumoMaterialize) {
            continue;
        }
        EXPECT_EQ(std::string(core::ToString(ConvertBuiltinFn(fn))), BuiltinFnName(fn));
        converted++;
    }
    EXPECT_EQ(converted, static_cast<size_t>(core::BuiltinFn::kNone));
}

TEST(WgslConvertBuiltinFnTest, BuiltinsWithoutCoreCounterpartAreInternalErrors) {
    EXPECT_DEATH(ConvertBuiltinFn(BuiltinFn::kBitcast),
                 Literally("unhandled builtin function: bitcast"));
    EXPECT_DEATH(ConvertBuiltinFn(BuiltinFn::kWorkgroupUniformLoad),
                 Literally("unhandled builtin function: workgroupUniformLoad"));
}

}  // namespace
}  // namespace lumo::wgsl::reader

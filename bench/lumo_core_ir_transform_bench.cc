// Benchmark of the core passes that prepare IR for the HLSL writer (core.RemoveTerminatorArgs,
// core.RenameConflicts, core.ValueToLet with replace_pointer_lets) over a function of N ifs, each
// with its own blocks, pointer lets, loads and stores, and a result. Reports the time per if: it
// stays flat as N grows when a pass is linear in the size of the module.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/remove_terminator_args.h"
#include "lumo/lang/core/ir/transform/rename_conflicts.h"
#include "lumo/lang/core/ir/transform/value_to_let.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"

namespace {

namespace ir = lumo::core::ir;

/// A compute entry point with @p count ifs in a row; each if yields a value read from a private
/// variable through a named pointer let, after a store through it.
void BuildIfs(ir::Module& mod, int64_t count) {
    ir::Builder b(mod);
    auto& ty = mod.Types();
    const auto* i32 = ty.Get<lumo::core::type::I32>();
    const auto* ptr = ty.ptr(lumo::core::AddressSpace::kPrivate, i32);
    ir::Var* v = nullptr;
    b.Append(mod.root_block, [&] { v = b.Var("v", ptr); });
    ir::Function* fn =
        b.Function("main", ty.Get<lumo::core::type::Void>(), ir::Function::PipelineStage::kCompute);
    fn->SetWorkgroupSize(b.Constant(lumo::core::u32(1)), b.Constant(lumo::core::u32(1)),
                         b.Constant(lumo::core::u32(1)));
    b.Append(fn->Block(), [&] {
        for (int64_t n = 0; n < count; n++) {
            ir::If* i = b.If(true);
            i->SetResults(lumo::Vector<ir::InstructionResult*, 1>{b.InstructionResult(i32)});
            b.Append(i->True(), [&] {
                ir::Let* p = b.Let("p", v);
                auto* old = b.Load(p);
                b.Store(p, b.Binary(lumo::core::BinaryOp::kAdd, i32, old, old));
                b.ExitIf(i, b.Load(p));
            });
            b.Append(i->False(), [&] { b.ExitIf(i, b.Constant(lumo::core::i32(0))); });
            b.Store(v, i->Results()[0]);
        }
        b.Return(fn);
    });
}

void BM_HlslCorePasses(benchmark::State& state) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto mod = std::make_unique<ir::Module>();
        BuildIfs(*mod, count);
        state.ResumeTiming();
        ir::transform::ValueToLetConfig lets;
        lets.replace_pointer_lets = true;
        if (ir::transform::RemoveTerminatorArgs(*mod) != lumo::Success ||
            ir::transform::RenameConflicts(*mod) != lumo::Success ||
            ir::transform::ValueToLet(*mod, lets) != lumo::Success) {
            state.SkipWithError("pass failed");
            return;
        }
        state.PauseTiming();
        mod.reset();
        state.ResumeTiming();
    }
    // Seconds per if, printed with an SI prefix (u: microseconds).
    state.counters["time_per_if"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HlslCorePasses)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Tests of modules and functions: ids, names, sources, the function order and workgroup info.
#include "lumo/lang/core/ir/module.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"

namespace lumo::core::ir {
namespace {

using ModuleTest = IRTest;

TEST_F(ModuleTest, IdsFollowCreationOrderFromZeroPerModule) {
    EXPECT_EQ(b.Let("a", U(1))->Id(), 0u);
    EXPECT_EQ(b.Loop()->Id(), 1u);
    EXPECT_EQ(mod.CreateInstruction<ir::Unreachable>()->Id(), 2u);
    EXPECT_EQ(mod.NextInstructionId(), 3u);

    Module other;
    Builder ob(other);
    EXPECT_EQ(ob.Discard()->Id(), 0u);
}

TEST_F(ModuleTest, NamesAreRegisteredAsGiven) {
    Value* x = b.FunctionParam(i32());
    Value* y = b.FunctionParam(i32());
    EXPECT_FALSE(mod.GetName(x).IsValid());
    mod.SetName(x, "first");
    mod.SetName(x, "same");
    mod.SetName(y, "same");
    EXPECT_EQ(mod.GetName(x).Name(), "same");
    EXPECT_EQ(mod.GetName(x), mod.GetName(y));
    mod.ClearName(x);
    EXPECT_FALSE(mod.GetName(x).IsValid());

    Symbol sym = mod.symbols.New("fresh");
    mod.SetName(x, sym);
    EXPECT_EQ(mod.GetName(x), sym);

    ir::Let* let = b.Let("l", U(1));
    EXPECT_EQ(mod.GetName(let).Name(), "l");
    mod.SetName(let, "renamed");
    EXPECT_EQ(mod.GetName(let->Result()).Name(), "renamed");
    EXPECT_FALSE(mod.GetName(b.Store(b.Var(fn_ptr(i32())), I(1))).IsValid());

    // A value named by its symbol alone reads that name back.
    Value* z = b.FunctionParam(i32());
    mod.SetName(z, sym);
    EXPECT_EQ(mod.GetName(z), sym);
    // Names belong to a module: a value named in one reads unnamed in another, and a name the
    // other module gives and clears leaves the first module's.
    Module other;
    EXPECT_FALSE(other.GetName(z).IsValid());
    Value* w = b.FunctionParam(i32());
    other.SetName(w, "elsewhere");
    EXPECT_FALSE(mod.GetName(w).IsValid());
    other.ClearName(z);
    EXPECT_EQ(mod.GetName(z), sym);
}

TEST_F(ModuleTest, Sources) {
    ir::Let* let = b.Let("l", U(1));
    Source none = mod.SourceOf(let);
    EXPECT_EQ(none.file, nullptr);
    EXPECT_EQ(none.range, Source::Range{});
    Source src(Source::Range({3, 4}, {3, 9}));
    mod.SetSource(let, src);
    EXPECT_EQ(mod.SourceOf(let), src);
    EXPECT_EQ(mod.SourceOf(let->Result()), src);
    EXPECT_EQ(mod.SourceOf(b.Store(b.Var(fn_ptr(i32())), I(1))), Source{});
}

// Thousands of values, each with its own source, some given a second one; the module moved
// afterwards keeps them all.
TEST_F(ModuleTest, SourcesOfManyValuesSurviveReplacementAndMove) {
    constexpr uint32_t kValues = 3000;
    std::vector<ir::Let*> lets;
    for (uint32_t i = 0; i < kValues; i++) {
        lets.push_back(b.Let("v", U(i)));
        if (i % 7 != 3) {
            mod.SetSource(lets.back(), Source(Source::Range({i + 1, 1}, {i + 1, 5})));
        }
    }
    for (uint32_t i = 0; i < kValues; i += 11) {
        mod.SetSource(lets[i], Source(Source::Range({i + 1, 20}, {i + 1, 30})));
    }
    Module moved = std::move(mod);
    for (uint32_t i = 0; i < kValues; i++) {
        Source expected;
        if (i % 11 == 0) {
            expected = Source(Source::Range({i + 1, 20}, {i + 1, 30}));
        } else if (i % 7 != 3) {
            expected = Source(Source::Range({i + 1, 1}, {i + 1, 5}));
        }
        ASSERT_EQ(moved.SourceOf(lets[i]), expected) << "value " << i;
    }
    mod = std::move(moved);
}

// A module asked about a value whose source another module keeps, at a place past its own
// list, reads none and, given a source for it, keeps it in its own list without writing past it.
TEST_F(ModuleTest, SourceOfAnotherModulesValueStaysInBounds) {
    ir::Let* last = nullptr;
    for (uint32_t i = 0; i < 600; i++) {
        last = b.Let("v", U(i));
        mod.SetSource(last, Source(Source::Range({i + 1, 1}, {i + 1, 2})));
    }
    Module other;
    EXPECT_EQ(other.SourceOf(last), Source{});
    const Source mine(Source::Range({9, 9}, {9, 10}));
    other.SetSource(last, mine);
    EXPECT_EQ(other.SourceOf(last), mine);
}

// A module's list of sources copied whole into another: each copy given its original's place
// reads the original's source there, across chunk boundaries, after the original module is gone;
// a value without a source stays without; later writes on either side stay on their side.
TEST_F(ModuleTest, CopiedSourceListServesTheCopiesOfItsValues) {
    constexpr uint32_t kValues = 600;  // two full chunks and part of a third
    std::vector<ir::Let*> lets;
    for (uint32_t i = 0; i < kValues; i++) {
        lets.push_back(b.Let("v", U(i)));
        if (i % 5 != 2) {
            mod.SetSource(lets.back(), Source(Source::Range({i + 1, 1}, {i + 1, 4})));
        }
    }
    auto expected = [](uint32_t i) {
        return i % 5 != 2 ? Source(Source::Range({i + 1, 1}, {i + 1, 4})) : Source{};
    };
    Module copy;
    std::vector<ir::Value*> copies;
    copy.CopySourceListOf(mod);
    for (uint32_t i = 0; i < kValues; i++) {
        copies.push_back(copy.CreateValue<InstructionResult>(u32()));
        copy.CopySourceOf(mod, lets[i]->Result(), copies.back());
    }
    // A write on the original after the copy is the original's alone.
    mod.SetSource(lets[0], Source(Source::Range({900, 1}, {900, 2})));
    mod.SetSource(lets[2], Source(Source::Range({901, 1}, {901, 2})));
    EXPECT_EQ(mod.SourceOf(lets[2]), Source(Source::Range({901, 1}, {901, 2})));
    mod = Module();  // ASan reports a read of what goes here

    for (uint32_t i = 0; i < kValues; i++) {
        ASSERT_EQ(copy.SourceOf(copies[i]), expected(i)) << "value " << i;
    }
    // New sources of the copy go past the copied ones and leave them as they were.
    ir::Value* fresh = copy.CreateValue<InstructionResult>(u32());
    const Source mine(Source::Range({777, 1}, {777, 9}));
    copy.SetSource(fresh, mine);
    copy.SetSource(copies[0], mine);
    copy.SetSource(copies[2], mine);
    EXPECT_EQ(copy.SourceOf(fresh), mine);
    EXPECT_EQ(copy.SourceOf(copies[0]), mine);
    EXPECT_EQ(copy.SourceOf(copies[2]), mine);
    for (uint32_t i = 0; i < kValues; i++) {
        if (i != 0 && i != 2) {
            ASSERT_EQ(copy.SourceOf(copies[i]), expected(i)) << "value " << i;
        }
    }
}

TEST_F(ModuleTest, ConstantCacheKeyedByTheInternedValue) {
    EXPECT_EQ(U(1), U(1));
    EXPECT_NE(U(1), I(1));
    EXPECT_EQ(b.Constant(mod.constant_values.Get(core::u32(1))), U(1));
    EXPECT_EQ(b.Splat(vec4f(), core::f32(2)), b.Splat(vec4f(), core::f32(2)));
    EXPECT_EQ(b.Zero(i32()), I(0));
    EXPECT_EQ(NameOf(mod, b.Splat(Ty().vec2(u32()), core::u32(3))), "vec2<u32>(3u, 3u)");
    EXPECT_EQ(NameOf(mod, b.Constant(true)), "true");
    EXPECT_EQ(NameOf(mod, F(1.5f)), "1.5f");
    EXPECT_EQ(NameOf(mod, F(2.0f)), "2.0f");
    EXPECT_EQ(NameOf(mod, I(-3)), "-3i");
}

struct DependencyOrderCase {
    const char* name;
    std::vector<std::string> functions;                      // in function-list order
    std::vector<std::pair<std::string, std::string>> calls;  // caller, callee in call order
    std::string expected;
    /// Each call sits in the true block of an if.
    bool nested = false;
};

class DependencyOrderTest : public IRTestWithParam<DependencyOrderCase> {};

TEST_P(DependencyOrderTest, EveryFunctionComesAfterItsCallees) {
    const DependencyOrderCase& c = GetParam();
    std::map<std::string, ir::Function*> fns;
    for (const std::string& name : c.functions) {
        fns[name] = b.Function(name, void_());
    }
    for (const auto& call : c.calls) {
        // A lambda may not capture a structured binding before C++20's
        // later revisions (clang 14 refuses it): name the callee first.
        const std::string& caller = call.first;
        const std::string& callee = call.second;
        b.Append(fns[caller]->Block(), [&] {
            if (c.nested) {
                ir::If* i = b.If(true);
                b.Append(i->True(), [&] { b.Call(void_(), fns[callee]); });
            } else {
                b.Call(void_(), fns[callee]);
            }
        });
    }
    std::string order;
    for (ir::Function* fn : mod.FunctionsInDependencyOrder()) {
        order += mod.GetName(fn).Name() + " ";
    }
    EXPECT_EQ(order, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ,
    DependencyOrderTest,
    ::testing::ValuesIn(std::vector<DependencyOrderCase>{
        {"MainFirstBCallsA",
         {"main", "a", "b"},
         {{"main", "a"}, {"main", "b"}, {"b", "a"}},
         "a b main "},
        {"MainFirstNoCallFromB", {"main", "a", "b"}, {{"main", "a"}, {"main", "b"}}, "b a main "},
        {"MainLast", {"a", "b", "main"}, {{"main", "a"}, {"main", "b"}, {"b", "a"}}, "a b main "},
        {"Uncalled", {"x", "y"}, {}, "x y "},
        {"CallsInNestedBlocks", {"main", "a", "b"}, {{"main", "a"}, {"b", "a"}}, "a main b ", true},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(ModuleTest, FunctionParamsAttachAndReattach) {
    ir::Function* f = b.Function("f", void_());
    ir::Function* g = b.Function("g", void_());
    ir::FunctionParam* p = b.FunctionParam("p", i32());
    ir::FunctionParam* q = b.FunctionParam("q", i32());
    f->SetParams({p, q});
    EXPECT_EQ(q->Function(), f);
    EXPECT_EQ(q->Index(), 1u);
    g->SetParams({q});
    EXPECT_EQ(q->Function(), g);
    EXPECT_EQ(q->Index(), 0u);
    ir::FunctionParam* r = b.FunctionParam("r", u32());
    g->AppendParam(r);
    EXPECT_EQ(r->Function(), g);
    EXPECT_EQ(r->Index(), 1u);
    f->SetParams({});
    EXPECT_EQ(p->Function(), nullptr);
    // q moved to g before f dropped its list: g still owns it.
    EXPECT_EQ(q->Function(), g);
}

TEST_F(ModuleTest, FunctionDestroyKillsItsBody) {
    ir::Function* f = b.Function("f", void_());
    ir::Let* let = nullptr;
    b.Append(f->Block(), [&] {
        let = b.Let("l", U(1));
        b.Return(f);
    });
    f->Destroy();
    EXPECT_FALSE(f->Alive());
    EXPECT_FALSE(let->Alive());
    EXPECT_TRUE(f->Block()->IsEmpty());
    EXPECT_EQ(mod.functions.Length(), 1u);
}

TEST_F(ModuleTest, ModulesMove) {
    ir::Function* f = b.Function("f", void_());
    b.Append(f->Block(), [&] { b.Return(f); });
    Module moved(std::move(mod));
    EXPECT_EQ(Dump(moved), R"(root:
  <empty>
function @f() -> void:
  #0 return @f
)");
    Module assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.functions.Length(), 1u);
    EXPECT_EQ(assigned.NextInstructionId(), 1u);
}

// The module's arenas keep no pointer per object: their walks step by the sizes the objects
// keep. Objects of every size class, over many arena blocks, must come in creation order; dead
// instructions are skipped; instructions created during a walk are met. The values' heap use
// sets are freed only by the arena's walk at the module's end (a missed value is a leak).
TEST_F(ModuleTest, ArenaWalksMeetEveryObjectInCreationOrder) {
    ir::Function* f = b.Function("f", void_());
    std::vector<Instruction*> created;
    std::vector<ir::Block*> blocks{mod.root_block, f->Block()};
    b.Append(f->Block(), [&] {
        ir::Var* v = b.Var("v", fn_ptr(u32()));
        created.push_back(v);
        for (uint32_t i = 0; i < 3000; i++) {  // a few hundred KiB: several arena blocks
            ir::Load* load = b.Load(v);
            ir::CoreBinary* add = b.Binary(BinaryOp::kAdd, u32(), load, U(i));
            ir::Let* let = b.Let("l", add);
            // Blocks made one by one: a call's arguments come in no fixed order.
            ir::Block* init = b.Block();
            ir::MultiInBlock* body = b.MultiInBlock();
            ir::MultiInBlock* continuing = b.MultiInBlock();
            ir::Loop* loop = mod.CreateInstruction<ir::Loop>(init, body, continuing);
            created.insert(created.end(), {load, add, let, loop});
            blocks.insert(blocks.end(), {init, body, continuing});
            if (i % 7 == 3) {
                let->Destroy();
            }
        }
        created.push_back(b.Return(f));
    });
    std::vector<Instruction*> alive;
    for (Instruction* inst : created) {
        if (inst->Alive()) {
            alive.push_back(inst);
        }
    }
    std::vector<Instruction*> met;
    for (Instruction* inst : mod.Instructions()) {
        met.push_back(inst);
    }
    EXPECT_EQ(met, alive);
    std::vector<ir::Block*> met_blocks;
    for (ir::Block* block : mod.Blocks()) {
        met_blocks.push_back(block);
    }
    EXPECT_EQ(met_blocks, blocks);

    // Instructions created while walking are met after the others.
    std::vector<Instruction*> added;
    size_t count = 0;
    for (Instruction* inst : mod.Instructions()) {
        count++;
        if (added.size() < 2000 && inst->Is<ir::Loop>()) {
            added.push_back(mod.CreateInstruction<ir::Unreachable>());
        }
        if (added.size() == 2000 && inst == added.back()) {
            EXPECT_EQ(count, alive.size() + added.size());
        }
    }
    EXPECT_EQ(count, alive.size() + added.size());
}

// A large function has five blocks a loop: a block's arena size shares the word of its
// instruction count, so that a block is its castable base and four words, nothing padded.
TEST_F(ModuleTest, BlocksTakeNoPadding) {
    // First and last instruction, the count and the arena size, the parent.
    constexpr size_t kFields = 4 * sizeof(void*);
    EXPECT_EQ(sizeof(ir::Block), sizeof(CastableBase) + kFields);
    ir::Block* block = b.Block();
    EXPECT_EQ(ArenaObjectBytes::Of(block), sizeof(ir::Block));
    ir::MultiInBlock* multi = b.MultiInBlock();
    EXPECT_EQ(ArenaObjectBytes::Of(multi), sizeof(ir::MultiInBlock));
}

class WorkgroupInfoTest : public IRTest {
  protected:
    ir::Function* Compute(uint32_t x, uint32_t y, uint32_t z) {
        ir::Function* f = b.Function("main", void_(), Function::PipelineStage::kCompute);
        f->SetWorkgroupSize(U(x), U(y), U(z));
        return f;
    }
    void RootVar(core::AddressSpace space, const core::type::Type* store) {
        b.Append(mod.root_block, [&] { b.Var(ptr(space, store)); });
    }
};

TEST_F(WorkgroupInfoTest, SizesAndWorkgroupStorage) {
    Compute(8, 4, 2);
    RootVar(core::AddressSpace::kWorkgroup, i32());                 // size 4 -> 16
    RootVar(core::AddressSpace::kWorkgroup, Ty().array(i32(), 5));  // size 20 -> 32
    RootVar(core::AddressSpace::kPrivate, Ty().array(i32(), 64));   // not counted
    RootVar(core::AddressSpace::kStorage, i32());                   // not counted
    ir::Function* helper = b.Function("helper", void_());
    b.Append(helper->Block(), [&] { b.Var(ptr(core::AddressSpace::kFunction, vec4f())); });
    auto info = GetWorkgroupInfo(mod);
    ASSERT_EQ(info, Success);
    EXPECT_EQ(info->x, 8u);
    EXPECT_EQ(info->y, 4u);
    EXPECT_EQ(info->z, 2u);
    EXPECT_EQ(info->storage_size, 48u);
}

TEST_F(WorkgroupInfoTest, MissingWorkgroupSizeFails) {
    auto expect_failure = [&] {
        auto info = GetWorkgroupInfo(mod);
        ASSERT_NE(info, Success);
        EXPECT_THAT(info.Failure().diagnostics.Str(),
                    ::testing::HasSubstr("IR GetWorkgroupInfo: Could not find workgroup size"));
    };
    expect_failure();  // no entry point
    b.Function("helper", void_());
    Compute(1, 1, 1);
    b.Function("vs", vec4f(), Function::PipelineStage::kVertex);
    expect_failure();  // the later vertex entry point has no workgroup size
}

using ModuleDeathTest = ModuleTest;

TEST_F(ModuleDeathTest, BrokenPreconditionsAreInternalErrors) {
    Value* x = b.FunctionParam(i32());
    EXPECT_DEATH(mod.SetName(x, ""), Literally("LUMO_ASSERT(!name.empty())"));
    EXPECT_DEATH(mod.SetName(x, Symbol{}), Literally("LUMO_ASSERT(name.IsValid())"));
    ir::Store* store = b.Store(b.Var(fn_ptr(i32())), I(1));
    EXPECT_DEATH(mod.SetName(store, "s"), Literally("LUMO_ASSERT(inst->Results().Length() == 1)"));
    EXPECT_DEATH(mod.SetSource(store, Source{}),
                 Literally("LUMO_ASSERT(inst->Results().Length() == 1)"));
    EXPECT_DEATH(b.Function(nullptr), Literally("LUMO_ASSERT(rt != nullptr)"));
    ir::Function* f = b.Function("f", void_(), Function::PipelineStage::kCompute);
    EXPECT_DEATH(f->SetParams({b.FunctionParam(i32()), nullptr}),
                 Literally("LUMO_ASSERT(!params_.Any(IsNull))"));
    EXPECT_DEATH(f->SetBlock(nullptr), Literally("LUMO_ASSERT(target != nullptr)"));
    f->SetReturnBuiltin(core::BuiltinValue::kPosition);
    EXPECT_DEATH(f->SetReturnBuiltin(core::BuiltinValue::kPosition),
                 Literally("LUMO_ASSERT(!return_.attributes.builtin.has_value())"));
    f->SetWorkgroupSize(U(1), b.FunctionParam(u32()), U(1));
    EXPECT_DEATH(f->ConstantWorkgroupSize(), Literally("LUMO_ASSERT(x && y && z)"));

    // A root variable without a result.
    Module other;
    Builder ob(other);
    ir::Function* main = ob.Function("main", other.Types().Get<core::type::Void>(),
                                     Function::PipelineStage::kCompute);
    main->SetWorkgroupSize(ob.Constant(core::u32(1)), ob.Constant(core::u32(1)),
                           ob.Constant(core::u32(1)));
    ir::Var* var = ob.Var(
        other.Types().ptr(core::AddressSpace::kWorkgroup, other.Types().Get<core::type::I32>()));
    other.root_block->Append(var);
    var->DetachResult();
    EXPECT_DEATH((void)GetWorkgroupInfo(other), Literally("LUMO_ASSERT(ResultCount() == 1u)"));
}

}  // namespace
}  // namespace lumo::core::ir

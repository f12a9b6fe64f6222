// Tests of module copies, whole or limited to one entry point: everything re-made in the copy,
// in the original's order.
#include "lumo/lang/core/ir/clone_module.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumo/lang/core/ir/block_param.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/multi_in_block.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/core/ir/type/value_array_count.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::ir {
namespace {

class CloneModuleTest : public IRTest {
  protected:
    /// A module with each instruction, value and block kind the lowering of WGSL makes: module
    /// variables with binding points and initializers, an override, a laid-out structure with
    /// annotations, an entry point with a builtin parameter and a workgroup size, calls of a
    /// user function and of a builtin with a template parameter, memory and value instructions,
    /// and every control instruction with its results, block parameters and branches.
    void BuildEveryKind() {
        Vector<core::type::Manager::StructMemberDesc, 2> members;
        members.Push({mod.symbols.Register("a"), vec4f()});
        members.Push({mod.symbols.Register("b"), Ty().array(u32(), 4)});
        s = Ty().Struct(mod.symbols.Register("S"), members, /*internal=*/false);
        s->SetStructFlag(core::type::kBlock);
        s->AddUsage(core::AddressSpace::kStorage);

        ir::Var* buf = nullptr;
        ir::Var* pv = nullptr;
        ir::Override* o = nullptr;
        b.Append(mod.root_block, [&] {
            buf = b.Var("buf", Ty().ptr(core::AddressSpace::kStorage, s));
            buf->SetBindingPoint(0, 1);
            o = b.Override("o", u32());
            o->SetOverrideId(3);
            o->SetInitializer(U(7));
            pv = b.Var("pv", ptr(core::AddressSpace::kPrivate, vec4f()));
            pv->SetInitializer(b.Splat(vec4f(), core::f32(0.5f)));
        });

        ir::Function* helper = b.Function("helper", u32());
        ir::FunctionParam* x = b.FunctionParam("x", u32());
        helper->SetParams({x});
        b.Append(helper->Block(), [&] { b.Return(helper, x); });

        ir::Function* main = b.Function("main", void_(), Function::PipelineStage::kCompute);
        main->SetWorkgroupSize(U(4), U(1), U(1));
        ir::FunctionParam* gid = b.FunctionParam("gid", Ty().vec3(u32()));
        gid->SetBuiltin(core::BuiltinValue::kGlobalInvocationId);
        main->SetParams({gid});
        b.Append(main->Block(), [&] {
            auto* l = b.Let("l", U(1));
            auto* a = b.Access(Ty().ptr(core::AddressSpace::kStorage, vec4f()), buf, 0u);
            auto* e = b.LoadVectorElement(a, 1u);
            b.StoreVectorElement(a, 2u, e);
            auto* pu = b.Access(Ty().ptr(core::AddressSpace::kStorage, u32()), buf, 1u, 2u);
            auto* loaded = b.Load(pu);
            b.Store(pu, b.Binary(BinaryOp::kAdd, u32(), loaded, l));
            auto* sw = b.Swizzle(Ty().vec2(f32()), b.Load(pv), {0u, 1u});
            auto* made = b.Construct(vec4f(), sw, F(1), F(2));
            b.Store(pv, made);
            auto* cv = b.Convert(f32(), loaded);
            auto* bc = b.Bitcast(u32(), b.Unary(UnaryOp::kNegation, f32(), cv));
            auto* called = b.Call(u32(), helper, bc);
            auto* mx = b.Call(u32(), core::BuiltinFn::kMax, called, o);
            mx->SetExplicitTemplateParams(Vector<const core::type::Type*, 1>{u32()});

            ir::If* i = b.If(b.Binary(BinaryOp::kLessThan, bool_(), mx, 9u));
            i->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(u32())});
            b.Append(i->True(), [&] { b.ExitIf(i, mx); });
            b.Append(i->False(), [&] { b.ExitIf(i, l); });

            auto* ce = mod.CreateInstruction<ConstExprIf>(b.Constant(true), b.Block(), b.Block());
            b.Append(ce);
            b.Append(ce->True(), [&] { b.ExitIf(ce); });
            b.Append(ce->False(), [&] { b.Unreachable(); });

            ir::Loop* loop = b.Loop();
            ir::BlockParam* n = b.BlockParam("n", u32());
            loop->Body()->SetParams({n});
            loop->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(u32())});
            b.Append(loop->Initializer(), [&] { b.NextIteration(loop, i); });
            b.Append(loop->Body(), [&] {
                ir::If* brk = b.If(b.Binary(BinaryOp::kEqual, bool_(), n, 0u));
                b.Append(brk->True(), [&] { b.ExitLoop(loop, n); });
                b.Append(brk->False(), [&] { b.ExitIf(brk); });
                b.Continue(loop);
                b.Append(loop->Continuing(), [&] {
                    auto* next = b.Binary(BinaryOp::kSubtract, u32(), n, 1u);
                    b.BreakIf(loop, false, b.Values(next), b.Values(next));
                });
            });

            ir::Switch* sws = b.Switch(loop);
            b.Append(b.Case(sws, Vector<ir::Constant*, 1>{U(1)}), [&] { b.ExitSwitch(sws); });
            b.Append(b.DefaultCase(sws), [&] { b.ExitSwitch(sws); });
            b.Return(main);
        });

        ir::Function* frag = b.Function("frag", void_(), Function::PipelineStage::kFragment);
        b.Append(frag->Block(), [&] {
            b.Discard();
            b.TerminateInvocation();
        });
    }

    const core::type::Struct* s = nullptr;
};

/// Whether @p type is one of @p module's own types.
bool Owns(Module& module, const core::type::Type* type) {
    for (const core::type::Type* t : module.Types().Types()) {
        if (t == type) {
            return true;
        }
    }
    return false;
}

TEST_F(CloneModuleTest, EveryKindIsCopiedAndTheCopyOutlivesTheOriginal) {
    BuildEveryKind();
    const std::string original = Str();
    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    EXPECT_EQ(Dump(copy), original);

    // Types are the copy's own, made in the same order.
    ASSERT_EQ(copy.Types().TypeCount(), mod.Types().TypeCount());
    std::vector<std::string> names_before;
    for (const core::type::Type* t : mod.Types().Types()) {
        names_before.push_back(t->FriendlyName());
    }

    // Everything the copy reads must be its own: the original goes first (ASan reports a read
    // of anything freed with it).
    mod = Module();
    EXPECT_EQ(Dump(copy), original);
    ExpectUsesExact(copy);
    std::vector<std::string> names_after;
    for (const core::type::Type* t : copy.Types().Types()) {
        names_after.push_back(t->FriendlyName());
    }
    EXPECT_EQ(names_after, names_before);

    ASSERT_EQ(copy.functions.Length(), 3u);
    Function* main = copy.functions[1];
    EXPECT_EQ(main->ConstantWorkgroupSize(), (std::array<uint32_t, 3>{4, 1, 1}));
    EXPECT_EQ(main->Params()[0]->Attributes().builtin, core::BuiltinValue::kGlobalInvocationId);
    EXPECT_EQ(main->Params()[0]->Function(), main);

    auto* buf = copy.root_block->Front()->As<Var>();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->BindingPoint(), (BindingPoint{0, 1}));
    auto* store = buf->Result()->Type()->UnwrapPtr()->As<core::type::Struct>();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(Owns(copy, store));
    EXPECT_EQ(store->StructFlags(), uint64_t{core::type::kBlock});
    EXPECT_TRUE(store->AddressSpaceUsage().Contains(core::AddressSpace::kStorage));
    EXPECT_EQ(copy.GetName(buf->Result()).Name(), "buf");
    auto* o = buf->next()->As<Override>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->OverrideId(), 3u);

    // Template parameters, constants and block parameters name the copy's types.
    for (Instruction* inst : copy.Instructions()) {
        if (auto* call = inst->As<CoreBuiltinCall>()) {
            ASSERT_EQ(call->ExplicitTemplateParams().Length(), 1u);
            EXPECT_TRUE(Owns(copy, call->ExplicitTemplateParams()[0]));
        }
        for (Value* v : inst->Operands()) {
            if (v != nullptr && !v->Is<Function>()) {
                EXPECT_TRUE(Owns(copy, v->Type())) << inst->KindName();
            }
        }
        for (InstructionResult* r : inst->Results()) {
            EXPECT_EQ(r->Instruction(), inst);
        }
        if (auto* loop = inst->As<Loop>()) {
            EXPECT_EQ(loop->Body()->Params()[0]->Block(), loop->Body());
            EXPECT_EQ(loop->Body()->InboundBranches().Length(), 2u);
            EXPECT_EQ(loop->Continuing()->InboundBranches().Length(), 1u);
            EXPECT_EQ(loop->Exits().Count(), 2u);  // exit_loop and break_if
        }
        if (auto* control = inst->As<ControlInstruction>()) {
            control->VisitBlocks([&](Block* block) { EXPECT_EQ(block->Parent(), control); });
        }
    }
}

TEST_F(CloneModuleTest, CreationOrderIsKeptAndDeadInstructionsAreLeftOut) {
    ir::Function* f = b.Function("f", u32());
    b.Append(f->Block(), [&] {
        auto* first = b.Let("first", U(1));
        auto* dead = b.Let("dead", U(2));
        auto* ret = b.Return(f, first);
        // Made last, placed first, used by an instruction made before it.
        b.InsertBefore(first, [&] { first->SetOperand(0, b.Let("early", U(3))->Result()); });
        dead->Destroy();
        (void)ret;
    });
    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();

    auto kinds = [](Module& m) {
        std::vector<std::string> out;
        for (Instruction* inst : m.Instructions()) {
            out.push_back(inst->KindName() + " " + m.GetName(inst).Name());
        }
        return out;
    };
    EXPECT_EQ(kinds(copy), kinds(mod));
    EXPECT_EQ(kinds(copy), (std::vector<std::string>{"let first", "return ", "let early"}));
    // Ids rise in creation order, as passes that sort by id expect.
    std::vector<Id> ids;
    for (Instruction* inst : copy.Instructions()) {
        ids.push_back(inst->Id());
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(Dump(copy, copy.functions[0]->Block()),
              R"(#2 let 3u -> %early:u32
#0 let %early -> %first:u32
#1 return @f, %first
)");
    size_t blocks_before = 0;
    size_t blocks_after = 0;
    for (Block* block : mod.Blocks()) {
        (void)block;
        blocks_before++;
    }
    for (Block* block : copy.Blocks()) {
        (void)block;
        blocks_after++;
    }
    EXPECT_EQ(blocks_after, blocks_before);
}

TEST_F(CloneModuleTest, ExitMovedToALaterIfLeavesTheCopyOfThatIf) {
    ir::Function* f = b.Function("f", void_());
    b.Append(f->Block(), [&] {
        ir::If* early = b.If(true);
        ir::ExitIf* exit = nullptr;
        b.Append(early->True(), [&] { exit = b.ExitIf(early); });
        ir::If* late = b.If(false);
        b.Append(late->False(), [&] { b.ExitIf(late); });
        // The exit now leaves `late`, which was made after it.
        exit->Remove();
        b.Append(late->True(), [&] { b.Append(exit); });
        exit->SetControlInstruction(late);
        b.Append(early->True(), [&] { b.ExitIf(early); });
        b.Return(f);
    });
    const std::string original = Str();
    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    EXPECT_EQ(Dump(copy), original);
    auto* late = copy.functions[0]->Block()->Front()->next()->As<If>();
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Exits().Count(), 2u);
    for (const Exit* exit : late->Exits()) {
        EXPECT_EQ(exit->Block()->Parent(), late);
    }
}

TEST_F(CloneModuleTest, NestedStructuresAreMadeOfTheCopysOwnMemberTypes) {
    // A structure held by value, in an array and through a second level of nesting: each member
    // of the copy must name the copy's own structure, the one its type list holds, with the
    // layout and the interface attributes of the original member.
    Vector<core::type::Manager::StructMemberDesc, 2> inner_members;
    inner_members.Push({mod.symbols.Register("x"), f32()});
    inner_members.Push({mod.symbols.Register("y"), vec4f()});
    const core::type::Struct* inner =
        Ty().Struct(mod.symbols.Register("Inner"), inner_members, /*internal=*/false);
    Vector<core::type::Manager::StructMemberDesc, 3> middle_members;
    middle_members.Push({mod.symbols.Register("one"), inner});
    middle_members.Push({mod.symbols.Register("many"), Ty().array(inner, 3)});
    core::InterfaceAttributes at_location;
    at_location.location = 2;
    middle_members.Push({mod.symbols.Register("tag"), u32(), at_location});
    const core::type::Struct* middle =
        Ty().Struct(mod.symbols.Register("Middle"), middle_members, /*internal=*/false);
    Vector<core::type::Manager::StructMemberDesc, 1> outer_members;
    outer_members.Push({mod.symbols.Register("m"), middle});
    const core::type::Struct* outer =
        Ty().Struct(mod.symbols.Register("Outer"), outer_members, /*internal=*/false);
    b.Append(mod.root_block,
             [&] { b.Var("v", Ty().ptr(core::AddressSpace::kPrivate, outer)); });

    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    std::vector<std::string> names_before;
    for (const core::type::Type* t : mod.Types().Types()) {
        names_before.push_back(t->FriendlyName());
    }
    std::vector<std::string> names_after;
    for (const core::type::Type* t : copy.Types().Types()) {
        names_after.push_back(t->FriendlyName());
    }
    EXPECT_EQ(names_after, names_before);

    auto find_struct = [&](Module& in, std::string_view name) -> const core::type::Struct* {
        for (const core::type::Type* t : in.Types().Types()) {
            if (auto* str = t->As<core::type::Struct>(); str && str->Name().NameView() == name) {
                return str;
            }
        }
        return nullptr;
    };
    const core::type::Struct* copy_inner = find_struct(copy, "Inner");
    const core::type::Struct* copy_middle = find_struct(copy, "Middle");
    const core::type::Struct* copy_outer = find_struct(copy, "Outer");
    ASSERT_NE(copy_inner, nullptr);
    ASSERT_NE(copy_middle, nullptr);
    ASSERT_NE(copy_outer, nullptr);
    EXPECT_NE(copy_inner, inner);
    ASSERT_EQ(copy_outer->Members().Length(), 1u);
    EXPECT_EQ(copy_outer->Members()[0]->Type(), copy_middle);
    ASSERT_EQ(copy_middle->Members().Length(), 3u);
    EXPECT_EQ(copy_middle->Members()[0]->Type(), copy_inner);
    auto* many = copy_middle->Members()[1]->Type()->As<core::type::Array>();
    ASSERT_NE(many, nullptr);
    EXPECT_TRUE(Owns(copy, many));
    EXPECT_EQ(many->ElemType(), copy_inner);
    for (const core::type::Struct* str : {copy_inner, copy_middle, copy_outer}) {
        const core::type::Struct* from = find_struct(mod, str->Name().NameView());
        ASSERT_NE(from, nullptr);
        EXPECT_EQ(str->Size(), from->Size());
        EXPECT_EQ(str->Align(), from->Align());
        EXPECT_EQ(str->SizeNoPadding(), from->SizeNoPadding());
        ASSERT_EQ(str->Members().Length(), from->Members().Length());
        for (size_t i = 0; i < str->Members().Length(); i++) {
            const core::type::StructMember* to_member = str->Members()[i];
            const core::type::StructMember* from_member = from->Members()[i];
            EXPECT_TRUE(Owns(copy, to_member->Type())) << to_member->Name().Name();
            EXPECT_EQ(to_member->Name().Name(), from_member->Name().Name());
            EXPECT_EQ(to_member->Index(), from_member->Index());
            EXPECT_EQ(to_member->Offset(), from_member->Offset());
            EXPECT_EQ(to_member->Size(), from_member->Size());
            EXPECT_EQ(to_member->Align(), from_member->Align());
            EXPECT_EQ(to_member->Attributes().location, from_member->Attributes().location);
        }
    }
    EXPECT_EQ(copy_middle->Members()[2]->Attributes().location, std::optional<uint32_t>(2));
    // The member names are the copy's symbols.
    EXPECT_EQ(copy.symbols.Get("tag"), copy_middle->Members()[2]->Name());
}

// A copy finds the copy of one of the module's own types by its place in the type list. A
// type made by another manager (as a test may build a module) is copied by what it is, even
// where its own place is that of a different type of the module.
TEST_F(CloneModuleTest, TypesOfAnotherManagerAreCopiedAsThemselves) {
    core::type::Manager other;
    const core::type::Pointer* stranger_type =
        other.ptr(core::AddressSpace::kPrivate, other.vec2(other.Get<core::type::I32>()));
    ASSERT_EQ(stranger_type->CreationIndex(), 2u);
    ir::Var* stranger = nullptr;
    b.Append(mod.root_block, [&] {
        // f32, vec4<f32> and this pointer: the pointer is third, at the other's place.
        b.Var("own", ptr(core::AddressSpace::kPrivate, vec4f()));
        stranger = b.Var("stranger", stranger_type);
    });
    ir::Function* f = b.Function("f", void_(), Function::PipelineStage::kCompute);
    f->SetWorkgroupSize(U(1), U(1), U(1));
    b.Append(f->Block(), [&] {
        b.Let("v", b.Load(stranger));  // a result of the other manager's vec2<i32>
        b.Return(f);
    });
    const std::string original = Str();
    ASSERT_NE(original.find("ptr<private, vec2<i32>, read_write>"), std::string::npos) << original;

    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    mod = Module();
    other = core::type::Manager();
    EXPECT_EQ(Dump(copy), original);
    auto* copied = copy.root_block->Back()->As<Var>();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(Owns(copy, copied->Result()->Type()));
}

// Each kind of type, composites after their parts, is made anew in the copy at the same place
// of its list, and made of the copy's own parts; and the copy's manager interns what it made, so
// asking it for an equal type (as a later pass does) gives that very type.
TEST_F(CloneModuleTest, EveryKindOfTypeIsMadeAnewAndInterned) {
    const core::type::Type* vec3f = Ty().vec3(f32());
    const core::type::Type* atomic_u32 = Ty().atomic(u32());
    Vector<core::type::Manager::StructMemberDesc, 2> members;
    members.Push({mod.symbols.Register("m"), Ty().mat3x3(f32())});
    members.Push({mod.symbols.Register("n"), atomic_u32});
    const core::type::Struct* str = Ty().Struct(mod.symbols.Register("S"), members, false);
    const core::type::Type* made[] = {
        i32(),
        Ty().Get<core::type::Vector>(vec3f->As<core::type::Vector>()->Type(), 3u, true),
        Ty().mat(Ty().vec2(f32()), 4),
        Ty().array(vec3f, 4),
        Ty().array(vec3f, 4, 32),
        Ty().runtime_array(str),
        Ty().ptr(core::AddressSpace::kStorage, Ty().runtime_array(str), core::Access::kRead),
        Ty().ref(core::AddressSpace::kFunction, vec3f, core::Access::kReadWrite),
        Ty().ptr(core::AddressSpace::kWorkgroup, atomic_u32),
        Ty().sampled_texture(core::type::TextureDimension::k2d, f32()),
        Ty().binding_array(Ty().sampled_texture(core::type::TextureDimension::k2d, f32()), 3),
        Ty().depth_texture(core::type::TextureDimension::k2dArray),
        Ty().storage_texture(core::type::TextureDimension::k2d, core::TexelFormat::kRgba8Unorm,
                             core::Access::kWrite),
        Ty().Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler),
    };
    std::vector<std::string> names_before;
    for (const core::type::Type* t : mod.Types().Types()) {
        names_before.push_back(t->FriendlyName());
    }
    ASSERT_GE(names_before.size(), std::size(made));

    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    mod = Module();
    std::vector<std::string> names_after;
    for (const core::type::Type* t : copy.Types().Types()) {
        names_after.push_back(t->FriendlyName());
    }
    EXPECT_EQ(names_after, names_before);

    // Cloning a type of the copy into the copy itself asks its manager for each part and for
    // the type: each must be found, none made.
    const size_t count = copy.Types().TypeCount();
    core::type::CloneContext into_itself{{&copy.symbols}, {&copy.symbols, &copy.Types()}};
    for (const core::type::Type* t : copy.Types().Types()) {
        EXPECT_EQ(t->Clone(into_itself), t) << t->FriendlyName();
        EXPECT_EQ(copy.Types().TypeCount(), count) << t->FriendlyName();
    }
}

TEST_F(CloneModuleTest, SymbolsKeepTheirIdsAndFreshNamesMatch) {
    Symbol x = mod.symbols.Register("x");
    mod.symbols.New("x");  // x_1
    mod.symbols.Register("x_2");
    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    EXPECT_EQ(copy.symbols.Get("x").Value(), x.Value());
    EXPECT_EQ(copy.symbols.Get("x_2").Value(), mod.symbols.Get("x_2").Value());
    EXPECT_EQ(copy.symbols.New("x").Name(), mod.symbols.New("x").Name());
    EXPECT_EQ(copy.symbols.New("y").Value(), mod.symbols.New("y").Value());
}

TEST_F(CloneModuleTest, OverrideSizedArrayCountsNameTheCopiedOverride) {
    ir::Override* o = nullptr;
    ir::Var* arr = nullptr;
    b.Append(mod.root_block, [&] {
        o = b.Override("o", u32());
        o->SetOverrideId(1);
        o->SetInitializer(U(8));
        const core::type::ArrayCount* count = Ty().Get<ir::type::ValueArrayCount>(o->Result());
        const core::type::Type* array = Ty().Get<core::type::Array>(f32(), count, 4u, 4u, 4u, 4u);
        arr = b.Var("arr", ptr(core::AddressSpace::kWorkgroup, array));
    });
    ir::Function* f = b.Function("f", void_(), Function::PipelineStage::kCompute);
    f->SetWorkgroupSize(U(1), U(1), U(1));
    b.Append(f->Block(), [&] {
        b.Store(b.Access(ptr(core::AddressSpace::kWorkgroup, f32()), arr, 0u), F(1));
        b.Return(f);
    });
    const std::string original = Str();
    auto cloned = CloneModule(mod);
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    Module copy = cloned.Move();
    mod = Module();
    EXPECT_EQ(Dump(copy), original);
    auto* o_copy = copy.root_block->Front()->As<Override>();
    auto* arr_copy = o_copy->next()->As<Var>();
    auto* array = arr_copy->Result()->Type()->UnwrapPtr()->As<core::type::Array>();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->Count()->As<ir::type::ValueArrayCount>()->value, o_copy->Result());
}

/// @returns @p dump with every instruction id replaced by its rank among the ids the dump
/// shows: two dumps are equal after this when they differ only by gaps in the ids.
std::string RankIds(const std::string& dump) {
    std::vector<std::string> pieces;
    std::vector<uint64_t> ids;
    std::vector<bool> is_id;
    for (size_t i = 0; i < dump.size();) {
        const bool marker = dump[i] == '#' || dump[i] == '%';
        size_t end = i + 1;
        while (marker && end < dump.size() && std::isdigit(static_cast<unsigned char>(dump[end]))) {
            end++;
        }
        if (marker && end > i + 1) {
            pieces.push_back(dump.substr(i, 1));
            ids.push_back(std::stoull(dump.substr(i + 1, end - i - 1)));
            is_id.push_back(true);
            i = end;
        } else {
            pieces.push_back(dump.substr(i, 1));
            is_id.push_back(false);
            i++;
        }
    }
    std::vector<uint64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string out;
    size_t next_id = 0;
    for (size_t i = 0; i < pieces.size(); i++) {
        out += pieces[i];
        if (is_id[i]) {
            const uint64_t id = ids[next_id++];
            out +=
                std::to_string(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
        }
    }
    return out;
}

class CloneModuleForEntryPointTest : public CloneModuleTest {
  protected:
    /// Starts `mod` again as BuildEveryKind's module when @p every_kind, else BuildTwoEntryPoints'.
    void Rebuild(bool every_kind) {
        mod = Module();
        if (every_kind) {
            BuildEveryKind();
        } else {
            BuildTwoEntryPoints();
        }
    }

    /// Two entry points sharing a helper and a storage variable, each with declarations and
    /// callees of its own: `a` is a compute entry point whose workgroup size is an override and
    /// which uses a workgroup array sized by an override expression and a private variable;
    /// `b` is a fragment entry point calling a helper of its own. A function nobody calls calls
    /// the shared helper, and a private variable is used by no entry point.
    void BuildTwoEntryPoints() {
        ir::Var* buf = nullptr;
        ir::Var* arr = nullptr;
        ir::Var* pa = nullptr;
        ir::Override* width = nullptr;
        b.Append(mod.root_block, [&] {
            buf = b.Var("buf", ptr(core::AddressSpace::kStorage, u32()));
            buf->SetBindingPoint(0, 0);
            width = b.Override("width", u32());
            width->SetOverrideId(1);
            width->SetInitializer(U(8));
            ir::Override* n = b.Override("n", u32());
            n->SetOverrideId(2);
            n->SetInitializer(U(4));
            auto* twice = b.Binary(BinaryOp::kMultiply, u32(), n, 2u);
            const core::type::ArrayCount* count =
                Ty().Get<ir::type::ValueArrayCount>(twice->Result());
            arr = b.Var("arr", ptr(core::AddressSpace::kWorkgroup,
                                   Ty().Get<core::type::Array>(f32(), count, 4u, 4u, 4u, 4u)));
            pa = b.Var("pa", ptr(core::AddressSpace::kPrivate, u32()));
            b.Var("unused", ptr(core::AddressSpace::kPrivate, f32()));
        });

        ir::Function* shared = b.Function("shared", u32());
        ir::FunctionParam* x = b.FunctionParam("x", u32());
        shared->SetParams({x});
        b.Append(shared->Block(),
                 [&] { b.Return(shared, b.Binary(BinaryOp::kAdd, u32(), x, b.Load(buf))); });

        ir::Function* never = b.Function("never", void_());
        b.Append(never->Block(), [&] {
            b.Call(u32(), shared, U(5));
            b.Return(never);
        });

        ir::Function* only_b = b.Function("only_b", u32());
        b.Append(only_b->Block(), [&] {
            ir::If* i = b.If(true);
            i->SetResults(Vector<InstructionResult*, 1>{b.InstructionResult(u32())});
            b.Append(i->True(), [&] { b.ExitIf(i, b.Call(u32(), shared, U(1))); });
            b.Append(i->False(), [&] { b.ExitIf(i, U(2)); });
            b.Return(only_b, i);
        });

        ir::Function* a = b.Function("a", void_(), Function::PipelineStage::kCompute);
        a->SetWorkgroupSize(width->Result(), U(1), U(1));
        b.Append(a->Block(), [&] {
            b.Store(b.Access(ptr(core::AddressSpace::kWorkgroup, f32()), arr, 0u), F(1));
            b.Store(pa, b.Call(u32(), shared, U(3)));
            b.Return(a);
        });

        ir::Function* fb = b.Function("b", void_(), Function::PipelineStage::kFragment);
        b.Append(fb->Block(), [&] {
            b.Store(buf, b.Call(u32(), only_b));
            b.Return(fb);
        });
    }

    /// The whole copy of the module cut by core.SingleEntryPoint, dumped.
    std::string CutWholeCopy(std::string_view entry_point) {
        auto whole = CloneModule(mod);
        EXPECT_EQ(whole, Success);
        Module copy = whole.Move();
        auto cut = transform::SingleEntryPoint(copy, entry_point);
        EXPECT_EQ(cut, Success) << cut.Failure();
        return Dump(copy);
    }
};

TEST_F(CloneModuleForEntryPointTest, EqualsTheWholeCopyCutToThatEntryPoint) {
    struct Case {
        bool every_kind;  // BuildEveryKind, else BuildTwoEntryPoints
        std::vector<const char*> entry_points;
        /// Of each entry point's copy: the listed functions, and the root-block declarations.
        std::vector<std::pair<size_t, size_t>> kept;
    };
    const Case cases[] = {
        {/*every_kind=*/false, {"a", "b"}, {{2, 6}, {3, 1}}},
        {/*every_kind=*/true, {"main", "frag"}, {{2, 3}, {1, 0}}},
    };
    for (const Case& c : cases) {
        for (size_t e = 0; e < c.entry_points.size(); e++) {
            const char* name = c.entry_points[e];
            SCOPED_TRACE(name);
            Rebuild(c.every_kind);
            const std::string source_before = Str();
            const std::string expected = RankIds(CutWholeCopy(name));

            auto cloned = CloneModuleForEntryPoint(mod, name);
            ASSERT_EQ(cloned, Success) << cloned.Failure();
            Module copy = cloned.Move();
            EXPECT_EQ(Str(), source_before);  // the source is left as it was
            // Everything the copy reads is its own (ASan reports a read of what goes here).
            mod = Module();
            const std::string dump = Dump(copy);
            EXPECT_EQ(RankIds(dump), expected);
            ExpectUsesExact(copy);
            EXPECT_EQ(copy.functions.Length(), c.kept[e].first);
            size_t decls = 0;
            for (Instruction* inst : *copy.root_block) {
                (void)inst;
                decls++;
            }
            EXPECT_EQ(decls, c.kept[e].second);

            // Ids rise in creation order, and there is nothing left for the cut to remove.
            std::vector<Id> ids;
            for (Instruction* inst : copy.Instructions()) {
                ids.push_back(inst->Id());
            }
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            auto cut = transform::SingleEntryPoint(copy, name);
            ASSERT_EQ(cut, Success) << cut.Failure();
            EXPECT_EQ(Dump(copy), dump);
        }
    }
}

TEST_F(CloneModuleForEntryPointTest, CopiesSharingOneAnalysisEqualTheCutWholeCopies) {
    // Every entry point copied from one EntryPointCopies, in both orders and one of them twice:
    // what an earlier copy worked out must not leak into a later one's.
    struct Case {
        bool every_kind;  // BuildEveryKind, else BuildTwoEntryPoints
        std::vector<const char*> entry_points;
    };
    const Case cases[] = {
        {/*every_kind=*/false, {"a", "b", "a"}},
        {/*every_kind=*/false, {"b", "a"}},
        {/*every_kind=*/true, {"frag", "main", "frag"}},
    };
    for (const Case& c : cases) {
        Rebuild(c.every_kind);
        const std::string source_before = Str();
        EntryPointCopies copies(mod);
        auto missing = copies.Copy("shared");
        ASSERT_NE(missing, Success);
        EXPECT_EQ(missing.Failure().diagnostics.begin()->message.Plain(),
                  "module copy: no single entry point named 'shared'");
        for (const char* name : c.entry_points) {
            SCOPED_TRACE(name);
            auto cloned = copies.Copy(name);
            ASSERT_EQ(cloned, Success) << cloned.Failure();
            EXPECT_EQ(RankIds(Dump(cloned.Get())), RankIds(CutWholeCopy(name)));
            ExpectUsesExact(cloned.Get());
        }
        EXPECT_EQ(Str(), source_before);  // the source is left as it was
    }
}

TEST_F(CloneModuleForEntryPointTest, CopiesNoBlockOfWhatTheEntryPointDoesNotReach) {
    BuildTwoEntryPoints();
    size_t source_blocks = 0;
    for (Block* block : mod.Blocks()) {
        (void)block;
        source_blocks++;
    }
    auto cloned = CloneModuleForEntryPoint(mod, "a");
    ASSERT_EQ(cloned, Success) << cloned.Failure();
    size_t blocks = 0;
    for (Block* block : cloned->Blocks()) {
        (void)block;
        blocks++;
    }
    // The root block and the bodies of `shared` and `a`; not `never`, `only_b` (with its if's
    // two blocks) or `b`.
    EXPECT_EQ(source_blocks, 8u);
    EXPECT_EQ(blocks, 3u);
    // Every symbol and type is copied all the same, so fresh names match the source's.
    EXPECT_EQ(cloned->symbols.New("never").Name(), mod.symbols.New("never").Name());
    EXPECT_EQ(cloned->Types().TypeCount(), mod.Types().TypeCount());
}

/// Calls @p visit with each instruction result, function parameter and block parameter of
/// @p module, in creation order.
void ForEachSourcedValue(Module& module, const std::function<void(Value*)>& visit) {
    for (Function* fn : module.functions) {
        for (FunctionParam* param : fn->Params()) {
            visit(param);
        }
    }
    for (Block* block : module.Blocks()) {
        if (auto* multi = block->As<MultiInBlock>()) {
            for (BlockParam* param : multi->Params()) {
                visit(param);
            }
        }
    }
    for (Instruction* inst : module.Instructions()) {
        for (InstructionResult* result : inst->Results()) {
            if (result != nullptr) {
                visit(result);
            }
        }
    }
}

TEST_F(CloneModuleForEntryPointTest, CopiesKeepTheSourcesOfTheirValues) {
    // Value k of the source is named "s<k>" and, unless k % 4 == 1, given the source of line k.
    auto expected = [](uint32_t k) {
        return k % 4 != 1 ? Source(Source::Range({k, 2}, {k, 7})) : Source{};
    };
    struct Case {
        bool every_kind;          // BuildEveryKind, else BuildTwoEntryPoints
        const char* entry_point;  // null: the whole module
        bool keeps_every_value;   // the entry point reaches every value of the module
    };
    const Case cases[] = {
        {/*every_kind=*/true, nullptr, true},  {/*every_kind=*/true, "main", true},
        {/*every_kind=*/false, nullptr, true}, {/*every_kind=*/false, "a", false},
        {/*every_kind=*/false, "b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry_point ? c.entry_point : "whole");
        Rebuild(c.every_kind);
        uint32_t values = 0;
        ForEachSourcedValue(mod, [&](Value* v) {
            values++;
            mod.SetName(v, "s" + std::to_string(values));
            if (values % 4 != 1) {
                mod.SetSource(v, expected(values));
            }
        });
        auto cloned =
            c.entry_point ? CloneModuleForEntryPoint(mod, c.entry_point) : CloneModule(mod);
        ASSERT_EQ(cloned, Success) << cloned.Failure();
        Module copy = cloned.Move();
        mod = Module();  // ASan reports a read of what goes here

        uint32_t checked = 0;
        ForEachSourcedValue(copy, [&](Value* v) {
            const std::string name = copy.GetName(v).Name();
            ASSERT_EQ(name[0], 's');
            const uint32_t k = static_cast<uint32_t>(std::stoul(name.substr(1)));
            EXPECT_EQ(copy.SourceOf(v), expected(k)) << name;
            checked++;
        });
        if (c.keeps_every_value) {
            EXPECT_EQ(checked, values);
        } else {
            EXPECT_GT(checked, 0u);
            EXPECT_LT(checked, values);
        }
        // A value new to the copy gets a source of its own, past the copied ones.
        Value* fresh = copy.CreateValue<InstructionResult>(u32());
        const Source mine(Source::Range({999, 1}, {999, 2}));
        copy.SetSource(fresh, mine);
        EXPECT_EQ(copy.SourceOf(fresh), mine);
    }
}

TEST_F(CloneModuleForEntryPointTest, IsRefusedWithoutOneEntryPointOfThatName) {
    BuildTwoEntryPoints();
    auto missing = CloneModuleForEntryPoint(mod, "c");
    ASSERT_NE(missing, Success);
    EXPECT_EQ(missing.Failure().diagnostics.begin()->message.Plain(),
              "module copy: no single entry point named 'c'");
    // A helper is no entry point.
    EXPECT_NE(CloneModuleForEntryPoint(mod, "shared"), Success);
    ir::Function* again = b.Function("a", void_(), Function::PipelineStage::kFragment);
    b.Append(again->Block(), [&] { b.Return(again); });
    auto twice = CloneModuleForEntryPoint(mod, "a");
    ASSERT_NE(twice, Success);
    EXPECT_EQ(twice.Failure().diagnostics.begin()->message.Plain(),
              "module copy: no single entry point named 'a'");
}

/// A module the copy refuses, and why.
struct RefusedCase {
    const char* name;
    std::function<void(IRTestHelper&)> build;
    const char* message;
};

class CloneModuleRefusalTest : public IRTestWithParam<RefusedCase> {};

TEST_P(CloneModuleRefusalTest, IsRefusedWithItsReason) {
    GetParam().build(*this);
    auto cloned = CloneModule(mod);
    ASSERT_NE(cloned, Success);
    ASSERT_EQ(cloned.Failure().diagnostics.Count(), 1u);
    EXPECT_EQ(cloned.Failure().diagnostics.begin()->message.Plain(), GetParam().message);
}

const RefusedCase kRefusedCases[] = {
    {"UseOfADestroyedInstructionsResult",
     [](IRTestHelper& t) {
         ir::Function* f = t.b.Function("f", t.u32());
         t.b.Append(f->Block(), [&] {
             auto* gone = t.b.Let("gone", t.U(1));
             auto* user = t.b.Let("user", t.U(2));
             user->SetOperand(0, gone->DetachResult());
             gone->Destroy();
             t.b.Return(f, user);
         });
     },
     "module copy: a live instruction uses a value defined outside the module"},
    {"ArraySizedByADestroyedOverride",
     [](IRTestHelper& t) {
         t.b.Append(t.mod.root_block, [&] {
             ir::Override* o = t.b.Override("o", t.u32());
             const core::type::ArrayCount* count =
                 t.Ty().Get<ir::type::ValueArrayCount>(o->Result());
             t.b.Var("arr", t.ptr(core::AddressSpace::kWorkgroup,
                                  t.Ty().Get<core::type::Array>(t.f32(), count, 4u, 4u, 4u, 4u)));
             o->Destroy();
         });
     },
     "module copy: an array is sized by a value defined outside the module"},
};

INSTANTIATE_TEST_SUITE_P(,
                         CloneModuleRefusalTest,
                         ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::core::ir

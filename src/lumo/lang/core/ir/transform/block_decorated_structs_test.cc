// Tests of core.BlockDecoratedStructs: module in, dump and structure layouts after the pass out.
#include "lumo/lang/core/ir/transform/block_decorated_structs.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/ir/struct_dump_test_util.h"
#include "lumo/lang/core/ir/var.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::core::ir::transform {
namespace {

using AS = core::AddressSpace;
using MemberDesc = core::type::Manager::StructMemberDesc;

// Declares module-scope variables, runs the pass and looks at three things: the dump, the layout
// of the new store type, and the flags of the original structure, which show whether it was
// wrapped or marked itself.
class BlockDecoratedStructsTest : public IRTest {
  protected:
    // symbols.New numbers a name that is already taken, so the printed name can differ from the
    // one passed in.
    const core::type::Struct* MakeStruct(const char* name, VectorRef<MemberDesc> members) {
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }
    Symbol Sym(const char* name) { return mod.symbols.Register(name); }

    /// A module-scope variable named @p name (unnamed when null) at binding (0, @p binding).
    Var* ModuleVar(const char* name, AS space, const core::type::Type* store, uint32_t binding) {
        Var* v = nullptr;
        b.Append(mod.root_block, [&] {
            v = name ? b.Var(name, ptr(space, store)) : b.Var(ptr(space, store));
            v->SetBindingPoint(0, binding);
        });
        return v;
    }

    /// A fragment entry point whose body runs @p body and returns.
    void Main(const std::function<void()>& body) {
        Function* fn = b.Function("main", void_(), Function::PipelineStage::kFragment);
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
    }

    // Returns the dump taken after the pass. It can be called again on the same module, as the
    // last test does.
    std::string Run() {
        EXPECT_EQ(BlockDecoratedStructs(mod), Success);
        ExpectUsesExact(mod);
        return Str();
    }

    // Steps from the front without a bounds check, so the index must be below the number of root
    // instructions. The index counts positions after the pass, where a replacement variable stands
    // in its predecessor's place.
    const core::type::Type* StoreTypeOfRoot(size_t index) {
        Instruction* inst = mod.root_block->Front();
        for (size_t i = 0; i < index; i++) {
            inst = inst->next();
        }
        return inst->Result()->Type()->UnwrapPtr();
    }
};

TEST_F(BlockDecoratedStructsTest, FixedStructInUniformIsWrappedAndUsesReadThroughIndexZero) {
    auto* s = MakeStruct(
        "S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}, MemberDesc{Sym("b"), vec4f()}});
    Var* u = ModuleVar("u", AS::kUniform, s, 1);
    Main([&] {
        // The two kinds of use: the load takes the variable itself, the access goes into it.
        b.Load(u);
        auto* a = b.Access(ptr(AS::kUniform, f32()), u, 0u);
        b.Load(a);
    });
    // A use of the variable reads through a new access to the wrapper's member; an access into
    // the variable starts from that member itself.
    EXPECT_EQ(Run(), R"(root:
  #5 var[@binding(0, 1)] null -> %5:ptr<uniform, u_block, read>
function @main() -> void [fragment]:
  #6 access %5, 0u -> %6:ptr<uniform, S, read>
  #1 load %6 -> %1:S
  #2 access %5, 0u, 0u -> %2:ptr<uniform, f32, read>
  #3 load %2 -> %3:f32
  #4 return @main
)");
    // The f32 sits at 0 and the vec4 at 16, its alignment, which makes S 32 bytes; the wrapper
    // adds nothing to that.
    EXPECT_EQ(StructText(StoreTypeOfRoot(0)), R"(u_block[block] align=16 size=32 no_padding=32
  inner: S @0 align=16 size=32
)");
    EXPECT_EQ(s->StructFlags(), 0u) << "the wrapped structure stays unflagged";
}

TEST_F(BlockDecoratedStructsTest, RuntimeSizedStructIsFlaggedInPlaceAndSharedByASecondVar) {
    auto* s =
        MakeStruct("RT", Vector<MemberDesc, 4>{MemberDesc{Sym("n"), u32()},
                                               MemberDesc{Sym("data"), Ty().runtime_array(f32())}});
    Var* a = ModuleVar("a", AS::kStorage, s, 0);
    Var* c = ModuleVar("c", AS::kStorage, s, 1);
    Main([&] {
        b.Load(b.Access(ptr(AS::kStorage, u32()), a, 0u));
        b.Load(b.Access(ptr(AS::kStorage, u32()), c, 0u));
    });
    const std::string before = Str();
    // No variable is replaced, so the text stays the same and the change shows only in the flags.
    // By the time "c" is reached the structure is already flagged through "a", so it is skipped.
    EXPECT_EQ(Run(), before);
    EXPECT_EQ(s->StructFlags(), uint64_t{core::type::StructFlag::kBlock});
}

TEST_F(BlockDecoratedStructsTest, BareRuntimeArrayAndUnnamedVarGetLumoSymbolWrapper) {
    // A bare runtime array is not a structure, so it is wrapped and not flagged in place; with no
    // variable name to build on, the wrapper gets the default symbol.
    ModuleVar(nullptr, AS::kStorage, Ty().runtime_array(u32()), 2);
    EXPECT_EQ(Run(), R"(root:
  #1 var[@binding(0, 2)] null -> %1:ptr<storage, lumo_symbol, read_write>
)");
    // The runtime array counts with one 4-byte element in the wrapper's size.
    EXPECT_EQ(StructText(StoreTypeOfRoot(0)), R"(lumo_symbol[block] align=4 size=4 no_padding=4
  inner: array<u32> @0 align=4 size=4
)");
}

TEST_F(BlockDecoratedStructsTest, TwoVarsOfOneStructGetTwoWrappersAndTakenNamesAreNumbered) {
    auto* s = MakeStruct("S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}});
    // Takes the name the first wrapper would get, so that one becomes u_block_1 while v_block is
    // still free.
    mod.symbols.Register("u_block");
    ModuleVar("u", AS::kUniform, s, 0);
    ModuleVar("v", AS::kUniform, s, 1);
    EXPECT_EQ(Run(), R"(root:
  #2 var[@binding(0, 0)] null -> %2:ptr<uniform, u_block_1, read>
  #3 var[@binding(0, 1)] null -> %3:ptr<uniform, v_block, read>
)");
    // Wrapping leaves S itself unflagged, though two block structures now contain it.
    EXPECT_EQ(s->StructFlags(), 0u);
}

TEST_F(BlockDecoratedStructsTest, PushConstantScalarIsWrappedFlaggedStructIsLeftAlone) {
    auto* flagged = MakeStruct("P", Vector<MemberDesc, 4>{MemberDesc{Sym("x"), f32()}});
    flagged->SetStructFlag(core::type::StructFlag::kBlock);
    b.Append(mod.root_block, [&] {
        // Neither variable is given a binding point, so the replacement for "scalar" must not gain
        // one either.
        b.Var("pc", ptr(AS::kPushConstant, flagged));
        b.Var("scalar", ptr(AS::kPushConstant, u32()));
    });
    // "pc" keeps its id and name because it is skipped; "scalar" is replaced by the unnamed #2,
    // and its name lives on in the wrapper's.
    EXPECT_EQ(Run(), R"(root:
  #0 var null -> %pc:ptr<push_constant, P, read>
  #2 var null -> %2:ptr<push_constant, scalar_block, read>
)");
    EXPECT_EQ(StructText(StoreTypeOfRoot(1)), R"(scalar_block[block] align=4 size=4 no_padding=4
  inner: u32 @0 align=4 size=4
)");
}

TEST_F(BlockDecoratedStructsTest, OtherAddressSpacesAndEmptyModulesAreUnchanged) {
    // With an empty root block the pass returns before it creates anything.
    EXPECT_EQ(Run(), "root:\n  <empty>\n");
    auto* s = MakeStruct("S", Vector<MemberDesc, 4>{MemberDesc{Sym("a"), f32()}});
    b.Append(mod.root_block, [&] {
        // S would be wrapped in a buffer address space; in private it is neither wrapped nor
        // flagged.
        b.Var("p", ptr(AS::kPrivate, s));
        b.Var("w", ptr(AS::kWorkgroup, f32()));
    });
    const std::string before = Str();
    EXPECT_EQ(Run(), before);
    EXPECT_EQ(s->StructFlags(), 0u);
}

}  // namespace
}  // namespace lumo::core::ir::transform

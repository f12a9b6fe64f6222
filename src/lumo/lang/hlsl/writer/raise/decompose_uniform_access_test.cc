// Tests of hlsl.DecomposeUniformAccess: module in, dump after the pass out.
#include "lumo/lang/hlsl/writer/raise/decompose_uniform_access.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"

namespace lumo::hlsl::writer::raise {
namespace {

using core::ir::Value;

class DecomposeUniformAccessTest : public core::ir::IRTest {
  protected:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* uptr(const core::type::Type* store) {
        return Ty().ptr(core::AddressSpace::kUniform, store, core::Access::kRead);
    }

    /// A structure named @p name with members m0, m1, ... of @p types.
    const core::type::Struct* Struct(std::string_view name,
                                     std::initializer_list<const core::type::Type*> types) {
        Vector<core::type::Manager::StructMemberDesc, 4> members;
        uint32_t i = 0;
        for (const auto* type : types) {
            members.Push({mod.symbols.New("m" + std::to_string(i++)), type});
        }
        return Ty().Struct(mod.symbols.New(name), members, /*internal=*/false);
    }

    /// A uniform variable @p name of @p store at group 0 and binding @p binding.
    core::ir::Var* Uniform(std::string_view name,
                           const core::type::Type* store,
                           uint32_t binding = 0) {
        auto* var = b.Var(name, uptr(store));
        var->SetBindingPoint(0, binding);
        mod.root_block->Append(var);
        return var;
    }

    /// A function "f" with a u32 parameter "i" whose body @p body builds.
    void Fn(const std::function<void(Value*)>& body) {
        auto* fn = b.Function("f", void_());
        auto* i = b.FunctionParam("i", u32());
        fn->SetParams({i});
        b.Append(fn->Block(), [&] {
            body(i);
            b.Return(fn);
        });
    }

    std::string Run() {
        EXPECT_EQ(DecomposeUniformAccess(mod), Success);
        core::ir::ExpectUsesExact(mod);
        return Str();
    }
};

TEST_F(DecomposeUniformAccessTest, Scratch) {
    auto* s = Struct("S", {Ty().vec3(f32()), f32(), Ty().array(vec4f(), 4)});
    auto* u = Uniform("u", s);
    Fn([&](Value* i) {
        b.Let("b", b.Load(b.Access(uptr(f32()), u, 1u)));
        b.Let("c", b.Load(b.Access(uptr(vec4f()), u, 2u, i)));
    });
    EXPECT_EQ(Run(), "");
}

}  // namespace
}  // namespace lumo::hlsl::writer::raise

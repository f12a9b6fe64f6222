// The fixture of the storage decomposition tests: storage variables, a function to fill, the run.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_TEST_HELPER_H_

#include <functional>
#include <string>

#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/hlsl/writer/raise/decompose_storage_access.h"

namespace lumo::hlsl::writer::raise {

class DecomposeStorageTestBase : public core::ir::IRTest {
  protected:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* sptr(const core::type::Type* store,
                                 core::Access access = core::Access::kReadWrite) {
        return Ty().ptr(core::AddressSpace::kStorage, store, access);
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

    /// A storage variable @p name of @p store at group 0 and binding @p binding.
    core::ir::Var* Storage(std::string_view name,
                           const core::type::Type* store,
                           core::Access access = core::Access::kReadWrite,
                           uint32_t binding = 0) {
        auto* var = b.Var(name, sptr(store, access));
        var->SetBindingPoint(0, binding);
        mod.root_block->Append(var);
        return var;
    }

    /// A function "f" with a u32 parameter "i", an i32 parameter "j" and a parameter "v" of
    /// @p value_type, whose body @p body builds.
    void Fn(const core::type::Type* value_type,
            const std::function<void(core::ir::Value* i, core::ir::Value* j, core::ir::Value* v)>&
                body) {
        auto* fn = b.Function("f", void_());
        auto* i = b.FunctionParam("i", u32());
        auto* j = b.FunctionParam("j", i32());
        auto* v = b.FunctionParam("v", value_type);
        fn->SetParams({i, j, v});
        b.Append(fn->Block(), [&] {
            body(i, j, v);
            b.Return(fn);
        });
    }

    /// Runs the pass, which must succeed, leave every use set exact and make only calls that fit
    /// the HLSL intrinsic table. @returns the dump.
    std::string Run() {
        EXPECT_EQ(DecomposeStorageAccess(mod), Success);
        core::ir::ExpectUsesExact(mod);
        for (const std::string& unfit : core::intrinsic::test::UnfitDialectCalls(mod)) {
            ADD_FAILURE() << unfit;
        }
        return Str();
    }
};

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_DECOMPOSE_STORAGE_TEST_HELPER_H_

// Shared fixtures of the core IR tests: a module, a builder appending nowhere, type shortcuts,
// the IR dump and the use-set invariant check.
#ifndef SRC_LUMO_LANG_CORE_IR_IR_TEST_HELPER_H_
#define SRC_LUMO_LANG_CORE_IR_IR_TEST_HELPER_H_

#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/builder.h"
#include "lumo/lang/core/ir/ir_dump_test_util.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"

namespace lumo::core::ir {

/// The module, builder and type shortcuts every IR test starts from.
class IRTestHelper {
  public:
    Module mod;
    Builder b{mod};

    core::type::Manager& Ty() { return mod.Types(); }
    const core::type::Type* i32() { return Ty().Get<core::type::I32>(); }
    const core::type::Type* u32() { return Ty().Get<core::type::U32>(); }
    const core::type::Type* f32() { return Ty().Get<core::type::F32>(); }
    const core::type::Type* bool_() { return Ty().Get<core::type::Bool>(); }
    const core::type::Type* void_() { return Ty().Get<core::type::Void>(); }
    const core::type::Type* vec4f() { return Ty().vec4(f32()); }
    const core::type::Type* ptr(core::AddressSpace space, const core::type::Type* store) {
        return Ty().ptr(space, store);
    }
    const core::type::Type* fn_ptr(const core::type::Type* store) {
        return ptr(core::AddressSpace::kFunction, store);
    }

    ir::Constant* I(int32_t v) { return b.Constant(core::i32(v)); }
    ir::Constant* U(uint32_t v) { return b.Constant(core::u32(v)); }
    ir::Constant* F(float v) { return b.Constant(core::f32(v)); }

    std::string Str() { return ir::Dump(mod); }
};

class IRTest : public ::testing::Test, public IRTestHelper {};

template <typename PARAM>
class IRTestWithParam : public ::testing::TestWithParam<PARAM>, public IRTestHelper {};

/// @returns @p text as a regular expression matching it literally (for death tests).
inline std::string Literally(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\()[]{}.*+?^$|").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

/// Adds a failure for every operand slot and use-set entry of the live instructions of @p mod
/// that break the invariant: operand i of I holds v exactly when {I, i} is in v's use set.
inline void ExpectUsesExact(Module& mod) {
    for (Instruction* inst : mod.Instructions()) {
        auto operands = inst->Operands();
        for (size_t i = 0; i < operands.Length(); i++) {
            if (Value* v = operands[i]) {
                EXPECT_TRUE(v->Usages().Contains(Usage{inst, i}))
                    << "operand " << i << " of #" << inst->Id() << " has no usage";
            }
        }
        for (Value* v : operands) {
            if (v == nullptr) {
                continue;
            }
            for (const core::ir::Usage& use : v->Usages()) {
                ASSERT_NE(use.instruction, nullptr);
                EXPECT_TRUE(use.instruction->Alive()) << "usage by a dead instruction";
                ASSERT_LT(use.operand_index, use.instruction->Operands().Length());
                EXPECT_EQ(use.instruction->Operands()[use.operand_index], v)
                    << "stale usage {#" << use.instruction->Id() << ", " << use.operand_index
                    << "}";
            }
        }
    }
}

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_IR_TEST_HELPER_H_

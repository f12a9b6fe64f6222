// Tests of blocks: linking, unlinking, destruction and the nested walk.
#include "lumo/lang/core/ir/block.h"

#include "gtest/gtest.h"

namespace lumo::core::ir {
namespace {

TEST(BlockTest, Placeholder) {}

}  // namespace
}  // namespace lumo::core::ir

// Tests of PointerWithBits: the pointer and the bits read back as set, whatever order they are
// set in, and neither disturbs the other.

#include "lumo/lang/wgsl/sem/pointer_with_bits.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace lumo::sem {
namespace {

struct alignas(8) Target {
    uint64_t value = 0;
};

TEST(PointerWithBitsTest, PointerAndBitsStayApart) {
    Target targets[3];
    for (Target* target : {static_cast<Target*>(nullptr), &targets[0], &targets[1], &targets[2]}) {
        for (uintptr_t bits = 0; bits < 8; ++bits) {
            SCOPED_TRACE(testing::Message() << "bits " << bits);
            PointerWithBits<Target, 3> constructed(target, bits);
            EXPECT_EQ(constructed.Pointer(), target);
            EXPECT_EQ(constructed.Bits(), bits);

            // Bits first, then the pointer; then new bits over the pointer.
            PointerWithBits<Target, 3> set;
            set.SetBits(bits);
            set.SetPointer(target);
            EXPECT_EQ(set.Pointer(), target);
            EXPECT_EQ(set.Bits(), bits);
            set.SetBits(7 - bits);
            EXPECT_EQ(set.Pointer(), target);
            EXPECT_EQ(set.Bits(), 7 - bits);
        }
    }
}

TEST(PointerWithBitsTest, SetBitsKeepsOnlyItsOwnBits) {
    Target target;
    PointerWithBits<Target, 2> two(&target, 0);
    two.SetBits(0b1111);
    EXPECT_EQ(two.Bits(), 0b11u);
    EXPECT_EQ(two.Pointer(), &target);
    // A third bit would land in the pointer; it must be dropped.
    two.SetBits(0b100);
    EXPECT_EQ(two.Bits(), 0u);
    EXPECT_EQ(two.Pointer(), &target);
}

}  // namespace
}  // namespace lumo::sem

// Tests of Atomics: stub calls become builtins, the memory they reach becomes atomic, plain loads
// and stores of that memory become atomicLoad and atomicStore, and what cannot be atomic fails.

#include "lumo/lang/spirv/reader/ast_lower/atomics.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/spirv/reader/ast_lower/lower_test_helper.h"

namespace lumo::spirv::reader {
namespace {

struct AtomicsCase {
    const char* name;
    std::string in;
    std::vector<test::Mark> marks;
    /// The expected output, or "<unchanged>".
    std::string out;
    /// A text the output's diagnostics must hold; empty when the output must be valid.
    std::string error = "";
};

test::Mark Stub(const char* fn, const char* builtin) {
    return {test::MarkKind::kAtomicStub, fn, 0, builtin};
}

const std::vector<AtomicsCase>& AtomicsCases() {
    static const std::vector<AtomicsCase> cases = {
        {"NoStubIsUnchanged", "var<workgroup> c : u32;\nfn f() { c = 1u; }", {}, "<unchanged>"},
        {"UncalledStubIsRemoved",
         "var<workgroup> c : u32;\nfn stub_atomicAdd(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { c = 1u; }",
         {Stub("stub_atomicAdd", "atomicAdd")},
         "var<workgroup> c : u32;\nfn f() { c = 1u; }"},
        // Every plain access of the retyped variable becomes atomic.
        {"WorkgroupScalar",
         "var<workgroup> c : u32;\nfn stub_atomicAdd(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { let x = stub_atomicAdd(c, 2u); let y = c; c = x + y; }",
         {Stub("stub_atomicAdd", "atomicAdd")},
         "var<workgroup> c : atomic<u32>;\n"
         "fn f() { let x = atomicAdd(&c, 2u); let y = atomicLoad(&c); atomicStore(&c, x + y); }"},
        // A copy between two atomics loads the source atomically as well.
        {"CopyBetweenAtomics",
         "var<workgroup> c : i32;\nvar<workgroup> d : i32;\n"
         "fn stub_atomicStore(p0 : i32, p1 : i32) { }\n"
         "fn stub_atomicStore_1(p0 : i32, p1 : i32) { }\n"
         "fn f() { stub_atomicStore(c, 1i); stub_atomicStore_1(d, 2i); c = d; }",
         {Stub("stub_atomicStore", "atomicStore"), Stub("stub_atomicStore_1", "atomicStore")},
         "var<workgroup> c : atomic<i32>;\nvar<workgroup> d : atomic<i32>;\n"
         "fn f() { atomicStore(&c, 1i); atomicStore(&d, 2i); atomicStore(&c, atomicLoad(&d)); }"},
        // The old value comes out of the result structure through a let before the statement;
        // "old_value" is taken, so the let gets a fresh name.
        {"CompareExchange",
         "var<workgroup> c : i32;\nvar<private> r : i32;\n"
         "fn stub_atomicCompareExchangeWeak(p0 : i32, p1 : i32, p2 : i32) -> i32 { return p0; }\n"
         "fn f() { let old_value = 1i; r = stub_atomicCompareExchangeWeak(c, 3i, 4i) + old_value; "
         "}",
         {Stub("stub_atomicCompareExchangeWeak", "atomicCompareExchangeWeak")},
         "var<workgroup> c : atomic<i32>;\nvar<private> r : i32;\n"
         "fn f() { let old_value = 1i; let old_value_1 = atomicCompareExchangeWeak(&c, 3i, "
         "4i).old_value; r = old_value_1 + old_value; }"},
        // Only the member the atomic reaches changes; the buffer takes the fork, the plain
        // members keep plain loads and stores, the original structure stays.
        {"StructureFork",
         "struct S { a : u32, n : u32, data : array<u32, 4>, }\n"
         "@group(0) @binding(0) var<storage, read_write> buf : S;\n"
         "fn stub_atomicAdd(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { let x = stub_atomicAdd(buf.n, 1u); let y = buf.data[2]; let z = buf.n; "
         "buf.a = y; buf.data[1] = z; }",
         {Stub("stub_atomicAdd", "atomicAdd")},
         "struct S_atomic { a : u32, n : atomic<u32>, data : array<u32, 4>, }\n"
         "struct S { a : u32, n : u32, data : array<u32, 4>, }\n"
         "@group(0) @binding(0) var<storage, read_write> buf : S_atomic;\n"
         "fn f() { let x = atomicAdd(&buf.n, 1u); let y = buf.data[2]; "
         "let z = atomicLoad(&buf.n); buf.a = y; buf.data[1] = z; }"},
        {"NestedStructures",
         "struct Inner { n : i32, }\nstruct Outer { k : u32, inner : Inner, }\n"
         "@group(0) @binding(0) var<storage, read_write> buf : Outer;\n"
         "fn stub_atomicMax(p0 : i32, p1 : i32) -> i32 { return p0; }\n"
         "fn f() { let x = stub_atomicMax(buf.inner.n, 7i); buf.k = 1u; }",
         {Stub("stub_atomicMax", "atomicMax")},
         "struct Inner_atomic { n : atomic<i32>, }\nstruct Inner { n : i32, }\n"
         "struct Outer_atomic { k : u32, inner : Inner_atomic, }\n"
         "struct Outer { k : u32, inner : Inner, }\n"
         "@group(0) @binding(0) var<storage, read_write> buf : Outer_atomic;\n"
         "fn f() { let x = atomicMax(&buf.inner.n, 7i); buf.k = 1u; }"},
        // Arrays become atomic as a whole.
        {"ArrayElements",
         "var<workgroup> arr : array<u32, 4>;\n"
         "fn stub_atomicSub(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f(i : u32) { let x = stub_atomicSub(arr[i], 1u); arr[0] = arr[1]; }",
         {Stub("stub_atomicSub", "atomicSub")},
         "var<workgroup> arr : array<atomic<u32>, 4u>;\n"
         "fn f(i : u32) { let x = atomicSub(&arr[i], 1u); "
         "atomicStore(&arr[0], atomicLoad(&arr[1])); }"},
        // The pointer's initializer is traced to the variable behind it.
        {"ThroughAPointerLet",
         "var<workgroup> c : u32;\nfn stub_atomicOr(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { let p = &c; let x = stub_atomicOr(*p, 8u); let y = *p; *p = y; }",
         {Stub("stub_atomicOr", "atomicOr")},
         "var<workgroup> c : atomic<u32>;\nfn f() { let p = &c; let x = atomicOr(&*p, 8u); "
         "let y = atomicLoad(&*p); atomicStore(&*p, y); }"},
        {"OverrideSizedArray",
         "override n : u32 = 4u;\nvar<workgroup> arr : array<u32, n>;\n"
         "fn stub_atomicAdd(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { let x = stub_atomicAdd(arr[0], 1u); }",
         {Stub("stub_atomicAdd", "atomicAdd")},
         "",
         "the Atomics transform does not currently support array counts that use override "
         "values"},
        // WGSL has no atomic vector component.
        {"VectorComponent",
         "var<workgroup> v : vec4u;\nfn stub_atomicAdd(p0 : u32, p1 : u32) -> u32 { return p0; }\n"
         "fn f() { let x = stub_atomicAdd(v[1], 1u); }",
         {Stub("stub_atomicAdd", "atomicAdd")},
         "",
         "the Atomics transform cannot make an atomic type of vec4<u32>"},
    };
    return cases;
}

class AtomicsTest : public ::testing::TestWithParam<AtomicsCase> {};

TEST_P(AtomicsTest, ExpectedText) {
    const AtomicsCase& c = GetParam();
    Atomics transform;
    const test::LowerOutcome outcome = test::RunTransform(transform, c.in, c.marks);
    if (c.error.empty()) {
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.text, c.out == "<unchanged>" ? c.out : test::Normalize(c.out));
    } else {
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Lower,
                         AtomicsTest,
                         ::testing::ValuesIn(AtomicsCases()),
                         [](const ::testing::TestParamInfo<AtomicsCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumo::spirv::reader

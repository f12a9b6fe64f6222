// The conformance cases of the transforms' corpus sweeps, cut in slices: each sweep runs as one
// test per slice, so that ctest's shards of the binary share the sweeps out evenly. The test main
// runs every sweep's slice k in the same shard, where the sweeps share one parsed and resolved
// program per case (ResolvedConformanceSlice()).
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_CONFORMANCE_SLICES_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_CONFORMANCE_SLICES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"
#include "lumo/lang/wgsl/reader/test_corpus.h"

namespace lumo::ast::transform::test {

/// How many tests each sweep over the conformance cases runs as.
constexpr size_t kConformanceSlices = 8;

/// Slice @p slice of @p slices of the conformance cases expected to compile: every such case whose
/// index among them leaves @p slice modulo @p slices (all of them for slice 0 of 1). Empty when
/// the suite is absent.
inline std::vector<wgsl::reader::test::ConformanceCase> ConformanceSlice(
    size_t slice,
    size_t slices = kConformanceSlices) {
    std::vector<wgsl::reader::test::ConformanceCase> cases;
    size_t index = 0;
    for (const auto& c : wgsl::reader::test::ConformanceCases()) {
        if (c.expect != "fail" && index++ % slices == slice) {
            cases.push_back(c);
        }
    }
    return cases;
}

/// A conformance case with its program parsed and resolved (ParseAndResolve()).
struct ResolvedCase {
    const wgsl::reader::test::ConformanceCase* c = nullptr;
    ParsedProgram in;
};

/// The cases of ConformanceSlice(@p slice), each parsed and resolved once per process and shared
/// by the sweeps of the slice: a transform only reads the program it is given and builds its
/// output in a program of its own. Only the slice asked for last is kept, so that a process
/// holds one slice's programs at a time; the reference stays valid until a call for another
/// slice.
inline const std::vector<ResolvedCase>& ResolvedConformanceSlice(size_t slice) {
    static size_t kept_slice = 0;
    static std::vector<ResolvedCase>* kept = nullptr;
    if (kept == nullptr || kept_slice != slice) {
        delete kept;
        kept = nullptr;
        auto* made = new std::vector<ResolvedCase>;
        size_t index = 0;
        for (const auto& c : wgsl::reader::test::ConformanceCases()) {
            if (c.expect != "fail" && index++ % kConformanceSlices == slice) {
                made->push_back(ResolvedCase{&c, ParseAndResolve(c.wgsl)});
            }
        }
        kept = made;
        kept_slice = slice;
    }
    return *kept;
}

/// The heading of a slice's printed counts.
inline std::string SliceHeading(size_t slice) {
    return "conformance cases expected to compile, slice " + std::to_string(slice);
}

/// True when @p count, one slice's count, is more than its share of @p whole: when every slice's
/// count is, the counts of the whole suite add up to more than @p whole.
inline bool AboveSliceShare(size_t count, size_t whole) {
    return count * kConformanceSlices > whole;
}

}  // namespace lumo::ast::transform::test

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_CONFORMANCE_SLICES_H_

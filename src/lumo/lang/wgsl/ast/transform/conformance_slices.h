// The conformance cases of the transforms' corpus sweeps, cut in slices: each sweep runs as one
// test per slice, so that ctest's shards of the binary share the sweeps out evenly. The test main
// runs every sweep's slice k in the same shard, where the sweeps share one parsed and resolved
// program per case (ResolvedConformanceSlice()).
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_CONFORMANCE_SLICES_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_CONFORMANCE_SLICES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"
#include "lumo/lang/wgsl/ast/transform/single_entry_point.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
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

namespace detail {

/// The slice ResolvedConformanceSlice() keeps.
struct KeptSlice {
    size_t slice = 0;
    std::vector<ResolvedCase> cases;
    /// The outputs SharedApply made, by key, of each program that may share them: the cases'
    /// programs and those outputs themselves. Neither container moves its elements.
    std::unordered_map<const Program*, std::map<std::string, ApplyResult>> outputs;
};

inline std::unique_ptr<KeptSlice>& Kept() {
    static std::unique_ptr<KeptSlice> kept;
    return kept;
}

}  // namespace detail

/// The cases of ConformanceSlice(@p slice), each parsed and resolved once per process and shared
/// by the sweeps of the slice: a transform only reads the program it is given and builds its
/// output in a program of its own. Only the slice asked for last is kept, so that a process
/// holds one slice's programs at a time; the reference stays valid until a call for another
/// slice. Called from one thread at a time.
inline const std::vector<ResolvedCase>& ResolvedConformanceSlice(size_t slice) {
    std::unique_ptr<detail::KeptSlice>& kept = detail::Kept();
    if (kept == nullptr || kept->slice != slice) {
        kept.reset();
        auto made = std::make_unique<detail::KeptSlice>();
        made->slice = slice;
        size_t index = 0;
        for (const auto& c : wgsl::reader::test::ConformanceCases()) {
            if (c.expect != "fail" && index++ % kConformanceSlices == slice) {
                made->cases.push_back(ResolvedCase{&c, ParseAndResolve(c.wgsl)});
            }
        }
        for (const ResolvedCase& c : made->cases) {
            made->outputs[&c.in.program];
        }
        kept = std::move(made);
    }
    return kept->cases;
}

/// The output of a transform over a program, as Transform::Apply() gives it (the records it
/// leaves are dropped). Several sweeps run the same transforms over a case's program: when the
/// program is one of the slice ResolvedConformanceSlice() keeps, or such a shared output, the
/// output is made once under a key and kept with the slice, and each sweep checks that one
/// output, as it would its own. Any other program's output is made for this object alone.
class SharedApply {
  public:
    /// An output made by the caller, for this object alone.
    explicit SharedApply(ApplyResult own) : mOwn(std::move(own)) {}

    /// @param key the transform's name and whatever of its inputs changes its output: one key,
    /// one output.
    SharedApply(const Program& program,
                const std::string& key,
                const Transform& transform,
                const DataMap& inputs) {
        const std::unique_ptr<detail::KeptSlice>& kept = detail::Kept();
        auto found = kept ? kept->outputs.find(&program) : decltype(kept->outputs)::iterator();
        if (kept == nullptr || found == kept->outputs.end()) {
            DataMap outputs;
            mOwn = transform.Apply(program, inputs, outputs);
            return;
        }
        std::map<std::string, ApplyResult>& outputs_by_key = found->second;
        auto at = outputs_by_key.find(key);
        if (at == outputs_by_key.end()) {
            DataMap outputs;
            at = outputs_by_key.emplace(key, transform.Apply(program, inputs, outputs)).first;
            if (at->second) {
                kept->outputs[&*at->second];
            }
        }
        mSharedOutput = at->second ? &*at->second : nullptr;
        mShared = true;
    }

    /// The output, or nullptr when the transform had nothing to do. Valid while this object
    /// lives, and while the kept slice does when Shared().
    const Program* Output() const {
        if (mShared) {
            return mSharedOutput;
        }
        return mOwn ? &*mOwn : nullptr;
    }

    /// True when the output is kept with the slice rather than by this object.
    bool Shared() const { return mShared; }

    /// The output made for this object alone (not Shared()), moved out.
    ApplyResult TakeOwn() {
        ApplyResult own = std::move(mOwn);
        mOwn.reset();
        return own;
    }

  private:
    ApplyResult mOwn;
    const Program* mSharedOutput = nullptr;
    bool mShared = false;
};

/// DisableUniformityAnalysis over @p program (SharedApply).
inline SharedApply UniformityDisabled(const Program& program) {
    return SharedApply(program, "DisableUniformityAnalysis", DisableUniformityAnalysis(),
                       DataMap{});
}

/// SingleEntryPoint over @p program for its entry point @p name (SharedApply).
inline SharedApply SingleEntryPointOf(const Program& program, const std::string& name) {
    DataMap inputs;
    inputs.Add<SingleEntryPoint::Config>(name);
    return SharedApply(program, "SingleEntryPoint " + name, SingleEntryPoint(), inputs);
}

/// The keys of the Direct3D road's steps after SingleEntryPoint (SharedApply), for entry point
/// @p entry_point renamed to "velt_entry_point", FirstIndexOffset's group @p first_index_group
/// and the override values @p values: what the sweeps that take the road give those transforms.
struct DirectRoadKeys {
    DirectRoadKeys(const std::string& entry_point,
                   uint32_t first_index_group,
                   const std::unordered_map<uint16_t, double>& values) {
        renamer = entry_point + " as velt_entry_point";
        first_index_offset =
            "FirstIndexOffset binding 0 group " + std::to_string(first_index_group);
        std::map<uint16_t, double> sorted(values.begin(), values.end());
        substitute_override = "SubstituteOverride";
        for (const auto& [id, value] : sorted) {
            substitute_override += " " + std::to_string(id) + "=" + std::to_string(value);
        }
    }
    /// To follow the Renamer target's name.
    std::string renamer;
    std::string first_index_offset;
    std::string substitute_override;
};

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

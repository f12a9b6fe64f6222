// lumo::core::ir::analysis::LoopAnalysis: finds the counted loops of a function, which certainly
// end.
#ifndef SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_ANALYSIS_H_
#define SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_ANALYSIS_H_

#include <memory>

#include "lumo/lang/core/ir/forward.h"

namespace lumo::core::ir::analysis {

/// What the analysis found for one loop.
struct LoopSummary {
    /// The index variable of a loop proven to end; null when the loop is not proven to end.
    Var* induction_var = nullptr;
};

class LoopAnalysisImpl;

/// The loop summaries of one function, computed once at construction. A loop is proven to end
/// when it matches the counted-loop shape: an integer variable declared in its initializer,
/// loaded and stored only, stored once, directly in the continuing block, with its own value plus
/// or minus 1; a body that starts with loads, bitcasts and binary operators and then an if on
/// `index < bound` or `index > bound` (either side) with a loop-invariant bound (a constant, a
/// function parameter or a let outside the body), one of whose blocks starts with an exit of the
/// loop. Since integer arithmetic wraps, the index takes every value of its type, so such a loop
/// ends exactly when its exit condition can hold for some index: a loop that exits when
/// `index < bound` needs a constant bound above the type's lowest value, one that exits when
/// `index > bound` a constant bound below its highest value (`i < 0u` never holds); exits on the
/// other branch (`index >= bound`, `index <= bound`) always can.
class LoopAnalysis {
  public:
    explicit LoopAnalysis(Function& function);
    ~LoopAnalysis();
    LoopAnalysis(const LoopAnalysis&) = delete;
    LoopAnalysis& operator=(const LoopAnalysis&) = delete;

    /// @returns the summary of @p loop, or null for a loop that was not in the function when the
    /// analysis was built.
    const LoopSummary* SummaryOf(const Loop* loop) const;

  private:
    std::unique_ptr<LoopAnalysisImpl> impl_;
};

}  // namespace lumo::core::ir::analysis

#endif  // SRC_LUMO_LANG_CORE_IR_ANALYSIS_LOOP_ANALYSIS_H_

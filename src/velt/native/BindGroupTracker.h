// The backend-independent half of applying bind groups in a pass: which
// groups the current pipeline layout has, which of them must be bound again
// at the next dispatch or draw, and what was set at each index. Backends
// derive their trackers from it and do the binding.
#ifndef VELT_NATIVE_BINDGROUPTRACKER_H_
#define VELT_NATIVE_BINDGROUPTRACKER_H_

#include <array>
#include <cstdint>
#include <vector>

#include "velt/native/PipelineLayout.h"

namespace velt::native {

class BindGroupBase;

// `CanInheritBindGroups`: whether groups bound under one pipeline layout stay
// bound under the next for the leading groups the two layouts share
// (PipelineLayoutBase::InheritedGroupsMask); without it every layout change
// binds every group again. `DynamicOffset`: the element type the backend
// keeps dynamic offsets in. The tracker holds no reference to the groups and
// layouts it is given: the pass's command buffer keeps them alive.
template <bool CanInheritBindGroups, typename DynamicOffset>
class BindGroupTrackerBase {
  public:
    BindGroupTrackerBase();
    virtual ~BindGroupTrackerBase();
    BindGroupTrackerBase(const BindGroupTrackerBase&) = delete;
    BindGroupTrackerBase& operator=(const BindGroupTrackerBase&) = delete;

    // Stores `group` and its offsets (widened to DynamicOffset) at `index`
    // whatever the layout. When the layout in force has the index, a group
    // other than the stored one is marked dirty, and any group with dynamic
    // offsets is marked for binding. An index of kMaxBindGroups or above is
    // ignored (validation refuses it before replay).
    void TrackBindGroup(uint32_t index,
                        BindGroupBase* group,
                        uint32_t dynamicOffsetCount,
                        const uint32_t* dynamicOffsets);
    // `layout` becomes the current pipeline layout; nothing changes before
    // the next apply.
    void TrackPipelineLayout(const PipelineLayoutBase* layout);

  protected:
    // Whether the current layout needs no re-evaluation of the groups: by
    // default, whether it is the last applied one.
    virtual bool AreLayoutsCompatible() const;
    // The groups whose bindings survive the change from the last applied
    // layout to the current one: none without inheritance or before the
    // first apply.
    BindGroupMask InheritedGroups() const;
    // Unless the layouts are compatible: the layout's groups become the
    // tracked groups, and every group not inherited from the last applied
    // layout joins both dirty sets; both are then limited to the layout's
    // groups. Nothing without a current layout.
    void BeforeApply();
    // Clears both dirty sets; the current layout becomes the last applied.
    void AfterApply();

    // Groups whose bind group object changed or whose layout slot changed:
    // their bindings must be made again.
    BindGroupMask mDirtyBindGroups;
    // The dirty groups and those with dynamic offsets: the groups the next
    // apply binds.
    BindGroupMask mDirtyBindGroupsObjectChangedOrIsDynamic;
    // The groups of the layout in force at the last BeforeApply.
    BindGroupMask mBindGroupLayoutsMask;
    std::array<BindGroupBase*, kMaxBindGroups> mBindGroups = {};
    std::array<std::vector<DynamicOffset>, kMaxBindGroups> mDynamicOffsets;
    const PipelineLayoutBase* mPipelineLayout = nullptr;
    // Null until the first apply, unless the backend starts it from a layout
    // of its own (such as the device's empty pipeline layout).
    const PipelineLayoutBase* mLastAppliedPipelineLayout = nullptr;
};

// The instantiations the backends use, made once in BindGroupTracker.cc.
extern template class BindGroupTrackerBase<true, uint32_t>;
extern template class BindGroupTrackerBase<true, uint64_t>;
extern template class BindGroupTrackerBase<false, uint64_t>;

}  // namespace velt::native

#endif  // VELT_NATIVE_BINDGROUPTRACKER_H_

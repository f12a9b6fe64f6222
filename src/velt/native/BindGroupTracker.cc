/*
 * Turns the bind groups, dynamic offsets and pipeline layouts set in a pass into the sets of
 * groups the next dispatch or draw must bind. The Track methods only store state and mark bits;
 * BeforeApply folds a layout change into both dirty sets, the derived tracker binds from them, and
 * AfterApply empties them. AfterApply has to follow the binding, or groups already bound stay
 * marked for the next apply.
 */
#include "velt/native/BindGroupTracker.h"

namespace velt::native {

template <bool CanInheritBindGroups, typename DynamicOffset>
BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::BindGroupTrackerBase() = default;

template <bool CanInheritBindGroups, typename DynamicOffset>
BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::~BindGroupTrackerBase() = default;

template <bool CanInheritBindGroups, typename DynamicOffset>
void BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::TrackBindGroup(
    uint32_t index,
    BindGroupBase* group,
    uint32_t dynamicOffsetCount,
    const uint32_t* dynamicOffsets) {
    if (index >= kMaxBindGroups) {
        return;
    }
    // An index the layout in force lacks is not marked: the layout change
    // that brings it in marks it, since such a group is never inherited.
    if (mBindGroupLayoutsMask[index]) {
        // Needs the previously stored group, so the store comes after it. An index not yet set
        // holds null, so its first group counts as a change.
        if (mBindGroups[index] != group) {
            mDirtyBindGroups.set(index);
            mDirtyBindGroupsObjectChangedOrIsDynamic.set(index);
        }
        if (dynamicOffsetCount > 0) {
            mDirtyBindGroupsObjectChangedOrIsDynamic.set(index);
        }
    }
    mBindGroups[index] = group;
    std::vector<DynamicOffset>& offsets = mDynamicOffsets[index];
    offsets.resize(dynamicOffsetCount);
    for (uint32_t i = 0; i < dynamicOffsetCount; ++i) {
        offsets[i] = static_cast<DynamicOffset>(dynamicOffsets[i]);
    }
}

template <bool CanInheritBindGroups, typename DynamicOffset>
void BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::TrackPipelineLayout(
    const PipelineLayoutBase* layout) {
    mPipelineLayout = layout;
}

template <bool CanInheritBindGroups, typename DynamicOffset>
bool BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::AreLayoutsCompatible() const {
    // Compares addresses: an equal layout in another object counts as a change, and
    // InheritedGroups then decides what survives.
    return mPipelineLayout == mLastAppliedPipelineLayout;
}

template <bool CanInheritBindGroups, typename DynamicOffset>
BindGroupMask BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::InheritedGroups() const {
    if (!CanInheritBindGroups || mLastAppliedPipelineLayout == nullptr) {
        return BindGroupMask();
    }
    return mPipelineLayout->InheritedGroupsMask(mLastAppliedPipelineLayout);
}

template <bool CanInheritBindGroups, typename DynamicOffset>
void BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::BeforeApply() {
    if (mPipelineLayout == nullptr || AreLayoutsCompatible()) {
        return;
    }
    mBindGroupLayoutsMask = mPipelineLayout->GetBindGroupLayoutsMask();
    // With only group 0 inherited and a layout mask of 0b1111, clean dirty sets both become
    // 0b1110. The final mask also removes the high bits that the complement sets.
    const BindGroupMask notInherited = ~InheritedGroups();
    mDirtyBindGroups = (mDirtyBindGroups | notInherited) & mBindGroupLayoutsMask;
    mDirtyBindGroupsObjectChangedOrIsDynamic =
        (mDirtyBindGroupsObjectChangedOrIsDynamic | notInherited) & mBindGroupLayoutsMask;
}

template <bool CanInheritBindGroups, typename DynamicOffset>
void BindGroupTrackerBase<CanInheritBindGroups, DynamicOffset>::AfterApply() {
    mDirtyBindGroups.reset();
    mDirtyBindGroupsObjectChangedOrIsDynamic.reset();
    // The next comparison is with this layout, not with layouts set and replaced between applies.
    mLastAppliedPipelineLayout = mPipelineLayout;
}

// The member definitions live in this file, so another combination of arguments needs its own line
// here to link.
template class BindGroupTrackerBase<true, uint32_t>;
template class BindGroupTrackerBase<true, uint64_t>;
template class BindGroupTrackerBase<false, uint64_t>;

}  // namespace velt::native

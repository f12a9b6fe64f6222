// The bookkeeping every backend's bind group tracker shares: which groups a
// dispatch or draw must bind again after bind groups, dynamic offsets and
// pipeline layouts change, with and without inheritance across layouts.
#include "velt/native/BindGroupTracker.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/BindGroup.h"
#include "velt/native/BindGroupTestHelpers.h"
#include "velt/native/Device.h"

namespace velt::native {
namespace {

// What one apply found to do.
struct AppliedGroups {
    BindGroupMask dirty;
    BindGroupMask bind;
};

template <bool CanInheritBindGroups>
class TestTracker : public BindGroupTrackerBase<CanInheritBindGroups, uint64_t> {
    using Base = BindGroupTrackerBase<CanInheritBindGroups, uint64_t>;

  public:
    explicit TestTracker(const PipelineLayoutBase* lastApplied = nullptr) {
        this->mLastAppliedPipelineLayout = lastApplied;
    }

    AppliedGroups Apply() {
        this->BeforeApply();
        AppliedGroups applied = {this->mDirtyBindGroups,
                                 this->mDirtyBindGroupsObjectChangedOrIsDynamic};
        this->AfterApply();
        return applied;
    }
    const std::vector<uint64_t>& Offsets(uint32_t index) const {
        return this->mDynamicOffsets[index];
    }
    BindGroupBase* Group(uint32_t index) const { return this->mBindGroups[index]; }
};

class BindGroupTrackerTest : public BindGroupTestBase {
  protected:
    void SetUp() override {
        BindGroupTestBase::SetUp();
        mT = MakeLayout({TextureEntry(0)});
        mU = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Uniform)});
        mS = MakeLayout({BufferEntry(0, WGPUBufferBindingType_Storage)});
        // The tracker never looks inside a group: groups of the empty
        // layout stand for any group.
        WGPUBindGroupLayout empty = MakeLayout({});
        for (BindGroupBase*& group : mGroups) {
            group = FromAPI(MakeBindGroup(empty, {}));
        }
    }
    void TearDown() override {
        for (WGPUPipelineLayout layout : mPipelineLayouts) {
            Procs().pipelineLayoutRelease(layout);
        }
        BindGroupTestBase::TearDown();
    }

    const PipelineLayoutBase* Layout(const std::vector<WGPUBindGroupLayout>& groups) {
        WGPUPipelineLayoutDescriptor descriptor = {};
        descriptor.bindGroupLayoutCount = groups.size();
        descriptor.bindGroupLayouts = groups.data();
        WGPUPipelineLayout layout = Procs().deviceCreatePipelineLayout(mDevice, &descriptor);
        mPipelineLayouts.push_back(layout);
        return FromAPI(layout);
    }

    WGPUBindGroupLayout mT = nullptr;
    WGPUBindGroupLayout mU = nullptr;
    WGPUBindGroupLayout mS = nullptr;
    std::array<BindGroupBase*, 4> mGroups = {};
    std::vector<WGPUPipelineLayout> mPipelineLayouts;
};

TEST_F(BindGroupTrackerTest, SameGroupAgainIsBoundOnlyWithDynamicOffsets) {
    TestTracker<true> tracker;
    tracker.TrackPipelineLayout(Layout({mU, mU}));
    tracker.TrackBindGroup(0, mGroups[0], 0, nullptr);
    tracker.TrackBindGroup(1, mGroups[1], 0, nullptr);
    tracker.Apply();

    tracker.TrackBindGroup(0, mGroups[0], 0, nullptr);
    AppliedGroups applied = tracker.Apply();
    EXPECT_EQ(applied.dirty, BindGroupMask(0b00));
    EXPECT_EQ(applied.bind, BindGroupMask(0b00));

    // Offsets are kept widened: a u32 offset of 0xFFFFFF00 must not wrap.
    const uint32_t offsets[] = {256, 0xFFFFFF00};
    tracker.TrackBindGroup(1, mGroups[1], 2, offsets);
    applied = tracker.Apply();
    EXPECT_EQ(applied.dirty, BindGroupMask(0b00));
    EXPECT_EQ(applied.bind, BindGroupMask(0b10));
    EXPECT_EQ(tracker.Offsets(1), (std::vector<uint64_t>{256, 0xFFFFFF00}));

    // Another group without offsets drops the old offsets.
    tracker.TrackBindGroup(1, mGroups[2], 0, nullptr);
    applied = tracker.Apply();
    EXPECT_EQ(applied.dirty, BindGroupMask(0b10));
    EXPECT_EQ(applied.bind, BindGroupMask(0b10));
    EXPECT_TRUE(tracker.Offsets(1).empty());
}

// Each row: the layout of the first apply, then of the second; the groups
// the second apply binds when nothing else changed.
struct LayoutChangeCase {
    const char* name;
    std::vector<char> first;
    std::vector<char> second;
    bool inherit;
    uint32_t bound;
};

TEST_F(BindGroupTrackerTest, LayoutChangeBindsGroupsFromTheFirstDifference) {
    const LayoutChangeCase cases[] = {
        {"SameLayoutObject", {'t', 'u', 'u'}, {'t', 'u', 'u'}, true, 0b000},
        {"DiffersFromGroup1", {'t', 'u', 'u', 'u'}, {'t', 's', 'u', 'u'}, true, 0b1110},
        {"DiffersAtGroup0", {'t', 'u'}, {'u', 'u'}, true, 0b11},
        {"GroupAdded", {'t'}, {'t', 'u'}, true, 0b10},
        {"HoleInBoth", {'t', '-', 'u'}, {'t', '-', 'u', 's'}, true, 0b1000},
        {"NoInheritanceBindsAll", {'t', 'u', 'u', 'u'}, {'t', 'u', 'u', 's'}, false, 0b1111},
    };
    for (const LayoutChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto layoutOf = [&](const std::vector<char>& groups) {
            std::vector<WGPUBindGroupLayout> layouts;
            for (char g : groups) {
                layouts.push_back(g == 't' ? mT : g == 'u' ? mU : g == 's' ? mS : nullptr);
            }
            return Layout(layouts);
        };
        auto run = [&](auto& tracker) {
            tracker.TrackPipelineLayout(layoutOf(c.first));
            for (uint32_t i = 0; i < 4; ++i) {
                tracker.TrackBindGroup(i, mGroups[i], 0, nullptr);
            }
            tracker.Apply();
            tracker.TrackPipelineLayout(layoutOf(c.second));
            AppliedGroups applied = tracker.Apply();
            EXPECT_EQ(applied.dirty, BindGroupMask(c.bound));
            EXPECT_EQ(applied.bind, BindGroupMask(c.bound));
        };
        if (c.inherit) {
            TestTracker<true> tracker;
            run(tracker);
        } else {
            TestTracker<false> tracker;
            run(tracker);
        }
    }
}

// A group set at an index the layout in force lacks is stored without being
// marked, and bound once a layout with that index comes.
TEST_F(BindGroupTrackerTest, GroupOutsideTheLayoutIsBoundWhenALayoutUsesIt) {
    TestTracker<true> tracker;
    tracker.TrackPipelineLayout(Layout({mT}));
    tracker.TrackBindGroup(0, mGroups[0], 0, nullptr);
    EXPECT_EQ(tracker.Apply().bind, BindGroupMask(0b01));

    tracker.TrackBindGroup(1, mGroups[1], 0, nullptr);
    EXPECT_EQ(tracker.Group(1), mGroups[1]);
    EXPECT_EQ(tracker.Apply().bind, BindGroupMask(0b00));

    tracker.TrackPipelineLayout(Layout({mT, mU}));
    AppliedGroups applied = tracker.Apply();
    EXPECT_EQ(applied.dirty, BindGroupMask(0b10));
    EXPECT_EQ(applied.bind, BindGroupMask(0b10));
}

// A group changed while a pipeline with a smaller layout is current, then
// the first layout back without an apply in between: the change is seen.
TEST_F(BindGroupTrackerTest, ChangeUnderAnUnappliedLayoutIsKept) {
    TestTracker<true> tracker;
    const PipelineLayoutBase* both = Layout({mT, mU});
    tracker.TrackPipelineLayout(both);
    tracker.TrackBindGroup(0, mGroups[0], 0, nullptr);
    tracker.TrackBindGroup(1, mGroups[1], 0, nullptr);
    tracker.Apply();

    tracker.TrackPipelineLayout(Layout({mT}));
    tracker.TrackBindGroup(1, mGroups[2], 0, nullptr);
    tracker.TrackPipelineLayout(both);
    EXPECT_EQ(tracker.Apply().bind, BindGroupMask(0b10));
}

// Starting from the device's empty layout, as a backend may: the first
// apply binds every group of the layout, and dirty marks of groups a layout
// lacks are dropped.
TEST_F(BindGroupTrackerTest, FirstApplyFromTheEmptyLayoutBindsTheLayoutsGroups) {
    TestTracker<true> tracker(FromAPI(mDevice)->GetEmptyPipelineLayout());
    tracker.TrackPipelineLayout(Layout({nullptr, mU, nullptr, mT}));
    AppliedGroups applied = tracker.Apply();
    EXPECT_EQ(applied.dirty, BindGroupMask(0b1010));
    EXPECT_EQ(applied.bind, BindGroupMask(0b1010));
}

}  // namespace
}  // namespace velt::native

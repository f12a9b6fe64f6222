// Query sets through the C interface on the null backend: descriptor
// validation, error query sets, destruction and use at submit.
#include "velt/native/QuerySet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velt/native/TextureTestHelpers.h"

namespace velt::native {
namespace {

// Fixture that releases the query sets made by its tests before the base fixture tears down.
class QuerySetTest : public TextureTestBase {
  protected:
    void TearDown() override {
        for (WGPUQuerySet querySet : mQuerySets) {
            Procs().querySetRelease(querySet);
        }
        TextureTestBase::TearDown();
    }

    // Creates a set and stores the error raised by that call in `error`. Even a refused descriptor
    // must give a non-null handle, since the caller receives an error set. The handle is released
    // in TearDown.
    WGPUQuerySet Create(WGPUDevice device,
                        WGPUQueryType type,
                        uint32_t count,
                        CaughtError* error,
                        const char* label = nullptr) {
        WGPUQuerySetDescriptor descriptor = {};
        // WGPU_STRLEN marks the label as null-terminated; together with a null pointer it means
        // that there is no label.
        descriptor.label = {label, WGPU_STRLEN};
        descriptor.type = type;
        descriptor.count = count;
        WGPUQuerySet querySet = nullptr;
        *error = CatchError(device,
                            [&] { querySet = Procs().deviceCreateQuerySet(device, &descriptor); });
        EXPECT_NE(querySet, nullptr);
        mQuerySets.push_back(querySet);
        return querySet;
    }

    std::vector<WGPUQuerySet> mQuerySets;
};

struct QuerySetDescriptorCase {
    const char* name;
    // Features the device is created with; empty means no optional feature is requested.
    std::vector<WGPUFeatureName> features;
    WGPUQueryType type;
    uint32_t count;
    // Empty when the descriptor is valid.
    std::string error;
};

class QuerySetDescriptorTest : public QuerySetTest,
                               public ::testing::WithParamInterface<QuerySetDescriptorCase> {};

// Runs one descriptor on a device with just the case's features and checks the error, then the
// values that the returned set reports.
TEST_P(QuerySetDescriptorTest, ValidatesDescriptor) {
    const QuerySetDescriptorCase& testCase = GetParam();
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, testCase.features);
    ASSERT_NE(device, nullptr);
    CaughtError caught;
    WGPUQuerySet querySet = Create(device, testCase.type, testCase.count, &caught);
    if (testCase.error.empty()) {
        EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
    } else {
        EXPECT_EQ(caught.type, WGPUErrorType_Validation);
        // Only the first line is the rule's message; the context that follows it is left out of
        // the comparison.
        EXPECT_EQ(caught.FirstLine(), testCase.error);
    }
    // Error query sets keep the failed descriptor's values.
    EXPECT_EQ(Procs().querySetGetType(querySet), testCase.type);
    // This holds for refused counts too: the set made from a count of 4097 still answers 4097.
    EXPECT_EQ(Procs().querySetGetCount(querySet), testCase.count);
}

// The counts stand on both sides of the limit, 4096 and 4097, and at 0. In
// CountCheckedBeforeFeature both rules are broken, so the message tells which check runs first.
const std::vector<QuerySetDescriptorCase> kQuerySetDescriptorCases = {
    {"ZeroCount", {}, WGPUQueryType_Occlusion, 0, ""},
    {"MaxCount", {}, WGPUQueryType_Occlusion, 4096, ""},
    {"CountAboveMax",
     {},
     WGPUQueryType_Occlusion,
     4097,
     "Query count (4097) exceeds the maximum query count (4096)."},
    {"TimestampWithoutFeature",
     {},
     WGPUQueryType_Timestamp,
     1,
     "Timestamp query set created without the feature being enabled."},
    {"TimestampWithFeature", {WGPUFeatureName_TimestampQuery}, WGPUQueryType_Timestamp, 2, ""},
    {"TimestampInsidePassesOnly",
     {WGPUFeatureName_QuorvexExperimentalTimestampQueryInsidePasses},
     WGPUQueryType_Timestamp,
     2,
     ""},
    // The count check comes before the feature check.
    {"CountCheckedBeforeFeature",
     {},
     WGPUQueryType_Timestamp,
     5000,
     "Query count (5000) exceeds the maximum query count (4096)."},
};

INSTANTIATE_TEST_SUITE_P(,
                         QuerySetDescriptorTest,
                         ::testing::ValuesIn(kQuerySetDescriptorCases),
                         [](const ::testing::TestParamInfo<QuerySetDescriptorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(QuerySetTest, InvalidTypeAndChainAreRefused) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    CaughtError caught;
    // 7 is neither of the two query types this code uses, and the cast is the only way to pass it
    // through the C interface.
    Create(device, static_cast<WGPUQueryType>(7), 1, &caught);
    EXPECT_EQ(caught.type, WGPUErrorType_Validation);

    // Create() has no parameter for a chained struct, so the descriptor is filled in by hand here.
    WGPUChainedStruct chain = {};
    WGPUQuerySetDescriptor descriptor = {};
    descriptor.nextInChain = &chain;
    descriptor.label = {nullptr, WGPU_STRLEN};
    descriptor.type = WGPUQueryType_Occlusion;
    descriptor.count = 1;
    WGPUQuerySet querySet = nullptr;
    caught =
        CatchError(device, [&] { querySet = Procs().deviceCreateQuerySet(device, &descriptor); });
    // Without Create() the handle has to be stored by hand, or TearDown would not release it.
    mQuerySets.push_back(querySet);
    EXPECT_EQ(caught.FirstLine(), "nextInChain must be nullptr");
    // The message also has to carry the context of the call that failed, not just the rule.
    EXPECT_NE(caught.message.find("CreateQuerySet"), std::string::npos) << caught.message;
}

// A count of 5000, above the limit of 4096, goes through when validation is skipped. The result is
// a real set and not an error set, with one flag for each of the 5000 queries.
TEST_F(QuerySetTest, SkipValidationReachesBackend) {
    WGPUDevice device = MakeDevice(FeatureLevelKind::Core, {}, {"skip_validation"});
    ASSERT_NE(device, nullptr);
    CaughtError caught;
    WGPUQuerySet querySet = Create(device, WGPUQueryType_Occlusion, 5000, &caught);
    EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
    EXPECT_FALSE(FromAPI(querySet)->IsError());
    EXPECT_EQ(FromAPI(querySet)->GetQueryAvailability().size(), 5000u);
}

TEST_F(QuerySetTest, DestroyedSetFailsAtSubmit) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    CaughtError caught;
    // The label is given because the message checked at the end names the set by it.
    WGPUQuerySet querySet = Create(device, WGPUQueryType_Occlusion, 4, &caught, "occlusion");
    QuerySetBase* base = FromAPI(querySet);
    EXPECT_EQ(base->GetState(), QuerySetState::Alive);
    EXPECT_EQ(base->GetQueryAvailability(), std::vector<bool>(4, false));
    // Sets one flag directly, with no command recorded; index 2 is within the 4 queries.
    base->SetQueryAvailability(2, true);
    EXPECT_TRUE(base->GetQueryAvailability()[2]);
    // The set is still alive at this point, so this is the baseline for the failing check after
    // destruction.
    EXPECT_FALSE(base->ValidateCanUseInSubmitNow().IsError());

    // Destroying twice is allowed: the second call reports nothing. The count and type stay
    // readable after destruction.
    caught = CatchError(device, [&] {
        Procs().querySetDestroy(querySet);
        Procs().querySetDestroy(querySet);
    });
    EXPECT_EQ(caught.type, WGPUErrorType_NoError) << caught.message;
    // Reading through `base` after the destroy is valid, because destroying only changes the state
    // while the test's reference keeps the object.
    EXPECT_EQ(base->GetState(), QuerySetState::Destroyed);
    EXPECT_EQ(Procs().querySetGetCount(querySet), 4u);
    EXPECT_EQ(Procs().querySetGetType(querySet), WGPUQueryType_Occlusion);
    MaybeError result = base->ValidateCanUseInSubmitNow();
    // The error can only be taken out of a result that holds one, so the test stops here if there
    // is none.
    ASSERT_TRUE(result.IsError());
    EXPECT_EQ(result.AcquireError()->GetMessage(),
              "[QuerySet \"occlusion\"] used while destroyed.");
}

TEST_F(QuerySetTest, DeviceDestroyDestroysLiveSetsButNotErrorSets) {
    WGPUDevice device = MakeDevice();
    ASSERT_NE(device, nullptr);
    CaughtError caught;
    WGPUQuerySet alive = Create(device, WGPUQueryType_Occlusion, 1, &caught);
    // One more than the limit of 4096, so the call returns an error set.
    WGPUQuerySet error = Create(device, WGPUQueryType_Occlusion, 4097, &caught);
    EXPECT_EQ(FromAPI(error)->GetState(), QuerySetState::Unusable);
    EXPECT_TRUE(FromAPI(error)->GetQueryAvailability().empty());
    Procs().deviceDestroy(device);
    // The live set was linked into the device's list by its constructor, which is how destroying
    // the device reaches it.
    EXPECT_EQ(FromAPI(alive)->GetState(), QuerySetState::Destroyed);
    // The error set was never linked, so its state must be the same before and after.
    EXPECT_EQ(FromAPI(error)->GetState(), QuerySetState::Unusable);
}

}  // namespace
}  // namespace velt::native

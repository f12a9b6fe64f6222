// Tests of the three memory forms of velt::Result.
#include "velt/native/Result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "velt/foundation/RefCounted.h"
#include "velt/native/ErrorData.h"

namespace velt::native {
namespace {

class Counted : public RefCounted {
  public:
    explicit Counted(int* deletions) : mDeletions(deletions) {}

  protected:
    ~Counted() override { ++*mDeletions; }

  private:
    int* mDeletions;
};

class DerivedCounted : public Counted {
  public:
    using Counted::Counted;
};

std::unique_ptr<ErrorData> MakeError() {
    return std::make_unique<ErrorData>(InternalErrorType::Validation, "bad");
}

TEST(ResultPointerFormTest, WordHoldsTaggedPointers) {
    static_assert(sizeof(ResultOrError<Counted*>) == sizeof(void*));
    static_assert(sizeof(ResultOrError<Ref<Counted>>) == sizeof(void*));

    int deletions = 0;
    Counted* object = new Counted(&deletions);
    ResultOrError<Counted*> success(object);
    EXPECT_EQ(success.GetWordForTesting(), reinterpret_cast<uintptr_t>(object));
    EXPECT_TRUE(success.IsSuccess());
    EXPECT_FALSE(success.IsError());

    std::unique_ptr<ErrorData> error = MakeError();
    ErrorData* errorPtr = error.get();
    ResultOrError<Counted*> failure(std::move(error));
    EXPECT_EQ(failure.GetWordForTesting(), reinterpret_cast<uintptr_t>(errorPtr) + 1);
    EXPECT_TRUE(failure.IsError());

    // Taking either side leaves the empty word 2, neither value nor error.
    EXPECT_EQ(success.AcquireSuccess(), object);
    EXPECT_EQ(failure.AcquireError().get(), errorPtr);
    for (const ResultOrError<Counted*>* taken : {&success, &failure}) {
        EXPECT_EQ(taken->GetWordForTesting(), 2u);
        EXPECT_FALSE(taken->IsSuccess());
        EXPECT_FALSE(taken->IsError());
    }
    object->Release();
    EXPECT_EQ(deletions, 1);
}

TEST(ResultPointerFormTest, MovedFromIsEmpty) {
    ResultOrError<Counted*> failure(MakeError());
    ResultOrError<Counted*> moved(std::move(failure));
    EXPECT_EQ(failure.GetWordForTesting(), 2u);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.IsError());
}

TEST(ResultRefFormTest, OwnsOneReference) {
    int deletions = 0;
    {
        Ref<DerivedCounted> object = AcquireRef(new DerivedCounted(&deletions));
        ResultOrError<Ref<Counted>> result(object);
        EXPECT_EQ(object->GetRefCountForTesting(), 2u);
        ResultOrError<Ref<Counted>> moved(std::move(result));
        EXPECT_EQ(object->GetRefCountForTesting(), 2u);
        Ref<Counted> taken = moved.AcquireSuccess();
        EXPECT_EQ(object->GetRefCountForTesting(), 2u);
    }
    EXPECT_EQ(deletions, 1);

    // Dropping an untaken result releases its reference.
    { ResultOrError<Ref<Counted>> result(AcquireRef(new Counted(&deletions))); }
    EXPECT_EQ(deletions, 2);
}

TEST(ResultRefFormTest, ConvertsFromDerivedResult) {
    int deletions = 0;
    ResultOrError<Ref<DerivedCounted>> derived(AcquireRef(new DerivedCounted(&deletions)));
    ResultOrError<Ref<Counted>> base(std::move(derived));
    EXPECT_TRUE(base.IsSuccess());
    EXPECT_TRUE(derived.IsEmpty());  // NOLINT(bugprone-use-after-move)

    ResultOrError<Ref<DerivedCounted>> derivedError(MakeError());
    ResultOrError<Ref<Counted>> baseError(std::move(derivedError));
    EXPECT_TRUE(baseError.IsError());
    EXPECT_EQ(baseError.AcquireError()->GetMessage(), "bad");
}

TEST(ResultInPlaceFormTest, TagFollowsTheValue) {
    ResultOrError<std::string> value(std::string("text"));
    EXPECT_EQ(value.GetTagForTesting(), 1);
    ResultOrError<std::string> error(MakeError());
    EXPECT_EQ(error.GetTagForTesting(), 2);
    EXPECT_EQ(error.GetErrorPointer()->GetMessage(), "bad");

    ResultOrError<std::string> moved(std::move(value));
    EXPECT_EQ(value.GetTagForTesting(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.AcquireSuccess(), "text");
    EXPECT_EQ(moved.GetTagForTesting(), 0);

    // Overwriting a result that holds an error frees it (the leak checker
    // would report it otherwise).
    error = ResultOrError<std::string>(std::string("other"));
    EXPECT_TRUE(error.IsSuccess());
}

TEST(ResultVoidFormTest, NullMeansSuccess) {
    static_assert(sizeof(MaybeError) == sizeof(void*));
    MaybeError success;
    EXPECT_TRUE(success.IsSuccess());
    MaybeError failure(MakeError());
    EXPECT_TRUE(failure.IsError());
    EXPECT_EQ(failure.AcquireError()->GetMessage(), "bad");
}

// A value type whose unary & does not give its address (as COM smart pointers
// do): the result still constructs and moves it in place.
class AddressHiding {
  public:
    explicit AddressHiding(int value) : mValue(value) {}
    int* operator&() = delete;
    int value() const { return mValue; }

  private:
    int mValue;
};

TEST(ResultValueFormTest, HoldsTypesThatOverloadAddressOf) {
    Result<AddressHiding, ErrorData> result(AddressHiding(7));
    Result<AddressHiding, ErrorData> moved(std::move(result));
    ASSERT_TRUE(moved.IsSuccess());
    EXPECT_EQ(moved.AcquireSuccess().value(), 7);
}

TEST(ResultDeathTest, TakingTheWrongSideEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ResultOrError<int> result(3);
            auto error = result.AcquireError();
        },
        "AcquireError on a result without an error");
    EXPECT_DEATH(
        {
            ResultOrError<Counted*> result(MakeError());
            result.AcquireSuccess();
        },
        "AcquireSuccess on a result without a value");
}

// A pointer of a type aligned below 4 (an empty command record) is aligned only by where it was
// placed: one with its low bits set would read back as an error or as empty, so it is refused in
// every build. Types aligned to 4 or more need no such check.
TEST(ResultDeathTest, PointerWithLowBitsSetIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Empty {};
    static_assert(alignof(Empty) == 1);
    alignas(4) static Empty places[4];
    ResultOrError<Empty*> aligned(&places[0]);
    ASSERT_TRUE(aligned.IsSuccess());
    EXPECT_EQ(aligned.AcquireSuccess(), &places[0]);
    EXPECT_DEATH({ ResultOrError<Empty*> result(&places[1]); },
                 "VELT_ASSERT\\(\\(reinterpret_cast<uintptr_t>\\(ptr\\) & kPointerTagMask\\) == "
                 "0\\) failed");
}

}  // namespace
}  // namespace velt::native

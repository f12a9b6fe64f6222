// velt::Result<T, E>: the value-or-error result of every fallible Velt
// operation, in three memory forms chosen by T.
//
// - Result<void, E>: one error pointer, null on success.
// - Result<T*, E> and Result<Ref<T>, E>: one tagged word. The low two bits
//   say what the rest is: 0 the value pointer, 1 the error pointer (word - 1),
//   2 (the whole word) empty after the value or error was taken. Objects and
//   errors are at least 4-byte aligned, which leaves those bits free.
// - Result<T, E> for any other T: the value in place followed by a one-byte
//   tag; while it holds an error the value area starts with the error pointer.
//
// Callers test a result before taking one side; taking the side that is not
// there is a programming error and ends the process with a message.
#ifndef VELT_NATIVE_RESULT_H_
#define VELT_NATIVE_RESULT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "velt/foundation/Assert.h"
#include "velt/foundation/Math.h"
#include "velt/foundation/Ref.h"

namespace velt {

namespace result_detail {

[[noreturn]] inline void TakeWrongSide(const char* what) {
    std::fprintf(stderr, "velt::Result: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

enum PointerTag : uintptr_t {
    kPointerTagSuccess = 0,
    kPointerTagError = 1,
    kPointerTagEmpty = 2,
};
constexpr uintptr_t kPointerTagMask = 3;

// Whether every pointer to a P leaves the two low bits free: a type aligned to 4 or more.
template <typename P>
constexpr bool LeavesTagBitsFree() {
    if constexpr (std::is_void_v<P>) {
        return false;
    } else {
        return alignof(P) >= 4;
    }
}

// Every pointer a word holds is tagged here. Only the pointers whose type does not guarantee the
// two free bits are checked, in every build: the empty command records (aligned by where the
// command allocator places them) and system handles. This runs for every recorded command; the
// types of the frequent ones are aligned.
template <typename P>
uintptr_t MakeTagged(const P* ptr, PointerTag tag) {
    if constexpr (!LeavesTagBitsFree<P>()) {
        VELT_ASSERT((reinterpret_cast<uintptr_t>(ptr) & kPointerTagMask) == 0);
    }
    return static_cast<uintptr_t>(detail::MakeTaggedPointer(ptr, static_cast<int32_t>(tag)));
}

inline PointerTag GetTag(uintptr_t word) {
    // The empty word is exactly 2; other words with bit 1 set cannot occur.
    return static_cast<PointerTag>(detail::GetResultTag(static_cast<intptr_t>(word)));
}
inline void* GetPointer(uintptr_t word) {
    return reinterpret_cast<void*>(word & ~kPointerTagMask);
}

// Shared by the two pointer forms: the word and the error side.
template <typename E>
class TaggedWord {
  public:
    TaggedWord() = default;
    explicit TaggedWord(uintptr_t word) : mWord(word) {}
    TaggedWord(TaggedWord&& other) noexcept : mWord(other.mWord) { other.mWord = kPointerTagEmpty; }

    bool IsError() const { return GetTag(mWord) == kPointerTagError; }
    bool IsSuccess() const { return GetTag(mWord) == kPointerTagSuccess; }
    bool IsEmpty() const { return mWord == kPointerTagEmpty; }
    uintptr_t GetWordForTesting() const { return mWord; }

    std::unique_ptr<E> AcquireError() {
        if (!IsError()) {
            TakeWrongSide("AcquireError on a result without an error");
        }
        E* error = static_cast<E*>(GetPointer(mWord));
        mWord = kPointerTagEmpty;
        return std::unique_ptr<E>(error);
    }

    // The error left in place, for reading (messages in tests and logs).
    const E* GetErrorPointer() const {
        return IsError() ? static_cast<const E*>(GetPointer(mWord)) : nullptr;
    }

  protected:
    // Gives up whatever is held and returns the old word.
    uintptr_t TakeWord() {
        uintptr_t word = mWord;
        mWord = kPointerTagEmpty;
        return word;
    }
    void DeleteErrorIfAny() {
        if (IsError()) {
            delete static_cast<E*>(GetPointer(mWord));
            mWord = kPointerTagEmpty;
        }
    }

    uintptr_t mWord = kPointerTagEmpty;
};

}  // namespace result_detail

// The in-place form.
template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    enum Tag : uint8_t { kEmpty = 0, kValue = 1, kError = 2, kValueless = 0xFF };

    Result(T value) : mTag(kValue) { new (std::addressof(mValue)) T(std::move(value)); }
    Result(std::unique_ptr<E> error) : mTag(kError) { mError = error.release(); }
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    Result(Result<U, E>&& other) : mTag(kEmpty) {
        if (other.IsError()) {
            mError = other.AcquireError().release();
            mTag = kError;
        } else if (other.IsSuccess()) {
            new (std::addressof(mValue)) T(other.AcquireSuccess());
            mTag = kValue;
        }
    }
    Result(Result&& other) noexcept : mTag(kEmpty) { MoveFrom(std::move(other)); }
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            Clear();
            MoveFrom(std::move(other));
        }
        return *this;
    }
    ~Result() { Clear(); }

    bool IsError() const { return mTag == kError; }
    bool IsSuccess() const { return mTag == kValue; }
    Tag GetTagForTesting() const { return mTag; }

    T AcquireSuccess() {
        if (mTag != kValue) {
            result_detail::TakeWrongSide("AcquireSuccess on a result without a value");
        }
        T value = std::move(mValue);
        mValue.~T();
        mTag = kEmpty;
        return value;
    }
    std::unique_ptr<E> AcquireError() {
        if (mTag != kError) {
            result_detail::TakeWrongSide("AcquireError on a result without an error");
        }
        mTag = kEmpty;
        return std::unique_ptr<E>(mError);
    }
    const E* GetErrorPointer() const { return mTag == kError ? mError : nullptr; }

  private:
    void Clear() {
        if (mTag == kValue) {
            mValue.~T();
        } else if (mTag == kError) {
            delete mError;
        }
        mTag = kEmpty;
    }
    void MoveFrom(Result&& other) {
        if (other.mTag == kValue) {
            new (std::addressof(mValue)) T(std::move(other.mValue));
            other.mValue.~T();
        } else if (other.mTag == kError) {
            mError = other.mError;
        }
        mTag = other.mTag;
        other.mTag = kEmpty;
    }

    union {
        T mValue;
        E* mError;
    };
    Tag mTag;
};

// The void form.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(std::unique_ptr<E> error) : mError(std::move(error)) {}
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;
    ~Result() = default;

    bool IsError() const { return mError != nullptr; }
    bool IsSuccess() const { return mError == nullptr; }

    std::unique_ptr<E> AcquireError() {
        if (mError == nullptr) {
            result_detail::TakeWrongSide("AcquireError on a successful result");
        }
        return std::move(mError);
    }
    const E* GetErrorPointer() const { return mError.get(); }

  private:
    std::unique_ptr<E> mError;
};

// The pointer form over raw object pointers.
template <typename T, typename E>
class [[nodiscard]] Result<T*, E> : public result_detail::TaggedWord<E> {
    using Base = result_detail::TaggedWord<E>;

  public:
    Result(T* value) : Base(result_detail::MakeTagged(value, result_detail::kPointerTagSuccess)) {}
    Result(std::unique_ptr<E> error)
        : Base(result_detail::MakeTagged(error.release(), result_detail::kPointerTagError)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Result(Result<U*, E>&& other) : Base() {
        if (other.IsError()) {
            this->mWord = result_detail::MakeTagged(other.AcquireError().release(),
                                                    result_detail::kPointerTagError);
        } else if (other.IsSuccess()) {
            this->mWord = result_detail::MakeTagged(static_cast<T*>(other.AcquireSuccess()),
                                                    result_detail::kPointerTagSuccess);
        }
    }
    Result(Result&& other) noexcept = default;
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            this->DeleteErrorIfAny();
            this->mWord = other.TakeWord();
        }
        return *this;
    }
    ~Result() { this->DeleteErrorIfAny(); }

    T* AcquireSuccess() {
        if (!this->IsSuccess()) {
            result_detail::TakeWrongSide("AcquireSuccess on a result without a value");
        }
        return static_cast<T*>(result_detail::GetPointer(this->TakeWord()));
    }
};

// The pointer form over references: the word owns one reference while it
// holds a value.
template <typename T, typename E>
class [[nodiscard]] Result<Ref<T>, E> : public result_detail::TaggedWord<E> {
    using Base = result_detail::TaggedWord<E>;

  public:
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Result(Ref<U>&& value)
        : Base(result_detail::MakeTagged(static_cast<T*>(value.Detach()),
                                         result_detail::kPointerTagSuccess)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Result(const Ref<U>& value) : Result(Ref<U>(value)) {}
    Result(std::unique_ptr<E> error)
        : Base(result_detail::MakeTagged(error.release(), result_detail::kPointerTagError)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Result(Result<Ref<U>, E>&& other) : Base() {
        if (other.IsError()) {
            this->mWord = result_detail::MakeTagged(other.AcquireError().release(),
                                                    result_detail::kPointerTagError);
        } else if (other.IsSuccess()) {
            this->mWord =
                result_detail::MakeTagged(static_cast<T*>(other.AcquireSuccess().Detach()),
                                          result_detail::kPointerTagSuccess);
        }
    }
    Result(Result&& other) noexcept = default;
    Result& operator=(Result&& other) noexcept {
        if (this != &other) {
            Clear();
            this->mWord = other.TakeWord();
        }
        return *this;
    }
    ~Result() { Clear(); }

    Ref<T> AcquireSuccess() {
        if (!this->IsSuccess()) {
            result_detail::TakeWrongSide("AcquireSuccess on a result without a value");
        }
        return AcquireRef(static_cast<T*>(result_detail::GetPointer(this->TakeWord())));
    }

  private:
    void Clear() {
        if (this->IsSuccess()) {
            Ref<T> dropped = AcquireSuccess();
        } else {
            this->DeleteErrorIfAny();
        }
    }
};

}  // namespace velt

#endif  // VELT_NATIVE_RESULT_H_

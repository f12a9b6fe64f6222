// lumo::GenerationID: the stamp that keeps objects of different programs apart.
#ifndef LUMO_UTILS_SYMBOL_GENERATION_ID_H_
#define LUMO_UTILS_SYMBOL_GENERATION_ID_H_

#include <cstddef>
#include <cstdint>

namespace lumo {

/// The id of one program generation (one builder). 0 is the invalid id and the default.
class GenerationID {
  public:
    GenerationID() = default;

    /// @returns a fresh id from the one process-wide counter: 1, 2, 3, ...; never 0. Thread-safe.
    static GenerationID New();

    uint32_t Value() const { return value_; }
    bool IsValid() const { return value_ != 0; }

    bool operator==(const GenerationID& other) const { return value_ == other.value_; }
    bool operator!=(const GenerationID& other) const { return value_ != other.value_; }

    uint32_t HashCode() const { return value_; }

  private:
    explicit GenerationID(uint32_t value) : value_(value) {}

    uint32_t value_ = 0;
};

/// Lets the generation-id checks take an id directly; objects that carry an id provide their own
/// GenerationIDOf overload (a null object counting as the invalid id).
inline GenerationID GenerationIDOf(GenerationID id) {
    return id;
}

namespace detail {

/// Raises an internal compiler error with @p msg at @p file : @p line when @p a and @p b differ and
/// either @p if_valid is false or both are valid.
void AssertGenerationIDsEqual(GenerationID a,
                              GenerationID b,
                              bool if_valid,
                              const char* msg,
                              const char* file,
                              size_t line);

/// The check of the macros below: equal ids, the common case, cost a compare inline; the rest of
/// the rule and the report stay out of line.
inline void CheckGenerationIDsEqual(GenerationID a,
                                    GenerationID b,
                                    bool if_valid,
                                    const char* msg,
                                    const char* file,
                                    size_t line) {
    if (a != b) [[unlikely]] {
        AssertGenerationIDsEqual(a, b, if_valid, msg, file, line);
    }
}

}  // namespace detail
}  // namespace lumo

/// Fails whenever the generation ids of @p a and @p b differ.
#define LUMO_ASSERT_GENERATION_IDS_EQUAL(a, b)                                                  \
    ::lumo::detail::CheckGenerationIDsEqual(GenerationIDOf(a), GenerationIDOf(b), false,        \
                                            "LUMO_ASSERT_GENERATION_IDS_EQUAL(" #a ", " #b ")", \
                                            __FILE__, __LINE__)

/// Fails when the generation ids of @p a and @p b are both valid and differ.
#define LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(a, b) \
    ::lumo::detail::CheckGenerationIDsEqual(            \
        GenerationIDOf(a), GenerationIDOf(b), true,     \
        "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(" #a ", " #b ")", __FILE__, __LINE__)

#endif  // LUMO_UTILS_SYMBOL_GENERATION_ID_H_

// lumo::sem::Behavior and lumo::sem::Behaviors: how control can leave a statement or expression.

#ifndef LUMO_LANG_WGSL_SEM_BEHAVIOR_H_
#define LUMO_LANG_WGSL_SEM_BEHAVIOR_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace lumo::sem {

/// A way control leaves a statement or expression.
enum class Behavior : uint32_t {
    kReturn = 0,
    kBreak = 1,
    kContinue = 2,
    kNext = 3,
};

/// @returns "Return", "Break", "Continue", "Next", or "<unknown>" for any other value.
std::string_view BehaviorName(Behavior behavior);

/// A set of behaviours, held as a 64-bit mask with bit (1 << value) per member.
class Behaviors {
  public:
    Behaviors() = default;
    Behaviors(std::initializer_list<Behavior> behaviors) {
        for (Behavior b : behaviors) {
            Add(b);
        }
    }

    void Add(Behavior b) { mask_ |= Bit(b); }
    void Add(Behaviors other) { mask_ |= other.mask_; }
    void Remove(Behavior b) { mask_ &= static_cast<uint8_t>(~Bit(b)); }
    bool Contains(Behavior b) const { return (mask_ & Bit(b)) != 0; }
    bool IsEmpty() const { return mask_ == 0; }
    uint64_t Mask() const { return mask_; }

    /// The set whose mask is @p mask; bits of no behaviour are dropped.
    static Behaviors FromMask(uint64_t mask) {
        Behaviors set;
        set.mask_ = static_cast<uint8_t>(mask & kAllMask);
        return set;
    }

    bool operator==(const Behaviors& other) const { return mask_ == other.mask_; }
    bool operator!=(const Behaviors& other) const { return mask_ != other.mask_; }

    /// The mask of the set of every behaviour.
    static constexpr uint8_t kAllMask = 0xf;

  private:
    static uint8_t Bit(Behavior b) { return static_cast<uint8_t>(1u << static_cast<uint32_t>(b)); }

    // Four behaviors: one byte, so that the many semantic nodes that carry a set stay small.
    uint8_t mask_ = 0;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_BEHAVIOR_H_

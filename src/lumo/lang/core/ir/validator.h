// lumo::core::ir::ValidateBeforePass: the hook every IR pass calls before it touches a module,
// and the capability sets passes declare with it.
#ifndef SRC_LUMO_LANG_CORE_IR_VALIDATOR_H_
#define SRC_LUMO_LANG_CORE_IR_VALIDATOR_H_

#include <cstdint>
#include <initializer_list>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir {

/// An IR feature that a pass accepts in its input beyond plain core IR. The bit numbers are
/// fixed (passes declare their sets by them); the names describe what each bit admits.
enum class Capability : uint8_t {
    /// 8-bit integer types.
    kAllow8BitIntegers = 0,
    /// 64-bit integer types.
    kAllow64BitIntegers = 1,
    /// Pointers and handles as structure members.
    kAllowPointersAndHandlesInStructures = 2,
    /// Pointers to single vector elements.
    kAllowVectorElementPointer = 3,
    /// Handle variables without a binding point.
    kAllowHandleVarsWithoutBindings = 4,
    /// Override declarations and override-dependent expressions.
    kAllowOverrides = 5,
    /// Clip distances on f32 values outside arrays.
    kAllowClipDistancesOnF32 = 6,
    /// Private variables declared inside functions.
    kAllowPrivateVarsInFunctions = 7,
    /// Lets of any type, including non-constructible ones.
    kAllowAnyLetType = 8,
    /// Module-scope lets.
    kAllowModuleScopeLets = 9,
    /// Input attachments without an index.
    kAllowAnyInputAttachmentIndexType = 10,
    /// Two resources bound at one binding point.
    kAllowDuplicateBindings = 11,
};

/// A set of capabilities: one bit per Capability in a 64-bit word.
class Capabilities {
  public:
    constexpr Capabilities() = default;
    constexpr Capabilities(std::initializer_list<Capability> caps) {
        for (Capability c : caps) {
            bits_ |= Bit(c);
        }
    }

    constexpr bool Contains(Capability c) const { return (bits_ & Bit(c)) != 0; }
    constexpr bool IsEmpty() const { return bits_ == 0; }
    constexpr uint64_t Bits() const { return bits_; }
    constexpr void Add(Capability c) { bits_ |= Bit(c); }
    constexpr bool operator==(const Capabilities& other) const = default;

  private:
    static constexpr uint64_t Bit(Capability c) { return uint64_t{1} << static_cast<uint8_t>(c); }

    uint64_t bits_ = 0;
};

/// The validation hook called first by every pass and printer, with the pass's name (the
/// dialect, a dot and the pass, e.g. "core.SingleEntryPoint") and the capabilities it accepts.
/// A failure is returned by the pass unchanged, before it changes the module. There is no IR
/// validator yet, so the hook accepts every module; it is the one place where one would go.
Result<SuccessType> ValidateBeforePass(const Module& ir,
                                       const char* pass_name,
                                       Capabilities capabilities);

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VALIDATOR_H_

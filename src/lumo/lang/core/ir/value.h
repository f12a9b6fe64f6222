// lumo::core::ir::Value: anything an instruction can take as an operand, with its set of uses.
#ifndef SRC_LUMO_LANG_CORE_IR_VALUE_H_
#define SRC_LUMO_LANG_CORE_IR_VALUE_H_

#include <cstdint>
#include <functional>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::type {
class Type;
}

namespace lumo::core::ir {

/// One use of a value: operand `operand_index` of `instruction`.
struct Usage {
    Instruction* instruction = nullptr;
    uint64_t operand_index = 0;

    bool operator==(const Usage& other) const {
        return instruction == other.instruction && operand_index == other.operand_index;
    }
    /// The order of SortedUses(): non-null instructions first, then by instruction id (creation
    /// order), then by operand index.
    bool operator<(const Usage& other) const;

    lumo::HashCode HashCode() const {
        return lumo::Hash(instruction, static_cast<uint32_t>(operand_index));
    }
};

/// The use set of a value. Most values have one or two uses, so two entries live inside the set;
/// its capacity, slot counts and so its iteration order are those of an eight-entry set, which
/// passes and writers walk and whose order their output follows.
using UsageSet = Hashset<Usage, 8, Hasher<Usage>, EqualTo<Usage>, 2>;

/// The root of the value classes. A value lives in its module's value arena and is never freed
/// on its own: Destroy() marks it dead. Its use set names every instruction operand that holds it;
/// only the operand-storing operations of instructions change it.
class Value : public Castable<Value> {
  public:
    ~Value() override;

    /// @returns the type of the value; null for the base class.
    virtual const core::type::Type* Type() const;

    /// Marks the value dead ("LUMO_ASSERT(Alive())" when it already is).
    virtual void Destroy();

    /// @returns the value that stands for this one in @p ctx's module.
    virtual Value* Clone(CloneContext& ctx) = 0;

    /// True until Destroy().
    bool Alive() const { return (flags_ & kDead) == 0; }

    /// Adds @p usage to the use set (no effect when present).
    void AddUsage(Usage usage) { uses_.Add(usage); }
    /// Removes @p usage from the use set (no effect when absent).
    void RemoveUsage(Usage usage) { uses_.Remove(usage); }

    /// The use set, in hash order.
    const UsageSet& Usages() const { return uses_; }
    /// True when some operand holds this value.
    bool IsUsed() const { return !uses_.IsEmpty(); }

    /// Makes every operand that holds this value hold @p replacement (which may be null).
    /// Replacing a value by itself does nothing.
    void ReplaceAllUsesWith(Value* replacement);
    /// As above, with the replacement chosen per use by @p replacer, asked once per use right
    /// before the operand is stored. The replacer must not answer this value.
    void ReplaceAllUsesWith(const std::function<Value*(Usage use)>& replacer);

    /// Calls @p fn for every use present when the call began (in hash order); @p fn may change
    /// the uses of this value.
    void ForEachUse(const std::function<void(Usage use)>& fn) const;
    /// As ForEachUse, in SortedUses() order.
    void ForEachUseInOrder(const std::function<void(Usage use)>& fn) const;
    /// @returns the uses sorted by the Usage order.
    Vector<Usage, 4> SortedUses() const;

  protected:
    Value();

  private:
    static constexpr uint64_t kDead = 1;

    UsageSet uses_;
    uint64_t flags_ = 0;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_VALUE_H_

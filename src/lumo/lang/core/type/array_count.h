// Array counts: interned nodes for a constant count and for a runtime-sized array.
#ifndef SRC_LUMO_LANG_CORE_TYPE_ARRAY_COUNT_H_
#define SRC_LUMO_LANG_CORE_TYPE_ARRAY_COUNT_H_

#include <string>

#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/node.h"

namespace lumo::core::type {

/// The count of an array. Counts are interned apart from types, so arrays compare counts by
/// pointer; other subsystems derive counts sized by override expressions or IR values.
class ArrayCount : public Castable<ArrayCount, UniqueNode> {
  public:
    ~ArrayCount() override;

    /// The count as WGSL text; empty for a runtime-sized array.
    virtual std::string FriendlyName() const = 0;

    /// The same count, obtained from the destination manager of @p ctx.
    virtual const ArrayCount* Clone(CloneContext& ctx) const = 0;

  protected:
    explicit ArrayCount(uint64_t hash);
};

/// A count known when the shader is created.
class ConstantArrayCount final : public Castable<ConstantArrayCount, ArrayCount> {
  public:
    explicit ConstantArrayCount(uint32_t val);
    ~ConstantArrayCount() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const ConstantArrayCount* Clone(CloneContext& ctx) const override;

    /// The number of elements.
    const uint32_t value;
};

/// The count of a runtime-sized array.
class RuntimeArrayCount final : public Castable<RuntimeArrayCount, ArrayCount> {
  public:
    RuntimeArrayCount();
    ~RuntimeArrayCount() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    const RuntimeArrayCount* Clone(CloneContext& ctx) const override;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_ARRAY_COUNT_H_

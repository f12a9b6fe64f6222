// lumo::hlsl::type::Int8T4Packed and lumo::hlsl::type::Uint8T4Packed: HLSL's int8_t4_packed and
// uint8_t4_packed, four 8-bit integers packed in one 32-bit word (shader model 6.6).
#ifndef SRC_LUMO_LANG_HLSL_TYPE_PACKED_4X8_H_
#define SRC_LUMO_LANG_HLSL_TYPE_PACKED_4X8_H_

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::hlsl::type {

/// Four signed 8-bit integers in one word. One instance per type manager; no size, no flags.
class Int8T4Packed final : public Castable<Int8T4Packed, core::type::Type> {
  public:
    Int8T4Packed();
    ~Int8T4Packed() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "hlsl.int8_t4_packed".
    std::string FriendlyName() const override;
    const Int8T4Packed* Clone(core::type::CloneContext& ctx) const override;
};

/// Four unsigned 8-bit integers in one word. One instance per type manager; no size, no flags.
class Uint8T4Packed final : public Castable<Uint8T4Packed, core::type::Type> {
  public:
    Uint8T4Packed();
    ~Uint8T4Packed() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "hlsl.uint8_t4_packed".
    std::string FriendlyName() const override;
    const Uint8T4Packed* Clone(core::type::CloneContext& ctx) const override;
};

}  // namespace lumo::hlsl::type

#endif  // SRC_LUMO_LANG_HLSL_TYPE_PACKED_4X8_H_

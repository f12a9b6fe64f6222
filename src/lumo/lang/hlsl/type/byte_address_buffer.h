// lumo::hlsl::type::ByteAddressBuffer: an HLSL (RW)ByteAddressBuffer, the raw storage buffer that
// storage-buffer variables become.
#ifndef SRC_LUMO_LANG_HLSL_TYPE_BYTE_ADDRESS_BUFFER_H_
#define SRC_LUMO_LANG_HLSL_TYPE_BYTE_ADDRESS_BUFFER_H_

#include <string>

#include "lumo/lang/core/type/memory_view.h"

namespace lumo::hlsl::type {

/// A byte-addressed view of storage memory: address space storage, no store type, and an access
/// that is never undefined ("LUMO_ASSERT(access != core::Access::kUndefined)"). Two buffers are
/// the same type when their accesses are equal. No size, no alignment, no flags.
class ByteAddressBuffer final : public Castable<ByteAddressBuffer, core::type::MemoryView> {
  public:
    explicit ByteAddressBuffer(core::Access access);
    ~ByteAddressBuffer() override;

    bool Equals(const core::type::UniqueNode& other) const override;
    /// "hlsl.byte_address_buffer<" then the access name, then ">".
    std::string FriendlyName() const override;
    const ByteAddressBuffer* Clone(core::type::CloneContext& ctx) const override;
};

}  // namespace lumo::hlsl::type

#endif  // SRC_LUMO_LANG_HLSL_TYPE_BYTE_ADDRESS_BUFFER_H_

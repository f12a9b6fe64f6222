// Structure types and their members, with the memory-layout table that layout diagnostics print.
#ifndef SRC_LUMO_LANG_CORE_TYPE_STRUCT_H_
#define SRC_LUMO_LANG_CORE_TYPE_STRUCT_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/interface_attributes.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo {
class StyledText;
}  // namespace lumo

namespace lumo::core::type {

/// The entry-point stages and directions in which a structure is used.
enum class PipelineStageUsage : uint8_t {
    kVertexInput,
    kVertexOutput,
    kFragmentInput,
    kFragmentOutput,
    kComputeInput,
    kComputeOutput,
};

/// Bits of Struct::StructFlags().
enum StructFlag : uint64_t {
    /// A wrapper structure made by the IR passes, or the push-constant structure.
    kBlock = 1,
    /// An explicitly laid-out copy made by the SPIR-V writer.
    kExplicitLayout = 2,
};

/// One member of a structure, laid out by the structure's creator. Members are not interned.
class StructMember : public Castable<StructMember, Node> {
  public:
    StructMember(Symbol name,
                 const type::Type* type,
                 uint32_t index,
                 uint32_t offset,
                 uint32_t align,
                 uint32_t size,
                 const InterfaceAttributes& attributes);
    ~StructMember() override;

    Symbol Name() const { return name_; }
    const type::Type* Type() const { return type_; }
    /// The position of the member in its structure.
    uint32_t Index() const { return index_; }
    /// Byte offset from the start of the structure.
    uint32_t Offset() const { return offset_; }
    uint32_t Align() const { return align_; }
    uint32_t Size() const { return size_; }
    const InterfaceAttributes& Attributes() const { return attributes_; }
    /// Replaces the interface attributes. Like the structure flags, they are an annotation that
    /// the IR passes change on the interned member (the shader-IO passes strip them).
    void SetAttributes(const InterfaceAttributes& attributes) const { attributes_ = attributes; }

  private:
    const Symbol name_;
    const type::Type* const type_;
    const uint32_t index_;
    const uint32_t offset_;
    const uint32_t align_;
    const uint32_t size_;
    mutable InterfaceAttributes attributes_;
};

/// A structure type, identified by its name: a type manager holds one structure per name.
///
/// The identity and layout never change. The struct flags, the two usage sets and the concrete
/// types are annotations that later stages add to the interned object; they take no part in
/// equality, so their setters are allowed on a const structure.
class Struct : public Castable<Struct, Type> {
  public:
    /// A structure with laid-out members.
    /// @param name the structure's name
    /// @param members the members in declaration order
    /// @param align the alignment
    /// @param size the size including trailing padding
    /// @param size_no_padding the end of the last member
    /// @param internal true for the builtin result structures the compiler defines itself
    Struct(Symbol name,
           VectorRef<const StructMember*> members,
           uint32_t align,
           uint32_t size,
           uint32_t size_no_padding,
           bool internal = false);

    /// A structure without members: flags, alignment and sizes are 0.
    Struct(Symbol name, bool internal = false);

    ~Struct() override;

    bool Equals(const UniqueNode& other) const override;
    std::string FriendlyName() const override;
    uint32_t Size() const override;
    uint32_t Align() const override;
    const Struct* Clone(CloneContext& ctx) const override;
    /// {type_if_invalid, member count}.
    ElementsResult Elements(const type::Type* type_if_invalid = nullptr,
                            uint32_t count_if_invalid = 0) const override;
    /// The type of member @p index, or null.
    const type::Type* Element(uint32_t index) const override;

    Symbol Name() const { return name_; }
    const lumo::Vector<const StructMember*, 4>& Members() const { return members_; }
    /// @returns the interning hash of a structure named @p name.
    static uint64_t HashOf(Symbol name, bool internal);
    /// The first member named @p name, or null.
    const StructMember* FindMember(Symbol name) const;
    /// The end of the last member: the size without trailing padding.
    uint32_t SizeNoPadding() const { return size_no_padding_; }
    bool IsInternal() const { return internal_; }

    /// The memory layout as a styled table: one line per member and per padding gap.
    StyledText Layout() const;

    uint64_t StructFlags() const { return struct_flags_; }
    void SetStructFlag(StructFlag flag) const { struct_flags_ |= flag; }

    const Hashset<core::AddressSpace, 8>& AddressSpaceUsage() const { return address_space_usage_; }
    void AddUsage(core::AddressSpace usage) const { address_space_usage_.Add(usage); }

    const Hashset<PipelineStageUsage, 8>& PipelineStageUses() const { return pipeline_stage_uses_; }
    void AddUsage(PipelineStageUsage usage) const { pipeline_stage_uses_.Add(usage); }

    /// For an abstract builtin result structure: the concrete structures it may convert to, in
    /// order of preference.
    const lumo::Vector<const Struct*, 2>& ConcreteTypes() const { return concrete_types_; }
    /// Replaces the concrete types with a copy of @p types.
    void SetConcreteTypes(VectorRef<const Struct*> types) const;

  private:
    // Only Manager::RenameStruct changes the name, re-interning the structure under it.
    friend class Manager;
    mutable Symbol name_;
    const lumo::Vector<const StructMember*, 4> members_;
    const uint32_t align_;
    const uint32_t size_;
    const uint32_t size_no_padding_;
    const bool internal_;
    mutable uint64_t struct_flags_ = 0;
    mutable Hashset<core::AddressSpace, 8> address_space_usage_;
    mutable Hashset<PipelineStageUsage, 8> pipeline_stage_uses_;
    mutable lumo::Vector<const Struct*, 2> concrete_types_;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_STRUCT_H_

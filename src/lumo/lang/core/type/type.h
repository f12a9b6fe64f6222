// lumo::core::type::Type: the base of every core type, with classification, unwrapping and the
// implicit-conversion ranking shared by overload resolution and the resolver.
#ifndef SRC_LUMO_LANG_CORE_TYPE_TYPE_H_
#define SRC_LUMO_LANG_CORE_TYPE_TYPE_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/type/clone_context.h"
#include "lumo/lang/core/type/node.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::type {

class Type;

/// The element type and element count of a composite type.
struct ElementsResult {
    const Type* type = nullptr;
    uint32_t count = 0;
};

/// Type flags (WGSL's type properties).
enum Flag : uint64_t {
    /// Values can be built with a value constructor.
    kConstructible = 1,
    /// The size is fixed when the shader is created.
    kCreationFixedFootprint = 2,
    /// The size is fixed at the latest when the pipeline is created.
    kFixedFootprint = 4,
    /// The type may be used in host-shared buffers.
    kHostShareable = 8,
};

/// A set of Flag bits.
using FlagSet = uint64_t;

/// Base of every core type. Types are immutable, made and interned by a type manager, and
/// compared by pointer.
class Type : public Castable<Type, UniqueNode> {
  public:
    ~Type() override;

    /// The rank meaning "cannot convert".
    static constexpr uint32_t kNoConversion = 0xffffffffu;

    /// The type as WGSL-like text, e.g. "vec3<f32>".
    virtual std::string FriendlyName() const = 0;

    /// Bytes the type occupies in host-shareable memory (0 when it has no memory layout).
    virtual uint32_t Size() const;

    /// Required alignment in bytes (0 when it has no memory layout).
    virtual uint32_t Align() const;

    /// The same type, obtained from the destination manager of @p ctx.
    virtual const Type* Clone(CloneContext& ctx) const = 0;

    /// True for samplers and textures, and for binding arrays of them.
    virtual bool IsHandle() const;

    /// The element type and element count of a composite; {type_if_invalid, count_if_invalid}
    /// for types that are not composites (and for counts that are not constant).
    virtual ElementsResult Elements(const Type* type_if_invalid = nullptr,
                                    uint32_t count_if_invalid = 0) const;

    /// The type of element @p index, or null when it is out of range or there are no elements.
    virtual const Type* Element(uint32_t index) const;

    /// The Flag bits of the type.
    FlagSet Flags() const { return flags_; }

    /// The place of this type in Manager::Types() of the manager that made it, from 0: a copy of
    /// a module finds its copy of a type at that place instead of looking the type up.
    uint32_t CreationIndex() const { return creation_index_; }
    bool IsConstructible() const { return (flags_ & kConstructible) != 0; }
    bool HasCreationFixedFootprint() const { return (flags_ & kCreationFixedFootprint) != 0; }
    bool HasFixedFootprint() const { return (flags_ & kFixedFootprint) != 0; }
    bool IsHostShareable() const { return (flags_ & kHostShareable) != 0; }

    bool IsFloatScalar() const;
    bool IsFloatVector() const;
    bool IsFloatScalarOrVector() const;
    bool IsFloatMatrix() const;
    /// u32, i32, u64, u8 or i8; not the abstract integer type.
    bool IsIntegerScalar() const;
    bool IsIntegerVector() const;
    /// i32, i8 or the abstract integer type.
    bool IsSignedIntegerScalar() const;
    bool IsSignedIntegerVector() const;
    bool IsSignedIntegerScalarOrVector() const;
    bool IsUnsignedIntegerScalar() const;
    bool IsUnsignedIntegerVector() const;
    bool IsUnsignedIntegerScalarOrVector() const;
    /// Unlike IsIntegerScalar(), accepts the abstract integer type and vectors of it.
    bool IsIntegerScalarOrVector() const;
    bool IsNumericScalarOrVector() const;
    bool IsScalarVector() const;
    bool IsBoolScalarOrVector() const;
    bool IsAbstractIntScalarOrVector() const;

    /// True when the type is, or is built from, an abstract numeric type.
    bool IsAbstract() const;
    /// The same as IsAbstract().
    bool HoldsAbstract() const { return IsAbstract(); }

    /// Follows pointers to their store type, any number of levels.
    const Type* UnwrapPtr() const;
    /// The store type of a reference (one level), else this type.
    const Type* UnwrapRef() const;
    /// UnwrapPtr() when this is a pointer, else UnwrapRef().
    const Type* UnwrapPtrOrRef() const;

    /// The innermost element type, following Elements(); a non-composite gives itself.
    const Type* DeepestElement() const;

    /// The cost of implicitly converting a value of type @p from to type @p to: 0 for the same
    /// type, lower is preferred, kNoConversion when impossible.
    static uint32_t ConversionRank(const Type* from, const Type* to);

    /// The type that every type of @p types converts to, or null when there is none or the list
    /// is empty.
    static const Type* Common(VectorRef<const Type*> types);

  protected:
    /// @param hash the unique hash of the concrete type
    /// @param flags the type's flags; constructible requires creation-fixed footprint
    Type(uint64_t hash, FlagSet flags);

  private:
    friend class Manager;

    // Every flag fits in 32 bits, which leaves room for the creation index in the same word.
    const uint32_t flags_;
    uint32_t creation_index_ = 0;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_TYPE_H_

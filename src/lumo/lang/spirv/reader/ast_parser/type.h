// The SPIR-V reader's own type model: what the reader needs to know of a converted type, one
// object per distinct type (so types compare by pointer), each able to build its WGSL type
// expression. The class names repeat those of lumo::core::type on purpose; always qualify.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_TYPE_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_TYPE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/type.h"
#include "lumo/utils/rtti/castable.h"
#include "lumo/utils/symbol/symbol.h"

namespace lumo {
class ProgramBuilder;
}  // namespace lumo

namespace lumo::spirv::reader::ast_parser {

/// A reader type. Immutable, owned by a TypeManager, compared by identity.
class Type : public Castable<Type, RecordedCastableBase> {
  public:
    Type();
    ~Type() override;

    /// A fresh type expression for this type in @p b (new nodes on every call); none for void.
    virtual ast::Type Build(ProgramBuilder& b) const = 0;

    // Predicates; each answers false for null.
    static bool IsFloatScalar(const Type* t);
    static bool IsFloatVector(const Type* t);
    static bool IsFloatScalarOrVector(const Type* t);
    static bool IsIntegerScalar(const Type* t);
    static bool IsSignedScalarOrVector(const Type* t);
    static bool IsUnsignedScalarOrVector(const Type* t);
    static bool IsIntegerScalarOrVector(const Type* t);
    static bool IsSignedIntegerVector(const Type* t);
    static bool IsUnsignedIntegerVector(const Type* t);
    static bool IsScalar(const Type* t);

    /// Follows aliases. @p t must not be null.
    static const Type* UnwrapAlias(const Type* t);
    /// Follows references to their store types. @p t must not be null.
    static const Type* UnwrapRef(const Type* t);
    /// Follows aliases and pointers (not references). @p t must not be null.
    static const Type* UnwrapAliasAndPtr(const Type* t);
};

class Void final : public Castable<Void, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};
class Bool final : public Castable<Bool, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};
class U32 final : public Castable<U32, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};
class F32 final : public Castable<F32, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};
class F16 final : public Castable<F16, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};
class I32 final : public Castable<I32, Type> {
  public:
    ast::Type Build(ProgramBuilder& b) const override;
};

/// A SPIR-V pointer used as a value: builds `ptr<space, T[, access]>`.
class Pointer final : public Castable<Pointer, Type> {
  public:
    Pointer(core::AddressSpace address_space, const Type* store_type, core::Access access);
    ast::Type Build(ProgramBuilder& b) const override;

    const core::AddressSpace address_space;
    const Type* const store_type;
    const core::Access access;
};

/// The memory behind a variable or access chain: builds as its store type.
class Reference final : public Castable<Reference, Type> {
  public:
    Reference(core::AddressSpace address_space, const Type* store_type, core::Access access);
    ast::Type Build(ProgramBuilder& b) const override;

    const core::AddressSpace address_space;
    const Type* const store_type;
    const core::Access access;
};

class Vector final : public Castable<Vector, Type> {
  public:
    Vector(const Type* element, uint32_t width);
    ast::Type Build(ProgramBuilder& b) const override;

    const Type* const element;
    const uint32_t width;
};

class Matrix final : public Castable<Matrix, Type> {
  public:
    Matrix(const Type* element, uint32_t columns, uint32_t rows);
    ast::Type Build(ProgramBuilder& b) const override;

    /// The component scalar.
    const Type* const element;
    const uint32_t columns;
    const uint32_t rows;
};

/// A sized array (count above 0) or a runtime-sized one (count 0). A stride above 0 is an
/// explicit ArrayStride and rides on the built identifier as a stride attribute.
class Array final : public Castable<Array, Type> {
  public:
    Array(const Type* element, uint32_t count, uint32_t stride);
    ast::Type Build(ProgramBuilder& b) const override;

    const Type* const element;
    const uint32_t count;
    const uint32_t stride;
};

class Sampler final : public Castable<Sampler, Type> {
  public:
    explicit Sampler(core::type::SamplerKind kind);
    ast::Type Build(ProgramBuilder& b) const override;

    const core::type::SamplerKind kind;
};

/// The base of the five texture classes; never made by itself.
class Texture : public Castable<Texture, Type> {
  public:
    explicit Texture(core::type::TextureDimension dimension);
    ~Texture() override;

    const core::type::TextureDimension dimension;
};

class DepthTexture final : public Castable<DepthTexture, Texture> {
  public:
    explicit DepthTexture(core::type::TextureDimension dimension);
    ast::Type Build(ProgramBuilder& b) const override;
};

class DepthMultisampledTexture final : public Castable<DepthMultisampledTexture, Texture> {
  public:
    explicit DepthMultisampledTexture(core::type::TextureDimension dimension);
    ast::Type Build(ProgramBuilder& b) const override;
};

class MultisampledTexture final : public Castable<MultisampledTexture, Texture> {
  public:
    MultisampledTexture(core::type::TextureDimension dimension, const Type* sampled_type);
    ast::Type Build(ProgramBuilder& b) const override;

    const Type* const sampled_type;
};

class SampledTexture final : public Castable<SampledTexture, Texture> {
  public:
    SampledTexture(core::type::TextureDimension dimension, const Type* sampled_type);
    ast::Type Build(ProgramBuilder& b) const override;

    const Type* const sampled_type;
};

class StorageTexture final : public Castable<StorageTexture, Texture> {
  public:
    StorageTexture(core::type::TextureDimension dimension,
                   core::TexelFormat texel_format,
                   core::Access access);
    ast::Type Build(ProgramBuilder& b) const override;

    const core::TexelFormat texel_format;
    const core::Access access;
};

/// A type with a declared name: an alias or a structure.
class Named : public Castable<Named, Type> {
  public:
    explicit Named(Symbol name);
    ~Named() override;

    const Symbol name;
};

class Alias final : public Castable<Alias, Named> {
  public:
    Alias(Symbol name, const Type* aliased);
    ast::Type Build(ProgramBuilder& b) const override;

    const Type* const aliased;
};

/// A structure: the reader types of every SPIR-V member (also those the WGSL structure leaves
/// out), in member order.
class Struct final : public Castable<Struct, Named> {
  public:
    Struct(Symbol name, std::vector<const Type*> members);
    ~Struct() override;
    ast::Type Build(ProgramBuilder& b) const override;

    const std::vector<const Type*> members;
};

/// Makes and owns every reader type of one parse; each operation returns the one object of its
/// key, made on first request. Nothing about the arguments is checked.
class TypeManager {
  public:
    TypeManager();
    ~TypeManager();
    TypeManager(const TypeManager&) = delete;
    TypeManager& operator=(const TypeManager&) = delete;

    const ast_parser::Void* Void();
    const ast_parser::Bool* Bool();
    const ast_parser::U32* U32();
    const ast_parser::F32* F32();
    const ast_parser::F16* F16();
    const ast_parser::I32* I32();
    const ast_parser::Pointer* Pointer(core::AddressSpace address_space,
                                       const Type* store_type,
                                       core::Access access = core::Access::kUndefined);
    const ast_parser::Reference* Reference(core::AddressSpace address_space,
                                           const Type* store_type,
                                           core::Access access = core::Access::kUndefined);
    const ast_parser::Vector* Vector(const Type* element, uint32_t width);
    const ast_parser::Matrix* Matrix(const Type* element, uint32_t columns, uint32_t rows);
    const ast_parser::Array* Array(const Type* element, uint32_t count, uint32_t stride);
    /// A second request for a name returns the first alias, whatever @p aliased is.
    const ast_parser::Alias* Alias(Symbol name, const Type* aliased);
    /// A second request for a name returns the first structure; @p members are then dropped.
    const ast_parser::Struct* Struct(Symbol name, std::vector<const Type*> members);
    const ast_parser::Sampler* Sampler(core::type::SamplerKind kind);
    const ast_parser::DepthTexture* DepthTexture(core::type::TextureDimension dimension);
    const ast_parser::DepthMultisampledTexture* DepthMultisampledTexture(
        core::type::TextureDimension dimension);
    const ast_parser::MultisampledTexture* MultisampledTexture(
        core::type::TextureDimension dimension,
        const Type* sampled_type);
    const ast_parser::SampledTexture* SampledTexture(core::type::TextureDimension dimension,
                                                     const Type* sampled_type);
    const ast_parser::StorageTexture* StorageTexture(core::type::TextureDimension dimension,
                                                     core::TexelFormat texel_format,
                                                     core::Access access);

    /// i32 to u32, vecN<i32> to vecN<u32>; u32 and vecN<u32> to themselves; else null.
    const Type* ToUnsigned(const Type* type);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_TYPE_H_

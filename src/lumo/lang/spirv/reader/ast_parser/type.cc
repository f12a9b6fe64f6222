// The reader's type classes, their type expressions and the interning TypeManager.

#include "lumo/lang/spirv/reader/ast_parser/type.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/memory/block_allocator.h"

// Models the types a SPIR-V reader works with and turns them into WGSL type expressions.
// TypeManager hands out the type objects: it looks a key up in the table for that class and makes
// an object in the table's arena when the key is new, so comparing pointers compares types as long
// as inner types come from the same manager. Build works from the outside in, building inner types
// through BuildOf, while aliases and structures yield just their names. The static predicates do
// not look through aliases, so callers unwrap first where an alias may occur.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Type);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Void);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Bool);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::U32);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::F32);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::F16);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::I32);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Pointer);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Reference);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Vector);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Matrix);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Array);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Sampler);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Texture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::DepthTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::DepthMultisampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::MultisampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::SampledTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::StorageTexture);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Named);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Alias);
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::Struct);

namespace lumo::spirv::reader::ast_parser {

Type::Type() = default;
Type::~Type() = default;

bool Type::IsFloatScalar(const Type* t) {
    return t != nullptr && t->IsAnyOf<ast_parser::F32, ast_parser::F16>();
}
bool Type::IsFloatVector(const Type* t) {
    auto* v = t != nullptr ? t->As<ast_parser::Vector>() : nullptr;
    // The element may be null here, since IsFloatScalar answers false for it.
    return v != nullptr && IsFloatScalar(v->element);
}
bool Type::IsFloatScalarOrVector(const Type* t) {
    return IsFloatScalar(t) || IsFloatVector(t);
}
bool Type::IsIntegerScalar(const Type* t) {
    return t != nullptr && t->IsAnyOf<ast_parser::U32, ast_parser::I32>();
}
bool Type::IsSignedScalarOrVector(const Type* t) {
    // The null test must come first: Is is called on the object itself. The vector helper repeats
    // the test because it is also callable alone.
    return t != nullptr && (t->Is<ast_parser::I32>() || IsSignedIntegerVector(t));
}
bool Type::IsUnsignedScalarOrVector(const Type* t) {
    return t != nullptr && (t->Is<ast_parser::U32>() || IsUnsignedIntegerVector(t));
}
bool Type::IsIntegerScalarOrVector(const Type* t) {
    // Bool and vectors of bool fall through both halves and answer false.
    return IsSignedScalarOrVector(t) || IsUnsignedScalarOrVector(t);
}
bool Type::IsSignedIntegerVector(const Type* t) {
    auto* v = t != nullptr ? t->As<ast_parser::Vector>() : nullptr;
    return v != nullptr && v->element != nullptr && v->element->Is<ast_parser::I32>();
}
bool Type::IsUnsignedIntegerVector(const Type* t) {
    auto* v = t != nullptr ? t->As<ast_parser::Vector>() : nullptr;
    return v != nullptr && v->element != nullptr && v->element->Is<ast_parser::U32>();
}
bool Type::IsScalar(const Type* t) {
    // Bool counts as a scalar here, although the float and integer predicates both reject it. An
    // alias of f32 answers false, because the test sees the Alias object and not its target.
    return t != nullptr && t->IsAnyOf<ast_parser::F32, ast_parser::F16, ast_parser::U32,
                                      ast_parser::I32, ast_parser::Bool>();
}

const Type* Type::UnwrapAlias(const Type* t) {
    // Loops because an alias may name another alias. Each aliased type on the way must be non-null
    // too, as the next turn calls As on it.
    while (auto* alias = t->As<ast_parser::Alias>()) {
        t = alias->aliased;
    }
    return t;
}
const Type* Type::UnwrapRef(const Type* t) {
    // Stops at the first type that is not a reference, so an alias is returned as it is, even one
    // that names a reference.
    while (auto* ref = t->As<ast_parser::Reference>()) {
        t = ref->store_type;
    }
    return t;
}
const Type* Type::UnwrapAliasAndPtr(const Type* t) {
    // One loop handles both kinds because they can alternate: an alias of a pointer to an alias of
    // u32 takes three turns and ends at u32. Unwrapping all aliases and then all pointers would
    // stop at the inner alias.
    while (true) {
        if (auto* alias = t->As<ast_parser::Alias>()) {
            t = alias->aliased;
        } else if (auto* ptr = t->As<ast_parser::Pointer>()) {
            t = ptr->store_type;
        } else {
            return t;
        }
    }
}

namespace {

ast::Type NamedTypeExpr(ProgramBuilder& b, std::string_view name) {
    return b.types.NamedType(name);
}

// The Build result of an inner type; none when the type is null.
ast::Type BuildOf(ProgramBuilder& b, const Type* t) {
    // Void builds to an empty expression as well, so a caller that tests the result catches a null
    // type and void with one check.
    return t != nullptr ? t->Build(b) : ast::Type{};
}

// The "f", "h", "i" or "u" of the short vector and matrix names; empty for any other element.
std::string_view ShortSuffix(const Type* element) {
    if (element == nullptr) {
        return "";
    }
    if (element->Is<ast_parser::F32>()) {
        return "f";
    }
    if (element->Is<ast_parser::F16>()) {
        return "h";
    }
    if (element->Is<ast_parser::I32>()) {
        return "i";
    }
    if (element->Is<ast_parser::U32>()) {
        return "u";
    }
    // Bool ends up here, as does an alias of a number type. Vector::Build reads the empty suffix
    // as the sign to use the long form.
    return "";
}

std::string_view SampledTextureName(core::type::TextureDimension dim) {
    switch (dim) {
        case core::type::TextureDimension::k1d:
            return "texture_1d";
        case core::type::TextureDimension::k2d:
            return "texture_2d";
        case core::type::TextureDimension::k2dArray:
            return "texture_2d_array";
        case core::type::TextureDimension::k3d:
            return "texture_3d";
        case core::type::TextureDimension::kCube:
            return "texture_cube";
        case core::type::TextureDimension::kCubeArray:
            return "texture_cube_array";
        case core::type::TextureDimension::kNone:
            // Leaves the switch for the internal error below. No return follows that error, so the
            // function relies on LUMO_ICE not coming back.
            break;
    }
    LUMO_ICE() << "invalid sampled texture dimension " << core::type::ToString(dim);
}

}  // namespace

ast::Type Void::Build(ProgramBuilder&) const {
    // WGSL has no name for void, so the expression stays empty. Pointer::Build tests for this.
    return ast::Type{};
}
ast::Type Bool::Build(ProgramBuilder& b) const {
    return NamedTypeExpr(b, "bool");
}
ast::Type U32::Build(ProgramBuilder& b) const {
    return NamedTypeExpr(b, "u32");
}
ast::Type F32::Build(ProgramBuilder& b) const {
    return NamedTypeExpr(b, "f32");
}
ast::Type F16::Build(ProgramBuilder& b) const {
    return NamedTypeExpr(b, "f16");
}
ast::Type I32::Build(ProgramBuilder& b) const {
    return NamedTypeExpr(b, "i32");
}

Pointer::Pointer(core::AddressSpace as, const Type* st, core::Access ac)
    : address_space(as), store_type(st), access(ac) {}
ast::Type Pointer::Build(ProgramBuilder& b) const {
    ast::Type store = BuildOf(b, store_type);
    // A null or void store type has no expression to put in the template, so a plain placeholder
    // name is built in place of a ptr with an empty argument.
    if (!store) {
        return NamedTypeExpr(b, "invalid_spirv_ptr_type");
    }
    // An undefined access has no WGSL spelling, so the argument is dropped: a function-space
    // pointer to f32 becomes ptr<function, f32>, while one with read access in storage becomes
    // ptr<storage, f32, read>.
    if (access == core::Access::kUndefined) {
        return b.types.TemplatedTypeExpr("ptr", address_space, store);
    }
    return b.types.TemplatedTypeExpr("ptr", address_space, store, access);
}

Reference::Reference(core::AddressSpace as, const Type* st, core::Access ac)
    : address_space(as), store_type(st), access(ac) {}
ast::Type Reference::Build(ProgramBuilder& b) const {
    // WGSL source cannot spell a reference type, so the address space and access are not
    // expressed. They still tell two Reference objects apart in the TypeManager.
    return BuildOf(b, store_type);
}

Vector::Vector(const Type* el, uint32_t w) : element(el), width(w) {}
ast::Type Vector::Build(ProgramBuilder& b) const {
    // Picks the short name where one exists: f32 with width 3 gives "vec3f". A bool element has no
    // suffix and takes the general form below, as does an aliased element. The width goes into the
    // name unchecked.
    if (std::string_view suffix = ShortSuffix(element); !suffix.empty()) {
        return NamedTypeExpr(b, "vec" + std::to_string(width) + std::string(suffix));
    }
    return b.types.VectorType(BuildOf(b, element), width);
}

Matrix::Matrix(const Type* el, uint32_t c, uint32_t r) : element(el), columns(c), rows(r) {}
ast::Type Matrix::Build(ProgramBuilder& b) const {
    // Tests for a float element and not for a non-empty suffix, because ShortSuffix also answers
    // "i" and "u", and WGSL has no integer matrix names. Columns come first: 4 columns and 3 rows
    // of f16 give "mat4x3h".
    if (Type::IsFloatScalar(element)) {
        return NamedTypeExpr(b, "mat" + std::to_string(columns) + "x" + std::to_string(rows) +
                                    std::string(ShortSuffix(element)));
    }
    return b.types.MatrixType(b.source, BuildOf(b, element), columns, rows);
}

namespace {

/// The bytes one element of @p t takes in a WGSL array without a stride of its own (its size
/// rounded up to its alignment), for scalars, vectors and matrices of numbers; 0 for the rest,
/// whose layout the resolver works out.
uint32_t NaturalStride(const Type* t) {
    // Makes an alias of a vector measure like the vector. The type must be non-null.
    t = Type::UnwrapAlias(t);
    auto scalar_size = [](const Type* s) -> uint32_t {
        if (s->IsAnyOf<F32, I32, U32>()) {
            return 4;
        }
        // A 0 for bool and other non-numbers carries through the products below, so a vector of
        // bool also reports 0.
        return s->Is<F16>() ? 2 : 0;
    };
    // A vector of `width` scalars of `size` bytes: its alignment and its stride are equal.
    auto vector_stride = [](uint32_t width, uint32_t size) { return (width == 2 ? 2 : 4) * size; };
    if (const auto* vec = t->As<Vector>()) {
        // Width 3 counts as 4 because of its alignment: three f32 take 12 bytes, rounded up to 16.
        // Two f16 take 2 * 2 = 4 bytes.
        return vector_stride(vec->width, scalar_size(Type::UnwrapAlias(vec->element)));
    }
    if (const auto* mat = t->As<Matrix>()) {
        // A matrix is laid out as its columns, each a vector with one component per row. For f32,
        // 3 columns of 2 rows take 3 * 8 = 24 bytes, and 2 columns of 3 rows take 2 * 16 = 32.
        return mat->columns * vector_stride(mat->rows, scalar_size(Type::UnwrapAlias(mat->element)));
    }
    return scalar_size(t);
}

}  // namespace

Array::Array(const Type* el, uint32_t c, uint32_t s) : element(el), count(c), stride(s) {}
ast::Type Array::Build(ProgramBuilder& b) const {
    // Qualified because plain Vector is the reader's vector type in this namespace. The two inline
    // places fit the element and the optional count.
    lumo::Vector<const ast::Expression*, 2> args;
    args.Push(BuildOf(b, element).expr);
    // Leaving the count out is how WGSL writes a runtime-sized array, so a 0 must not reach the
    // argument list.
    if (count > 0) {
        args.Push(b.Expr(b.source, core::u32(count)));
    }
    lumo::Vector<const ast::Attribute*, 1> attrs;
    // A stride the element type gives by itself is left unsaid: the resolved array type is the
    // same, and no lowering step has to take the attribute away again.
    if (stride > 0 && stride != NaturalStride(element)) {
        // Four f32 with stride 16 keep the attribute, as the natural stride is 4. Four vec3f with
        // stride 16 lose it, as theirs is already 16. Where NaturalStride answers 0, any explicit
        // stride is kept.
        attrs.Push(b.Create<ast::StrideAttribute>(b.source, stride));
    }
    // Builds the identifier by hand, unlike the other templated types here, because the attributes
    // have to be attached to it.
    return ast::Type{
        b.Expr(b.TemplatedIdent(b.source, b.Sym("array"), std::move(args), std::move(attrs)))};
}

Sampler::Sampler(core::type::SamplerKind k) : kind(k) {}
ast::Type Sampler::Build(ProgramBuilder& b) const {
    return b.types.SamplerType(b.source, kind);
}

Texture::Texture(core::type::TextureDimension d) : dimension(d) {}
Texture::~Texture() = default;

DepthTexture::DepthTexture(core::type::TextureDimension d) : Base(d) {}
ast::Type DepthTexture::Build(ProgramBuilder& b) const {
    switch (dimension) {
        case core::type::TextureDimension::k2d:
            return NamedTypeExpr(b, "texture_depth_2d");
        case core::type::TextureDimension::k2dArray:
            return NamedTypeExpr(b, "texture_depth_2d_array");
        case core::type::TextureDimension::kCube:
            return NamedTypeExpr(b, "texture_depth_cube");
        case core::type::TextureDimension::kCubeArray:
            return NamedTypeExpr(b, "texture_depth_cube_array");
        case core::type::TextureDimension::k1d:
        case core::type::TextureDimension::k3d:
        case core::type::TextureDimension::kNone:
            // WGSL has no depth textures of these dimensions, so they share the internal error
            // below.
            break;
    }
    LUMO_ICE() << "invalid depth texture dimension " << core::type::ToString(dimension);
}

DepthMultisampledTexture::DepthMultisampledTexture(core::type::TextureDimension d) : Base(d) {}
ast::Type DepthMultisampledTexture::Build(ProgramBuilder& b) const {
    // The name built below is fixed to 2D, so without this check another dimension would silently
    // turn into a 2D texture.
    if (dimension != core::type::TextureDimension::k2d) {
        LUMO_ICE() << "invalid depth multisampled texture dimension "
                   << core::type::ToString(dimension);
    }
    return NamedTypeExpr(b, "texture_depth_multisampled_2d");
}

MultisampledTexture::MultisampledTexture(core::type::TextureDimension d, const Type* st)
    : Base(d), sampled_type(st) {}
ast::Type MultisampledTexture::Build(ProgramBuilder& b) const {
    // As with the depth form, the name is fixed to 2D and the dimension has to be checked before
    // it is used.
    if (dimension != core::type::TextureDimension::k2d) {
        LUMO_ICE() << "invalid multisampled texture dimension " << core::type::ToString(dimension);
    }
    return b.types.TemplatedTypeExpr("texture_multisampled_2d", BuildOf(b, sampled_type));
}

SampledTexture::SampledTexture(core::type::TextureDimension d, const Type* st)
    : Base(d), sampled_type(st) {}
ast::Type SampledTexture::Build(ProgramBuilder& b) const {
    // A dimension of kNone stops inside SampledTextureName. For k2d and f32 the result is
    // texture_2d<f32>.
    return b.types.TemplatedTypeExpr(SampledTextureName(dimension), BuildOf(b, sampled_type));
}

StorageTexture::StorageTexture(core::type::TextureDimension d, core::TexelFormat f, core::Access a)
    : Base(d), texel_format(f), access(a) {}
ast::Type StorageTexture::Build(ProgramBuilder& b) const {
    std::string_view name;
    switch (dimension) {
        case core::type::TextureDimension::k1d:
            name = "texture_storage_1d";
            break;
        case core::type::TextureDimension::k2d:
            name = "texture_storage_2d";
            break;
        case core::type::TextureDimension::k2dArray:
            name = "texture_storage_2d_array";
            break;
        case core::type::TextureDimension::k3d:
            name = "texture_storage_3d";
            break;
        case core::type::TextureDimension::kCube:
        case core::type::TextureDimension::kCubeArray:
        case core::type::TextureDimension::kNone:
            // WGSL has no cube storage textures. Control must not continue past this error, since
            // name would still be empty.
            LUMO_ICE() << "invalid storage texture dimension " << core::type::ToString(dimension);
    }
    // The access is passed on in every case, unlike in Pointer::Build, which leaves out an
    // undefined one.
    return b.types.TemplatedTypeExpr(name, texel_format, access);
}

Named::Named(Symbol n) : name(n) {}
Named::~Named() = default;

Alias::Alias(Symbol n, const Type* a) : Base(n), aliased(a) {}
ast::Type Alias::Build(ProgramBuilder& b) const {
    // Only the name is written, so the program needs an alias declaration under this symbol for
    // the expression to resolve.
    return b.types.NamedType(name);
}

Struct::Struct(Symbol n, std::vector<const Type*> m) : Base(n), members(std::move(m)) {}
Struct::~Struct() = default;
ast::Type Struct::Build(ProgramBuilder& b) const {
    // The members play no part here; the structure's declaration has to be added to the program
    // separately.
    return b.types.NamedType(name);
}

namespace {

// The key fields of one interned type, widened to 64 bits each.
using TypeKey = std::array<uint64_t, 3>;

// Folds the key's words in one after another, so their order matters: a 2x3 and a 3x2 matrix key
// normally hash differently. A collision costs only time, because the map still compares whole
// keys.
struct TypeKeyHash {
    size_t operator()(const TypeKey& key) const {
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint64_t v : key) {
            h = (h ^ v) * 0x100000001b3ull;
            // Multiplication carries changes only towards the high bits. This shift brings some of
            // them back down, where they affect the low bits of the result.
            h ^= h >> 29;
        }
        return static_cast<size_t>(h);
    }
};

// Uses the address as the type's identity. This holds because inner types are interned and stay
// alive as long as their manager; a type from another manager would get a different key even if it
// were equal in content.
uint64_t KeyOf(const Type* t) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(t));
}
// For enum values. An argument of type const Type* goes to the overload above, since a
// non-template function wins over an equally good template.
template <typename E>
uint64_t KeyOf(E e) {
    return static_cast<uint64_t>(e);
}

// One interning table: the objects of one class in an arena, found by their key fields.
template <typename T>
struct InternTable {
    // Owns the objects; the map below holds plain pointers to them.
    BlockAllocator<T> arena;
    std::unordered_map<TypeKey, const T*, TypeKeyHash> set;

    // The key and the constructor arguments are passed separately, and nothing checks that they
    // agree. Each field that tells two types apart must be in the key, or the second type is
    // answered with the first one's object.
    template <typename... ARGS>
    const T* Get(const TypeKey& key, ARGS&&... args) {
        auto it = set.find(key);
        if (it != set.end()) {
            return it->second;
        }
        // Reached only for a new key, so a repeated request makes no object and leaves its
        // arguments unused.
        const T* made = arena.Create(std::forward<ARGS>(args)...);
        set.emplace(key, made);
        return made;
    }
};

}  // namespace

struct TypeManager::State {
    // Holds the types that have no fields and so need no key. It is declared before the tables and
    // therefore destroyed after them, so the scalars outlive the types that point to them.
    BlockAllocator<Type> singletons;
    // The class names are qualified because inside TypeManager the plain names mean its methods.
    // Each slot stays null until its type is first requested.
    const ast_parser::Void* void_ = nullptr;
    const ast_parser::Bool* bool_ = nullptr;
    const ast_parser::U32* u32_ = nullptr;
    const ast_parser::F32* f32_ = nullptr;
    const ast_parser::F16* f16_ = nullptr;
    const ast_parser::I32* i32_ = nullptr;
    // Destroyed in reverse order: storage textures first, pointers last.
    InternTable<ast_parser::Pointer> pointers;
    InternTable<ast_parser::Reference> references;
    InternTable<ast_parser::Vector> vectors;
    InternTable<ast_parser::Matrix> matrices;
    InternTable<ast_parser::Array> arrays;
    InternTable<ast_parser::Alias> aliases;
    InternTable<ast_parser::Struct> structs;
    InternTable<ast_parser::Sampler> samplers;
    InternTable<ast_parser::DepthTexture> depth_textures;
    InternTable<ast_parser::DepthMultisampledTexture> depth_ms_textures;
    InternTable<ast_parser::MultisampledTexture> ms_textures;
    InternTable<ast_parser::SampledTexture> sampled_textures;
    InternTable<ast_parser::StorageTexture> storage_textures;

    // Takes the slot by reference so that the new object is stored for later calls. T is deduced
    // from the slot, which keeps the object's class and the slot's in step.
    template <typename T>
    const T* Singleton(const T*& slot) {
        if (slot == nullptr) {
            slot = singletons.Create<T>();
        }
        return slot;
    }
};

TypeManager::TypeManager() : state_(std::make_unique<State>()) {}
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares. Every type this manager made dies with it.
TypeManager::~TypeManager() = default;

// The return type is looked up in the namespace and means the class; inside the body the same
// plain name would mean this method.
const Void* TypeManager::Void() {
    return state_->Singleton(state_->void_);
}
const Bool* TypeManager::Bool() {
    return state_->Singleton(state_->bool_);
}
const U32* TypeManager::U32() {
    return state_->Singleton(state_->u32_);
}
const F32* TypeManager::F32() {
    return state_->Singleton(state_->f32_);
}
const F16* TypeManager::F16() {
    return state_->Singleton(state_->f16_);
}
const I32* TypeManager::I32() {
    return state_->Singleton(state_->i32_);
}
const Pointer* TypeManager::Pointer(core::AddressSpace as, const Type* st, core::Access ac) {
    // Access is part of the identity, so a pointer with undefined access and one with read access
    // to the same store type are two different types.
    return state_->pointers.Get({KeyOf(as), KeyOf(st), KeyOf(ac)}, as, st, ac);
}
const Reference* TypeManager::Reference(core::AddressSpace as, const Type* st, core::Access ac) {
    return state_->references.Get({KeyOf(as), KeyOf(st), KeyOf(ac)}, as, st, ac);
}
const Vector* TypeManager::Vector(const Type* el, uint32_t width) {
    // The unused third word is always 0, so equal element and width give equal keys.
    return state_->vectors.Get({KeyOf(el), width, 0}, el, width);
}
const Matrix* TypeManager::Matrix(const Type* el, uint32_t columns, uint32_t rows) {
    return state_->matrices.Get({KeyOf(el), columns, rows}, el, columns, rows);
}
const Array* TypeManager::Array(const Type* el, uint32_t count, uint32_t stride) {
    // The stride counts even where Build leaves it unsaid: four f32 with stride 0 and with stride
    // 4 are two objects, though both build array<f32, 4>.
    return state_->arrays.Get({KeyOf(el), count, stride}, el, count, stride);
}
const Alias* TypeManager::Alias(Symbol name, const Type* aliased) {
    return state_->aliases.Get({name.Value(), 0, 0}, name, aliased);
}
const Struct* TypeManager::Struct(Symbol name, std::vector<const Type*> members) {
    // Structures with the same members but different names stay distinct. An alias of the same
    // name does not clash, since it lives in another table.
    return state_->structs.Get({name.Value(), 0, 0}, name, std::move(members));
}
const Sampler* TypeManager::Sampler(core::type::SamplerKind kind) {
    return state_->samplers.Get({KeyOf(kind), 0, 0}, kind);
}
const DepthTexture* TypeManager::DepthTexture(core::type::TextureDimension dim) {
    // Does not check the dimension; an unsupported one shows up only when Build is called.
    return state_->depth_textures.Get({KeyOf(dim), 0, 0}, dim);
}
const DepthMultisampledTexture* TypeManager::DepthMultisampledTexture(
    core::type::TextureDimension dim) {
    // The key looks the same as that of a plain depth texture, but the separate table keeps the
    // two classes apart.
    return state_->depth_ms_textures.Get({KeyOf(dim), 0, 0}, dim);
}
const MultisampledTexture* TypeManager::MultisampledTexture(core::type::TextureDimension dim,
                                                            const Type* sampled) {
    return state_->ms_textures.Get({KeyOf(dim), KeyOf(sampled), 0}, dim, sampled);
}
const SampledTexture* TypeManager::SampledTexture(core::type::TextureDimension dim,
                                                  const Type* sampled) {
    return state_->sampled_textures.Get({KeyOf(dim), KeyOf(sampled), 0}, dim, sampled);
}
const StorageTexture* TypeManager::StorageTexture(core::type::TextureDimension dim,
                                                  core::TexelFormat format,
                                                  core::Access access) {
    // All three words carry a field, so the same format with a different access gives another
    // type.
    return state_->storage_textures.Get({KeyOf(dim), KeyOf(format), KeyOf(access)}, dim, format,
                                        access);
}

const Type* TypeManager::ToUnsigned(const Type* type) {
    if (type == nullptr) {
        return nullptr;
    }
    if (type->Is<ast_parser::I32>()) {
        // Goes through the manager's own U32 method, so the result is the shared object and can be
        // compared by pointer.
        return U32();
    }
    if (type->Is<ast_parser::U32>()) {
        // Returning the argument itself lets a caller see by pointer comparison that nothing
        // changed.
        return type;
    }
    if (auto* v = type->As<ast_parser::Vector>()) {
        if (v->element != nullptr && v->element->Is<ast_parser::I32>()) {
            // Three i32 become the interned vector of three u32, which is made now if nobody has
            // asked for it before.
            return Vector(U32(), v->width);
        }
        if (v->element != nullptr && v->element->Is<ast_parser::U32>()) {
            return type;
        }
    }
    // Reached by floats, bools, matrices and also by an alias of i32, which is not unwrapped here.
    // Callers must handle the null.
    return nullptr;
}

}  // namespace lumo::spirv::reader::ast_parser

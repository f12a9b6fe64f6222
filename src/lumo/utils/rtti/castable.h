// The castable type system: compiler-owned type records and the Is / As / IsAnyOf tests.
#ifndef LUMO_UTILS_RTTI_CASTABLE_H_
#define LUMO_UTILS_RTTI_CASTABLE_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace lumo {

class CastableBase;
struct TypeInfo;

namespace detail {

/// Holds the one record of class T. The record is defined once, in the class's own source file,
/// by LUMO_INSTANTIATE_TYPEINFO.
template <typename T>
struct TypeInfoOf {
    static const TypeInfo info;
};

/// A compile-time string that differs per type: the signature of this function as the compiler
/// spells it.
template <typename T>
constexpr uint64_t TypeNameHash() {
    const char* s = __PRETTY_FUNCTION__;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *s != '\0'; ++s) {
        hash = (hash ^ static_cast<unsigned char>(*s)) * 0x100000001b3ull;
    }
    return hash;
}

template <typename T, typename = void>
struct HasTrueBase : std::false_type {};
template <typename T>
struct HasTrueBase<T, std::void_t<typename T::TrueBase>> : std::true_type {};

/// True when T itself (not a base) declares `using DestroysNothing = T;`.
template <typename T, typename = void>
struct DeclaresDestroysNothing : std::false_type {};
template <typename T>
struct DeclaresDestroysNothing<T, std::void_t<typename T::DestroysNothing>>
    : std::is_same<typename T::DestroysNothing, T> {};

/// True when destroying a T does nothing: T and every castable class it derives from declare it.
/// A class that does not declare it for itself is destroyed, even if a base declares it: a
/// derived class may add members that own memory.
template <typename T>
constexpr bool DestroysNothing() {
    if constexpr (!HasTrueBase<T>::value) {
        return true;  // CastableBase: a type record pointer and an empty destructor.
    } else {
        return DeclaresDestroysNothing<T>::value && DestroysNothing<typename T::TrueBase>();
    }
}

}  // namespace detail

/// The run-time type record of one castable class.
struct TypeInfo {
    using HashCode = uint64_t;

    /// The record of the direct base class; null only for CastableBase.
    const TypeInfo* base;
    /// The fully qualified class name as written in the source.
    const char* name;
    /// Exactly two bits, fixed per class. A filter only: unrelated classes may share them.
    HashCode hashcode;
    /// The OR of the hashcode of this record and of every record on its base chain.
    HashCode full_hashcode;
    /// The size of an object of the class, in bytes (what a walked arena steps by).
    size_t size;
    /// True when the class's destructor does nothing (see DestroysNothing in CastableBase): an
    /// arena that frees its objects all at once need not call it.
    bool destroys_nothing;

    /// @returns the record of class T; its address is the class's identity.
    template <typename T>
    static const TypeInfo& Of() {
        return detail::TypeInfoOf<std::remove_cv_t<T>>::info;
    }

    /// The record-level test: true when this record is @p type or has it on its base chain.
    bool Is(const TypeInfo* type) const {
        if ((full_hashcode & type->hashcode) != type->hashcode) {
            return false;
        }
        for (const TypeInfo* ti = this; ti != nullptr; ti = ti->base) {
            if (ti == type) {
                return true;
            }
        }
        return false;
    }

    /// True when this record is T's or derives from it. A final class is tested by identity.
    template <typename T>
    bool Is() const {
        if constexpr (std::is_final_v<T>) {
            return this == &Of<T>();
        } else {
            return Is(&Of<T>());
        }
    }

    /// True when the Is() test holds for at least one of TYPES, tried in the order written.
    template <typename... TYPES>
    bool IsAnyOf() const {
        static_assert(sizeof...(TYPES) > 0);
        constexpr HashCode kMask = (HashCodeOf<TYPES>() | ...);
        // A match contributes both bits of its class, so fewer than two common bits rule out all.
        // (Clearing the lowest set bit leaves zero exactly then; std::popcount would be a library
        // call on targets without a population-count instruction, once per test.)
        const HashCode common = full_hashcode & kMask;
        if ((common & (common - 1)) == 0) {
            return false;
        }
        return (Is<TYPES>() || ...);
    }

    /// @returns the two-bit hashcode of class T, derived at compile time from its name.
    template <typename T>
    static constexpr HashCode HashCodeOf() {
        uint64_t h = detail::TypeNameHash<std::remove_cv_t<T>>();
        uint64_t first = h % 64;
        uint64_t second = (first + 1 + (h >> 8) % 63) % 64;  // never equal to first
        return (HashCode{1} << first) | (HashCode{1} << second);
    }

    /// @returns the OR of the hashcodes of T and all its castable bases.
    template <typename T>
    static constexpr HashCode FullHashCodeOf() {
        using U = std::remove_cv_t<T>;
        if constexpr (detail::HasTrueBase<U>::value) {
            return HashCodeOf<U>() | FullHashCodeOf<typename U::TrueBase>();
        } else {
            return HashCodeOf<U>();
        }
    }
};

/// The root of every castable class. The record of the object's dynamic class comes from its
/// virtual table (TypeInfo() is virtual, answered by each Castable level), so that an object holds
/// no pointer of its own to it: a large module's million IR objects would pay a word each. (The
/// hierarchies under RecordedCastableBase keep one instead.)
///
/// A class whose destructor does nothing (its members and those it adds to its bases are pointers,
/// numbers, enums and other such plain values: no Vector, string or map) may say so with
/// `using DestroysNothing = ClassName;`. An arena that frees its objects all at once (a
/// CastableArena) then skips its destructor, which saves a call per object. Only the class that
/// declares it and whose bases all declare it is skipped; a member that owns memory added to such a
/// class would leak, so the declaration goes when such a member comes.
class CastableBase {
  public:
    CastableBase(const CastableBase&) = default;
    CastableBase& operator=(const CastableBase&) = default;
    virtual ~CastableBase();

    /// @returns the record of the object's dynamic class (during a constructor or destructor, the
    /// class whose constructor or destructor runs).
    virtual const lumo::TypeInfo& TypeInfo() const;

    /// True when this object's class is TO or derives from it.
    template <typename TO>
    bool Is() const {
        if constexpr (std::is_base_of_v<TO, CastableBase>) {
            return true;
        } else {
            return TypeInfo().template Is<TO>();
        }
    }

    /// True when Is() holds for any of TYPES.
    template <typename... TYPES>
    bool IsAnyOf() const {
        return TypeInfo().template IsAnyOf<TYPES...>();
    }

    /// @returns this object as TO, or null when it is not a TO.
    template <typename TO>
    TO* As() {
        return Is<TO>() ? static_cast<TO*>(this) : nullptr;
    }
    template <typename TO>
    const TO* As() const {
        return Is<TO>() ? static_cast<const TO*>(this) : nullptr;
    }

  protected:
    CastableBase() = default;
};

/// The root of a castable hierarchy whose objects keep the record of their dynamic class in a
/// pointer of their own, so that a test is a load rather than a virtual call: for the hierarchies
/// tested most often per object, whose objects are few beside a large module's IR (syntax-tree
/// and semantic nodes, types, constants). Its Castable levels record CLASS in their constructors.
class RecordedCastableBase : public CastableBase {
  public:
    /// For the record chain (Castable's TrueBase).
    using TrueBase = CastableBase;
    using DestroysNothing = RecordedCastableBase;

    RecordedCastableBase(const RecordedCastableBase&) = default;
    RecordedCastableBase& operator=(const RecordedCastableBase&) = default;

    /// @returns the record of the object's dynamic class (set by each Castable constructor in
    /// turn). Final, so that a call through a pointer of this hierarchy reads the field inline.
    const lumo::TypeInfo& TypeInfo() const final { return *type_info_; }

    /// As CastableBase's, through the record pointer.
    template <typename TO>
    bool Is() const {
        if constexpr (std::is_base_of_v<TO, RecordedCastableBase>) {
            return true;
        } else {
            return type_info_->Is<TO>();
        }
    }
    template <typename... TYPES>
    bool IsAnyOf() const {
        return type_info_->IsAnyOf<TYPES...>();
    }
    template <typename TO>
    TO* As() {
        return Is<TO>() ? static_cast<TO*>(static_cast<CastableBase*>(this)) : nullptr;
    }
    template <typename TO>
    const TO* As() const {
        return Is<TO>() ? static_cast<const TO*>(static_cast<const CastableBase*>(this)) : nullptr;
    }

  protected:
    RecordedCastableBase() = default;

    /// The record of the most-derived class; set by each Castable constructor in turn.
    const lumo::TypeInfo* type_info_ = nullptr;
};

namespace detail {

/// The level below a Castable<CLASS, BASE>: where BASE answers the record through the virtual
/// table, the override that answers CLASS's; where BASE keeps it in the object, nothing.
template <typename CLASS,
          typename BASE,
          bool RECORDED = std::is_base_of_v<RecordedCastableBase, BASE>>
class CastableLevel : public BASE {
  public:
    template <typename... ARGS>
    explicit CastableLevel(ARGS&&... args) : BASE(std::forward<ARGS>(args)...) {}
    CastableLevel(const CastableLevel& other) = default;
    CastableLevel& operator=(const CastableLevel& other) = default;

    /// @returns the record of CLASS, the dynamic class of an object whose most-derived Castable
    /// level this is.
    const ::lumo::TypeInfo& TypeInfo() const override { return ::lumo::TypeInfo::Of<CLASS>(); }
};

template <typename CLASS, typename BASE>
class CastableLevel<CLASS, BASE, true> : public BASE {
  public:
    template <typename... ARGS>
    explicit CastableLevel(ARGS&&... args) : BASE(std::forward<ARGS>(args)...) {}
    CastableLevel(const CastableLevel& other) = default;
    CastableLevel& operator=(const CastableLevel& other) = default;
};

}  // namespace detail

/// Base template of every castable class: `class Foo : public Castable<Foo, Bar>`.
/// Its constructors run BASE's. It answers CLASS's record through the virtual table, or, under a
/// RecordedCastableBase, records CLASS in the object. It adds no fields.
template <typename CLASS, typename BASE = CastableBase>
class Castable : public detail::CastableLevel<CLASS, BASE> {
    using Level = detail::CastableLevel<CLASS, BASE>;

  public:
    /// The direct base, used to build the record chain.
    using TrueBase = BASE;
    /// Lets CLASS forward constructor arguments as `Base(args...)`.
    using Base = Castable;

    template <typename... ARGS>
    explicit Castable(ARGS&&... args) : Level(std::forward<ARGS>(args)...) {
        if constexpr (std::is_base_of_v<RecordedCastableBase, BASE>) {
            this->type_info_ = &::lumo::TypeInfo::Of<CLASS>();
        }
    }

    Castable(const Castable& other) = default;
    Castable& operator=(const Castable& other) = default;

    // Hide the base forms so that a derived class's As<> returns the derived view directly.
    template <typename TO>
    TO* As() {
        // Through the root, so that classes unrelated to this one by static type still compile.
        return this->template Is<TO>() ? static_cast<TO*>(static_cast<CastableBase*>(this))
                                       : nullptr;
    }
    template <typename TO>
    const TO* As() const {
        return this->template Is<TO>()
                   ? static_cast<const TO*>(static_cast<const CastableBase*>(this))
                   : nullptr;
    }
};

/// Free form of the test: false for a null pointer.
template <typename TO, typename FROM>
bool Is(FROM* obj) {
    if (obj == nullptr) {
        return false;
    }
    if constexpr (std::is_base_of_v<TO, FROM>) {
        return true;
    } else {
        return obj->TypeInfo().template Is<TO>();
    }
}

/// Free form of As: null for a null pointer or an object of another class.
template <typename TO, typename FROM>
auto* As(FROM* obj) {
    using Out = std::conditional_t<std::is_const_v<FROM>, const TO, TO>;
    using Root = std::conditional_t<std::is_const_v<FROM>, const CastableBase, CastableBase>;
    return Is<TO>(obj) ? static_cast<Out*>(static_cast<Root*>(obj)) : nullptr;
}

}  // namespace lumo

/// Defines the one record of a castable class; write it once in the class's source file with the
/// fully qualified name, e.g. LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Vector).
/// Template arguments with commas are allowed.
#define LUMO_INSTANTIATE_TYPEINFO(...)                                   \
    template <>                                                          \
    const ::lumo::TypeInfo lumo::detail::TypeInfoOf<__VA_ARGS__>::info { \
        &::lumo::TypeInfo::Of<__VA_ARGS__::TrueBase>(), #__VA_ARGS__,    \
            ::lumo::TypeInfo::HashCodeOf<__VA_ARGS__>(),                 \
            ::lumo::TypeInfo::FullHashCodeOf<__VA_ARGS__>(),             \
            sizeof(__VA_ARGS__),                                         \
            ::lumo::detail::DestroysNothing<__VA_ARGS__>()               \
    }

#endif  // LUMO_UTILS_RTTI_CASTABLE_H_

// The result structures of modf, frexp and atomicCompareExchangeWeak, which WGSL programs never
// declare themselves.
#ifndef SRC_LUMO_LANG_CORE_TYPE_BUILTIN_STRUCTS_H_
#define SRC_LUMO_LANG_CORE_TYPE_BUILTIN_STRUCTS_H_

namespace lumo {
class SymbolTable;
}  // namespace lumo

namespace lumo::core::type {

class Manager;
class Struct;
class Type;

/// The result structure of modf(T) for T of f32, f16, abstract-float or a vector of one of them:
/// members "fract" and "whole" of type T. Made once per manager, found by name afterwards. For an
/// abstract T the structure also lists its f32 and f16 variants as concrete types.
/// Any other T is an internal compiler error.
const Struct* CreateModfResult(Manager& types, SymbolTable& symbols, const Type* type);

/// The result structure of frexp(T), for the same argument types as CreateModfResult: members
/// "fract" (T) and "exp" (i32, abstract-int for abstract arguments, as vectors of T's width).
const Struct* CreateFrexpResult(Manager& types, SymbolTable& symbols, const Type* type);

/// The result structure of atomicCompareExchangeWeak on an atomic of T (i32 or u32): members
/// "old_value" (T) and "exchanged" (bool).
const Struct* CreateAtomicCompareExchangeResult(Manager& types,
                                                SymbolTable& symbols,
                                                const Type* type);

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_BUILTIN_STRUCTS_H_

// What a type needs to recreate itself in another type manager.
#ifndef SRC_LUMO_LANG_CORE_TYPE_CLONE_CONTEXT_H_
#define SRC_LUMO_LANG_CORE_TYPE_CLONE_CONTEXT_H_

namespace lumo {
class SymbolTable;
}  // namespace lumo

namespace lumo::core::type {

class Manager;

/// The source and destination of a clone. Structures register their names in the destination
/// symbol table; every clone is obtained from the destination manager, so it is interned there.
struct CloneContext {
    /// The source of the clone.
    struct Source {
        const SymbolTable* st = nullptr;
    } src;

    /// The destination of the clone.
    struct Destination {
        SymbolTable* st = nullptr;
        Manager* ty = nullptr;
    } dst;
};

}  // namespace lumo::core::type

#endif  // SRC_LUMO_LANG_CORE_TYPE_CLONE_CONTEXT_H_

// lumo::core::ir::CloneModule: a module copied into a new one of its own, whole or limited to
// what one entry point reaches.
#ifndef SRC_LUMO_LANG_CORE_IR_CLONE_MODULE_H_
#define SRC_LUMO_LANG_CORE_IR_CLONE_MODULE_H_

#include <memory>
#include <string_view>

#include "lumo/lang/core/ir/module.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::ir {

/// @returns a new module equal to @p src that shares nothing with it: its symbols, types,
/// constant values, functions, blocks, values and instructions are made anew in the copy's own
/// managers and arenas, so the copy outlives @p src and the two may be changed apart.
///
/// The copy is made to behave exactly as @p src under every later pass: its symbol table holds
/// the same names under the same ids, its types are made in the order @p src made them, and its
/// blocks and live instructions are made in @p src's creation order (passes walk
/// Module::Instructions() and Module::Blocks() in that order and order some rewrites by
/// instruction id), so a program lowered once and copied per entry point is written out byte for
/// byte as one lowered again for each. Dead instructions are not copied.
///
/// @p src is not changed. Fails, without a copy, when a live instruction uses, or an array type
/// is sized by, a value that is neither made in @p src's live instructions, functions and blocks
/// nor a constant (the result of a destroyed instruction, say), or when a loop's branch names a
/// loop that is not among them.
Result<Module> CloneModule(Module& src);

/// @returns the module core.SingleEntryPoint would leave of CloneModule(@p src) for the entry
/// point named @p entry_point, made without copying what it would remove: every symbol and type,
/// but only the functions the entry point reaches (itself included) and the root-block
/// declarations they need, with their blocks and instructions. The kept objects are made in
/// @p src's order as CloneModule makes them, so the copy is written out byte for byte as
/// CloneModule's copy cut to that entry point; instruction ids differ only by the gaps of what
/// is left out (their order is kept). Running core.SingleEntryPoint on it removes nothing.
///
/// @p src is not changed. Fails as CloneModule does (for what is kept), and with "module copy: no
/// single entry point named '<name>'" when @p src lists no entry point of that name, or two.
Result<Module> CloneModuleForEntryPoint(Module& src, std::string_view entry_point);

/// The copies of one module for its entry points, each made as CloneModuleForEntryPoint makes
/// it, which share the work of finding what each entry point reaches: the module's calls and its
/// uses of root-block declarations are gathered once, at the first copy, and what a function
/// reaches is worked out once for all the entry points that call it. @p src must not change while
/// this object makes copies (the gathered uses describe it as it was); the copies share nothing
/// with it or with each other.
class EntryPointCopies {
  public:
    explicit EntryPointCopies(Module& src);
    ~EntryPointCopies();
    EntryPointCopies(const EntryPointCopies&) = delete;
    EntryPointCopies& operator=(const EntryPointCopies&) = delete;

    /// @returns CloneModuleForEntryPoint(@p src, @p entry_point), and fails as it does.
    Result<Module> Copy(std::string_view entry_point);

  private:
    struct Analyses;

    Module& src_;
    /// Made at the first copy.
    std::unique_ptr<Analyses> analyses_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CLONE_MODULE_H_

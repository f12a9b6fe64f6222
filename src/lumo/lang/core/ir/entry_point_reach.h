// lumo::core::ir::EntryPointReach: what each entry point of a module reaches, from the uses.
#ifndef SRC_LUMO_LANG_CORE_IR_ENTRY_POINT_REACH_H_
#define SRC_LUMO_LANG_CORE_IR_ENTRY_POINT_REACH_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"
#include "lumo/utils/containers/vector.h"

namespace lumo::core::ir {

/// The functions and root-block declarations that the functions of one module reach, as the
/// module was when this was built. It is gathered from the uses of each listed function and each
/// declaration: a use's block is followed out, through the control instructions that hold it,
/// to the function body it lies in. So its cost follows the calls and the uses of declarations,
/// not the size of the functions' bodies.
///
/// Only user calls placed in a listed function's body (or blocks nested there) count as calls,
/// and only uses placed there count as uses: an instruction of the root block, of a block nested
/// in it or of no block reaches nothing.
class EntryPointReach {
  public:
    using FunctionSet = Hashset<const Function*, 16>;
    using DeclSet = Hashset<const Instruction*, 32>;

    explicit EntryPointReach(Module& ir);
    ~EntryPointReach();

    /// Fills @p functions with @p fn and every listed function it calls, directly or not, and
    /// @p decls with the root-block instructions those functions need: the declarations they
    /// use, the override-sized count of each workgroup array among those, and the values of a
    /// compute function's workgroup size, each with the declarations it is computed from (the
    /// producers of its operands, and both blocks of a constant-expression if), transitively.
    void Find(Function* fn, FunctionSet& functions, DeclSet& decls) const;

  private:
    /// A root-block instruction that functions use, with what it brings along: the producer of
    /// an override-sized workgroup array's count for an array variable, else null.
    struct UsedDecl {
        Instruction* decl;
        Instruction* count;
        Vector<const Function*, 2> users;
    };

    /// The callees of each listed function that calls some.
    Hashmap<const Function*, Vector<Function*, 4>, 16> callees_;
    /// The declarations that listed functions use, in root-block order.
    Vector<UsedDecl, 16> used_decls_;
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_ENTRY_POINT_REACH_H_

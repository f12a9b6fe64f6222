// lumo::core::ir::CloneContext: the state of one cloning operation over IR.
#ifndef SRC_LUMO_LANG_CORE_IR_CLONE_CONTEXT_H_
#define SRC_LUMO_LANG_CORE_IR_CLONE_CONTEXT_H_

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/core/ir/value.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"
#include "lumo/utils/rtti/castable.h"

namespace lumo::core::ir {

/// The module copies are made in and the record of which original was replaced by which copy.
/// The first replacement recorded for an original wins; entries are never removed. Types and
/// constant values are shared, never copied.
class CloneContext {
  public:
    explicit CloneContext(Module& module);
    ~CloneContext();

    /// The module in which copies are created (the originals live there too).
    Module& ir;
    /// Original object to its replacement, by identity.
    Hashmap<CastableBase*, CastableBase*, 8> replacements;

    /// @returns the replacement of @p what, cloning and recording it on first sight; null when
    /// the recorded replacement is not a T. @p what must not be null.
    template <typename T>
    T* Clone(T* what) {
        if (CastableBase* const* recorded = replacements.Get(static_cast<CastableBase*>(what))) {
            return lumo::As<T>(*recorded);
        }
        CastableBase* with = what->Clone(*this);
        LUMO_ASSERT(with);
        // An entry made while `what` was being cloned stays.
        replacements.Add(static_cast<CastableBase*>(what), with);
        return lumo::As<T>(with);
    }

    /// Clone() of each element, in order.
    Vector<ir::Value*, 4> Clone(VectorRef<ir::Value*> what) {
        Vector<ir::Value*, 4> out;
        for (ir::Value* element : what) {
            out.Push(Clone(element));
        }
        return out;
    }

    /// @returns the recorded replacement of @p what (null when it is not a T), or @p what itself
    /// when none is recorded. Never clones.
    template <typename T>
    T* Remap(T* what) {
        if (what == nullptr) {
            return nullptr;
        }
        if (CastableBase* const* recorded = replacements.Get(static_cast<CastableBase*>(what))) {
            return lumo::As<T>(*recorded);
        }
        return what;
    }

    /// Remap() of each element, in order.
    Vector<ir::Value*, 4> Remap(VectorRef<ir::Value*> what) {
        Vector<ir::Value*, 4> out;
        for (ir::Value* element : what) {
            out.Push(Remap(element));
        }
        return out;
    }

    /// Records @p with as the replacement of @p what unless one is recorded already.
    void Replace(CastableBase* what, CastableBase* with) {
        LUMO_ASSERT(with);
        replacements.Add(what, with);
    }
};

}  // namespace lumo::core::ir

#endif  // SRC_LUMO_LANG_CORE_IR_CLONE_CONTEXT_H_

// lumo::ScopeStack: nested Hashmap scopes for name lookup.
#ifndef LUMO_UTILS_CONTAINERS_SCOPE_STACK_H_
#define LUMO_UTILS_CONTAINERS_SCOPE_STACK_H_

#include <cstddef>

#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/vector.h"

namespace lumo {

/// A stack of scopes, each a Hashmap from K to V. The outermost scope is never popped; a pushed
/// scope reuses (and clears) the storage of an earlier scope at the same depth.
template <typename K, typename V>
class ScopeStack {
  public:
    using Scope = Hashmap<K, V, 8>;

    ScopeStack() { stack_.Resize(1); }

    /// Opens an empty innermost scope.
    void Push() {
        depth_++;
        if (depth_ < stack_.Length()) {
            stack_[depth_].Clear();
        } else {
            stack_.Resize(depth_ + 1);
        }
    }

    /// Drops the innermost scope; the outermost one stays.
    void Pop() {
        if (depth_ > 0) {
            stack_[depth_].Clear();
            depth_--;
        }
    }

    /// @returns the innermost scope.
    Scope& Top() { return stack_[depth_]; }

    /// Sets @p key to @p value in the innermost scope.
    /// @returns the previous value there, or V{} when the key was new in that scope.
    V Set(const K& key, V value) {
        auto result = Top().Add(key, value);
        if (result.added) {
            return V{};
        }
        V previous = std::move(result.entry->value);
        result.entry->value = std::move(value);
        return previous;
    }

    /// @returns the value of @p key in the innermost scope that has it, or V{}.
    V Get(const K& key) const {
        for (size_t i = depth_ + 1; i > 0; i--) {
            if (const V* v = stack_[i - 1].Get(key)) {
                return *v;
            }
        }
        return V{};
    }

    /// Removes every scope but the outermost and clears it.
    void Clear() {
        depth_ = 0;
        stack_[0].Clear();
    }

  private:
    Vector<Scope, 8> stack_;
    size_t depth_ = 0;
};

}  // namespace lumo

#endif  // LUMO_UTILS_CONTAINERS_SCOPE_STACK_H_

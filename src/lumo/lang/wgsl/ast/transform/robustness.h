// lumo::ast::transform::Robustness: keeps index accesses, texture loads and builtin calls that
// take a pointer inside the object the program names, by clamping or by predication.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_ROBUSTNESS_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_ROBUSTNESS_H_

#include <cstdint>
#include <unordered_set>

#include "lumo/lang/wgsl/ast/transform/binding_point_hash.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Rewrites every index access (by the address space of the memory it reaches, or
/// `value_action` for a value), `textureLoad` and `textureDimensions` (by `texture_action`) and
/// the builtin calls whose pointer arguments are guarded. Always returns a new program; an index
/// into an array sized by an override expression makes it invalid.
class Robustness final : public Castable<Robustness, Transform> {
  public:
    /// What is done to one kind of access.
    enum class Action : uint32_t {
        /// The access is left unchanged.
        kIgnore,
        /// The index is clamped into range.
        kClamp,
        /// The access only runs when its index is in range; a skipped load yields zero.
        kPredicate,
    };

    /// The actions; every field defaults to clamping. Looked up in the inputs; without it the
    /// defaults apply.
    struct Config final : public Castable<Config, Data> {
        Config();
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        /// Index accesses whose result is a value, not a reference.
        Action value_action = Action::kClamp;
        /// Index accesses in the `handle` address space, `textureLoad` and `textureDimensions`.
        Action texture_action = Action::kClamp;
        Action function_action = Action::kClamp;
        Action private_action = Action::kClamp;
        Action push_constant_action = Action::kClamp;
        Action storage_action = Action::kClamp;
        Action uniform_action = Action::kClamp;
        Action workgroup_action = Action::kClamp;
        /// Index accesses rooted in a module-scope variable bound here are left unchanged (not
        /// those through a pointer parameter, nor texture builtins).
        std::unordered_set<BindingPoint, BindingPointHash> ignored_bindings;
        /// An index into a runtime-sized array is only converted to u32, whatever the action.
        bool disable_runtime_array_clamping = false;
    };

    Robustness();
    ~Robustness() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_ROBUSTNESS_H_

// lumo::hlsl::writer::NumWorkgroupsFromUniform: reads the compute builtin num_workgroups, which
// HLSL has no semantic for, from a uniform buffer that the graphics library fills.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_NUM_WORKGROUPS_FROM_UNIFORM_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_NUM_WORKGROUPS_FROM_UNIFORM_H_

#include <optional>

#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::hlsl::writer {

/// Removes each `@builtin(num_workgroups)` member from the input structures of compute entry
/// points (the parameter and the structure too when that was the structure's only member) and
/// rewrites every `param.member` read of it into the member "num_workgroups" of a uniform
/// buffer. The buffer's structure and variable (fresh names) are declared ahead of everything
/// else, once per program. Runs after CanonicalizeEntryPointIO, when builtins only appear as
/// members of the entry points' input structures.
///
/// Without a Config the result is the invalid program with "missing transform data for
/// lumo::hlsl::writer::NumWorkgroupsFromUniform", even for a program without the builtin; a
/// program without the builtin otherwise gives no program.
class NumWorkgroupsFromUniform final
    : public Castable<NumWorkgroupsFromUniform, ast::transform::Transform> {
  public:
    /// The input record.
    struct Config final : public Castable<Config, ast::transform::Data> {
        /// @param ubo_bp where the uniform buffer is bound; without one it takes binding 0 of
        /// the group after the largest one the program binds (group 0 when it binds nothing).
        explicit Config(std::optional<lumo::BindingPoint> ubo_bp);
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        std::optional<lumo::BindingPoint> ubo_binding;
    };

    NumWorkgroupsFromUniform();
    ~NumWorkgroupsFromUniform() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_NUM_WORKGROUPS_FROM_UNIFORM_H_

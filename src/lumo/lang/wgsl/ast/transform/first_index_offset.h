// lumo::ast::transform::FirstIndexOffset: makes `vertex_index` and `instance_index` start at the
// draw's first vertex and first instance, read from a uniform buffer.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_FIRST_INDEX_OFFSET_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_FIRST_INDEX_OFFSET_H_

#include <cstdint>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// In a program with a vertex entry point, rewrites every use of a parameter or structure member
/// declared `@builtin(vertex_index)` or `@builtin(instance_index)` into that value plus the
/// member "first_vertex_index" or "first_instance_index" of a uniform buffer it declares first
/// (a structure holding both members, always, and the variable). The declarations themselves are
/// not rewritten. Adds a Data record whenever the program has a vertex entry point; returns
/// nothing (and adds no record) when it has none.
class FirstIndexOffset final : public Castable<FirstIndexOffset, Transform> {
  public:
    /// The optional input record: where the uniform buffer is bound (0, 0 without it).
    struct BindingPoint final : public Castable<BindingPoint, Data> {
        BindingPoint(uint32_t b, uint32_t g);
        ~BindingPoint() override;

        uint32_t binding = 0;
        uint32_t group = 0;
    };

    /// The output record: which built-ins the program declares (and whose uses were offset).
    struct Data final : public Castable<Data, transform::Data> {
        Data(bool has_vertex, bool has_instance);
        ~Data() override;

        bool has_vertex_index = false;
        bool has_instance_index = false;
    };

    FirstIndexOffset();
    ~FirstIndexOffset() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

  private:
    uint32_t binding_ = 0;
    uint32_t group_ = 0;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_FIRST_INDEX_OFFSET_H_

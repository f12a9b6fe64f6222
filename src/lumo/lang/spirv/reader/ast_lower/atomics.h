// lumo::spirv::reader::Atomics: replaces the reader's atomic stub calls by WGSL atomic builtins
// and retypes the memory they touch to atomic types.

#ifndef LUMO_LANG_SPIRV_READER_AST_LOWER_ATOMICS_H_
#define LUMO_LANG_SPIRV_READER_AST_LOWER_ATOMICS_H_

#include <string>

#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/builtin_fn.h"

namespace lumo::spirv::reader {

/// SPIR-V atomics work on plain integer memory; WGSL's need memory declared `atomic<T>`. The
/// function emitter turns each atomic instruction into a call of a body-less stub function
/// marked with a Stub attribute. This transform
/// - replaces each stub call by the named builtin with the address of its first argument
///   (atomicCompareExchangeWeak through a `let` of its "old_value" member, declared before the
///   statement holding the call);
/// - traces each such argument to the variable it lives in (through member and index accesses,
///   `&`/`*` and the initializers of typed variables) and gives that variable a type in which the
///   touched 32-bit integers are atomic: each structure on the way is forked into a copy named
///   "<name>_atomic" whose touched members change type, arrays change as a whole;
/// - turns the plain loads and assignments of memory whose new type is atomic into atomicLoad and
///   atomicStore calls (other memory under a retyped variable keeps its plain accesses);
/// - removes the stubs.
/// Returns no program when the module has no stub. A traced type that cannot become atomic (a
/// vector or matrix component, a float, an override-sized array) is an error diagnostic on the
/// returned program.
class Atomics final : public Castable<Atomics, ast::transform::Transform> {
  public:
    /// Marks a stub function standing for the WGSL atomic builtin `builtin`.
    class Stub final : public Castable<Stub, ast::InternalAttribute> {
      public:
        Stub(GenerationID pid, ast::NodeID nid, wgsl::BuiltinFn builtin);
        ~Stub() override;
        const Stub* Clone(ast::CloneContext& ctx) const override;
        /// "@internal(spirv-atomic <builtin>)".
        std::string InternalName() const override;

        const wgsl::BuiltinFn builtin;
    };

    Atomics();
    ~Atomics() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_AST_LOWER_ATOMICS_H_

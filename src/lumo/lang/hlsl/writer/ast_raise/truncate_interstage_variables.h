// lumo::hlsl::writer::TruncateInterstageVariables: drops from vertex outputs the locations that
// the next stage does not read.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_TRUNCATE_INTERSTAGE_VARIABLES_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_TRUNCATE_INTERSTAGE_VARIABLES_H_

#include <bitset>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::hlsl::writer {

/// Direct3D requires a vertex shader's output signature to match the next stage's input, so
/// outputs the fragment shader does not read are removed. A vertex entry point whose output
/// structure has a location outside `kept_locations` returns a new structure (fresh name) of the
/// members kept, with their attributes; each of its return statements converts the value through
/// a generated "truncate_shader_output"(io) function. The former output structure keeps every
/// member without input or output attributes. Builtin outputs are always kept. Runs after
/// CanonicalizeEntryPointIO (a vertex entry point returning anything but a structure is an
/// internal compiler error).
///
/// Without a Config the result is the invalid program with "missing transform data for
/// lumo::hlsl::writer::TruncateInterstageVariables". A location above 29 gives the invalid
/// program with "The location (L) of M in S exceeds the maximum value (29)." and nothing of the
/// source. Returns no program when no vertex entry point drops anything.
class TruncateInterstageVariables final
    : public Castable<TruncateInterstageVariables, ast::transform::Transform> {
  public:
    /// The input record.
    struct Config final : public Castable<Config, ast::transform::Data> {
        Config();
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        /// Bit N set: the next stage reads location N (0 to 29).
        std::bitset<30> kept_locations;
    };

    TruncateInterstageVariables();
    ~TruncateInterstageVariables() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_TRUNCATE_INTERSTAGE_VARIABLES_H_

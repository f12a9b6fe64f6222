// lumo::ast::transform::CanonicalizeEntryPointIO: rewrites every entry point so that its pipeline
// inputs arrive in one structure parameter and its outputs leave in one returned structure, the
// shape in which the HLSL writer prints entry points.

#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_CANONICALIZE_ENTRY_POINT_IO_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_CANONICALIZE_ENTRY_POINT_IO_H_

#include <cstdint>
#include <string>

#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Each entry point `F` with parameters or a result becomes an ordinary function `F_inner` (name
/// made fresh) and a new entry point `F` with F's attributes that gathers the inputs into one
/// structure parameter, calls `F_inner`, and returns one output structure. Members of both
/// structures are ordered: color, location, blend_src, then builtins by a fixed rank. On the way:
/// shader-IO attributes are stripped from every structure of the module; a vertex
/// `clip_distances` output array is split into at most two f32 vectors (the second marked
/// HLSLClipDistance1); `subgroup_invocation_id` and `subgroup_size` inputs become calls of
/// body-less helpers marked HLSLWaveIntrinsic; a fragment `position` input gets 1/w as its w.
/// Always returns a program.
class CanonicalizeEntryPointIO final : public Castable<CanonicalizeEntryPointIO, Transform> {
  public:
    /// Marks the output member that carries clip distances 4 to 7 ("SV_ClipDistance1" in HLSL).
    class HLSLClipDistance1 final : public Castable<HLSLClipDistance1, InternalAttribute> {
      public:
        HLSLClipDistance1(GenerationID pid, NodeID nid);
        ~HLSLClipDistance1() override;
        const HLSLClipDistance1* Clone(CloneContext& ctx) const override;
        /// "SV_ClipDistance1".
        std::string InternalName() const override;
    };

    /// Marks a body-less helper that the HLSL writer prints as a wave intrinsic.
    class HLSLWaveIntrinsic final : public Castable<HLSLWaveIntrinsic, InternalAttribute> {
      public:
        /// The wave intrinsic a helper stands for.
        enum class Kind : uint8_t {
            kLaneIndex,
            kLaneCount,
        };

        HLSLWaveIntrinsic(GenerationID pid, NodeID nid, Kind kind);
        ~HLSLWaveIntrinsic() override;
        const HLSLWaveIntrinsic* Clone(CloneContext& ctx) const override;
        /// "intrinsic_wave_get_lane_index" or "intrinsic_wave_get_lane_count".
        std::string InternalName() const override;

        const Kind kind;
    };

    CanonicalizeEntryPointIO();
    ~CanonicalizeEntryPointIO() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

  private:
    struct State;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_CANONICALIZE_ENTRY_POINT_IO_H_

// lumo::sem::BuiltinFn: a WGSL builtin function as the target of a call, for one overload.

#ifndef LUMO_LANG_WGSL_SEM_BUILTIN_FN_H_
#define LUMO_LANG_WGSL_SEM_BUILTIN_FN_H_

#include <cstdint>

#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/lang/wgsl/sem/call_target.h"

namespace lumo::core::intrinsic {
struct OverloadEntry;
}  // namespace lumo::core::intrinsic

namespace lumo::sem {

/// One overload of a builtin function. The overload entry begins with its 32-bit flag word, of
/// which bit 7 marks a must-use result and bit 9 a deprecated overload.
class BuiltinFn final : public Castable<BuiltinFn, CallTarget> {
  public:
    /// @param supported_stages bit (1 << stage) for each pipeline stage the builtin may be used in
    /// @param overload the matched entry of the intrinsic table; may be null (no flags)
    BuiltinFn(wgsl::BuiltinFn type,
              const core::type::Type* return_type,
              VectorRef<Parameter*> parameters,
              core::EvaluationStage eval_stage,
              uint64_t supported_stages,
              const core::intrinsic::OverloadEntry* overload);
    ~BuiltinFn() override;

    wgsl::BuiltinFn Fn() const { return fn_; }
    uint64_t SupportedStages() const { return supported_stages_; }
    const core::intrinsic::OverloadEntry* Overload() const { return overload_; }

    const char* Name() const;
    bool IsDeprecated() const;
    bool IsTexture() const;
    bool IsAtomic() const;
    bool IsBarrier() const;
    bool IsDataPacking() const;
    bool IsDataUnpacking() const;
    bool IsDerivative() const;
    bool IsPacked4x8IntegerBuiltin() const;
    bool IsSubgroup() const;
    bool IsSubgroupMatrix() const;
    bool HasSideEffects() const;
    /// The language feature a call needs, or kUndefined.
    wgsl::LanguageFeature RequiredLanguageFeature() const;

  private:
    const wgsl::BuiltinFn fn_;
    const uint64_t supported_stages_;
    const core::intrinsic::OverloadEntry* const overload_;
};

}  // namespace lumo::sem

#endif  // LUMO_LANG_WGSL_SEM_BUILTIN_FN_H_

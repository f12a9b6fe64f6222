// lumo::ast::transform::DisableUniformityAnalysis.

#include "lumo/lang/wgsl/ast/transform/disable_uniformity_analysis.h"

#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/sem/module.h"

// Builds a new program in which the enable directive is created first and the source is cloned
// after it, or returns no program when the source already has the extension.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::DisableUniformityAnalysis);

namespace lumo::ast::transform {

DisableUniformityAnalysis::DisableUniformityAnalysis() = default;
DisableUniformityAnalysis::~DisableUniformityAnalysis() = default;

ApplyResult DisableUniformityAnalysis::Apply(const Program& src, const DataMap&, DataMap&) const {
    constexpr auto kExtension = wgsl::Extension::kQuorvexDisableUniformityAnalysis;
    // Asks the resolved module instead of searching the directives, so an extension listed beside
    // others in one `enable` is found too.
    if (src.Sem().Module()->Extensions().Contains(kExtension)) {
        return std::nullopt;
    }
    ProgramRewriteState state(src);
    ProgramBuilder& b = state.b;
    // Added before the clone, so the directive comes before every declaration of the source.
    auto* ext = b.Create<ast::Extension>(b.source, kExtension);
    // The new directive carries just this extension; the source's own `enable` lines are cloned as
    // separate directives after it.
    b.AST().AddEnable(b.Create<ast::Enable>(b.source, Vector<const ast::Extension*, 1>{ext}));
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform

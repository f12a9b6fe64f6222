// ReenableUniformityAnalysis: drops the reader's own uniformity-analysis opt-out.

#include "lumo/lang/spirv/reader/ast_parser/reenable_uniformity_analysis.h"

#include "lumo/lang/wgsl/ast/enable.h"
#include "lumo/lang/wgsl/ast/extension.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

// Clones a program without the enable directives that name the uniformity opt-out alone, then
// resolves the clone. Apply first marks the directives to drop, then copies the rest into a fresh
// builder, so the source program is left as it was.
LUMO_INSTANTIATE_TYPEINFO(lumo::spirv::reader::ast_parser::ReenableUniformityAnalysis);

namespace lumo::spirv::reader::ast_parser {

ReenableUniformityAnalysis::ReenableUniformityAnalysis() = default;
ReenableUniformityAnalysis::~ReenableUniformityAnalysis() = default;

ast::transform::ApplyResult ReenableUniformityAnalysis::Apply(const Program& src,
                                                              const ast::transform::DataMap&,
                                                              ast::transform::DataMap&) const {
    ProgramBuilder b;
    ProgramCloneContext ctx(&b, &src, /*auto_clone_symbols=*/true);
    for (const ast::Enable* enable : src.AST().Enables()) {
        // An enable that names other extensions too came from the module's own needs: keep it.
        if (enable->extensions.Length() == 1 &&
            enable->HasExtension(wgsl::Extension::kQuorvexDisableUniformityAnalysis)) {
            // This only registers the omission with the clone context, so it has to happen before
            // Clone() does the copying.
            ctx.ctx.Remove(src.AST().GlobalDeclarations(), enable);
        }
    }
    ctx.Clone();
    return resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
}

}  // namespace lumo::spirv::reader::ast_parser

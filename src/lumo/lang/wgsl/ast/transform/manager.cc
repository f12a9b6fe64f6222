// lumo::ast::transform::Manager.

#include "lumo/lang/wgsl/ast/transform/manager.h"

#include <cstdint>
#include <optional>

#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/lang/wgsl/program/program_clone_context.h"
#include "lumo/lang/wgsl/resolver/resolver.h"

namespace lumo::ast::transform {
namespace {

// Every extension and language feature, the undefined values left out: the copy that Run()
// returns when no transform rewrote anything must resolve whatever a transform's output would.
constexpr uint8_t kCopyExtensions[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
constexpr uint8_t kCopyLanguageFeatures[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

}  // namespace

Manager::Manager() = default;
Manager::~Manager() = default;

Program Manager::Run(const Program& program, const DataMap& inputs, DataMap& outputs) const {
    if (!program.IsValid()) {
        ProgramBuilder b;
        b.Diagnostics() = program.Diagnostics();
        if (b.IsValid()) {
            b.Diagnostics().AddError(Source{}) << "the program given to the transforms is invalid";
        }
        return resolver::Resolve(b, wgsl::AllowedFeatures::AllowAll());
    }

    std::optional<Program> latest;
    for (const auto& transform : transforms_) {
        const Program& current = latest ? *latest : program;
        ApplyResult result = transform->Apply(current, inputs, outputs);
        if (!result) {
            continue;
        }
        // The previous output was this transform's input; it is not needed any more.
        latest.reset();
        latest.emplace(std::move(*result));
        if (!latest->IsValid()) {
            break;
        }
    }
    if (latest) {
        return std::move(*latest);
    }

    ProgramBuilder b;
    ProgramCloneContext ctx(&b, &program, /*auto_clone_symbols=*/true);
    ctx.Clone();
    wgsl::AllowedFeatures features;
    for (uint8_t e : kCopyExtensions) {
        features.extensions.Add(static_cast<wgsl::Extension>(e));
    }
    for (uint8_t f : kCopyLanguageFeatures) {
        features.features.Add(static_cast<wgsl::LanguageFeature>(f));
    }
    return resolver::Resolve(b, features);
}

}  // namespace lumo::ast::transform

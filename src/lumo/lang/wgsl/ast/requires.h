// A `requires` directive

#ifndef LUMO_LANG_WGSL_AST_REQUIRES_H_
#define LUMO_LANG_WGSL_AST_REQUIRES_H_

#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/utils/containers/unique_vector.h"

namespace lumo::ast {

/// A `requires` directive.
class Requires final : public Castable<Requires, Node> {
  public:
    /// An ordered set of language features.
    using LanguageFeatures = UniqueVector<wgsl::LanguageFeature, 4>;

    Requires(GenerationID pid, NodeID nid, const Source& src, LanguageFeatures feats);
    ~Requires() override;

    /// Clones the children through @p ctx, then creates the copy in its destination.
    const Requires* Clone(CloneContext& ctx) const override;

    /// The features in the order first written, each once.
    const LanguageFeatures features;
};

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_REQUIRES_H_

// The rule named in a diagnostic control, written `name` or `category.name`

#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"

#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/clone_context.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/utils/ice/ice.h"

// Stores a diagnostic rule as one or two plain identifiers and turns them back into text. Both
// constructors share the check of the name, and a null category means that the rule has none, a
// state that String and Clone both preserve.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::DiagnosticRuleName);

namespace lumo::ast {

DiagnosticRuleName::DiagnosticRuleName(GenerationID pid,
                                       NodeID nid,
                                       const Source& src,
                                       const Identifier* n)
    : Base(pid, nid, src), category(nullptr), name(n) {
    // Reads name and generation_id, so it must follow the initializers.
    CheckName();
}

DiagnosticRuleName::~DiagnosticRuleName() = default;

DiagnosticRuleName::DiagnosticRuleName(GenerationID pid,
                                       NodeID nid,
                                       const Source& src,
                                       const Identifier* c,
                                       const Identifier* n)
    : Base(pid, nid, src), category(c), name(n) {
    CheckName();
    if (category) {
        LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(category, generation_id);
        // Templated identifiers such as `a<b>` are refused, since String would write the symbol
        // and drop the arguments.
        LUMO_ASSERT(!category->Is<TemplatedIdentifier>());
    }
}

void DiagnosticRuleName::CheckName() const {
    LUMO_ASSERT(name != nullptr);
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(name, generation_id);
    LUMO_ASSERT(!name->Is<TemplatedIdentifier>());
}

std::string DiagnosticRuleName::String() const {
    if (category) {
        // Category `lint` and name `unused` give "lint.unused"; without the category the result is
        // "unused".
        return category->symbol.Name() + "." + name->symbol.Name();
    }
    return name->symbol.Name();
}

const DiagnosticRuleName* DiagnosticRuleName::Clone(CloneContext& ctx) const {
    auto* n = ctx.Clone(name);
    auto* cat = ctx.Clone(category);
    // Selects the constructor that matches the original, so a rule without a category stays that
    // way.
    if (cat != nullptr) {
        return ctx.dst->Create<DiagnosticRuleName>(source, cat, n);
    }
    return ctx.dst->Create<DiagnosticRuleName>(source, n);
}

}  // namespace lumo::ast

// The resolver's driver: the entry, the top-level pass over the dependency-ordered declarations,
// the visit bookkeeping, override identifiers and shadowing links.

#include "lumo/lang/wgsl/resolver/resolver.h"

#include <utility>

#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/lang/wgsl/resolver/uniformity.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::resolver {

// Turns a builder's syntax tree into a program: sizes the per-node tables, orders the module-scope
// declarations through the dependency graph, resolves them in that order, then runs the
// module-wide checks and, on success, the uniformity analysis. Failure travels as a false return
// beside errors in the builder's own diagnostics, which the resolver writes to directly. The
// Resolver keeps references into the builder, so its scope closes before the builder is moved into
// the program. The program is returned whether or not resolving succeeded.
Program Resolve(ProgramBuilder& builder, const wgsl::AllowedFeatures& allowed) {
    builder.AssertNotMoved();
    if (builder.IsWrapped()) {
        LUMO_ICE() << "a ProgramBuilder made by ProgramBuilder::Wrap() cannot be resolved: its "
                      "semantic table already holds the wrapped program's nodes";
    }
    {
        Resolver resolver(&builder, allowed);
        (void)resolver.Resolve();
    }
    return Program(std::move(builder));
}

// Members initialize in the order the class declares them. `sem_` and the sets handed to
// `validator_` must stay declared before it, and `diagnostic_filters_`, which refers to the
// validator's stack, after it.
Resolver::Resolver(ProgramBuilder* builder, const wgsl::AllowedFeatures& allowed)
    : builder_(*builder),
      diagnostics_(builder->Diagnostics()),
      sem_info_(builder->Sem()),
      types_(builder->Types()),
      const_eval_(builder->Constants(), builder->Diagnostics(), /* lenient */ false),
      intrinsic_context_{wgsl::intrinsic::kData, builder->Types(), builder->Symbols()},
      sem_(builder),
      allowed_features_(allowed),
      validator_(builder,
                 sem_,
                 enabled_extensions_,
                 allowed_features_,
                 atomic_composite_info_,
                 valid_type_storage_layouts_),
      diagnostic_filters_(validator_.DiagnosticFilters()) {
    builder->AssertNotMoved();
}

Resolver::~Resolver() = default;

bool Resolver::Resolve() {
    // Errors already in the list, such as a parser's, end the pass before the graph or any
    // semantic node is built.
    if (diagnostics_.ContainsErrors()) {
        return false;
    }
    // Ids start at 0, so the count is the last id plus one. `marked_` holds one bit per id,
    // rounded up to whole words: 130 nodes take (130 + 63) / 64 = 3 words. This must precede the
    // first Mark(), which refuses ids beyond the table.
    const uint32_t node_count = builder_.LastAllocatedNodeID() + 1;
    sem_info_.EnsureNodeSlot(node_count - 1);
    marked_.Resize((node_count + 63) / 64, 0);
    dependencies_.resolved_identifiers.ReserveNodeIds(node_count);

    if (!DependencyGraph::Build(builder_.AST(), diagnostics_, dependencies_)) {
        return false;
    }

    // A failure is held back here: the enables are still checked and the module node is still
    // created before `result` is returned.
    const bool result = ResolveInternal();
    if (!result && !diagnostics_.ContainsErrors()) {
        LUMO_ICE() << "resolving failed, but no error was raised";
    }

    if (!validator_.CheckEnables(builder_.AST().Enables())) {
        return false;
    }

    auto* module = builder_.create<sem::Module>(dependencies_.ordered_globals,
                                                sem::Extensions(enabled_extensions_));
    ApplyDiagnosticSeverities(module);
    if (has_unreachable_statements_) {
        module->SetHasUnreachableStatements();
    }
    sem_info_.SetModule(module);
    if (result) {
        // After the module exists: it stands for the declarations without a semantic node.
        SetShadows(module);
    }

    // The analysis needs a fully resolved module, so it is skipped after a failure, and also when
    // the extension turns it off.
    if (result &&
        !enabled_extensions_.Contains(wgsl::Extension::kQuorvexDisableUniformityAnalysis)) {
        return CheckUniformity(builder_, dependencies_);
    }
    return result;
}

bool Resolver::ResolveInternal() {
    // The module node is not among the ordered declarations, so without this mark the check at the
    // end would report it as unreached.
    Mark(&builder_.AST());

    // What a declaration refers to comes earlier in this order, so its semantic node or type is
    // ready when needed. The first failure stops the loop.
    for (const ast::Node* decl : dependencies_.ordered_globals) {
        if (!Mark(decl)) {
            return false;
        }
        if (!GlobalDeclaration(decl)) {
            return false;
        }
    }

    // Must follow the loop: an `@id` on a later override may claim a value that an earlier one
    // would otherwise be given.
    if (!AllocateOverridableConstantIds()) {
        return false;
    }

    if (!validator_.CheckDiagnosticControls(module_diagnostic_controls_, "directive",
                                            /*duplicates_are_errors=*/false)) {
        return false;
    }
    if (!validator_.CheckPipelineStages(entry_points_) ||
        !validator_.CheckUniqueAddressSpaceVariables(entry_points_)) {
        return false;
    }

    // Node ids are dense from 0: when every id is marked, every node was reached, and only
    // otherwise are the nodes walked to name the first that was not.
    const uint32_t node_count = builder_.LastAllocatedNodeID() + 1;
    bool all_marked = true;
    for (uint32_t word = 0; word < node_count / 64 && all_marked; ++word) {
        all_marked = marked_[word] == ~uint64_t{0};
    }
    // Covers the partly used last word: 130 nodes leave 2 ids there, so `low_bits` is 3. With a
    // multiple of 64 there is no such word, and the index would lie past the end of `marked_`.
    if (all_marked && node_count % 64 != 0) {
        const uint64_t low_bits = (uint64_t{1} << (node_count % 64)) - 1;
        all_marked = marked_[node_count / 64] == low_bits;
    }
    if (all_marked) {
        return true;
    }
    for (const ast::Node* node : builder_.ASTNodes().Objects()) {
        const uint32_t id = node->node_id.value;
        if ((marked_[id / 64] & (uint64_t{1} << (id % 64))) == 0) {
            LUMO_ICE() << node->source << (node->source.file ? ": " : "") << "AST node '"
                       << node->TypeInfo().name << "' was not reached by the resolver\n"
                       << "Pointer: " << static_cast<const void*>(node);
        }
    }
    return true;
}

// Repeats the tests of Mark() in the same order to find which one failed. Once null and
// out-of-range are excluded, the bit was already set.
bool Resolver::MarkFailed(const ast::Node* node) const {
    if (node == nullptr) {
        LUMO_ICE() << "Resolver::Mark() called with nullptr";
        return false;
    }
    const uint32_t id = node->node_id.value;
    // The length counts words of 64 ids: with 3 words, 192 is the first id refused.
    if (id / 64 >= marked_.Length()) {
        LUMO_ICE() << "node id " << id << " lies beyond the " << marked_.Length() * 64
                   << " nodes the resolver was sized for";
        return false;
    }
    LUMO_ICE() << node->source << (node->source.file ? ": " : "") << "AST node '"
               << node->TypeInfo().name << "' was encountered twice in the same AST of a Program\n"
               << "Pointer: " << static_cast<const void*>(node);
    return false;
}

bool Resolver::AllocateOverridableConstantIds() {
    // Identifiers go out in source order, skipping every value an @id claims anywhere.
    uint32_t next_id = 0;
    // Set once the limit itself has been handed out, as `next_id` cannot step past it and still
    // fit the 16-bit identifier.
    bool exhausted = false;
    for (const ast::Node* decl : builder_.AST().GlobalDeclarations()) {
        auto* ovr = decl->As<ast::Override>();
        if (ovr == nullptr) {
            continue;
        }
        auto* global = const_cast<sem::GlobalVariable*>(sem_.Get<sem::GlobalVariable>(ovr));
        if (global->Id().has_value()) {
            continue;
        }
        auto exceeded = [&] {
            AddError(decl->source)
                << "number of 'override' variables exceeded limit of " << kOverrideIdLimit;
            return false;
        };
        if (exhausted) {
            return exceeded();
        }
        // With 0 and 2 claimed by `@id`, three overrides without one get 1, 3 and 4. Values given
        // out here need no entry in the map, because `next_id` only grows.
        while (override_ids_.Contains(next_id)) {
            // Tested before the increment: if the limit itself is claimed, no value is left.
            if (next_id == kOverrideIdLimit) {
                return exceeded();
            }
            next_id++;
        }
        global->SetOverrideId(OverrideId{static_cast<uint16_t>(next_id)});
        // Using the last value is no error in itself; only a further override without an `@id` is
        // refused.
        if (next_id == kOverrideIdLimit) {
            exhausted = true;
        } else {
            next_id++;
        }
    }
    return true;
}

void Resolver::SetShadows(sem::Module* module) {
    for (auto& it : dependencies_.shadows) {
        // Structures and aliases have no semantic node: a local or parameter that hides one
        // records the semantic module, so that it still counts as shadowing.
        const sem::Node* shadowed = sem_info_.Get(it.value);
        if (shadowed == nullptr) {
            shadowed = module;
        }
        // Null when the hiding declaration has no semantic variable; such entries and module-scope
        // variables are not recorded.
        auto* var = sem_.Get<sem::Variable>(it.key);
        if (var != nullptr && var->IsAnyOf<sem::LocalVariable, sem::Parameter>()) {
            module->SetShadowed(var, shadowed);
        }
    }
}

diag::Diagnostic& Resolver::AddError(const Source& source) {
    return diagnostics_.AddError(source);
}

diag::Diagnostic& Resolver::AddWarning(const Source& source) {
    return diagnostics_.AddWarning(source);
}

diag::Diagnostic& Resolver::AddNote(const Source& source) {
    return diagnostics_.AddNote(source);
}

void Resolver::NotifyGlobalReference(const sem::GlobalVariable* global) {
    // An observer must not add or remove observers while it runs, since the loop is iterating over
    // the list.
    for (auto& observer : global_reference_observers_) {
        observer(global);
    }
}

}  // namespace lumo::resolver

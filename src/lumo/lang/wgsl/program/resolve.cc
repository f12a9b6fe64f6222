// lumo::Resolve: the resolver hook.

#include "lumo/lang/wgsl/program/resolve.h"

#include <atomic>
#include <utility>

#include "lumo/utils/ice/ice.h"

namespace lumo {

namespace {
// Trivially constructible, so no static initializer runs.
std::atomic<ResolverFn> g_resolver{nullptr};
}  // namespace

void SetResolver(ResolverFn resolver) {
    g_resolver.store(resolver);
}

ResolverFn GetResolver() {
    return g_resolver.load();
}

Program Resolve(ProgramBuilder&& builder) {
    builder.AssertNotMoved();
    if (builder.IsWrapped()) {
        LUMO_ICE() << "a ProgramBuilder made by ProgramBuilder::Wrap() cannot be resolved: its "
                      "semantic table already holds the wrapped program's nodes";
    }
    if (ResolverFn resolver = GetResolver()) {
        return resolver(builder);
    }
    return Program(std::move(builder));
}

}  // namespace lumo

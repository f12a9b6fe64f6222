// lumo::Resolve: the hook through which the program model hands a finished builder to the
// resolver.

#ifndef LUMO_LANG_WGSL_PROGRAM_RESOLVE_H_
#define LUMO_LANG_WGSL_PROGRAM_RESOLVE_H_

#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"

namespace lumo {

/// A resolver: fills @p builder's semantic model and moves the builder into a program.
using ResolverFn = Program (*)(ProgramBuilder& builder);

/// Installs the resolver that Resolve() runs; null uninstalls it. The resolver library installs
/// itself here, which keeps the program model free of a dependency on it.
void SetResolver(ResolverFn resolver);

/// @returns the installed resolver, or null.
ResolverFn GetResolver();

/// Resolves @p builder into a program with the installed resolver. While none is installed the
/// builder is moved into a program without semantic information (valid when it holds no error).
/// A builder made by ProgramBuilder::Wrap() is refused with an internal compiler error: its
/// semantic table already holds the wrapped program's nodes, and its own nodes are numbered after
/// them, so a resolver that visits every node of the builder by id cannot run on it.
Program Resolve(ProgramBuilder&& builder);

}  // namespace lumo

#endif  // LUMO_LANG_WGSL_PROGRAM_RESOLVE_H_

// lumo::resolver::CheckUniformity: the WGSL uniformity analysis, the last step of resolving a
// program.

#ifndef LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_H_
#define LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_H_

namespace lumo {
class ProgramBuilder;
}  // namespace lumo

namespace lumo::resolver {

struct DependencyGraph;

/// Proves that every barrier, derivative, subgroup operation and subgroup-matrix operation of the
/// resolved and validated program in @p builder runs in uniform control flow, and that the
/// arguments that must be uniform are. Functions are analysed in the order of @p graph (callees
/// first). Findings go to the builder's diagnostics at the severity of the rule they break: an
/// error, a warning, or (for "info") a note. @returns false after an error finding, which stops
/// the analysis; true otherwise.
bool CheckUniformity(ProgramBuilder& builder, const DependencyGraph& graph);

}  // namespace lumo::resolver

#endif  // LUMO_LANG_WGSL_RESOLVER_UNIFORMITY_H_

// The pipeline-overridable constants of one programmable stage as the map
// from override id to value that the shader compilers' override substitution
// takes; every backend builds it before compiling a stage.
#ifndef VELT_NATIVE_OVERRIDEIDVALUEMAP_H_
#define VELT_NATIVE_OVERRIDEIDVALUEMAP_H_

#include <cstdint>
#include <unordered_map>

namespace velt::native {

struct ProgrammableStage;

// The stage's constants (keyed by override name or decimal id), visited in
// key order, as a map from override id to value through the entry point's
// override table. When two keys lead to one id, the first key's value stays.
// Keys the table lacks are skipped (pipeline validation refuses them); a
// stage without metadata gives an empty map.
std::unordered_map<uint16_t, double> BuildOverrideIdValueMap(const ProgrammableStage& stage);

}  // namespace velt::native

#endif  // VELT_NATIVE_OVERRIDEIDVALUEMAP_H_

// Reflection of a resolved program's entry points into EntryPointMetadata records, through Lumo's
// inspector. Private to the shader module and its tests.
#ifndef VELT_NATIVE_SHADERMODULEREFLECTION_H_
#define VELT_NATIVE_SHADERMODULEREFLECTION_H_

#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "velt/native/EntryPointMetadata.h"
#include "velt/native/ErrorData.h"

namespace lumo {
class Program;
}  // namespace lumo

namespace velt::native {

class DeviceBase;

using EntryPointMetadataTable =
    absl::flat_hash_map<std::string, std::unique_ptr<EntryPointMetadata>>;

// Adds one record per entry point of `program` to `entryPoints` (a name already present keeps its
// first record). An error the inspector reports, an inspector value without a Velt equivalent or
// a duplicate binding is a validation error (with the context "processing entry point \"%s\"."
// for the last two); the records made before it stay. Limits the entry point exceeds are only
// recorded in its infringedLimitErrors.
MaybeError ReflectShaderUsingLumo(DeviceBase* device,
                                  const lumo::Program& program,
                                  EntryPointMetadataTable* entryPoints);

}  // namespace velt::native

#endif  // VELT_NATIVE_SHADERMODULEREFLECTION_H_

// The override id map of a programmable stage.
#include "velt/native/OverrideIdValueMap.h"

#include "velt/native/EntryPointMetadata.h"
#include "velt/native/Pipeline.h"

namespace velt::native {

std::unordered_map<uint16_t, double> BuildOverrideIdValueMap(const ProgrammableStage& stage) {
    std::unordered_map<uint16_t, double> values;
    if (stage.metadata == nullptr) {
        return values;
    }
    // `constants` is an ordered map, so the keys come in name order and
    // try_emplace keeps the first value given for an id.
    for (const auto& [key, value] : stage.constants) {
        const auto found = stage.metadata->overrides.find(key);
        if (found != stage.metadata->overrides.end()) {
            values.try_emplace(found->second.id, value);
        }
    }
    return values;
}

}  // namespace velt::native

/*
 * Gives access to the one native entry table and logs calls to entries that have no
 * implementation.
 */
#include "velt/native/ProcTable.h"

#include "velt/foundation/Log.h"
#include "velt/native/ProcTableNativeApi.h"

namespace velt::native {

const VeltProcTable* GetProcs() {
    return &NativeProcTable;
}

void LogUnservedEntry(ProcId id) {
    LogError() << ProcName(id) << " is not implemented yet; it returns a null or zero result.";
}

}  // namespace velt::native

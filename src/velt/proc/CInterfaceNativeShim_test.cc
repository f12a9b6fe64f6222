// The one C++ call the C interface test needs: Velt's native table, which only C++ can name.
#include "velt/native/ProcTable.h"

extern "C" const VeltProcTable* veltTestNativeProcs(void) {
    return velt::native::GetProcs();
}

// The start-up table's entries that are written by hand.
#ifndef VELT_PROC_NULLPROCS_H_
#define VELT_PROC_NULLPROCS_H_

#include "webgpu/webgpu.h"

namespace velt::proc {

// The start-up wgpuCreateInstance: ignores the descriptor, logs at Error severity the three-line
// text that explains how to install a table, and returns null.
WGPUInstance NullCreateInstance(const WGPUInstanceDescriptor* descriptor);

// Logs at Error severity that the entry `name` was called before any table was installed.
void LogNullEntry(const char* name);

}  // namespace velt::proc

#endif  // VELT_PROC_NULLPROCS_H_

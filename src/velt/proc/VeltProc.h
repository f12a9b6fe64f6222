// The C layer's two tables: the start-up table and the active table every wgpu* function reads.
#ifndef VELT_PROC_VELTPROC_H_
#define VELT_PROC_VELTPROC_H_

#include "webgpu/webgpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The start-up table: wgpuCreateInstance logs how to install a table and returns null; every
// other entry logs its own name and returns a zero result.
extern const VeltProcTable gNullProcTable;

// What every wgpu* function jumps through; a copy of gNullProcTable until veltProcSetProcs.
// Written without a lock: install once, before any other call and on the calling thread.
extern VeltProcTable gActiveProcTable;

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VELT_PROC_VELTPROC_H_

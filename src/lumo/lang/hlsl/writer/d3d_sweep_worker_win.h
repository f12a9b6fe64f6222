// Test-only: compiles HLSL texts with the d3dcompiler_47.dll beside the test binary (the one the
// Direct3D backends load) and makes a pipeline of each compiled blob, in a child process of the
// test binary so that a crash of the compiler ends the child only: the child reports each job as
// it finishes it, and a child that dies is started again after the job it died on, which is
// recorded as a crash. No Windows header is included here (Lumo's headers and <windows.h> clash).
#ifndef SRC_LUMO_LANG_HLSL_WRITER_D3D_SWEEP_WORKER_WIN_H_
#define SRC_LUMO_LANG_HLSL_WRITER_D3D_SWEEP_WORKER_WIN_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::hlsl::writer::test {

/// The Direct3D version whose backend's compile options a job takes: Direct3D 12 compiles for
/// shader model 5.1 (register spaces), Direct3D 11 for shader model 5.0.
enum class D3DTarget : uint8_t { kD3D12 = 0, kD3D11 = 1 };

/// A register range a Direct3D 12 root signature must cover for a job's shader.
struct D3DRegister {
    enum Kind : uint8_t { kSrv = 0, kUav = 1, kCbv = 2, kSampler = 3 };
    Kind kind = kSrv;
    uint32_t reg = 0;
    uint32_t space = 0;
};

/// One HLSL text to compile for one entry point.
struct D3DJob {
    std::string hlsl;
    std::string entry_point;
    /// 'v', 'f' or 'c'.
    char stage = 'c';
    D3DTarget target = D3DTarget::kD3D12;
    /// The registers of the shader's resources (Direct3D 12 only).
    std::vector<D3DRegister> registers;
};

/// What became of one job.
struct D3DJobResult {
    /// The compiler returned a blob.
    bool compiled = false;
    /// The compiler's messages (errors when it did not compile).
    std::string messages;
    /// A pipeline (Direct3D 12) or a shader object (Direct3D 11) was made of the blob.
    bool pipeline_made = false;
    /// Why no pipeline was made of a compiled blob.
    std::string pipeline_error;
    /// The child process died in this job: "compiling" or "making the pipeline"; empty else.
    std::string crashed;
    /// The time D3DCompile took, and the time making the pipeline took (its extra vertex stage
    /// compile included), in milliseconds.
    double compile_ms = 0;
    double pipeline_ms = 0;
};

/// What running a list of jobs cost beyond the jobs themselves.
struct D3DRunStats {
    /// Child processes started (one per child at first, one more after each crash or hang).
    size_t children_started = 0;
};

/// Runs @p jobs in @p children child processes of this executable at once, each on every
/// @p children-th job; @returns one result per job, or an empty list with @p error set when no
/// child could be started. @p stats (optional) receives what the run cost.
std::vector<D3DJobResult> RunD3DJobs(const std::vector<D3DJob>& jobs,
                                     size_t children,
                                     D3DRunStats* stats,
                                     std::string* error);

}  // namespace lumo::hlsl::writer::test

#endif  // SRC_LUMO_LANG_HLSL_WRITER_D3D_SWEEP_WORKER_WIN_H_

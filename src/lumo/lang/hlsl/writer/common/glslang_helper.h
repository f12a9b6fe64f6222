// Test-only: judges HLSL text with a real compiler. glslang's HLSL front end compiles it in
// process for Vulkan 1.1, spirv-val validates the SPIR-V, and a compute shader can run on the
// SPIR-V writer's Vulkan harness (lavapipe on the test machines). FXC and DXC do not exist here.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_GLSLANG_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_GLSLANG_HELPER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::spirv::writer::test {
class VulkanComputeHarness;
}  // namespace lumo::spirv::writer::test

namespace lumo::hlsl::writer::test {

/// The stage an HLSL entry point is compiled for.
enum class HlslStage : uint8_t {
    kVertex,
    kFragment,
    kCompute,
};

/// What compiling HLSL gave.
struct HlslCompileResult {
    /// The SPIR-V words; empty on failure.
    std::vector<uint32_t> spirv;
    /// Empty on success; else glslang's log or spirv-val's messages.
    std::string error;
    /// Set when glslang rejected the text because of a construct in the exception table: the
    /// entry's explanation. A rejection with this set is glslang's fault, not the text's.
    std::string excused;
};

/// @returns why glslang's HLSL front end, though not FXC or DXC, rejects a construct in
/// @p hlsl (one line per known construct found), or an empty string when the text holds none. Some
/// entries also need glslang's or spirv-val's message, @p error, to say what they expect.
std::string GlslangException(const std::string& hlsl, const std::string& error = "");

/// @returns @p hlsl with each declaration initialised with a zero array ("= (T[N])0;", which
/// FXC and DXC take but glslang does not) rewritten as a list of zero elements ("= {(T)0, ...};").
std::string RewriteZeroArrayDeclarations(const std::string& hlsl);

/// @returns @p hlsl with each GetDimensions(out) of a (RW)ByteAddressBuffer followed by
/// "out = (out * 4u);": glslang gives the buffer's length in 32-bit words (OpArrayLength of its
/// uint array) where HLSL, FXC and DXC give it in bytes.
std::string RewriteByteAddressBufferDimensions(const std::string& hlsl);

/// Makes every inclusive arithmetic scan (OpGroupNonUniform IAdd, FAdd, IMul, FMul) in @p words
/// exclusive. glslang compiles HLSL's WavePrefixSum and WavePrefixProduct to inclusive scans,
/// though HLSL defines them over the lanes below the invocation only; HLSL has no inclusive scan,
/// so in glslang's output of HLSL every such scan is one of the two.
void MakeWavePrefixScansExclusive(std::vector<uint32_t>& words);

/// Compiles @p hlsl (after RewriteZeroArrayDeclarations and RewriteByteAddressBufferDimensions) for
/// @p stage with entry point @p entry_point, targeting Vulkan 1.1, corrects the wave prefix
/// scans (MakeWavePrefixScansExclusive) and validates the SPIR-V with spirv-val.
HlslCompileResult CompileHlsl(const std::string& hlsl,
                              HlslStage stage,
                              const std::string& entry_point);

/// One compute dispatch of HLSL: the text, its entry point, the group counts and the storage
/// buffers, which the text declares as RWByteAddressBuffer at registers u0, u1, u2...
struct HlslComputeJob {
    std::string hlsl;
    std::string entry_point = "main";
    std::array<uint32_t, 3> groups = {1, 1, 1};
    /// Each buffer's initial contents as 32-bit words; replaced by what the shader left there.
    std::vector<std::vector<uint32_t>> buffers;
    /// Indices of @p buffers that the text declares as cbuffers (register bN) instead.
    std::vector<size_t> uniform_buffers;
};

/// The Vulkan device every run of the test binary shares (creating one is the slow part), or
/// null with @p why set when there is none.
spirv::writer::test::VulkanComputeHarness* SharedVulkanHarness(std::string* why);

/// Compiles @p job's text and runs it. @returns an empty string on success (the buffers then
/// hold the results), else the failing step. When there is no Vulkan device, returns an empty
/// string and sets @p skip_reason.
std::string RunHlslCompute(HlslComputeJob& job, std::string* skip_reason);

}  // namespace lumo::hlsl::writer::test

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_GLSLANG_HELPER_H_

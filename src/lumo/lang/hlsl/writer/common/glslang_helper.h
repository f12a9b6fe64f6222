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
    /// Set when every error in `error` is glslang's message for a construct it lacks (an entry
    /// of its limits): one line per limit, "<limit>: <why>". A rejection with this set is
    /// glslang's fault, not the text's; any other error in the log leaves it empty.
    std::string excused;
};

/// @returns the limits of glslang (12, the Debian package) that account for @p error, one line
/// "<limit>: <why>" per limit, or an empty string when some error in it is none of theirs.
/// @p error is CompileHlsl's: glslang's info log ("glslang: ..." or "glslang link: ...") or
/// spirv-val's messages ("spirv-val: ..."). Each limit is recognised by glslang's (or spirv-val's)
/// own message for the construct, never by the text merely containing it; the errors glslang
/// reports on the same line after the construct it cannot parse ("';' : Expected" and the like)
/// belong to that construct. @p hlsl is the text compiled, for the one limit whose message
/// names no construct (a rasterizer-ordered view's declaration is "'declaration' : Expected" at
/// the type's name).
std::string GlslangException(const std::string& hlsl, const std::string& error);

/// @returns why glslang's SPIR-V of @p hlsl computes something else than HLSL defines, or an
/// empty string. Two such constructs are known: a byte-address buffer's GetDimensions, which
/// glslang compiles to OpArrayLength of the buffer's uint array (4-byte words, where HLSL gives
/// bytes), and WavePrefixSum and WavePrefixProduct, which glslang compiles to inclusive scans
/// (HLSL's are exclusive; HLSL has no inclusive scan, so every inclusive arithmetic scan in
/// glslang's output of HLSL is one of them). A run of such SPIR-V says nothing about the text.
std::string GlslangMiscompiles(const std::vector<uint32_t>& spirv, const std::string& hlsl);

/// Compiles exactly @p hlsl for @p stage with entry point @p entry_point, targeting Vulkan 1.1,
/// and validates the SPIR-V with spirv-val. A failure sets `excused` when glslang's limits
/// account for all of it (GlslangException).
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
/// hold the results), else the failing step. When there is no Vulkan device, when glslang's limits
/// excuse its rejection of the text, or when glslang's SPIR-V of the text computes something else
/// than HLSL defines (GlslangMiscompiles), returns an empty string without running and sets
/// @p skip_reason.
std::string RunHlslCompute(HlslComputeJob& job, std::string* skip_reason);

}  // namespace lumo::hlsl::writer::test

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_GLSLANG_HELPER_H_

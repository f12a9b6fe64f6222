// Test-only: the limits of the Direct3D compiler the Windows stage gives the backends (Wine's
// D3DCompile, vkd3d-shader 1.14's HLSL compiler), each known by an anchored pattern over one error
// line of its messages, and the cutting of its messages into those lines. The D3DCompile sweep of
// the conformance cases and the GPU case table's rows that meet a limit judge with these, so a row
// and the sweep name the same limit the same way. Header-only, with no Windows header: the GPU
// case table includes it in every build.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_D3D_COMPILER_LIMITS_H_
#define SRC_LUMO_LANG_HLSL_WRITER_D3D_COMPILER_LIMITS_H_

#include <regex>
#include <string>
#include <vector>

namespace lumo::hlsl::writer::test {

/// A limit of the compiler, known by its error message (a regular expression over the message
/// without its place in the source), for the targets whose compiles meet it: Direct3D 12's
/// (shader model 5.1) and Direct3D 11's (shader model 5.0).
struct D3DCompilerLimit {
    const char* name;
    const char* message;
    bool d3d12 = true;
    bool d3d11 = true;
    /// Whether the D3DCompile sweep's programs meet it (and so must, lest it go stale); a limit
    /// only the GPU case table's rows meet says so here.
    bool met_by_sweep = true;
};

inline const D3DCompilerLimit kD3DCompilerLimits[] = {
    {"no Load, GetDimensions or Interlocked* on RWByteAddressBuffer",
     R"(^E5005: Method '(Load[234]?|GetDimensions|Interlocked[A-Za-z]+)' is not defined on type 'RWByteAddressBuffer'\.$)"},
    {"no memory barriers with group sync",
     R"(^E5005: Function "(Group|Device|All)MemoryBarrierWithGroupSync" is not defined\.$)"},
    {"no GetDimensions on byte-address buffers or read-write textures",
     R"(^E5005: Method 'GetDimensions' is not defined on type '(ByteAddressBuffer|RWTexture[123]D(Array)?<[a-z0-9]+>)'\.$)"},
    // Texture2DArray.SampleGrad takes float2 gradients; the compiler wants one per coordinate.
    {"SampleGrad of an array texture wants a gradient per coordinate",
     R"(^E5002: Can't implicitly convert from float2 to float3\.$)"},
    {"no InterlockedExchange or InterlockedMin",
     R"re(^E5005: Function "Interlocked(Exchange|Min)" is not defined\.$)re"},
    // WGSL's countOneBits and reverseBits, on both roads.
    {"no countbits", R"(^E5005: Function "countbits" is not defined\.$)"},
    // No conformance case expected to compile calls reverseBits on a value known only at run
    // time; the GPU case table's compute/reverse-bits row meets it on both roads.
    {"no reversebits", R"(^E5005: Function "reversebits" is not defined\.$)", true, true, false},
    {"no GatherCmp",
     R"(^E5005: Method 'GatherCmp(Red|Green|Blue|Alpha)?' is not defined on type '[A-Za-z0-9]+<float4>'\.$)"},
    {"no sample interpolation", R"(^E5030: Unknown modifier "sample"\.$)"},
    {"no SV_Coverage", R"(^E5013: Invalid semantic 'SV_Coverage'\.$)"},
    // Shader model 5.1 gives a pixel shader's UAVs registers of their own; the compiler still
    // wants them after the render targets, as shader model 5.0 does (where Direct3D 11's
    // backend places them so).
    {"pixel-shader UAVs must follow the render targets in shader model 5.1 too",
     R"(^E5015: UAV index \([0-9]+\) must be higher than the maximum render target index \([0-9]+\)\.$)",
     true, false},
    // The AST road indexes an array with min(<ByteAddressBuffer>.Load(...), n), two uints; the
    // compiler takes the Load's result for a vector.
    {"a ByteAddressBuffer Load inside an index is not taken for a scalar",
     R"(^E5002: Array index is not scalar\.$)"},
};

/// @returns the error lines of the compiler's @p messages, each without its place in the source
/// ("<file>:<line>:<column>: E5005: ..." gives "E5005: ..."); a line naming an error in another
/// form is kept whole, and messages with no such line give their first line.
inline std::vector<std::string> D3DCompilerErrorLines(const std::string& messages) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        end = end == std::string::npos ? messages.size() : end;
        std::string line = messages.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t error = line.find(": E");
        if (error != std::string::npos && line.find(": ", error + 3) != std::string::npos) {
            lines.push_back(line.substr(error + 2));
        } else if (line.find("error") != std::string::npos) {
            lines.push_back(line);
        }
    }
    if (lines.empty() && !messages.empty()) {
        lines.push_back(messages.substr(0, messages.find('\n')));
    }
    return lines;
}

/// @returns whether @p line (one of D3DCompilerErrorLines) is @p limit, met on the target.
inline bool IsD3DCompilerLimit(const D3DCompilerLimit& limit, const std::string& line, bool d3d12) {
    return (d3d12 ? limit.d3d12 : limit.d3d11) &&
           std::regex_search(line, std::regex(limit.message));
}

/// @returns the listed limit @p line is on the target, or null.
inline const D3DCompilerLimit* FindD3DCompilerLimit(const std::string& line, bool d3d12) {
    for (const D3DCompilerLimit& limit : kD3DCompilerLimits) {
        if (IsD3DCompilerLimit(limit, line, d3d12)) {
            return &limit;
        }
    }
    return nullptr;
}

/// @returns the listed limit named @p name, or null.
inline const D3DCompilerLimit* D3DCompilerLimitNamed(const std::string& name) {
    for (const D3DCompilerLimit& limit : kD3DCompilerLimits) {
        if (name == limit.name) {
            return &limit;
        }
    }
    return nullptr;
}

}  // namespace lumo::hlsl::writer::test

#endif  // SRC_LUMO_LANG_HLSL_WRITER_D3D_COMPILER_LIMITS_H_

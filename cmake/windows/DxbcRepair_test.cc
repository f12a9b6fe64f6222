// The DXBC repair of the stage's test compiler: its checksum against the checksums Wine's compiler
// writes, the stray token dropped from hand-built shader model 5.1 programs, and every other blob
// left byte for byte.
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "DxbcRepair.h"
#include "gtest/gtest.h"

namespace velt_windows {
namespace {

// Wine's own compiler, d3dcompiler_43.dll from the system folder (never the stage's repairing
// d3dcompiler_47.dll beside this binary), for blobs exactly as it writes them.
std::vector<uint8_t> CompileWithWinesCompiler(const char* hlsl,
                                              const char* profile,
                                              std::string* errors) {
    static const pD3DCompile compile = [] {
        HMODULE library =
            LoadLibraryExA("d3dcompiler_43.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return library == nullptr ? nullptr
                                  : reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(
                                        GetProcAddress(library, "D3DCompile")));
    }();
    if (compile == nullptr) {
        *errors = "no d3dcompiler_43.dll";
        return {};
    }
    ID3DBlob* code = nullptr;
    ID3DBlob* messages = nullptr;
    const HRESULT result = compile(hlsl, std::strlen(hlsl), nullptr, nullptr, nullptr, "main",
                                   profile, 0, 0, &code, &messages);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(result) && code != nullptr) {
        const auto* data = static_cast<const uint8_t*>(code->GetBufferPointer());
        bytes.assign(data, data + code->GetBufferSize());
    } else {
        *errors = messages != nullptr
                      ? std::string(static_cast<const char*>(messages->GetBufferPointer()),
                                    messages->GetBufferSize())
                      : "D3DCompile failed";
    }
    if (code != nullptr) {
        code->Release();
    }
    if (messages != nullptr) {
        messages->Release();
    }
    return bytes;
}

std::vector<uint32_t> StoredChecksum(const std::vector<uint8_t>& dxbc) {
    std::vector<uint32_t> checksum(4);
    std::memcpy(checksum.data(), dxbc.data() + 4, 16);
    return checksum;
}

std::vector<uint32_t> Recomputed(const std::vector<uint8_t>& dxbc) {
    std::vector<uint32_t> checksum(4);
    ComputeDxbcChecksum(dxbc.data(), dxbc.size(), checksum.data());
    return checksum;
}

// Programs of every stage and both shader models, of sizes that leave the last block of the
// checksum shorter and longer than 56 bytes among them.
struct CompiledCase {
    const char* name;
    const char* profile;
    const char* hlsl;
};
constexpr CompiledCase kCompiledCases[] = {
    {"vertex 5.0", "vs_5_0",
     "float4 main(float2 p : TEXCOORD0) : SV_Position { return float4(p, 0.0, 1.0); }"},
    {"pixel 5.0 with a constant buffer", "ps_5_0",
     "cbuffer Colour : register(b0) { float4 colour; };"
     "float4 main() : SV_Target0 { return colour; }"},
    {"compute 5.0 with a raw buffer", "cs_5_0",
     "RWByteAddressBuffer output : register(u0);"
     "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)"
     "{ output.Store(id.x * 4, id.x * 3u); }"},
    // (vkd3d-shader 1.14 compiles no StructuredBuffer: the hand-built containers below hold the
    // structured declarations.)
    {"compute 5.1 with a raw SRV and a raw UAV", "cs_5_1",
     "ByteAddressBuffer input : register(t0, space1);"
     "RWByteAddressBuffer output : register(u0, space2);"
     "[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID)"
     "{ output.Store(id.x * 4, input.Load(id.x * 4) + 1u); }"},
    {"pixel 5.1 with a texture and a sampler", "ps_5_1",
     "Texture2D<float4> image : register(t0, space3); SamplerState point : register(s0, space3);"
     "float4 main(float2 uv : TEXCOORD0) : SV_Target0 { return image.Sample(point, uv); }"},
};

// The checksum of every container Wine's compiler writes is the one it stored.
TEST(DxbcRepairTest, ChecksumIsTheCompilersChecksum) {
    bool lastBlockBelow56 = false;
    bool lastBlockFrom56 = false;
    for (const CompiledCase& c : kCompiledCases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        const std::vector<uint8_t> dxbc = CompileWithWinesCompiler(c.hlsl, c.profile, &errors);
        ASSERT_FALSE(dxbc.empty()) << errors;
        EXPECT_EQ(Recomputed(dxbc), StoredChecksum(dxbc)) << dxbc.size() << " bytes";
        lastBlockBelow56 |= (dxbc.size() - 20) % 64 < 56;
        lastBlockFrom56 |= (dxbc.size() - 20) % 64 >= 56;
    }
    // Both forms of the final block were met.
    EXPECT_TRUE(lastBlockBelow56);
    EXPECT_TRUE(lastBlockFrom56);
}

// ---- Hand-built containers ----

// An operand token of `type` with `dimensions` immediate 32-bit indices and no components.
uint32_t OperandToken(uint32_t type, uint32_t dimensions) {
    return (type << 12) | (dimensions << 20);
}
constexpr uint32_t kOperandResource = 7;
constexpr uint32_t kOperandUav = 30;

uint32_t Opcode(uint32_t opcode, uint32_t length) {
    return opcode | (length << 24);
}

// One declaration of a buffer, as the tokens after the opcode token.
struct Declaration {
    uint32_t opcode;
    bool structured;
    uint32_t operandType;
};
constexpr Declaration kUavRaw = {0x9d, false, kOperandUav};
constexpr Declaration kUavStructured = {0x9e, true, kOperandUav};
constexpr Declaration kResourceRaw = {0xa1, false, kOperandResource};
constexpr Declaration kResourceStructured = {0xa2, true, kOperandResource};

// A compute program of `major`.`minor` declaring `declarations` (registers 0, 1, ...; shader
// model 5.1 operands with three indices and a register space of 2, 5.0 ones with one index),
// each with the stray token after its operand when `stray`, then `ret`.
std::vector<uint32_t> Program(uint32_t major,
                              uint32_t minor,
                              const std::vector<Declaration>& declarations,
                              bool stray) {
    const bool model51 = major == 5 && minor == 1;
    std::vector<uint32_t> words = {(5u << 16) | (major << 4) | minor, 0};
    uint32_t reg = 0;
    for (const Declaration& d : declarations) {
        std::vector<uint32_t> body;
        if (model51) {
            body = {OperandToken(d.operandType, 3), reg, reg, reg};
        } else {
            body = {OperandToken(d.operandType, 1), reg};
        }
        if (stray) {
            body.push_back(kStrayDeclarationToken);
        }
        if (d.structured) {
            body.push_back(16);
        }
        if (model51) {
            body.push_back(2);
        }
        words.push_back(Opcode(d.opcode, static_cast<uint32_t>(body.size() + 1)));
        words.insert(words.end(), body.begin(), body.end());
        ++reg;
    }
    words.push_back(Opcode(0x3e, 1));  // ret
    words[1] = static_cast<uint32_t>(words.size());
    return words;
}

void AppendWord(std::vector<uint8_t>* bytes, uint32_t word) {
    const size_t at = bytes->size();
    bytes->resize(at + 4);
    std::memcpy(bytes->data() + at, &word, 4);
}

// A container of a chunk before the program ("IFCE", 8 bytes), the program ("SHEX") and a chunk
// after it ("STAT", 12 bytes), with its checksum.
std::vector<uint8_t> Container(const std::vector<uint32_t>& program) {
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uint8_t> before = {'I', 'F', 'C', 'E'};
    AppendWord(&before, 8);
    for (uint32_t w : {0x11111111u, 0x22222222u}) {
        AppendWord(&before, w);
    }
    std::vector<uint8_t> shader = {'S', 'H', 'E', 'X'};
    AppendWord(&shader, static_cast<uint32_t>(program.size() * 4));
    for (uint32_t w : program) {
        AppendWord(&shader, w);
    }
    std::vector<uint8_t> after = {'S', 'T', 'A', 'T'};
    AppendWord(&after, 12);
    for (uint32_t w : {1u, 2u, 3u}) {
        AppendWord(&after, w);
    }
    chunks = {before, shader, after};

    std::vector<uint8_t> bytes = {'D', 'X', 'B', 'C'};
    bytes.resize(20, 0);
    AppendWord(&bytes, 1);
    AppendWord(&bytes, 0);  // the size, below
    AppendWord(&bytes, static_cast<uint32_t>(chunks.size()));
    uint32_t offset = 32 + 4 * static_cast<uint32_t>(chunks.size());
    for (const auto& chunk : chunks) {
        AppendWord(&bytes, offset);
        offset += static_cast<uint32_t>(chunk.size());
    }
    for (const auto& chunk : chunks) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    }
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    std::memcpy(bytes.data() + 24, &size, 4);
    uint32_t checksum[4];
    ComputeDxbcChecksum(bytes.data(), bytes.size(), checksum);
    std::memcpy(bytes.data() + 4, checksum, 16);
    return bytes;
}

// A shader model 5.1 program with stray tokens becomes the program without them: shorter
// declarations, program, chunk and container, the later chunk's offset moved back, and the
// checksum of the new bytes.
TEST(DxbcRepairTest, DropsTheStrayTokenOfBufferDeclarations) {
    const struct {
        const char* name;
        std::vector<Declaration> declarations;
    } kCases[] = {
        {"raw UAV", {kUavRaw}},
        {"structured UAV", {kUavStructured}},
        {"raw SRV", {kResourceRaw}},
        {"structured SRV", {kResourceStructured}},
        {"all four", {kResourceStructured, kUavRaw, kResourceRaw, kUavStructured}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dxbc = Container(Program(5, 1, c.declarations, /*stray=*/true));
        const std::vector<uint8_t> want = Container(Program(5, 1, c.declarations, false));
        const DxbcRepairResult result = RepairDxbc(&dxbc);
        EXPECT_TRUE(result.readable);
        EXPECT_EQ(result.repairedDeclarations, c.declarations.size());
        EXPECT_EQ(dxbc, want);
        EXPECT_EQ(StoredChecksum(dxbc), Recomputed(dxbc));
    }
}

// Blobs without the fault pass through byte for byte.
TEST(DxbcRepairTest, LeavesOtherBlobsAsTheyAre) {
    std::vector<uint32_t> spaceOfTheTokensValue = Program(5, 1, {kUavRaw}, false);
    spaceOfTheTokensValue[7] = kStrayDeclarationToken;  // register space 17476, no extra token
    std::vector<uint8_t> wrongSize = Container(Program(5, 1, {kUavRaw}, true));
    wrongSize.pop_back();
    const struct {
        const char* name;
        std::vector<uint8_t> dxbc;
        bool readable;
    } kCases[] = {
        // In shader model 5.0 the token ends the declaration, and readers skip it by length.
        {"5.0 with the token", Container(Program(5, 0, {kUavRaw, kResourceStructured}, true)),
         true},
        {"5.1 without the token", Container(Program(5, 1, {kUavRaw, kUavStructured}, false)),
         true},
        {"5.1 without buffers", Container(Program(5, 1, {}, false)), true},
        {"5.1 with space 17476", Container(spaceOfTheTokensValue), true},
        {"not a container", std::vector<uint8_t>(64, 0x44), false},
        {"a size the container does not have", wrongSize, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dxbc = c.dxbc;
        const DxbcRepairResult result = RepairDxbc(&dxbc);
        EXPECT_EQ(result.readable, c.readable);
        EXPECT_EQ(result.repairedDeclarations, 0u);
        EXPECT_EQ(dxbc, c.dxbc);
    }
}

// Wine's compiler's own shader model 5.1 program with raw buffers: after the repair no
// declaration carries the token, the checksum is right, and a second repair changes
// nothing. (The pipeline built from such a program and its results are checked in
// D3D12RuntimeTest.)
TEST(DxbcRepairTest, RepairsWhatWinesCompilerWrites) {
    const CompiledCase& c = kCompiledCases[3];
    std::string errors;
    std::vector<uint8_t> dxbc = CompileWithWinesCompiler(c.hlsl, c.profile, &errors);
    ASSERT_FALSE(dxbc.empty()) << errors;
    const size_t before = dxbc.size();
    const DxbcRepairResult result = RepairDxbc(&dxbc);
    EXPECT_TRUE(result.readable);
    EXPECT_EQ(dxbc.size(), before - 4 * result.repairedDeclarations);
    EXPECT_EQ(StoredChecksum(dxbc), Recomputed(dxbc));
    const std::vector<uint8_t> repaired = dxbc;
    const DxbcRepairResult again = RepairDxbc(&dxbc);
    EXPECT_TRUE(again.readable);
    EXPECT_EQ(again.repairedDeclarations, 0u);
    EXPECT_EQ(dxbc, repaired);
    std::cout << "[ INFO     ] Wine's compiler wrote " << result.repairedDeclarations
              << " declarations with the stray token\n";
}

}  // namespace
}  // namespace velt_windows

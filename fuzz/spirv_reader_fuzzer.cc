// Fuzz target: bytes in as SPIR-V words (little-endian, a trailing partial word dropped), through
// the SPIR-V reader with every WGSL extension and language feature allowed; the low bit of the
// header's generator word chooses whether derivatives in non-uniform control flow are allowed. Any
// internal compiler error (it aborts), sanitizer report, timeout or out-of-memory is a finding, and
// so is an invalid program without a diagnostic; a refusal with a message is an ordinary outcome.
//
// Mutations work on words as well as on bytes: most byte-level changes break the module's header
// or an instruction's word count and never get past the validator, while changing one operand
// word, or dropping or repeating one whole instruction, often leaves a valid module that the
// reader must handle.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/wgsl/allowed_features.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

// The start (in words) of each instruction after the five-word header; stops at the first word
// count that is zero or runs past the end.
std::vector<size_t> InstructionStarts(const uint32_t* words, size_t count) {
    std::vector<size_t> starts;
    for (size_t i = 5; i < count;) {
        const size_t length = words[i] >> 16;
        if (length == 0 || i + length > count) {
            break;
        }
        starts.push_back(i);
        i += length;
    }
    return starts;
}

// A small pseudo-random generator seeded by libFuzzer, so that a mutation is reproducible.
struct Random {
    uint32_t state;
    uint32_t Next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return bound == 0 ? 0 : (state >> 8) % bound;
    }
};

// One word-level mutation of the module in @p data; false when there is nothing to mutate.
bool MutateWords(uint8_t* data, size_t* size, size_t max_size, Random& random) {
    const size_t count = *size / 4;
    if (count <= 6) {
        return false;
    }
    std::vector<uint32_t> words(count);
    std::memcpy(words.data(), data, count * 4);
    const std::vector<size_t> starts = InstructionStarts(words.data(), count);
    if (starts.empty()) {
        return false;
    }
    const size_t pick = starts[random.Next(static_cast<uint32_t>(starts.size()))];
    const size_t length = words[pick] >> 16;
    const uint32_t id_bound = words[3];
    switch (random.Next(4)) {
        case 0: {
            // An operand word becomes an id in range or a small literal.
            if (length < 2) {
                return false;
            }
            const size_t at = pick + 1 + random.Next(static_cast<uint32_t>(length - 1));
            words[at] = random.Next(2) ? random.Next(id_bound + 1) : random.Next(16);
            break;
        }
        case 1:
            // The instruction is dropped.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(pick),
                        words.begin() + static_cast<std::ptrdiff_t>(pick + length));
            break;
        case 2: {
            // The instruction is repeated, or moved before another one.
            std::vector<uint32_t> inst(words.begin() + static_cast<std::ptrdiff_t>(pick),
                                       words.begin() + static_cast<std::ptrdiff_t>(pick + length));
            const size_t before = starts[random.Next(static_cast<uint32_t>(starts.size()))];
            if (random.Next(2)) {
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(pick),
                            words.begin() + static_cast<std::ptrdiff_t>(pick + length));
                if (before > pick) {
                    break;  // The instruction is only dropped: its place moved.
                }
            }
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(before), inst.begin(),
                         inst.end());
            break;
        }
        default:
            // The opcode changes, the word count stays.
            words[pick] = (words[pick] & 0xFFFF0000u) | random.Next(400);
            break;
    }
    if (words.size() * 4 > max_size) {
        return false;
    }
    std::memcpy(data, words.data(), words.size() * 4);
    *size = words.size() * 4;
    return true;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data,
                                          size_t size,
                                          size_t max_size,
                                          unsigned int seed) {
    Random random{seed};
    if (random.Next(4) != 0 && MutateWords(data, &size, max_size, random)) {
        return size;
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
    }
    lumo::spirv::reader::Options options;
    options.wgsl_features = lumo::wgsl::AllowedFeatures::AllowAll();
    options.suppress_derivative_uniformity = words.size() > 2 && (words[2] & 1) != 0;
    const lumo::Program program = lumo::spirv::reader::Read(words, options);
    // Formatting the diagnostics walks every message and source range they hold.
    const std::string diagnostics = program.Diagnostics().Str();
    if (!program.IsValid() && diagnostics.empty()) {
        // An invalid program without a word of why is a fault of its own.
        __builtin_trap();
    }
    return 0;
}

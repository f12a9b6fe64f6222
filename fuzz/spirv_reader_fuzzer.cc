// Fuzz target: bytes in as SPIR-V words (little-endian, a trailing partial word dropped), through
// the SPIR-V reader with every WGSL extension and language feature allowed; the low bit of the
// header's generator word chooses whether derivatives in non-uniform control flow are allowed. Any
// internal compiler error (it aborts), sanitizer report, timeout or out-of-memory is a finding, and
// so is an invalid program without a diagnostic; a refusal with a message is an ordinary outcome.
//
// Mutations work on words as well as on bytes: most byte-level changes break the module's header
// or an instruction's word count and never get past the validator, while changing one operand
// word, or dropping or repeating one whole instruction, often leaves a valid module that the
// reader must handle. The value word of a scalar constant also takes the values where number
// formats have their edges (NaNs, infinities, the f16 forms, the largest and smallest numbers):
// the validator accepts any bits there, and what WGSL can write of them is the reader's work.
//
// At exit the target prints how many distinct modules that passed the validator it ran
// ("stat::distinct_valid_modules: N", after libFuzzer's own statistics), how many of them the
// reader translated ("stat::distinct_translated_modules"), and the same two counts for the
// modules with an f32 or f16 OpConstant that is a NaN or an infinity
// ("stat::distinct_non_finite_modules", "stat::distinct_translated_non_finite_modules"), and how
// many valid modules were refused for a value WGSL cannot represent
// ("stat::distinct_unrepresentable_refusals": a message holding "cannot be represented").
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/parse.h"
#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "lumo/lang/spirv/reader/reader.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "spirv-tools/libspirv.hpp"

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

constexpr uint32_t kOpConstant = 43;
constexpr uint32_t kOpSpecConstant = 50;

// Values a constant's word takes: f32 NaNs (quiet, negative, all payload bits, signalling) and
// infinities, the largest finite f32 and the smallest subnormal, -0.0, 1.0; f16 NaN, infinities
// and largest finite value in the low half; the extremes of i32 and u32.
constexpr uint32_t kEdgeWords[] = {
    0x7fc00000u, 0xffc00000u, 0x7fffffffu, 0xffffffffu, 0x7f800001u, 0x7f800000u,
    0xff800000u, 0x7f7fffffu, 0x00000001u, 0x80000000u, 0x3f800000u, 0x00007e00u,
    0x00007c00u, 0x0000fc00u, 0x00007bffu, 0x00000000u, 0x7ffffffeu,
};

// The word an OpConstant or OpSpecConstant gets: an edge value, or any 32 bits.
uint32_t ConstantWord(Random& random) {
    const uint32_t count = static_cast<uint32_t>(sizeof(kEdgeWords) / sizeof(kEdgeWords[0]));
    if (random.Next(4) != 0) {
        return kEdgeWords[random.Next(count)];
    }
    return (random.Next(1u << 16) << 16) ^ random.Next(1u << 16);
}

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
    size_t pick = starts[random.Next(static_cast<uint32_t>(starts.size()))];
    size_t length = words[pick] >> 16;
    const uint32_t id_bound = words[3];
    switch (random.Next(5)) {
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
        case 3: {
            // The value of a 32-bit (or narrower) scalar constant changes: type, id, one word.
            std::vector<size_t> constants;
            for (size_t start : starts) {
                const uint32_t opcode = words[start] & 0xFFFFu;
                if ((opcode == kOpConstant || opcode == kOpSpecConstant) &&
                    (words[start] >> 16) == 4) {
                    constants.push_back(start);
                }
            }
            if (constants.empty()) {
                return false;
            }
            pick = constants[random.Next(static_cast<uint32_t>(constants.size()))];
            words[pick + 3] = ConstantWord(random);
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

// The hashes of the valid modules run, of those translated, and the same of those with a NaN or
// infinite float constant; their counts are printed at exit. Never freed: the process ends with
// them.
struct ModuleCounts {
    std::unordered_set<size_t> valid;
    std::unordered_set<size_t> translated;
    std::unordered_set<size_t> non_finite;
    std::unordered_set<size_t> translated_non_finite;
    std::unordered_set<size_t> unrepresentable;
};

ModuleCounts* Counts() {
    static ModuleCounts* counts = [] {
        auto* made = new ModuleCounts();
        std::atexit([] {
            const ModuleCounts& c = *Counts();
            std::fprintf(stderr,
                         "stat::distinct_valid_modules: %zu\n"
                         "stat::distinct_translated_modules: %zu\n"
                         "stat::distinct_non_finite_modules: %zu\n"
                         "stat::distinct_translated_non_finite_modules: %zu\n"
                         "stat::distinct_unrepresentable_refusals: %zu\n",
                         c.valid.size(), c.translated.size(), c.non_finite.size(),
                         c.translated_non_finite.size(), c.unrepresentable.size());
        });
        return made;
    }();
    return counts;
}

constexpr uint32_t kOpTypeFloat = 22;

// Whether the module has an OpConstant of a 32- or 16-bit float type whose exponent bits are all
// set: an infinity or a NaN.
bool HasNonFiniteFloatConstant(const std::vector<uint32_t>& words) {
    std::unordered_set<uint32_t> f32_types;
    std::unordered_set<uint32_t> f16_types;
    for (size_t start : InstructionStarts(words.data(), words.size())) {
        const uint32_t opcode = words[start] & 0xFFFFu;
        const size_t length = words[start] >> 16;
        if (opcode == kOpTypeFloat && length == 3) {
            if (words[start + 2] == 32) {
                f32_types.insert(words[start + 1]);
            } else if (words[start + 2] == 16) {
                f16_types.insert(words[start + 1]);
            }
        } else if (opcode == kOpConstant && length == 4) {
            const uint32_t type = words[start + 1];
            const uint32_t value = words[start + 3];
            if ((f32_types.count(type) != 0 && (value & 0x7f800000u) == 0x7f800000u) ||
                (f16_types.count(type) != 0 && (value & 0x7c00u) == 0x7c00u)) {
                return true;
            }
        }
    }
    return false;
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
    namespace reader = lumo::spirv::reader;
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
    }
    reader::Options options;
    options.wgsl_features = lumo::wgsl::AllowedFeatures::AllowAll();
    options.suppress_derivative_uniformity = words.size() > 2 && (words[2] & 1) != 0;
    // Valid words are validated once here, as the reader's first validation does, to count them,
    // and then read without validation again; the reader's own refusal of invalid words is what
    // Read() gives.
    static const spvtools::SpirvTools* const tools =
        new spvtools::SpirvTools(reader::ast_parser::kReaderTargetEnv);
    spvtools::ValidatorOptions quick;
    quick.SetFriendlyNames(false);
    const bool valid = tools->Validate(words.data(), words.size(), quick);
    lumo::Program program;
    size_t valid_hash = 0;
    if (valid) {
        const size_t hash = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(words.data()), words.size() * 4));
        const bool non_finite = HasNonFiniteFloatConstant(words);
        ModuleCounts& counts = *Counts();
        valid_hash = hash;
        counts.valid.insert(hash);
        if (non_finite) {
            counts.non_finite.insert(hash);
        }
        program = reader::ast_parser::Parse(words, options,
                                            reader::ast_parser::ValidationKind::kAlreadyValidated);
        if (program.IsValid()) {
            counts.translated.insert(hash);
            if (non_finite) {
                counts.translated_non_finite.insert(hash);
            }
        }
    } else {
        program = reader::Read(words, options);
    }
    // Formatting the diagnostics walks every message and source range they hold.
    const std::string diagnostics = program.Diagnostics().Str();
    if (!program.IsValid() && diagnostics.empty()) {
        // An invalid program without a word of why is a fault of its own.
        __builtin_trap();
    }
    if (valid && !program.IsValid() &&
        diagnostics.find("cannot be represented") != std::string::npos) {
        Counts()->unrepresentable.insert(valid_hash);
    }
    return 0;
}

// Test-only access to the SPIRV-Tools assembler, disassembler and validator, which judge the words
// the writer produces.
#ifndef SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SPIRV_TOOLS_TEST_HELPER_H_
#define SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SPIRV_TOOLS_TEST_HELPER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spirv-tools/libspirv.hpp"
#include "spirv/unified1/spirv.hpp11"

namespace lumo::spirv::writer::test {

/// @returns the number of @p op, for building instructions from the SPIR-V headers' names.
constexpr uint32_t Op(spv::Op op) {
    return static_cast<uint32_t>(op);
}

/// @returns the number of any SPIR-V enumerant (capability, storage class, decoration...).
template <typename E>
constexpr uint32_t U(E e) {
    return static_cast<uint32_t>(e);
}

/// Collects the tools' messages into one text.
inline void CollectMessages(spvtools::SpirvTools& tools, std::string& out) {
    tools.SetMessageConsumer(
        [&out](spv_message_level_t, const char*, const spv_position_t& pos, const char* message) {
            out += std::to_string(pos.index) + ": " + message + "\n";
        });
}

/// @returns the words the SPIRV-Tools assembler makes of @p text for SPIR-V 1.3, or an empty
/// vector (with @p errors filled) when it rejects the text.
inline std::vector<uint32_t> Assemble(const std::string& text, std::string* errors = nullptr) {
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_3);
    std::string messages;
    CollectMessages(tools, messages);
    std::vector<uint32_t> words;
    if (!tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) {
        words.clear();
    }
    if (errors != nullptr) {
        *errors = messages;
    }
    return words;
}

/// @returns the disassembly of @p words with its header comment, or the tools' messages.
inline std::string Disassemble(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_3);
    std::string messages;
    CollectMessages(tools, messages);
    std::string text;
    if (!tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_NONE)) {
        return "disassembly failed: " + messages;
    }
    return text;
}

/// @returns the validator's messages for @p words under Vulkan 1.1 (empty when valid). The
/// validator runs once per distinct module in a process: words judged again (by another sweep or
/// test of the binary over the same programs) get the messages it gave first.
inline std::string Validate(const std::vector<uint32_t>& words) {
    struct Verdicts {
        std::mutex mutex;
        std::unordered_map<std::string, std::string> by_words;
    };
    // Never destroyed: threads of a test may outlive the process's static objects.
    static Verdicts* const verdicts = new Verdicts;
    std::string key;
    if (!words.empty()) {
        key.assign(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uint32_t));
    }
    {
        std::lock_guard<std::mutex> lock(verdicts->mutex);
        auto it = verdicts->by_words.find(key);
        if (it != verdicts->by_words.end()) {
            return it->second;
        }
    }
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    CollectMessages(tools, messages);
    std::string verdict;
    if (!tools.Validate(words)) {
        verdict = messages.empty() ? "invalid" : messages;
    }
    std::lock_guard<std::mutex> lock(verdicts->mutex);
    verdicts->by_words.emplace(std::move(key), verdict);
    return verdict;
}

}  // namespace lumo::spirv::writer::test

#endif  // SRC_LUMO_LANG_SPIRV_WRITER_COMMON_SPIRV_TOOLS_TEST_HELPER_H_

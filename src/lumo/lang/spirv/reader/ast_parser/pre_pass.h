// lumo::spirv::reader::ast_parser::PrePassResult: what a pre-pass over SPIR-V words gives.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_PRE_PASS_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_PRE_PASS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::spirv::reader::ast_parser {

/// The words a pre-pass wrote, or why it could not handle the module (then `error` is not empty).
struct PrePassResult {
    std::vector<uint32_t> words;
    std::string error;
};

/// The header of @p words with the id bound @p bound, then @p body (the instructions).
inline std::vector<uint32_t> PrePassWords(const std::vector<uint32_t>& words,
                                          uint32_t bound,
                                          const std::vector<uint32_t>& body) {
    std::vector<uint32_t> out(words.begin(), words.begin() + 5);
    out[3] = bound;
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

/// Whether @p words (a module's, header included) hold an instruction with opcode @p op: a scan
/// over the instruction words alone, so that a pass with nothing to do costs no module build.
inline bool PrePassHasOpcode(const std::vector<uint32_t>& words, uint32_t op) {
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        if ((words[i] & 0xFFFFu) == op) {
            return true;
        }
        if (count == 0 || i + count > words.size()) {
            return true;  // Malformed: the pass's own parse says so.
        }
        i += count;
    }
    return false;
}

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_PRE_PASS_H_

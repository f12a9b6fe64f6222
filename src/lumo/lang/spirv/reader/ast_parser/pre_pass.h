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

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_PRE_PASS_H_

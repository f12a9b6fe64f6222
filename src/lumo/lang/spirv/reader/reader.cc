// The SPIR-V reader's entry.

#include "lumo/lang/spirv/reader/reader.h"

#include "lumo/lang/spirv/reader/ast_parser/parse.h"

namespace lumo::spirv::reader {

Program Read(const std::vector<uint32_t>& words, const Options& options) {
    return ast_parser::Parse(words, options);
}

}  // namespace lumo::spirv::reader

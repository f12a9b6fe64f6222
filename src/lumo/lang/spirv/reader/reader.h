// lumo::spirv::reader::Read: the SPIR-V reader's entry.

#ifndef LUMO_LANG_SPIRV_READER_READER_H_
#define LUMO_LANG_SPIRV_READER_READER_H_

#include <cstdint>
#include <vector>

#include "lumo/lang/spirv/reader/options.h"
#include "lumo/lang/wgsl/program/program.h"

namespace lumo::spirv::reader {

/// Reads the SPIR-V binary @p words (which must pass the SPIRV-Tools validator for Vulkan 1.1)
/// into a resolved WGSL program. A failure gives an invalid program: a parse failure as one
/// error diagnostic with an empty source holding the whole error text (SPIRV-Tools messages as
/// "line:" + instruction index + ": " + text), a resolve failure as the resolver's diagnostics.
Program Read(const std::vector<uint32_t>& words, const Options& options);

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_READER_H_

// lumo::wgsl::reader::Parse and ProgramToLoweredIR: the entries through which WGSL text becomes
// a program, and a program becomes core IR.

#ifndef LUMO_LANG_WGSL_READER_READER_H_
#define LUMO_LANG_WGSL_READER_READER_H_

#include <cstdint>
#include <string>

#include "lumo/lang/core/ir/forward.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/result/result.h"

namespace lumo::wgsl::reader {

/// The reader's options.
struct Options {
    /// Handed to the resolver unchanged.
    AllowedFeatures allowed_features;
};

/// The largest WGSL text the reader accepts, in bytes: source locations are 32-bit.
inline constexpr uint64_t kMaxSourceSize = 0xffffffffu;

/// Parses and resolves @p file. Always returns a program: invalid, with its diagnostics, after any
/// error. A text of more than kMaxSourceSize bytes is not read at all and gives a program with
/// the single error "WGSL source must be 0xffffffff bytes or fewer". The program's sources point
/// into @p file, which must stay alive and unchanged while the program is used.
Program Parse(const Source::File* file, const Options& options = {});

/// Lowers @p program to core IR (ProgramToIR) and rewrites its WGSL builtin calls into core ones
/// (the pass "wgsl.Lower"). The module holds nothing of the program. A failure of either step is
/// returned as its text; an invalid program fails with its own diagnostics, and the pass is not
/// run. Callers include "lumo/lang/core/ir/module.h" to use the result.
Result<core::ir::Module, std::string> ProgramToLoweredIR(const Program& program);

/// Whether lowering @p program once and copying, for each of its entry points, what that entry
/// point reaches of the lowered module (core::ir::CloneModuleForEntryPoint) costs less than
/// lowering the program again for each entry point: true for a valid program of two entry points
/// or more. Both give the same module once cut to the entry point; only the time differs. A copy
/// limited to what an entry point reaches costs less than a lowering of the whole program even
/// where the entry points share most of it (the writer benchmark's corpus of typical shaders is
/// compiled faster that way than lowering per entry point, or choosing by how much the entry
/// points share), so only a program with a single entry point, which has nothing to copy, is
/// lowered per request.
bool LoweringOnceIsCheaper(const Program& program);

namespace detail {
/// Parse() with a size limit of the caller's choice, so that the limit's handling can be tested
/// without allocating 4 GiB.
Program ParseWithSizeLimit(const Source::File* file, const Options& options, uint64_t max_size);
}  // namespace detail

}  // namespace lumo::wgsl::reader

#endif  // LUMO_LANG_WGSL_READER_READER_H_

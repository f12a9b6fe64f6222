// lumo::wgsl::reader::Parse.

#include "lumo/lang/wgsl/reader/reader.h"

#include <utility>

#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/program/resolve.h"
#include "lumo/lang/wgsl/reader/parser/parser.h"

namespace lumo::wgsl::reader {

Program Parse(const Source::File* file, const Options& options) {
    return detail::ParseWithSizeLimit(file, options, kMaxSourceSize);
}

namespace detail {

Program ParseWithSizeLimit(const Source::File* file, const Options& options, uint64_t max_size) {
    if (file->content.data.size() > max_size) {
        ProgramBuilder builder;
        builder.Diagnostics().AddError(Source{}) << "WGSL source must be 0xffffffff bytes or fewer";
        return Program(std::move(builder));
    }
    Parser parser(file);
    (void)parser.Parse();
    // The allowed features go to the resolver once it takes them; until a resolver is installed
    // the program is the unresolved syntax tree, valid when the parser reported no error.
    (void)options;
    return Resolve(std::move(parser.builder()));
}

}  // namespace detail

}  // namespace lumo::wgsl::reader

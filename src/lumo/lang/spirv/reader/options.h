// lumo::spirv::reader::Options: what the caller of the SPIR-V reader chooses.

#ifndef LUMO_LANG_SPIRV_READER_OPTIONS_H_
#define LUMO_LANG_SPIRV_READER_OPTIONS_H_

#include "lumo/lang/wgsl/allowed_features.h"

namespace lumo::spirv::reader {

/// The reader's options.
struct Options {
    /// Adds diagnostic(off, derivative_uniformity) to the program, so derivatives in non-uniform
    /// control flow are accepted.
    bool suppress_derivative_uniformity = false;
    /// The WGSL extensions and language features the program may use.
    wgsl::AllowedFeatures wgsl_features;
};

}  // namespace lumo::spirv::reader

#endif  // LUMO_LANG_SPIRV_READER_OPTIONS_H_

// lumo::wgsl::AllowedFeatures: the extensions and language features a program may use.

#ifndef LUMO_LANG_WGSL_ALLOWED_FEATURES_H_
#define LUMO_LANG_WGSL_ALLOWED_FEATURES_H_

#include "lumo/lang/wgsl/extension.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/utils/containers/hashset.h"

namespace lumo::wgsl {

/// The extensions a program may enable and the language features it may rely on. The reader
/// hands the record to the resolver unchanged; the lexer and the parser never look at it.
struct AllowedFeatures {
    /// Every extension and every language feature (the undefined values left out).
    static AllowedFeatures AllowAll();

    Hashset<Extension, 4> extensions;
    Hashset<LanguageFeature, 4> features;
};

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_ALLOWED_FEATURES_H_

// The words WGSL reserves for future use; the parser refuses them as identifiers.

#ifndef LUMO_LANG_WGSL_RESERVED_WORDS_H_
#define LUMO_LANG_WGSL_RESERVED_WORDS_H_

#include <string_view>

namespace lumo::wgsl {

/// The reserved words, in byte order. Case matters: "NULL" and "null" are two entries.
extern const std::string_view kReservedWords[146];

/// True when `word` equals a reserved word byte for byte.
bool IsReserved(std::string_view word);

}  // namespace lumo::wgsl

#endif  // LUMO_LANG_WGSL_RESERVED_WORDS_H_

// The HLSL reserved words: names the HLSL writers replace because FXC or DXC would read them as a
// keyword, a type, a semantic or an intrinsic.
#ifndef SRC_LUMO_LANG_HLSL_COMMON_KEYWORDS_H_
#define SRC_LUMO_LANG_HLSL_COMMON_KEYWORDS_H_

#include <span>
#include <string_view>

namespace lumo::hlsl {

/// @returns true when @p name equals, byte for byte and with case, one of the reserved words.
bool IsKeyword(std::string_view name);

/// @returns every reserved word, sorted byte-wise.
std::span<const std::string_view> Keywords();

}  // namespace lumo::hlsl

#endif  // SRC_LUMO_LANG_HLSL_COMMON_KEYWORDS_H_

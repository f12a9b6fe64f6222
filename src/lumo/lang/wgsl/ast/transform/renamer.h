// lumo::ast::transform::Renamer: gives user-declared identifiers new names, so that a program can
// be printed in another shading language without clashing with its reserved words.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_RENAMER_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_RENAMER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::ast::transform {

/// Renames every user-declared identifier (kAll) or only those that collide with one target
/// language's reserved words. Names of built-in things (functions, types, enumerants, swizzles,
/// members of built-in result structures, diagnostic rule names) are never renamed. Each source
/// name maps to one new name at every occurrence: the requested name when one is given for it,
/// else a fresh "lumo_symbol" name. Every kept name stays exactly as written, and a requested name
/// is given exactly: an identifier that already bears it is renamed away. Never returns nothing.
class Renamer final : public Castable<Renamer, Transform> {
  public:
    /// What to rename.
    enum class Target : uint32_t {
        /// Every user-declared identifier.
        kAll = 0,
        /// Names in the GLSL word list, beginning with "gl_" or containing "__".
        kGlsl = 1,
        /// Names in the HLSL word list.
        kHlsl = 2,
        /// Names in the Metal Shading Language word list.
        kMsl = 3,
    };

    /// The optional input record; without it every identifier is renamed (kAll).
    struct Config final : public Castable<Config, Data> {
        Config(Target tgt, std::unordered_map<std::string, std::string> names);
        Config(const Config&);
        ~Config() override;

        /// What to rename besides the requested names and non-ASCII names (which every target
        /// renames). A value outside the enumeration renames everything.
        const Target target;
        /// From a source name to the name it must get.
        const std::unordered_map<std::string, std::string> requested_names;
    };

    Renamer();
    ~Renamer() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;

    /// The GLSL reserved words, sorted byte-wise.
    static std::span<const std::string_view> GlslWords();
    /// The Metal Shading Language reserved words, sorted byte-wise.
    static std::span<const std::string_view> MslWords();
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_RENAMER_H_

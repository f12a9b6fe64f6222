// The register clause that both HLSL printers write after a resource declaration.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_COMMON_REGISTER_CLAUSE_H_
#define SRC_LUMO_LANG_HLSL_WRITER_COMMON_REGISTER_CLAUSE_H_

#include <cstdint>

#include "lumo/utils/text/string_stream.h"

namespace lumo::hlsl::writer {

/// A resource's HLSL register: `b` constant buffers, `t` read-only resources, `u` writable ones,
/// `s` samplers. The number is the WGSL binding and the space the WGSL group.
struct RegisterClause {
    char letter = 't';
    uint32_t space = 0;
    uint32_t binding = 0;
};

/// Writes " : register(<letter><binding>[, space<space>])"; space 0 is the default and is left
/// out, which FXC's register syntax allows.
inline StringStream& operator<<(StringStream& out, const RegisterClause& clause) {
    out << " : register(" << clause.letter << clause.binding;
    if (clause.space != 0) {
        out << ", space" << clause.space;
    }
    out << ")";
    return out;
}

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_COMMON_REGISTER_CLAUSE_H_

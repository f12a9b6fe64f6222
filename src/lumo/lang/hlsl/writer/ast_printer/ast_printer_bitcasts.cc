// The HLSL printer's bitcasts: 32-bit reinterpretations through asfloat, asint and asuint, and
// bitcasts into or out of vectors of f16 through helper functions generated once per type pair.
#include <string>

#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::hlsl::writer {

// Prints a WGSL bitcast as HLSL text along one of three paths, chosen by the source and
// destination types. Equal types print just the argument, f16 on either side calls a generated
// helper, and the rest wrap the argument in an as-intrinsic. Helper names are kept in
// bitcast_helpers_ under the type pair, so a pair is generated at its first use and looked up
// afterwards. The helper's text goes to helpers_, apart from the expression being assembled in
// out. After a false return, out may already hold part of that expression.
bool ASTPrinter::EmitBitcastCall(StringStream& out, const ast::CallExpression* expr) {
    auto* call = builder_.Sem().Get<sem::Call>(expr);
    LUMO_ASSERT(call != nullptr);
    // The argument may be a reference to a variable. Without unwrapping, the comparison with
    // dst_type and the cache key below would see the reference type instead of the value type.
    auto* src_type = call->Arguments()[0]->Type()->UnwrapRef();
    auto* dst_type = call->Type();
    auto* src_el_type = src_type->DeepestElement();
    auto* dst_el_type = dst_type->DeepestElement();

    // Runs before anything is written to out. A destination whose elements are bool, for example,
    // ends here with a diagnostic.
    if (!dst_el_type->IsIntegerScalar() && !dst_el_type->IsFloatScalar()) {
        diagnostics_.AddError(Source{})
            << "Unable to do bitcast to type " << dst_el_type->FriendlyName();
        return false;
    }
    // Same type: nothing to reinterpret.
    if (src_type == dst_type) {
        return EmitExpression(out, expr->args[0]);
    }

    auto type_text = [&](StringStream& s, const core::type::Type* ty) {
        return EmitType(s, ty, core::AddressSpace::kUndefined, core::Access::kReadWrite, "");
    };

    if (src_el_type->Is<core::type::F16>() || dst_el_type->Is<core::type::F16>()) {
        // Direction matters: vec2<f16> to u32 and u32 to vec2<f16> are two keys with a helper
        // each.
        auto key = std::make_pair(dst_type, src_type);
        auto found = bitcast_helpers_.find(key);
        if (found == bitcast_helpers_.end()) {
            std::string name;
            // Assembled apart from helpers_, so that a type that fails to print leaves no
            // half-written function there.
            TextBuffer own;
            auto* src_vec = src_type->As<core::type::Vector>();
            auto* dst_vec = dst_type->As<core::type::Vector>();
            // A lambda run on the spot, so that its early returns leave only the generation. The
            // name is assigned as its last step and therefore stays empty on any failure.
            [&] {
                std::string fresh;
                if (src_el_type->Is<core::type::F16>()) {
                    // Two halves become one 32-bit word, low half first.
                    LUMO_ASSERT(src_vec);
                    LUMO_ASSERT(((src_vec->Width() == 2u) || (src_vec->Width() == 4u)));
                    uint32_t width = src_vec->Width();
                    fresh = MakeUniqueName("lumo_bitcast_from_f16");
                    {
                        // The block ends the life of decl, which completes the signature line
                        // before the body lines are added to the same buffer.
                        auto decl = Line(&own);
                        if (!EmitTypeAndName(decl.Stream(), dst_type,
                                             core::AddressSpace::kUndefined,
                                             core::Access::kReadWrite, fresh)) {
                            return;
                        }
                        decl << "(";
                        if (!EmitTypeAndName(decl.Stream(), src_type,
                                             core::AddressSpace::kUndefined,
                                             core::Access::kReadWrite, "src")) {
                            return;
                        }
                        decl << ") {";
                    }
                    {
                        ScopedIndent indent(&own);
                        // f32tof16 leaves each half's bits in the low 16 bits of its own uint, so
                        // r has one component per source element and still has to be packed.
                        Line(&own)
                            << "uint" << width << " r = f32tof16(float" << width << "(src));";
                        auto ret = Line(&own);
                        ret << "return as";
                        if (!type_text(ret.Stream(), dst_el_type)) {
                            return;
                        }
                        // With r = (0x3C00, 0x4000), the halves 1.0 and 2.0, the packed word is
                        // 0x3C00 | 0x4000 << 16 = 0x40003C00. Four halves fill two such words, x
                        // and y in the first, z and w in the second.
                        ret << "("
                            << (width == 2 ? "uint((r.x & 0xffff) | ((r.y & 0xffff) << 16))"
                                           : "uint2((r.x & 0xffff) | ((r.y & 0xffff) << 16), "
                                             "(r.z & 0xffff) | ((r.w & 0xffff) << 16))")
                            << ");";
                    }
                } else {
                    // Each 32-bit word yields two halves, low half first.
                    LUMO_ASSERT((dst_vec &&
                                 ((dst_vec->Width() == 2u) || (dst_vec->Width() == 4u)) &&
                                 dst_el_type->Is<core::type::F16>()));
                    LUMO_ASSERT(
                        (src_type->IsAnyOf<core::type::I32, core::type::U32, core::type::F32>() ||
                         (src_vec && src_vec->Width() == 2u &&
                          src_el_type
                              ->IsAnyOf<core::type::I32, core::type::U32, core::type::F32>())));
                    // Widens the helper's locals along with its source: a scalar gives uint and
                    // float, a two-component vector gives uint2 and float2.
                    const char* s = src_vec ? "2" : "";
                    fresh = MakeUniqueName("lumo_bitcast_to_f16");
                    {
                        auto decl = Line(&own);
                        if (!EmitTypeAndName(decl.Stream(), dst_type,
                                             core::AddressSpace::kUndefined,
                                             core::Access::kReadWrite, fresh)) {
                            return;
                        }
                        decl << "(";
                        if (!EmitTypeAndName(decl.Stream(), src_type,
                                             core::AddressSpace::kUndefined,
                                             core::Access::kReadWrite, "src")) {
                            return;
                        }
                        decl << ") {";
                    }
                    {
                        ScopedIndent indent(&own);
                        // Going through asuint makes the masks and shifts below work on raw bits
                        // whichever of i32, u32 or f32 comes in. For v = 0x40003C00, t_low is 1.0
                        // and t_high is 2.0.
                        Line(&own) << "uint" << s << " v = asuint(src);";
                        Line(&own) << "float" << s << " t_low = f16tof32(v & 0xffff);";
                        Line(&own) << "float" << s << " t_high = f16tof32((v >> 16) & 0xffff);";
                        auto ret = Line(&own);
                        ret << "return ";
                        if (!type_text(ret.Stream(), dst_type)) {
                            return;
                        }
                        // The halves of one word stay adjacent, so the order is low then high of
                        // word x, then low then high of word y. In the two-wide form the locals
                        // may be plain floats, on which HLSL accepts .x as well.
                        ret << "("
                            << (dst_vec->Width() == 2 ? "t_low.x, t_high.x"
                                                      : "t_low.x, t_high.x, t_low.y, t_high.y")
                            << ");";
                    }
                }
                Line(&own) << "}";
                Line(&own);
                name = fresh;
            }();
            if (!name.empty()) {
                helpers_.Append(own);
            }
            // Stored even when generation failed. The empty name then marks the pair, and a later
            // bitcast between the same types fails at the check below without generating again.
            found = bitcast_helpers_.emplace(key, name).first;
        }
        if (found->second.empty()) {
            return false;
        }
        // The last use of found. Printing the argument may meet a nested bitcast that inserts into
        // the same map, so the name has to be written out first.
        out << found->second << "(";
        if (!EmitExpression(out, expr->args[0])) {
            return false;
        }
        out << ")";
        return true;
    }

    // The element type's name completes the intrinsic's name, and the intrinsics work per
    // component: vec3<i32> to vec3<f32> prints asfloat(...), with no width in it.
    out << "as";
    if (!type_text(out, dst_el_type)) {
        return false;
    }
    out << "(";
    if (!EmitExpression(out, expr->args[0])) {
        return false;
    }
    out << ")";
    return true;
}

}  // namespace lumo::hlsl::writer

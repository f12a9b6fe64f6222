// Arrays and structures: element counts, strides, member layout and nesting limits.

#include <algorithm>
#include <cstdio>
#include <string>

#include "lumo/lang/core/constant/value.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/override.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/sem/array.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {

namespace {

/// The WGSL limit on the nesting depth of composite types.
constexpr uint64_t kMaxNestDepth = 255;
/// Arrays outside the storage address space hold fewer elements than this.
constexpr uint32_t kMaxArrayCountOutsideStorage = 65536;
/// The WGSL limit on the members of one structure.
constexpr size_t kMaxStructMembers = 16383;

// Rounds value up to the next multiple of alignment with integer division, so alignment need not
// be a power of two: RoundUp(16, 20) is (35 / 16) * 16 = 32, and a value that is already a
// multiple comes back unchanged. An alignment of 0 returns value as it is, which avoids dividing
// by zero.
uint64_t RoundUp(uint64_t alignment, uint64_t value) {
    return alignment == 0 ? value : ((value + alignment - 1) / alignment) * alignment;
}

/// A matrix member that the SPIR-V reader marked with its SPIR-V layout (row-major, or a matrix
/// stride WGSL ignores) and placed at its SPIR-V offset takes the room of what memory holds: its
/// major vectors (columns, or rows when row-major) one matrix stride apart. The member's offset
/// and the next member's offset come from the same SPIR-V layout, and the logical matrix can be
/// larger than that room (a row-major mat2x3 holds three 8-byte rows, 24 bytes, where
/// mat2x3<f32> takes 32); laying it out as the logical matrix would overlap the next member. The
/// reader's lowering gives the member exactly this layout in WGSL types.
void StoredMatrixLayout(const ast::StructMember* member,
                        const core::type::Type* type,
                        uint64_t& align,
                        uint64_t& size) {
    // An array of such matrices keeps the array's size (its stride is the SPIR-V one) and is
    // aligned as the stored vectors are.
    const core::type::Type* deepest = type;
    while (auto* arr = deepest->As<core::type::Array>()) {
        deepest = arr->ElemType();
    }
    // The loop above has peeled off nested arrays, so this finds a matrix at any array depth. For
    // other member types align and size keep the values the caller set.
    auto* matrix = deepest->As<core::type::Matrix>();
    if (matrix == nullptr) {
        return;
    }
    bool row_major = false;
    uint64_t stride = 0;
    for (auto* attr : member->attributes) {
        if (attr->Is<ast::RowMajorAttribute>()) {
            row_major = true;
        } else if (auto* s = attr->As<ast::StrideAttribute>()) {
            stride = s->stride;
        }
    }
    // With neither attribute the matrix has the ordinary WGSL layout, so the caller's values
    // stand.
    if (!row_major && stride == 0) {
        return;
    }
    // Memory holds `count` vectors of `width` elements.
    const uint64_t count = row_major ? matrix->Rows() : matrix->Columns();
    const uint64_t width = row_major ? matrix->Columns() : matrix->Rows();
    // Vectors of three elements align like vectors of four. A row-major mat3x3<f32> has width 3,
    // giving 4 * 4 = 16, and three such rows take 48 bytes.
    const uint64_t vector_align = (width == 2 ? 2 : 4) * matrix->Type()->Size();
    align = vector_align;
    // True only when the member is the matrix itself, not an array of matrices. A given stride
    // wins over the packed one: a column-major mat2x2<f32> with stride 16 takes 2 * 16 = 32 bytes,
    // although its alignment stays 8.
    if (matrix == type) {
        size = count * (stride != 0 ? stride : vector_align);
    }
}

// Returns lowercase digits without a prefix, since the error messages write the 0x themselves. A
// 64-bit value needs at most 16 digits and a terminator, so the buffer cannot overflow.
std::string Hex(uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(value));
    return buf;
}

}  // namespace

// Resolves an array type from its template arguments: the element type first, then the count, then
// any explicit stride. ArrayType() does the layout, and this method adds the records that later
// checks look up. The identifier must be a templated one, as the cast result is used directly. A
// null result means that resolving failed.
const core::type::Type* Resolver::Array(const ast::Identifier* ident) {
    auto* tmpl = ident->As<ast::TemplatedIdentifier>();
    const size_t n = tmpl->arguments.Length();
    if (n < 1 || n > 2) {
        AddError(ident->source) << style::kCode << ident->symbol.NameView() << lumo::style::kPlain
                                << (n < 1 ? " requires at least 1" : " requires at most 2")
                                << " template arguments";
        return nullptr;
    }
    auto* element = TemplateType(ident, 0);
    if (element == nullptr) {
        return nullptr;
    }
    auto& types = types_;
    const core::type::ArrayCount* count = nullptr;
    // Errors about the total byte size point at the count expression, or at the whole identifier
    // when the array is runtime-sized and has no count.
    const Source& count_source = n == 2 ? tmpl->arguments[1]->source : ident->source;
    if (n == 1) {
        count = types.Get<core::type::RuntimeArrayCount>();
    } else {
        count = ArrayCount(tmpl->arguments[1]);
        if (count == nullptr) {
            return nullptr;
        }
    }
    // An explicit stride rides on the identifier as a stride attribute (the SPIR-V reader's
    // ArrayStride); WGSL text cannot spell one.
    uint32_t explicit_stride = 0;
    for (auto* attr : tmpl->attributes) {
        Mark(attr);
        auto* stride = attr->As<ast::StrideAttribute>();
        if (stride == nullptr) {
            ErrorInvalidAttribute(attr, "array types");
            return nullptr;
        }
        uint32_t element_size = element->Size();
        uint32_t element_align = element->Align();
        if (auto* matrix = element->As<core::type::Matrix>()) {
            // The SPIR-V reader's arrays of row-major matrices hold the rows: vectors of the
            // column count, which can take less room than the columns (mat2x3: three 8-byte
            // rows, 24 bytes, where the columns take 32).
            const uint32_t row_align = (matrix->Columns() == 2 ? 2u : 4u) * matrix->Type()->Size();
            const uint32_t row_size = matrix->Rows() * row_align;
            // The row layout is taken only when the stride is too small for the columns yet fits
            // the rows. For mat2x3<f32>, stride 24 is below 32, not below 24 and a multiple of 8,
            // so the check that follows uses size 24 and alignment 8. With stride 32 the column
            // sizes stay in use.
            if (stride->stride < element_size && stride->stride >= row_size &&
                stride->stride % row_align == 0) {
                element_size = row_size;
                element_align = row_align;
            }
        }
        if (!validator_.CheckArrayStride(stride, element_size, element_align)) {
            return nullptr;
        }
        explicit_stride = stride->stride;
    }
    auto* arr = ArrayType(element, count, explicit_stride, count_source, ident->source);
    if (arr == nullptr) {
        return nullptr;
    }
    // Record where an atomic inside the array comes from, for the address-space checks.
    if (element->Is<core::type::Atomic>()) {
        atomic_composite_info_.Add(arr, &tmpl->arguments[0]->source);
    } else if (auto* found = atomic_composite_info_.Get(element)) {
        // The source is handed on from the inner type, so an array of arrays or of structures
        // still leads back to the place where the atomic itself was written.
        atomic_composite_info_.Add(arr, *found);
    }
    // Marking the array as well lets an enclosing array or structure find out with one lookup,
    // without walking down through the nested types.
    if (subgroup_matrix_types_.Contains(element)) {
        subgroup_matrix_types_.Add(arr);
    }
    if (!validator_.CheckArray(arr->As<sem::Array>(), tmpl->arguments[0]->source)) {
        return nullptr;
    }
    return arr;
}

// Turns a count expression into one of three kinds of count: a constant, a named override, or an
// unnamed override expression. Anything evaluated later than that is an error. Null means failure.
const core::type::ArrayCount* Resolver::ArrayCount(const ast::Expression* count_expr) {
    auto& types = types_;
    auto* count = sem_.GetVal(count_expr);
    if (count == nullptr) {
        return nullptr;
    }
    // This test comes before materialization because it needs the variable use itself. A bare
    // override name gives a count tied to that variable, while an expression such as N + 1 goes on
    // to the switch below.
    if (auto* user = count->As<sem::VariableUser>();
        user && user->Variable()->Declaration()->Is<ast::Override>()) {
        return types.Get<sem::NamedOverrideArrayCount>(user->Variable()->As<sem::GlobalVariable>());
    }
    count = Materialize(count);
    if (count == nullptr) {
        return nullptr;
    }
    switch (count->Stage()) {
        case core::EvaluationStage::kConstant: {
            const auto* ty = count->Type();
            // Materialization has already given abstract values a concrete type, so what remains
            // to reject here are types such as f32 or bool.
            if (!ty->IsAnyOf<core::type::I32, core::type::U32>()) {
                AddError(count_expr->source)
                    << "array count must evaluate to a constant integer expression, but is type "
                    << style::kType << sem_.TypeNameOf(ty);
                return nullptr;
            }
            // Reading into 64 signed bits keeps a negative i32 negative and a u32 above 0x7fffffff
            // positive, so the one test below serves both types. The later narrowing to 32 bits
            // then loses nothing.
            const int64_t value = count->ConstantValue()->ValueAs<int64_t>();
            if (value < 1) {
                AddError(count_expr->source)
                    << "array count (" << value << ") must be greater than 0";
                return nullptr;
            }
            return types.Get<core::type::ConstantArrayCount>(static_cast<uint32_t>(value));
        }
        case core::EvaluationStage::kOverride:
            // The value is not known yet, so the count keeps the expression itself in place of a
            // number.
            return types.Get<sem::UnnamedOverrideArrayCount>(count);
        case core::EvaluationStage::kNotEvaluated:
        case core::EvaluationStage::kRuntime:
            break;
    }
    AddError(count_expr->source)
        << "array count must evaluate to a constant integer expression or override variable";
    return nullptr;
}

// Computes stride, size and nesting depth, then creates the array type and records its depth. An
// explicit_stride of 0 means that none was given. For four vec3<f32> elements, size 12 and
// alignment 16 give a stride of 16 and a size of 64.
const core::type::Type* Resolver::ArrayType(const core::type::Type* element,
                                            const core::type::ArrayCount* count,
                                            uint32_t explicit_stride,
                                            const Source& count_source,
                                            const Source& array_source) {
    const uint64_t el_align = element->Align();
    const uint64_t el_size = element->Size();
    const uint64_t implicit_stride = RoundUp(el_align, el_size);
    const uint64_t stride = explicit_stride ? explicit_stride : implicit_stride;
    uint64_t size = 0;
    if (auto* c = count->As<core::type::ConstantArrayCount>()) {
        // The product is formed in 64 bits so that the limit can be tested before narrowing.
        // Stride 16 with 0x10000000 elements gives 0x100000000, which is rejected here but would
        // wrap to 0 in 32 bits.
        size = stride * c->value;
        if (size > 0xffffffffu) {
            AddError(count_source)
                << "array byte size (0x" << Hex(size) << ") must not exceed 0xffffffff bytes";
            return nullptr;
        }
    } else if (count->Is<core::type::RuntimeArrayCount>()) {
        size = stride;
    }
    // The array counts as one level, a vector adds one and a matrix two, so an array of matrices
    // has depth 3. Nested arrays and structures add the depth recorded when they were built, and a
    // type without a record adds nothing.
    uint64_t depth = 1;
    if (element->Is<core::type::Vector>()) {
        depth += 1;
    } else if (element->Is<core::type::Matrix>()) {
        depth += 2;
    } else if (auto* d = nest_depth_.Get(element)) {
        depth += *d;
    }
    if (depth > kMaxNestDepth) {
        AddError(array_source) << "array has nesting depth of " << depth << ", maximum is "
                               << kMaxNestDepth;
        return nullptr;
    }
    auto* arr = types_.Get<sem::Array>(
        element, count, static_cast<uint32_t>(el_align), static_cast<uint32_t>(size),
        static_cast<uint32_t>(stride), static_cast<uint32_t>(implicit_stride));
    // Types that contain this array read its depth from here, so the record must be made before
    // they are resolved.
    nest_depth_.Add(arr, depth);
    return arr;
}

// Lays out a structure in one pass over its members, keeping the end of the last member, the
// largest alignment and the deepest nesting. For an f32 followed by a vec3<f32>, the offsets are 0
// and 16, the last member ends at 28 and the size rounds up to 32. Null is returned at the first
// error.
const sem::Struct* Resolver::Structure(const ast::Struct* str) {
    const std::string_view name = str->name->symbol.NameView();
    if (str->members.Length() > kMaxStructMembers) {
        AddError(str->source) << style::kKeyword << "struct " << style::kType << name
                              << lumo::style::kPlain << " has " << str->members.Length()
                              << " members, maximum is " << kMaxStructMembers;
        return nullptr;
    }
    for (auto* attr : str->attributes) {
        Mark(attr);
        auto* internal = attr->As<ast::InternalAttribute>();
        if (internal == nullptr) {
            ErrorInvalidAttribute(attr, "'struct' declarations");
            return nullptr;
        }
        if (!InternalAttribute(internal)) {
            return nullptr;
        }
    }
    Vector<const core::type::StructMember*, 8> members;
    Hashmap<Symbol, const ast::StructMember*, 8> names;
    uint64_t struct_offset = 0;
    uint64_t struct_align = 1;
    uint64_t max_depth = 0;
    for (auto* member : str->members) {
        Mark(member);
        Mark(member->name);
        // The map holds the declaration and not just the name, so that the note can point at the
        // earlier member.
        if (auto* earlier = names.Get(member->name->symbol)) {
            AddError(member->source)
                << "redefinition of " << style::kCode << member->name->symbol.NameView();
            AddNote((*earlier)->source) << "previous definition is here";
            return nullptr;
        }
        names.Add(member->name->symbol, member);
        auto* ty = Type(member->type);
        if (ty == nullptr) {
            return nullptr;
        }
        if (!validator_.IsPlain(ty)) {
            AddError(member->source) << style::kType << sem_.TypeNameOf(ty) << lumo::style::kPlain
                                     << " cannot be used as the type of a structure member";
            return nullptr;
        }
        uint64_t offset = struct_offset;
        // Alignment and size start from the type, and the attributes below may replace them. The
        // flags remember which attributes were present, as the values alone would not show it.
        uint64_t align = ty->Align();
        uint64_t size = ty->Size();
        bool has_offset = false, has_align = false, has_size = false;
        core::InterfaceAttributes interface;
        // Resolves an attribute value as a constant integer of i32 or u32.
        auto attr_value = [&](const ast::Expression* value_expr, const char* constraint,
                              int64_t& out) -> const sem::ValueExpression* {
            // The constraint is shared resolver state, so the old one is put back before
            // returning, also when the expression failed. Otherwise expressions resolved later
            // would be held to the constant stage.
            auto saved = stage_constraint_;
            stage_constraint_ = {core::EvaluationStage::kConstant, constraint};
            auto* v = Materialize(ValueExpression(value_expr));
            stage_constraint_ = saved;
            // Without a constant value, out keeps what the caller gave it, so callers test
            // ConstantValue() before they rely on the number.
            if (v != nullptr && v->ConstantValue() != nullptr) {
                out = v->ConstantValue()->ValueAs<int64_t>();
            }
            return v;
        };
        if (!validator_.CheckNoDuplicateAttributes(member->attributes)) {
            return nullptr;
        }
        for (auto* attr : member->attributes) {
            Mark(attr);
            int64_t value = 0;
            if (auto* o = attr->As<ast::StructMemberOffsetAttribute>()) {
                auto* v = attr_value(o->expression, "@offset value", value);
                if (v == nullptr) {
                    return nullptr;
                }
                if (v->ConstantValue() == nullptr) {
                    AddError(v->Declaration()->source) << "@offset must be constant expression";
                    return nullptr;
                }
                // The bound is the end of the previous member, so an offset equal to it is
                // accepted and a smaller one would overlap. A negative value turns into a huge
                // unsigned one, passes this test and is stopped by the 0xffffffff limit below.
                if (static_cast<uint64_t>(value) < struct_offset) {
                    AddError(attr->source) << "offsets must be in ascending order";
                    return nullptr;
                }
                offset = static_cast<uint64_t>(value);
                has_offset = true;
            } else if (auto* a = attr->As<ast::StructMemberAlignAttribute>()) {
                auto* v = attr_value(a->expression, "@align", value);
                if (v == nullptr) {
                    return nullptr;
                }
                if (!v->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
                    AddError(attr->source) << "@align value must be an 'i32' or 'u32'";
                    return nullptr;
                }
                if (v->ConstantValue() == nullptr) {
                    AddError(attr->source) << "@align value must be constant expression";
                    return nullptr;
                }
                // A power of two shares no bits with the number just below it: 16 & 15 is 0, while
                // 24 & 23 is 16 and is rejected. Zero would pass the bit test, so the sign test is
                // needed too.
                if (value <= 0 || (value & (value - 1)) != 0) {
                    AddError(attr->source)
                        << "@align value must be a positive, power-of-two integer";
                    return nullptr;
                }
                align = static_cast<uint64_t>(value);
                has_align = true;
            } else if (auto* s = attr->As<ast::StructMemberSizeAttribute>()) {
                auto* v = attr_value(s->expression, "@size", value);
                if (v == nullptr) {
                    return nullptr;
                }
                if (!v->Type()->IsAnyOf<core::type::I32, core::type::U32>()) {
                    AddError(attr->source) << "@size value must be an 'i32' or 'u32'";
                    return nullptr;
                }
                if (v->ConstantValue() == nullptr) {
                    AddError(v->Declaration()->source) << "@size value must be constant expression";
                    return nullptr;
                }
                if (value <= 0) {
                    AddError(attr->source) << "@size value must be a positive integer";
                    return nullptr;
                }
                // Compared with the type's own size, so the attribute can add padding after a
                // member but cannot cut it short.
                if (static_cast<uint64_t>(value) < ty->Size()) {
                    AddError(attr->source) << "@size must be at least as big as the type's size ("
                                           << ty->Size() << ")";
                    return nullptr;
                }
                size = static_cast<uint64_t>(value);
                has_size = true;
            } else if (attr->IsAnyOf<ast::LocationAttribute, ast::ColorAttribute,
                                     ast::BlendSrcAttribute>()) {
                uint32_t v = 0;
                if (!InterfaceAttributeValue(attr, v)) {
                    return nullptr;
                }
                if (attr->Is<ast::LocationAttribute>()) {
                    interface.location = v;
                } else if (attr->Is<ast::ColorAttribute>()) {
                    interface.color = v;
                } else {
                    interface.blend_src = v;
                }
            } else if (auto* builtin = attr->As<ast::BuiltinAttribute>()) {
                interface.builtin = builtin->builtin;
            } else if (auto* interpolate = attr->As<ast::InterpolateAttribute>()) {
                interface.interpolation =
                    core::Interpolation{interpolate->type, interpolate->sampling};
            } else if (attr->Is<ast::InvariantAttribute>()) {
                interface.invariant = true;
            } else if (attr->Is<ast::StrideAttribute>() &&
                       Validator::IsCheckDisabled(
                           member->attributes, ast::DisabledValidation::kIgnoreStrideAttribute)) {
                // A SPIR-V matrix stride, kept for the SPIR-V reader's own lowering; the member's
                // layout is that of its offset.
            } else if (attr->Is<ast::RowMajorAttribute>()) {
                // A SPIR-V row-major layout, likewise; WGSL text cannot spell it.
            } else if (auto* internal = attr->As<ast::InternalAttribute>()) {
                // Only transforms make internal attributes (e.g. the marker of the second
                // clip-distance member); the member keeps its type and layout.
                if (!InternalAttribute(internal)) {
                    return nullptr;
                }
            } else {
                ErrorInvalidAttribute(attr, "struct members");
                return nullptr;
            }
        }
        // Done after the loop because the stride and row-major attributes may stand before or
        // after the offset. The adjusted alignment also counts towards that of the whole
        // structure.
        if (has_offset) {
            StoredMatrixLayout(member, ty, align, size);
        }
        if (has_offset && (has_align || has_size)) {
            AddError(member->source) << "@offset cannot be used with @align or @size";
            return nullptr;
        }
        // Only an implicit offset is rounded up to the alignment; an explicit one is used exactly
        // as given.
        if (!has_offset) {
            offset = RoundUp(align, struct_offset);
        }
        if (offset > 0xffffffffu) {
            AddError(member->source) << "struct member offset (0x" << Hex(offset)
                                     << ") must not exceed 0xffffffff bytes";
            return nullptr;
        }
        members.Push(types_.Get<sem::StructMember>(
            member, member->name->symbol, ty, static_cast<uint32_t>(members.Length()),
            static_cast<uint32_t>(offset), static_cast<uint32_t>(align),
            static_cast<uint32_t>(size), interface));
        // The end is not rounded to the member's alignment, so a small member can use the space
        // after a vec3<f32>: a following f32 lands at offset 12.
        struct_offset = offset + size;
        struct_align = std::max(struct_align, align);
        uint64_t depth = 0;
        if (ty->Is<core::type::Vector>()) {
            depth = 1;
        } else if (ty->Is<core::type::Matrix>()) {
            depth = 2;
        } else if (auto* d = nest_depth_.Get(ty)) {
            depth = *d;
        }
        max_depth = std::max(max_depth, depth);
    }
    // Trailing padding makes the size a multiple of the alignment, so that consecutive structures
    // in an array stay aligned.
    const uint64_t size = RoundUp(struct_align, struct_offset);
    if (size > 0xffffffffu) {
        AddError(str->source) << "struct size (0x" << Hex(size)
                              << ") must not exceed 0xffffffff bytes";
        return nullptr;
    }
    // The structure itself is one level above its deepest member: with only scalars the depth is
    // 1, with a matrix member it is 3.
    const uint64_t depth = max_depth + 1;
    if (depth > kMaxNestDepth) {
        AddError(str->source) << style::kKeyword << "struct " << style::kType << name
                              << lumo::style::kPlain << " has nesting depth of " << depth
                              << ", maximum is " << kMaxNestDepth;
        return nullptr;
    }
    // Both sizes are passed on: the padded one, and the end of the last member without trailing
    // padding, such as 32 and 28.
    auto* result = types_.Get<sem::Struct>(
        str, str->name->symbol, members, static_cast<uint32_t>(struct_align),
        static_cast<uint32_t>(size), static_cast<uint32_t>(struct_offset));
    nest_depth_.Add(result, depth);
    // Record where an atomic inside the structure comes from, for the address-space checks.
    for (auto* member : members) {
        auto* decl = member->As<sem::StructMember>()->Declaration();
        if (member->Type()->Is<core::type::Atomic>()) {
            atomic_composite_info_.Add(result, &decl->source);
            // One source location is enough for the later message, so the search stops at the
            // first member that is or contains an atomic.
            break;
        }
        if (auto* found = atomic_composite_info_.Get(member->Type())) {
            atomic_composite_info_.Add(result, *found);
            break;
        }
    }
    for (auto* member : members) {
        if (subgroup_matrix_types_.Contains(member->Type())) {
            subgroup_matrix_types_.Add(result);
            break;
        }
    }
    // A structure resolved while no function is current is checked with no pipeline stage.
    if (!validator_.CheckStructure(result, current_function_
                                               ? current_function_->Declaration()->PipelineStage()
                                               : ast::PipelineStage::kNone)) {
        return nullptr;
    }
    return result;
}

// Walks a type down to its leaves and checks that each part may live in the given address space,
// marking structures with that space on the way. False means an error was reported at usage or at
// a nested member's type.
bool Resolver::ApplyAddressSpaceUsage(core::AddressSpace space,
                                      const core::type::Type* ty,
                                      const Source& usage) {
    if (auto* str = ty->As<sem::Struct>()) {
        // A structure already marked for this space is not walked again, so repeated uses cost one
        // lookup and do not repeat the errors.
        if (str->AddressSpaceUsage().Contains(space)) {
            return true;
        }
        str->AddUsage(space);
        for (auto* member : str->Members()) {
            auto* sem_member = member->As<sem::StructMember>();
            if (sem_member == nullptr || sem_member->Declaration() == nullptr) {
                continue;
            }
            auto* decl = sem_member->Declaration();
            // The member's own type becomes the usage location, so the error points at the inner
            // declaration. While the recursion unwinds, each enclosing structure adds a note,
            // which spells out the path from the inside outwards.
            if (!ApplyAddressSpaceUsage(space, member->Type(), decl->type->source)) {
                AddNote(decl->source) << "while analyzing structure member " << sem_.TypeNameOf(str)
                                      << "." << decl->name->symbol.NameView();
                return false;
            }
        }
        return true;
    }
    if (auto* arr = ty->As<sem::Array>()) {
        if (space != core::AddressSpace::kStorage) {
            if (arr->Count()->Is<core::type::RuntimeArrayCount>()) {
                AddError(usage) << "runtime-sized arrays can only be used in the <storage> "
                                   "address space";
                return false;
            }
            // A count of 65535 passes and 65536 does not. A count without a constant value is not
            // limited here.
            if (auto count = arr->ConstantCount();
                count && *count >= kMaxArrayCountOutsideStorage) {
                AddError(usage) << "array count (" << *count << ") must be less than "
                                << kMaxArrayCountOutsideStorage;
                return false;
            }
        }
        // The element type is checked under the same rules and with the same source, so an array
        // within an array meets the count limit too.
        return ApplyAddressSpaceUsage(space, arr->ElemType(), usage);
    }
    if (ty->Is<core::type::SubgroupMatrix>() && space != core::AddressSpace::kUndefined &&
        space != core::AddressSpace::kFunction) {
        AddError(usage) << "subgroup matrix types cannot be declared in the " << style::kEnum
                        << core::ToString(space) << lumo::style::kPlain << " address space";
        return false;
    }
    // Structures and arrays have returned above, so only their leaf types are tested here. A bool
    // member therefore gets the error at its own type, not at the structure that holds it.
    if ((space == core::AddressSpace::kPushConstant || space == core::AddressSpace::kStorage ||
         space == core::AddressSpace::kUniform) &&
        !ty->IsHostShareable()) {
        AddError(usage) << "type " << style::kType << sem_.TypeNameOf(ty) << lumo::style::kPlain
                        << " cannot be used in address space " << style::kEnum
                        << core::ToString(space) << lumo::style::kPlain
                        << " as it is non-host-shareable";
        return false;
    }
    return true;
}

}  // namespace lumo::resolver

// Decorations of ids and structure members, and the WGSL attributes made of them: builtin, group,
// binding, location, interpolate, blend_src, offset, stride and row_major.

#include <string>
#include <unordered_set>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/row_major_attribute.h"
#include "lumo/lang/wgsl/ast/stride_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_offset_attribute.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// The decorations that matter only for pipeline inputs and outputs.
bool IsPipelineDecoration(uint32_t kind) {
    // VariableAttributesFor and MemberPipelineDecorations both select by this list. A kind added
    // here also needs a case in IoAttributesFor, whose default case drops it silently.
    switch (static_cast<spv::Decoration>(kind)) {
        case spv::Decoration::NoPerspective:
        case spv::Decoration::Flat:
        case spv::Decoration::Centroid:
        case spv::Decoration::Sample:
        case spv::Decoration::Location:
        case spv::Decoration::Index:
            return true;
        default:
            return false;
    }
}

// Keeps the decorations of one target (an id, or one member) that @p keep accepts: Restrict and
// RestrictPointer dropped, and only the first decoration of each kind.
template <typename KEEP>
DecorationList FilterDecorations(const std::vector<SpirvDecoration>& all, KEEP&& keep) {
    DecorationList result;
    std::unordered_set<uint32_t> seen;
    for (const SpirvDecoration& d : all) {
        // This test comes before the kind is noted in seen, so a decoration of another member
        // cannot use up a kind that this target has yet to show.
        if (!keep(d)) {
            continue;
        }
        if (d.decoration == spv::Decoration::Restrict ||
            d.decoration == spv::Decoration::RestrictPointer) {
            continue;
        }
        const uint32_t kind = static_cast<uint32_t>(d.decoration);
        // insert() reports false when the kind is already there. With Index 1 followed by Index 0,
        // only Index 1 is kept, even though the operands differ.
        if (!seen.insert(kind).second) {
            continue;
        }
        // Word 0 is the kind and the operands follow, so Location 2 becomes two words and Flat
        // one. Callers take size() - 1 as the operand count.
        Decoration words{kind};
        words.insert(words.end(), d.operands.begin(), d.operands.end());
        result.push_back(std::move(words));
    }
    return result;
}

// True when @p type, through aliases and arrays, is a matrix.
bool IsMatrixOrArrayOfMatrices(const Type* type) {
    if (type == nullptr) {
        return false;
    }
    // Aliases can sit around the array as well as around its element, so they are removed here and
    // again on each turn. Nested arrays are peeled one level per turn.
    type = Type::UnwrapAlias(type);
    while (auto* array = type->As<ast_parser::Array>()) {
        if (array->element == nullptr) {
            return false;
        }
        type = Type::UnwrapAlias(array->element);
    }
    return type->Is<ast_parser::Matrix>();
}

}  // namespace

// Takes the decorations written on the id as a whole: kNoMember shuts out those of a structure's
// members. Requiring OpDecorate leaves out forms such as OpDecorateId, whose operands are ids and
// not literals. A parser without a module yields an empty list.
DecorationList ASTParser::DecorationsOfId(uint32_t id) const {
    if (module_ == nullptr) {
        return {};
    }
    return FilterDecorations(module_->GetDecorations(id), [](const SpirvDecoration& d) {
        return d.member == SpirvDecoration::kNoMember &&
               d.instruction->opcode() == spv::Op::OpDecorate;
    });
}

// Decorations are looked up under the structure's id and then narrowed to one member. An index
// that no decoration names gives an empty list, not a failure.
DecorationList ASTParser::DecorationsOfMember(uint32_t struct_id, uint32_t member_index) const {
    if (module_ == nullptr) {
        return {};
    }
    return FilterDecorations(
        module_->GetDecorations(struct_id), [member_index](const SpirvDecoration& d) {
            return d.member == member_index && d.instruction->opcode() == spv::Op::OpMemberDecorate;
        });
}

// Gives error messages the module's own text for the defining instruction. With no module, or for
// an id that nothing defines, it falls back to the bare number, as in "SPIR-V type 999".
std::string ASTParser::DescribeType(uint32_t id) const {
    if (module_ != nullptr) {
        if (const SpirvInstruction* def = module_->GetDef(id)) {
            return module_->Text(def);
        }
    }
    return "SPIR-V type " + std::to_string(id);
}

// Walks the decorations once, turning BuiltIn, DescriptorSet and Binding into attributes and
// setting pipeline decorations aside for IoAttributesFor. Group and binding are added in both
// modes; builtin and IO attributes, and changes to the caller's store type, need transfer. A false
// answer need not mean an error: PointSize gives it with no failure recorded, so callers must look
// at the parser's state to tell the two apart.
bool ASTParser::VariableAttributesFor(uint32_t id,
                                      const Type** store_type,
                                      PipelineAttributes& attributes,
                                      bool transfer) {
    // Held back until the loop ends, because IoAttributesFor needs the final store type, which a
    // BuiltIn decoration can still change, and must see the interpolation decorations together.
    DecorationList pipeline_decorations;
    for (const Decoration& deco : DecorationsOfId(id)) {
        if (deco.empty()) {
            return fail_stream_.Fail() << "malformed decoration on ID " << id << ": it is empty";
        }
        const auto kind = static_cast<spv::Decoration>(deco[0]);
        if (kind == spv::Decoration::BuiltIn) {
            if (deco.size() == 1) {
                return fail_stream_.Fail()
                       << "malformed BuiltIn decoration on ID " << id << ": has no operand";
            }
            const uint32_t builtin = deco[1];
            const Type* forced = nullptr;
            switch (static_cast<spv::BuiltIn>(builtin)) {
                case spv::BuiltIn::PointSize:
                    // WGSL has no point size: the caller drops the variable.
                    builtin_variable_kinds_[id] = builtin;
                    return false;
                case spv::BuiltIn::ClipDistance:
                    Enable(wgsl::Extension::kClipDistances);
                    break;
                case spv::BuiltIn::SampleId:
                case spv::BuiltIn::NumWorkgroups:
                case spv::BuiltIn::WorkgroupId:
                case spv::BuiltIn::LocalInvocationId:
                case spv::BuiltIn::GlobalInvocationId:
                case spv::BuiltIn::LocalInvocationIndex:
                case spv::BuiltIn::VertexIndex:
                case spv::BuiltIn::InstanceIndex:
                    builtin_variable_kinds_[id] = builtin;
                    // WGSL types these unsigned; signed SPIR-V declarations are converted where
                    // they are copied.
                    if (*store_type != nullptr && (*store_type)->Is<ast_parser::I32>()) {
                        forced = type_manager_.U32();
                    } else if (Type::IsSignedIntegerVector(*store_type)) {
                        // A vector keeps its width: a signed three-component GlobalInvocationId
                        // becomes a vector of three u32. An unsigned declaration matches neither
                        // branch, so forced stays null and the store type is left alone.
                        forced = type_manager_.Vector(
                            type_manager_.U32(), (*store_type)->As<ast_parser::Vector>()->width);
                    }
                    if (transfer && forced != nullptr) {
                        *store_type = forced;
                    }
                    break;
                case spv::BuiltIn::SampleMask: {
                    // WGSL's sample_mask is one u32: only an array of one element maps to it.
                    bool one_element = false;
                    // Follows variable, pointer, array and length by id; a break in the chain
                    // leaves one_element false. The module cannot be null here, because without
                    // one DecorationsOfId returns nothing to loop over.
                    const SpirvInstruction* var = module_->GetDef(id);
                    if (var != nullptr && var->opcode() == spv::Op::OpVariable) {
                        const SpirvInstruction* ptr = module_->GetDef(var->type_id());
                        if (ptr != nullptr && ptr->opcode() == spv::Op::OpTypePointer) {
                            // In-operand 0 of OpTypePointer is the storage class and 1 the
                            // pointee. For OpTypeArray below, 0 is the element type and 1 the id
                            // of the length.
                            const SpirvInstruction* array =
                                module_->GetDef(ptr->GetSingleWordInOperand(1));
                            if (array != nullptr && array->opcode() == spv::Op::OpTypeArray) {
                                const uint32_t length_id = array->GetSingleWordInOperand(1);
                                const SpirvInstruction* length = module_->GetConstant(length_id);
                                const SpirvInstruction* length_type =
                                    length != nullptr ? module_->GetDef(length->type_id())
                                                      : nullptr;
                                const auto bits = module_->GetScalarConstantBits(length_id);
                                // The length must be a plain OpConstant, because a specialization
                                // constant with a default of 1 could be given another value later.
                                // A constant of 2 fails on the last test.
                                one_element = length_type != nullptr &&
                                              length_type->opcode() == spv::Op::OpTypeInt &&
                                              length->opcode() == spv::Op::OpConstant &&
                                              bits.has_value() && *bits == 1;
                            }
                        }
                    }
                    if (!one_element) {
                        // There is no return here, so the attribute and the u32 store type are
                        // still produced. The caller learns of the failure from success_flag_ at
                        // the end.
                        fail_stream_.Fail() << "WGSL supports a sample mask of at most 32 bits. "
                                               "SampleMask must be an array of 1 element.";
                    }
                    builtin_variable_kinds_[id] = builtin;
                    if (transfer) {
                        *store_type = type_manager_.U32();
                    }
                    break;
                }
                default:
                    break;
            }
            const core::BuiltinValue value = enum_mapper_.MapBuiltin(builtin);
            // A builtin that maps to nothing ends the whole call: decorations after this one are
            // not read, and no failure is added here.
            if (value == core::BuiltinValue::kUndefined) {
                return false;
            }
            if (transfer) {
                attributes.list.Push(builder_.Create<ast::BuiltinAttribute>(Source{}, value));
                if (value == core::BuiltinValue::kSampleMask) {
                    attributes.flags |= PipelineAttributes::kSampleMaskBuiltin;
                }
            }
        }
        if (transfer && IsPipelineDecoration(deco[0])) {
            pipeline_decorations.push_back(deco);
        }
        switch (kind) {
            case spv::Decoration::DescriptorSet:
                if (deco.size() == 1) {
                    return fail_stream_.Fail() << "malformed DescriptorSet decoration on ID " << id
                                               << ": has no operand";
                }
                attributes.list.Push(builder_.Create<ast::GroupAttribute>(
                    Source{}, builder_.Expr(Source{}, core::AInt(deco[1]))));
                break;
            case spv::Decoration::Binding:
                if (deco.size() == 1) {
                    return fail_stream_.Fail()
                           << "malformed Binding decoration on ID " << id << ": has no operand";
                }
                attributes.list.Push(builder_.Create<ast::BindingAttribute>(
                    Source{}, builder_.Expr(Source{}, core::AInt(deco[1]))));
                break;
            case spv::Decoration::NonWritable:
                // WGSL states read access in the var declaration and not as an attribute, so only
                // the id is noted, with transfer on or off.
                non_writable_var_ids_.insert(id);
                break;
            default:
                break;
        }
    }
    // The flag belongs to the parser and not to this call, so a failure recorded earlier also
    // answers false.
    if (!transfer) {
        return success_flag_;
    }
    return IoAttributesFor(*store_type, pipeline_decorations, attributes);
}

// Appends location, blend_src and interpolate attributes to what the list already holds. Location
// and Index act at once, while the other kinds only set type and sampling, which become one
// interpolate after the loop. Location 2, NoPerspective and Centroid on an f32 thus give
// @location(2) @interpolate(linear, centroid). A return on an error leaves the attributes pushed
// so far in the list.
bool ASTParser::IoAttributesFor(const Type* store_type,
                                const DecorationList& decorations,
                                PipelineAttributes& attributes) {
    auto type = core::InterpolationType::kPerspective;
    auto sampling = core::InterpolationSampling::kUndefined;
    const bool integral = Type::IsIntegerScalarOrVector(store_type);
    for (const Decoration& deco : decorations) {
        LUMO_ASSERT(deco.size() > 0);
        switch (static_cast<spv::Decoration>(deco[0])) {
            case spv::Decoration::Location:
                if (deco.size() != 2) {
                    return fail_stream_.Fail()
                           << "malformed Location decoration on ID requires one literal operand";
                }
                AppendLocationAttribute(
                    attributes, builder_.Create<ast::LocationAttribute>(
                                    Source{}, builder_.Expr(Source{}, core::AInt(deco[1]))));
                // An ivec2 with Location 1 therefore comes out flat without a Flat decoration, and
                // one that has it gives the same result.
                if (integral) {
                    // WGSL requires flat interpolation of integral user-defined IO.
                    type = core::InterpolationType::kFlat;
                }
                break;
            case spv::Decoration::Flat:
                type = core::InterpolationType::kFlat;
                break;
            case spv::Decoration::NoPerspective:
                if (integral) {
                    return fail_stream_.Fail() << "NoPerspective is invalid on integral IO";
                }
                type = core::InterpolationType::kLinear;
                break;
            case spv::Decoration::Centroid:
                if (integral) {
                    return fail_stream_.Fail()
                           << "Centroid interpolation sampling is invalid on integral IO";
                }
                sampling = core::InterpolationSampling::kCentroid;
                break;
            case spv::Decoration::Sample:
                if (integral) {
                    return fail_stream_.Fail()
                           << "Sample interpolation sampling is invalid on integral IO";
                }
                sampling = core::InterpolationSampling::kSample;
                break;
            case spv::Decoration::Index: {
                if (deco.size() != 2) {
                    return fail_stream_.Fail()
                           << "malformed Index decoration on ID requires one literal operand";
                }
                // WGSL allows blend_src only under this extension. Two outputs with Index call
                // this twice, yet the module ends up with a single enable.
                Enable(wgsl::Extension::kDualSourceBlending);
                const ast::Attribute* blend = builder_.Create<ast::BlendSrcAttribute>(
                    Source{}, builder_.Expr(Source{}, core::AInt(deco[1])));
                bool replaced = false;
                for (auto& attr : attributes.list) {
                    if (attr->Is<ast::BlendSrcAttribute>()) {
                        attr = blend;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) {
                    attributes.list.Push(blend);
                }
                break;
            }
            default:
                break;
        }
    }
    // Decided after the loop because Flat may come before Location, and because a location may
    // have been in the list from the start. Flat on a Position builtin falls back to the default
    // here and adds nothing.
    if (type == core::InterpolationType::kFlat) {
        bool has_location = false;
        for (auto* attr : attributes.list) {
            has_location = has_location || attr->Is<ast::LocationAttribute>();
        }
        if (!has_location) {
            // Builtins take no interpolate attribute.
            type = core::InterpolationType::kPerspective;
        }
    }
    // Perspective without sampling is the WGSL default and needs no attribute. A centroid float
    // does need one, and the type is then written out too: @interpolate(perspective, centroid).
    if (type != core::InterpolationType::kPerspective ||
        sampling != core::InterpolationSampling::kUndefined) {
        attributes.list.Push(builder_.Interpolate(Source{}, type, sampling));
    }
    return success_flag_;
}

// Overwrites an existing location in its place, so it keeps its position in the list, or adds one
// at the end. A null location leaves the list untouched.
void ASTParser::AppendLocationAttribute(PipelineAttributes& attributes,
                                        const ast::Attribute* location) const {
    if (location == nullptr) {
        return;
    }
    for (auto& attr : attributes.list) {
        // Exactly the class, not a subclass.
        if (&attr->TypeInfo() == &TypeInfo::Of<ast::LocationAttribute>()) {
            attr = location;
            return;
        }
    }
    attributes.list.Push(location);
}

// Translates one decoration of one member. An empty list can mean a decoration that needs no
// attribute or one that was refused, and only the parser's failure state separates them. Pipeline
// decorations such as Location have no case here and would end in the unhandled failure, so they
// must be kept away from this method.
PipelineAttributes ASTParser::MemberAttributeFor(uint32_t struct_id,
                                                 uint32_t member_index,
                                                 const Type* member_type,
                                                 const Decoration& decoration) {
    PipelineAttributes result;
    if (decoration.empty()) {
        fail_stream_.Fail() << "malformed SPIR-V decoration: it's empty";
        return result;
    }
    // Computed after the empty check, since size() is unsigned and 0 - 1 would wrap.
    const size_t operands = decoration.size() - 1;
    switch (static_cast<spv::Decoration>(decoration[0])) {
        case spv::Decoration::RelaxedPrecision:
        case spv::Decoration::ColMajor:
        case spv::Decoration::NonWritable:
        case spv::Decoration::NonReadable:
            return result;
        case spv::Decoration::Offset:
            if (operands != 1) {
                fail_stream_.Fail()
                    << "malformed Offset decoration: expected 1 literal operand, has " << operands
                    << ": member " << member_index << " of " << DescribeType(struct_id);
                return result;
            }
            result.list.Push(builder_.Create<ast::StructMemberOffsetAttribute>(
                Source{}, builder_.Expr(Source{}, core::AInt(decoration[1]))));
            return result;
        case spv::Decoration::MatrixStride:
            if (operands != 1) {
                fail_stream_.Fail()
                    << "malformed MatrixStride decoration: expected 1 literal operand, has "
                    << operands << ": member " << member_index << " of " << DescribeType(struct_id);
                return result;
            }
            if (!IsMatrixOrArrayOfMatrices(member_type)) {
                fail_stream_.Fail() << "MatrixStride cannot be applied to type "
                                    << "<no-type-info>";
                return result;
            }
            // The two attributes go together: stride is not an attribute that WGSL itself defines,
            // and the second tells validation to pass over it.
            result.list.Push(builder_.Create<ast::StrideAttribute>(Source{}, decoration[1]));
            result.list.Push(
                builder_.DisableValidation(ast::DisabledValidation::kIgnoreStrideAttribute));
            return result;
        case spv::Decoration::RowMajor:
            if (!IsMatrixOrArrayOfMatrices(member_type)) {
                fail_stream_.Fail() << "RowMajor cannot be applied to type "
                                    << "<no-type-info>";
                return result;
            }
            result.list.Push(builder_.Create<ast::RowMajorAttribute>(Source{}));
            return result;
        default:
            break;
    }
    // An unknown kind is a failure and is not skipped, because dropping it could change the
    // member's meaning without a word.
    fail_stream_.Fail() << "unhandled member decoration: " << decoration[0] << " on member "
                        << member_index << " of " << DescribeType(struct_id);
    return result;
}

// Finds the SPIR-V structure by the reader type's name, then picks the IO decorations of the
// member for IoAttributesFor. A name that was never registered gives an empty list without a
// failure, so the structure must have been converted before this is called.
DecorationList ASTParser::MemberPipelineDecorations(const ast_parser::Struct& s,
                                                    uint32_t member_index) {
    DecorationList result;
    auto it = struct_id_by_name_.find(s.name);
    if (it == struct_id_by_name_.end()) {
        return result;
    }
    // The list is a temporary that lives until the loop ends, so its entries can be moved out.
    for (Decoration& deco : DecorationsOfMember(it->second, member_index)) {
        if (!deco.empty() && IsPipelineDecoration(deco[0])) {
            result.push_back(std::move(deco));
        }
    }
    return result;
}

}  // namespace lumo::spirv::reader::ast_parser

// SPIR-V types to reader types, with the WGSL structure and alias declarations they need.

#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/wgsl/ast/alias.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// The opcodes of the instructions that declare a type.
bool IsTypeOpcode(spv::Op op) {
    // ConvertTypeOnce refuses an id whose opcode is missing from this list as "not a SPIR-V type".
    // An opcode that is listed but has no case there, such as OpTypeEvent, gets the "unknown
    // SPIR-V type" message instead. ConvertModuleTypes picks the instructions to convert with the
    // same list.
    switch (op) {
        case spv::Op::OpTypeVoid:
        case spv::Op::OpTypeBool:
        case spv::Op::OpTypeInt:
        case spv::Op::OpTypeFloat:
        case spv::Op::OpTypeVector:
        case spv::Op::OpTypeMatrix:
        case spv::Op::OpTypeImage:
        case spv::Op::OpTypeSampler:
        case spv::Op::OpTypeSampledImage:
        case spv::Op::OpTypeArray:
        case spv::Op::OpTypeRuntimeArray:
        case spv::Op::OpTypeStruct:
        case spv::Op::OpTypeOpaque:
        case spv::Op::OpTypePointer:
        case spv::Op::OpTypeFunction:
        case spv::Op::OpTypeEvent:
        case spv::Op::OpTypeDeviceEvent:
        case spv::Op::OpTypeReserveId:
        case spv::Op::OpTypeQueue:
        case spv::Op::OpTypePipe:
        case spv::Op::OpTypePipeStorage:
        case spv::Op::OpTypeNamedBarrier:
        case spv::Op::OpTypeAccelerationStructureKHR:
        case spv::Op::OpTypeRayQueryKHR:
            return true;
        default:
            return false;
    }
}

// ConvertArray asks this before it reads a length, so that an overridable length is refused with
// its own message.
bool IsSpecConstantOpcode(spv::Op op) {
    switch (op) {
        case spv::Op::OpSpecConstant:
        case spv::Op::OpSpecConstantTrue:
        case spv::Op::OpSpecConstantFalse:
        case spv::Op::OpSpecConstantComposite:
        case spv::Op::OpSpecConstantOp:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Null has two meanings. With the success flag down, something failed. With the flag still up, the
// type has no reader form: a function type, a structure of builtins only, or a pointer to the
// recorded gl_PerVertex structure. Callers that care must look at the flag.
const Type* ASTParser::ConvertType(uint32_t id, PtrAs ptr_as) {
    // After a failure, later conversions stop here, so walking the rest of the module adds no
    // messages from them.
    if (!success_flag_) {
        return nullptr;
    }
    // Once every module type is converted, a conversion gives what it gave the first time, and
    // its side effects (declarations, names, the gl_PerVertex records) are done: the function
    // bodies, which ask for the types of their values again and again, read the first result.
    std::vector<const Type*>* memo = nullptr;
    if (module_types_converted_) {
        // One table for each way of reading a pointer: the same OpTypePointer id gives a Pointer
        // under kPtr and a Reference under kRef, and a shared table would hand one out for the
        // other.
        memo = &converted_types_[ptr_as == PtrAs::kRef ? 1 : 0];
        // A null entry means "not stored". Ids that convert to null are therefore worked out again
        // on each request.
        if (id < memo->size() && (*memo)[id] != nullptr) {
            return (*memo)[id];
        }
    }
    const Type* type = ConvertTypeOnce(id, ptr_as);
    // A non-null type implies that module_ is set, since ConvertTypeOnce fails without it; that is
    // why module_ can be read here unchecked.
    if (memo != nullptr && type != nullptr && success_flag_ && id < module_->id_bound()) {
        // The table is sized on the first store and grows if the id bound has grown since. Nested
        // conversions may have resized it already; memo points to the vector and not to its
        // elements, so it stays valid.
        if (memo->size() < module_->id_bound()) {
            memo->resize(module_->id_bound(), nullptr);
        }
        (*memo)[id] = type;
    }
    return type;
}

// Does the conversion itself, one opcode at a time. Element, member and pointee types go back
// through ConvertType, which gives them the flag check and the stored results. Only ConvertPointer
// receives ptr_as; nested types are converted with the default.
const Type* ASTParser::ConvertTypeOnce(uint32_t id, PtrAs ptr_as) {
    if (module_ == nullptr) {
        fail_stream_.Fail() << "ConvertType called when the internal module has not been built";
        return nullptr;
    }
    const SpirvInstruction* def = module_->GetDef(id);
    if (def == nullptr || !IsTypeOpcode(def->opcode())) {
        fail_stream_.Fail() << "ID is not a SPIR-V type: " << id;
        return nullptr;
    }
    switch (def->opcode()) {
        // Void is still a type and not null, so a pointer to an image or sampler converts without
        // the "invalid pointee type" failure.
        case spv::Op::OpTypeVoid:
        case spv::Op::OpTypeImage:
        case spv::Op::OpTypeSampler:
        case spv::Op::OpTypeSampledImage:
            // Handles get their types from their uses.
            return type_manager_.Void();
        case spv::Op::OpTypeBool:
            return type_manager_.Bool();
        case spv::Op::OpTypeInt: {
            const uint32_t width = def->GetSingleWordInOperand(0);
            if (width != 32) {
                fail_stream_.Fail() << "unhandled integer width: " << width;
                return nullptr;
            }
            // The second operand is the signedness: 1 for signed, 0 for unsigned.
            if (def->GetSingleWordInOperand(1) != 0) {
                return type_manager_.I32();
            }
            return type_manager_.U32();
        }
        case spv::Op::OpTypeFloat: {
            const uint32_t width = def->GetSingleWordInOperand(0);
            if (width == 32) {
                return type_manager_.F32();
            }
            if (width == 16) {
                // This runs again for each vector or matrix of halves while results are not yet
                // stored, so enabling the same extension repeatedly has to be harmless.
                Enable(wgsl::Extension::kF16);
                return type_manager_.F16();
            }
            fail_stream_.Fail() << "unhandled float width: " << width;
            return nullptr;
        }
        case spv::Op::OpTypeVector: {
            const Type* element = ConvertType(def->GetSingleWordInOperand(0));
            if (element == nullptr) {
                return nullptr;
            }
            return type_manager_.Vector(element, def->GetSingleWordInOperand(1));
        }
        case spv::Op::OpTypeMatrix: {
            // A SPIR-V matrix names its column vector type and its column count; the scalar type
            // and the row count come from that vector. OpTypeMatrix of a 3-element f32 vector with
            // count 2 gives Matrix(f32, 2, 3), printed as mat2x3f.
            const SpirvInstruction* column = module_->GetDef(def->GetSingleWordInOperand(0));
            if (column == nullptr) {
                return nullptr;
            }
            const Type* element = ConvertType(column->GetSingleWordInOperand(0));
            if (element == nullptr) {
                return nullptr;
            }
            return type_manager_.Matrix(element, def->GetSingleWordInOperand(1),
                                        column->GetSingleWordInOperand(1));
        }
        case spv::Op::OpTypeArray:
            return ConvertArray(id, def);
        case spv::Op::OpTypeRuntimeArray: {
            const Type* element = ConvertType(def->GetSingleWordInOperand(0));
            if (element == nullptr) {
                return nullptr;
            }
            // Zero stands for "no ArrayStride decoration"; ReadArrayStride refuses a decorated
            // stride of 0, so the two can't be confused.
            uint32_t stride = 0;
            if (!ReadArrayStride(def, &stride)) {
                return nullptr;
            }
            // An element count of 0 makes the array runtime-sized.
            return AliasArrayIfNeeded(id, def, type_manager_.Array(element, 0, stride));
        }
        case spv::Op::OpTypeStruct:
            return ConvertStruct(id, def);
        case spv::Op::OpTypePointer:
            return ConvertPointer(id, def, ptr_as);
        // Null without a failure: a function type has no reader form, and ConvertModuleTypes meets
        // one in any module that declares a function.
        case spv::Op::OpTypeFunction:
            return nullptr;
        default:
            break;
    }
    fail_stream_.Fail() << "unknown SPIR-V type with ID " << id << ": " << module_->Text(def);
    return nullptr;
}

// The element comes first, so that a failure in it is the one reported and its declarations
// precede the array's alias. Then the length is checked, and the stride is read last.
const Type* ASTParser::ConvertArray(uint32_t id, const SpirvInstruction* def) {
    const Type* element = ConvertType(def->GetSingleWordInOperand(0));
    if (element == nullptr) {
        return nullptr;
    }
    const uint32_t length_id = def->GetSingleWordInOperand(1);
    const SpirvInstruction* length = module_->GetDef(length_id);
    if (length == nullptr) {
        fail_stream_.Fail() << "internal error: Array length info is invalid";
        return nullptr;
    }
    // This has to precede the value lookup below, whose message would blame the length for not
    // being an OpConstant.
    if (IsSpecConstantOpcode(length->opcode())) {
        fail_stream_.Fail() << "Array type " << id << " length is a specialization constant";
        return nullptr;
    }
    const auto value = module_->GetScalarConstantBits(length_id);
    if (!value.has_value() || module_->GetConstant(length_id) == nullptr) {
        fail_stream_.Fail() << "Array type " << id << " length ID " << length_id
                            << " does not name an OpConstant";
        return nullptr;
    }
    // The length constant may have a 64-bit type, and the cast below keeps only the low 32 bits. A
    // length of 4294967296 would become 0, which means runtime-sized; 4294967295 is the largest
    // length accepted.
    if (*value >= (uint64_t{1} << 32)) {
        fail_stream_.Fail() << "Array type " << id
                            << " has too many elements (more than can fit in 32 bits): " << *value;
        return nullptr;
    }
    uint32_t stride = 0;
    if (!ReadArrayStride(def, &stride)) {
        return nullptr;
    }
    // The mark passes from element to array because ConvertPointer looks up its direct pointee
    // only. The element must be converted by now: ConvertStruct is what marks a BufferBlock
    // structure. For arrays of arrays, each level passes the mark outward.
    if (buffer_block_ids_.count(def->GetSingleWordInOperand(0)) != 0) {
        buffer_block_ids_.insert(id);
    }
    return AliasArrayIfNeeded(id, def,
                              type_manager_.Array(element, static_cast<uint32_t>(*value), stride));
}

// Leaves 0 in *stride if the array has no decorations. The one form accepted is two words,
// ArrayStride and a non-zero byte count; anything else fails the parse. If the decoration is
// repeated, the last one counts.
bool ASTParser::ReadArrayStride(const SpirvInstruction* array, uint32_t* stride) {
    *stride = 0;
    const uint32_t id = array->result_id();
    for (const Decoration& deco : DecorationsOfId(id)) {
        // A decoration is a list of words, its kind first and its operands after. RelaxedPrecision
        // has no operand, so it is reported as "unknown decoration 0 with 1 total words".
        if (deco.size() != 2 || deco[0] != static_cast<uint32_t>(spv::Decoration::ArrayStride)) {
            fail_stream_.Fail() << "invalid array type ID " << id << ": unknown decoration ";
            if (deco.empty()) {
                fail_stream_ << "(empty)";
            } else {
                fail_stream_ << deco[0];
            }
            return fail_stream_ << " with " << deco.size() << " total words";
        }
        if (deco[1] == 0) {
            return fail_stream_.Fail()
                   << "invalid array type ID " << id << ": ArrayStride can't be 0";
        }
        *stride = deco[1];
    }
    return true;
}

// Fixed-size arrays with a decoration and all runtime arrays get a named alias, and the result
// refers to the array by that name. An undecorated fixed-size array is returned as it came.
const Type* ASTParser::AliasArrayIfNeeded(uint32_t id,
                                          const SpirvInstruction* spirv_type,
                                          const Type* type) {
    if (!success_flag_) {
        return nullptr;
    }
    std::string_view suggestion;
    // ReadArrayStride has already refused other decorations, so a decorated array here is one with
    // a stride.
    if (spirv_type->opcode() == spv::Op::OpTypeArray && !DecorationsOfId(id).empty()) {
        suggestion = "Arr";
    } else if (spirv_type->opcode() == spv::Op::OpTypeRuntimeArray) {
        suggestion = "RTArr";
    } else {
        return type;
    }
    if (type == nullptr) {
        fail_stream_.Fail() << "internal error: no type registered for SPIR-V ID: " << id;
        return nullptr;
    }
    // The suggestion gives way to a name the id already has, and a name taken by another id gets a
    // suffix: with "Arr" in use elsewhere, the alias becomes Arr_1. LookupName must come second,
    // as it reads what was settled here.
    namer_.SuggestName(id, suggestion);
    const Symbol name = builder_.Sym(namer_.LookupName(id));
    auto* alias = builder_.Create<ast::Alias>(Source{}, builder_.Ident(Source{}, name),
                                              type->Build(builder_).expr);
    DeclareTypeOnce(name, alias);
    return type_manager_.Alias(name, type);
}

// A type can be converted several times before results are stored, and each pass builds a new
// declaration node. The first one for a name enters the module and later ones are dropped.
// Elements and members are converted before their container calls this, so declarations come out
// with dependencies first.
void ASTParser::DeclareTypeOnce(Symbol name, const ast::TypeDecl* decl) {
    if (declared_type_names_.insert(name).second) {
        builder_.AST().AddTypeDecl(decl);
    }
}

// Besides the type, this records facts that other code reads by id or name: BufferBlock ids, the
// gl_PerVertex members, structures with only NonWritable members, and the id behind each structure
// name.
const Type* ASTParser::ConvertStruct(uint32_t id, const SpirvInstruction* def) {
    const DecorationList struct_decorations = DecorationsOfId(id);
    if (struct_decorations.size() == 1) {
        const Decoration& deco = struct_decorations[0];
        // An empty decoration reads as kind 0, which is neither Block nor BufferBlock, and so ends
        // in the failure below.
        const uint32_t kind = deco.empty() ? 0 : deco[0];
        if (kind == static_cast<uint32_t>(spv::Decoration::BufferBlock)) {
            buffer_block_ids_.insert(id);
        } else if (kind != static_cast<uint32_t>(spv::Decoration::Block)) {
            // The first member conversion then answers null: the flag is down.
            fail_stream_.Fail() << "struct with ID " << id
                                << " has unrecognized decoration: " << kind;
        }
    } else if (struct_decorations.size() > 1) {
        fail_stream_.Fail() << "can't handle a struct with more than one decoration: struct " << id
                            << " has " << struct_decorations.size();
        return nullptr;
    }
    const uint32_t member_count = def->NumInOperands();
    if (member_count == 0) {
        fail_stream_.Fail() << "WGSL does not support empty structures. can't convert type: "
                            << module_->Text(def);
        return nullptr;
    }
    std::vector<const Type*> member_types;
    lumo::Vector<const ast::StructMember*, 8> members;
    uint32_t non_writable_members = 0;
    for (uint32_t i = 0; i < member_count; ++i) {
        const uint32_t member_type_id = def->GetSingleWordInOperand(i);
        const Type* member_type = ConvertType(member_type_id);
        if (member_type == nullptr) {
            return nullptr;
        }
        // Builtin members are included here but not in the declaration's list below, so an index
        // into the reader type's members equals the SPIR-V member index.
        member_types.push_back(member_type);

        bool is_builtin = false;
        // The decorations are walked twice. This pass finds builtins and refuses empty
        // decorations, which lets the second pass read the first word unchecked.
        for (const Decoration& deco : DecorationsOfMember(id, i)) {
            if (deco.empty()) {
                fail_stream_.Fail() << "malformed SPIR-V decoration: it's empty";
                return nullptr;
            }
            if (deco[0] != static_cast<uint32_t>(spv::Decoration::BuiltIn) || deco.size() < 2) {
                continue;
            }
            switch (static_cast<spv::BuiltIn>(deco[1])) {
                // Only Position sets struct_type_id, the value ConvertPointer and
                // ConvertModuleTypes test to see whether there is a gl_PerVertex structure. The
                // member's type id is kept for building a pointer to it later.
                case spv::BuiltIn::Position:
                    per_vertex_.struct_type_id = id;
                    per_vertex_.position_member_index = i;
                    per_vertex_.position_member_type_id = member_type_id;
                    break;
                case spv::BuiltIn::PointSize:
                    per_vertex_.pointsize_member_index = i;
                    break;
                // Accepted and then dropped: the member is skipped as a builtin, but nothing is
                // recorded about it.
                case spv::BuiltIn::ClipDistance:
                case spv::BuiltIn::CullDistance:
                    break;
                default:
                    fail_stream_.Fail() << "unrecognized builtin " << deco[1];
                    return nullptr;
            }
            is_builtin = true;
        }
        if (is_builtin) {
            // gl_PerVertex members: the entry-point wrapper handles them.
            continue;
        }
        // One flag for the member, so that a repeated NonWritable still counts it once.
        bool non_writable = false;
        lumo::Vector<const ast::Attribute*, 4> attributes;
        for (const Decoration& deco : DecorationsOfMember(id, i)) {
            // Each continue below moves on to the next decoration, not the next member. A break
            // leads to MemberAttributeFor, which supplies the WGSL attributes, such as the one for
            // Offset.
            switch (static_cast<spv::Decoration>(deco[0])) {
                case spv::Decoration::NoPerspective:
                case spv::Decoration::Flat:
                case spv::Decoration::Centroid:
                case spv::Decoration::Sample:
                case spv::Decoration::Location:
                case spv::Decoration::Index:
                    // Pipeline IO only: the entry-point wrapper reads them.
                    continue;
                case spv::Decoration::NonWritable:
                    non_writable = true;
                    continue;
                default:
                    break;
            }
            for (const ast::Attribute* attr : MemberAttributeFor(id, i, member_type, deco).list) {
                attributes.Push(attr);
            }
            // The returned list doesn't tell whether the decoration was understood; the flag does.
            if (!success_flag_) {
                return nullptr;
            }
        }
        if (non_writable) {
            ++non_writable_members;
        }
        const Symbol member_name = builder_.Sym(namer_.NameOfMember(id, i));
        members.Push(builder_.Create<ast::StructMember>(
            Source{}, builder_.Ident(Source{}, member_name), member_type->Build(builder_).expr,
            std::move(attributes)));
    }
    if (members.IsEmpty()) {
        // Only builtins: no WGSL structure.
        return nullptr;
    }
    namer_.SuggestName(id, "S");
    const Symbol name = builder_.Sym(namer_.LookupName(id));
    auto* decl =
        builder_.Create<ast::Struct>(Source{}, builder_.Ident(Source{}, name), std::move(members),
                                     lumo::Vector<const ast::Attribute*, 0>{});
    // The comparison is with the SPIR-V member count, and builtin members aren't counted as
    // non-writable, so one of them is enough to keep a structure out of the set. With two members,
    // two NonWritable ones qualify and one does not.
    if (non_writable_members == member_count) {
        read_only_struct_names_.insert(name);
    }
    DeclareTypeOnce(name, decl);
    const Type* result = type_manager_.Struct(name, std::move(member_types));
    struct_id_by_name_[name] = id;
    return result;
}

// Chooses the WGSL address space from the storage class and the pointee. The pointee is converted
// before the address space is chosen, since that conversion is what fills buffer_block_ids_.
const Type* ASTParser::ConvertPointer(uint32_t id, const SpirvInstruction* def, PtrAs ptr_as) {
    const uint32_t storage_class = def->GetSingleWordInOperand(0);
    const uint32_t pointee_id = def->GetSingleWordInOperand(1);
    // This must come before the pointee's conversion: that structure converts to null, which would
    // be reported below as an invalid pointee. It also relies on the structure having been
    // converted earlier, as happens when types are taken in module order. Zero means none was
    // seen.
    if (per_vertex_.struct_type_id != 0 && pointee_id == per_vertex_.struct_type_id) {
        per_vertex_.pointer_type_id = id;
        // Private replaces the storage class the module gave, and ConvertModuleTypes uses it for
        // the pointer to the Position member.
        per_vertex_.storage_class = spv::StorageClass::Private;
        return nullptr;
    }
    const Type* pointee = ConvertType(pointee_id);
    if (pointee == nullptr) {
        fail_stream_.Fail() << "SPIR-V pointer type with ID " << id << " has invalid pointee type "
                            << pointee_id;
        return nullptr;
    }
    core::AddressSpace address_space = enum_mapper_.MapStorageClass(storage_class);
    if (address_space == core::AddressSpace::kUniform && buffer_block_ids_.count(pointee_id)) {
        // A BufferBlock in Uniform storage is a storage buffer.
        buffer_block_ids_.insert(id);
        address_space = core::AddressSpace::kStorage;
    }
    if (address_space == core::AddressSpace::kIn || address_space == core::AddressSpace::kOut) {
        // Pipeline inputs and outputs become private module-scope variables.
        address_space = core::AddressSpace::kPrivate;
    }
    // There is no default case: a value outside the enumeration falls through to the failure after
    // the switch.
    switch (ptr_as) {
        case PtrAs::kPtr:
            return type_manager_.Pointer(address_space, pointee, core::Access::kUndefined);
        case PtrAs::kRef:
            return type_manager_.Reference(address_space, pointee, core::Access::kUndefined);
    }
    fail_stream_.Fail() << "invalid value for ptr_as: " << static_cast<int>(ptr_as);
    return nullptr;
}

// Runs in three steps: refuse buffer variables that don't point to a structure, convert each type
// in module order, then add the pointer type that the Position variable needs. Only success turns
// on the stored results in ConvertType.
bool ASTParser::ConvertModuleTypes() {
    if (!success_flag_) {
        return false;
    }
    // Types alone can't show this problem, since an array of block structures converts well by
    // itself. It is the variable in a buffer storage class that makes it an array of buffers.
    for (const SpirvInstruction* inst : module_->types_values()) {
        if (inst->opcode() != spv::Op::OpVariable) {
            continue;
        }
        const auto storage_class = static_cast<spv::StorageClass>(inst->GetSingleWordInOperand(0));
        if (storage_class != spv::StorageClass::StorageBuffer &&
            storage_class != spv::StorageClass::Uniform) {
            continue;
        }
        const SpirvInstruction* ptr = module_->GetDef(inst->type_id());
        if (ptr == nullptr || ptr->opcode() != spv::Op::OpTypePointer) {
            return fail_stream_.Fail()
                   << "OpVariable type expected to be a pointer: " << module_->Text(inst);
        }
        const SpirvInstruction* pointee = module_->GetDef(ptr->GetSingleWordInOperand(1));
        // The walk goes on after this failure, but with the flag down the conversions below do
        // nothing.
        if (pointee == nullptr || pointee->opcode() != spv::Op::OpTypeStruct) {
            fail_stream_.Fail() << "WGSL does not support arrays of buffers: "
                                << module_->Text(inst);
        }
    }
    // The result is not checked, as null is a proper answer for some types. Module order matters:
    // ConvertPointer recognises the gl_PerVertex structure only once ConvertStruct has recorded
    // it.
    for (const SpirvInstruction* inst : module_->types_values()) {
        if (IsTypeOpcode(inst->opcode())) {
            ConvertType(inst->result_id());
        }
    }
    // This has to follow the loop, which fills in the member type and storage class used here. A
    // non-zero pointer id means the type was already found or added.
    if (per_vertex_.struct_type_id != 0 && per_vertex_.position_member_pointer_type_id == 0 &&
        success_flag_) {
        per_vertex_.position_member_pointer_type_id = module_->FindOrAddPointerType(
            per_vertex_.position_member_type_id, per_vertex_.storage_class);
        ConvertType(per_vertex_.position_member_pointer_type_id);
    }
    // Set last, so that conversions made during the steps above ran in full and left their
    // declarations and records behind.
    module_types_converted_ = success_flag_;
    return success_flag_;
}

}  // namespace lumo::spirv::reader::ast_parser

// Handle usage and handle types: how the image instructions use each image and sampler
// declaration, and the WGSL texture or sampler type that follows.

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/ast_parser.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"

namespace lumo::spirv::reader::ast_parser {

// Works out which WGSL texture or sampler type stands for an image or sampler declared in SPIR-V.
// A first pass over the function bodies traces the operands of image instructions back to a
// variable or function parameter and collects marks for it in handle_usages_; calls pass the marks
// of a parameter on to the argument. GetHandleType then joins those marks with the declared SPIR-V
// type and caches the result in handle_types_. The pass therefore has to run before the first type
// request, as a cached type is not recomputed when marks are added later.
bool ASTParser::RegisterHandleUsage() {
    if (!success_flag_) {
        return false;
    }
    // Lets a call find the parameters of its callee by function id. The entries point into the
    // functions themselves and hold no copies.
    std::unordered_map<uint32_t, const std::vector<const SpirvInstruction*>*> params_of;
    for (const SpirvFunction* function : callee_first_functions_) {
        params_of[function->result_id()] = &function->parameters;
    }
    // Callees must come first, because a call copies the marks its parameters have at that moment.
    // If main calls f and f calls g, the marks on g's parameter reach f's parameter while f is
    // scanned, and so are there when main is scanned.
    for (const SpirvFunction* function : callee_first_functions_) {
        for (const auto& block : function->blocks) {
            for (const SpirvInstruction* inst : block->instructions) {
                // Both lambdas start from the first in-operand. They part only at an
                // OpSampledImage, where one follows the image and the other the sampler.
                auto image = [&] {
                    return FindMemoryObjectDeclaration(inst->GetSingleWordInOperand(0), true);
                };
                auto sampler = [&] {
                    return FindMemoryObjectDeclaration(inst->GetSingleWordInOperand(0), false);
                };
                switch (inst->opcode()) {
                    case spv::Op::OpImageSampleImplicitLod:
                    case spv::Op::OpImageSampleExplicitLod:
                    case spv::Op::OpImageSampleProjImplicitLod:
                    case spv::Op::OpImageSampleProjExplicitLod:
                    case spv::Op::OpImageGather:
                    case spv::Op::OpImageQueryLod:
                        handle_usages_[image()].MarkSampledTexture();
                        handle_usages_[sampler()].MarkSampler();
                        break;
                    case spv::Op::OpImageSampleDrefImplicitLod:
                    case spv::Op::OpImageSampleDrefExplicitLod:
                    case spv::Op::OpImageSampleProjDrefImplicitLod:
                    case spv::Op::OpImageSampleProjDrefExplicitLod:
                    case spv::Op::OpImageDrefGather:
                        // Dref instructions compare against a depth reference, so WGSL needs a
                        // depth texture and a comparison sampler for them.
                        handle_usages_[image()].MarkDepthTexture();
                        handle_usages_[sampler()].MarkComparisonSampler();
                        break;
                    case spv::Op::OpImageFetch:
                    // These instructions take an image without a sampler, so only the image side
                    // is marked.
                    case spv::Op::OpImageQuerySizeLod:
                        handle_usages_[image()].MarkSampledTexture();
                        break;
                    case spv::Op::OpImageRead:
                        handle_usages_[image()].MarkStorageRead();
                        break;
                    case spv::Op::OpImageWrite:
                        handle_usages_[image()].MarkStorageWrite();
                        break;
                    case spv::Op::OpImageQueryLevels:
                        handle_usages_[image()].MarkTexture();
                        break;
                    case spv::Op::OpImageQuerySamples:
                        handle_usages_[image()].MarkMultisampledTexture();
                        break;
                    case spv::Op::OpFunctionCall: {
                        // Must precede the subtraction below, which would wrap around for zero
                        // operands because the count is unsigned.
                        if (inst->NumInOperands() < 1) {
                            return fail_stream_.Fail()
                                   << "Call instruction must have at least one operand"
                                   << module_->Text(inst);
                        }
                        // In-operand 0 is the called function. A call with three in-operands
                        // therefore passes two arguments, found at positions 1 and 2.
                        const uint32_t num_args = inst->NumInOperands() - 1;
                        auto it = params_of.find(inst->GetSingleWordInOperand(0));
                        // An unknown callee counts as having no parameters. With arguments
                        // present, the mismatch below fails; with none, the loop does not run, so
                        // the end iterator is not dereferenced.
                        const size_t num_params = it == params_of.end() ? 0 : it->second->size();
                        if (num_params != num_args) {
                            return fail_stream_.Fail()
                                   << "Called function has " << num_params
                                   << " parameters, but function call has " << num_args
                                   << " parameters" << module_->Text(inst);
                        }
                        for (uint32_t i = 0; i < num_args; ++i) {
                            auto param_usage = handle_usages_.find((*it->second)[i]);
                            // Parameters without marks have nothing to pass on. This covers those
                            // that are not images or samplers as well as handles the callee leaves
                            // unused.
                            if (param_usage == handle_usages_.end()) {
                                continue;
                            }
                            // Copied first, because the lookups below can insert into the same map
                            // that param_usage points into.
                            const Usage usage = param_usage->second;
                            const uint32_t arg = inst->GetSingleWordInOperand(i + 1);
                            // The argument is traced both ways, since its id alone does not tell
                            // whether an image, a sampler or a pair of them lies behind it.
                            const SpirvInstruction* sampler_decl =
                                FindMemoryObjectDeclaration(arg, false);
                            const SpirvInstruction* image_decl =
                                FindMemoryObjectDeclaration(arg, true);
                            if (sampler_decl != nullptr) {
                                handle_usages_[sampler_decl].Merge(usage);
                            }
                            // When no OpSampledImage lies on the way, both walks end at the same
                            // declaration, and this test keeps it from being merged twice.
                            if (image_decl != nullptr && image_decl != sampler_decl) {
                                handle_usages_[image_decl].Merge(usage);
                            }
                        }
                        break;
                    }
                    // Instructions not listed, such as OpImageQuerySize, leave no mark. If nothing
                    // else marks the declaration, GetHandleType falls back on the operands and
                    // decorations.
                    default:
                        break;
                }
            }
        }
    }
    // A failed trace does not stop the scan, so the flag is what reports it here.
    return success_flag_;
}

// Walks backwards from an id through loads, copies, access chains and image wrappers until it
// meets an OpVariable or OpFunctionParameter. Returns null when the chain ends in something else;
// only an id without a definition is reported as an error.
const SpirvInstruction* ASTParser::FindMemoryObjectDeclaration(uint32_t id, bool follow_image) {
    // Two tables are needed because one id can have two answers: an OpSampledImage leads to its
    // texture in one and to its sampler in the other.
    auto& memo = follow_image ? image_handle_roots_ : sampler_handle_roots_;
    const uint32_t original_id = id;
    std::vector<uint32_t> visited;
    std::unordered_set<uint32_t> seen;
    // Stores the outcome, null included, for all ids passed on this walk, so that a later walk
    // from any of them ends at once.
    auto memoise = [&](const SpirvInstruction* result) {
        for (uint32_t v : visited) {
            memo[v] = result;
        }
        return result;
    };
    while (true) {
        // A hit in the middle of a walk also settles the ids visited before it, as they lead to
        // the same declaration.
        if (auto it = memo.find(id); it != memo.end()) {
            return memoise(it->second);
        }
        // Coming back to an id means the chain is circular. The walk ends with null and no message
        // instead of looping forever.
        if (!seen.insert(id).second) {
            return memoise(nullptr);
        }
        visited.push_back(id);
        const SpirvInstruction* inst = module_->GetDef(id);
        if (inst == nullptr) {
            fail_stream_.Fail() << "Could not find memory object declaration for the "
                                << (follow_image ? "image" : "sampler") << " underlying id " << id
                                << " (from original id " << original_id << ") ";
            // A failed walk is remembered, so that no second message follows.
            return memoise(nullptr);
        }
        switch (inst->opcode()) {
            case spv::Op::OpVariable:
            case spv::Op::OpFunctionParameter:
                return memoise(inst);
            case spv::Op::OpLoad:
            case spv::Op::OpCopyObject:
            case spv::Op::OpAccessChain:
            case spv::Op::OpInBoundsAccessChain:
            case spv::Op::OpPtrAccessChain:
            case spv::Op::OpInBoundsPtrAccessChain:
            case spv::Op::OpImage:
                // For access chains, this is the base pointer; the indices are ignored. All
                // elements of an array thus lead to the same variable.
                id = inst->GetSingleWordInOperand(0);
                break;
            case spv::Op::OpSampledImage:
                // In-operand 0 is the image and 1 the sampler. With si = OpSampledImage t s, where
                // t is loaded from tv and s from sv, the image walk goes si, t, tv and the sampler
                // walk si, s, sv.
                id = inst->GetSingleWordInOperand(follow_image ? 0 : 1);
                break;
            default:
                // Values from other instructions, such as OpPhi or OpSelect, have no single
                // declaration that this walk can name. That is an answer, not an error.
                return memoise(nullptr);
        }
    }
}

// Goes through the instruction because the marks are keyed by definition, not by id. A declaration
// without marks yields an empty Usage and is not added to the map.
Usage ASTParser::HandleUsageOf(uint32_t id) const {
    auto it = handle_usages_.find(module_->GetDef(id));
    return it == handle_usages_.end() ? Usage{} : it->second;
}

// Finds the OpTypeImage or OpTypeSampler behind a declaration, which may have that type itself, as
// a parameter can, or point to it, as a variable does. Any other type records an error and gives
// null.
const SpirvInstruction* ASTParser::HandleSpirvType(const SpirvInstruction* declaration) {
    // After an earlier failure, returns null without adding another message.
    if (!success_flag_) {
        return nullptr;
    }
    const SpirvInstruction* type = module_->GetDef(declaration->type_id());
    if (type == nullptr) {
        fail_stream_.Fail() << "Invalid type for image, sampler, variable or function parameter to "
                               "image or sampler "
                            << module_->Text(declaration);
        return nullptr;
    }
    switch (type->opcode()) {
        case spv::Op::OpTypeImage:
        case spv::Op::OpTypeSampler:
            return type;
        case spv::Op::OpTypePointer: {
            // In-operand 0 of a pointer type is the storage class, so the pointee is in-operand 1.
            const SpirvInstruction* pointee = module_->GetDef(type->GetSingleWordInOperand(1));
            if (pointee == nullptr) {
                fail_stream_.Fail() << "Invalid pointer type for variable or function parameter "
                                    << module_->Text(declaration);
                return nullptr;
            }
            switch (pointee->opcode()) {
                case spv::Op::OpTypeImage:
                case spv::Op::OpTypeSampler:
                    return pointee;
                // WGSL declares textures and samplers separately, so one variable holding both has
                // no counterpart.
                case spv::Op::OpTypeSampledImage:
                    fail_stream_.Fail() << "WGSL does not support combined image-samplers: "
                                        << module_->Text(declaration);
                    return nullptr;
                case spv::Op::OpTypeArray:
                case spv::Op::OpTypeRuntimeArray:
                    fail_stream_.Fail() << "arrays of textures or samplers are not supported in "
                                           "WGSL; can't translate variable or function parameter: "
                                        << module_->Text(declaration);
                    return nullptr;
                default:
                    fail_stream_.Fail()
                        << "invalid type for image or sampler variable or function parameter: "
                        << module_->Text(declaration);
                    return nullptr;
            }
        }
        default:
            fail_stream_.Fail() << "Invalid type for image, sampler, variable or function "
                                   "parameter to image or sampler "
                                << module_->Text(declaration);
            return nullptr;
    }
}

namespace {

// Whether a SPIR-V image format is one that a WGSL read_write storage texture may have without
// any extension: r32float, r32sint, r32uint.
bool IsReadWriteFormat(uint32_t format) {
    return format == static_cast<uint32_t>(spv::ImageFormat::R32f) ||
           format == static_cast<uint32_t>(spv::ImageFormat::R32i) ||
           format == static_cast<uint32_t>(spv::ImageFormat::R32ui);
}

}  // namespace

// Combines three sources in order: marks from the instructions, then decorations, then the
// operands of the image type. Null means that no type could be made; such a result is not cached.
const Type* ASTParser::GetHandleType(const SpirvInstruction* declaration) {
    if (auto it = handle_types_.find(declaration); it != handle_types_.end()) {
        return it->second;
    }
    const SpirvInstruction* spirv_type = HandleSpirvType(declaration);
    if (spirv_type == nullptr) {
        return nullptr;
    }
    // A local copy, so the marks added below shape only this type. HandleUsageOf keeps returning
    // what was collected from the instructions.
    Usage usage;
    if (auto it = handle_usages_.find(declaration); it != handle_usages_.end()) {
        usage = it->second;
    }
    if (!usage.IsConsistent()) {
        fail_stream_.Fail()
            << "Invalid sampler or texture usage for variable or function parameter "
            << module_->Text(declaration) << "\n"
            << usage;
        return nullptr;
    }
    // The branch that follows applies to variables only; a function parameter keeps the marks it
    // got from the instructions.
    const bool is_image = spirv_type->opcode() == spv::Op::OpTypeImage;
    // OpTypeImage in-operands: sampled type, Dim, Depth, Arrayed, MS, Sampled, Image Format.
    if (is_image && declaration->opcode() == spv::Op::OpVariable &&
        spirv_type->NumInOperands() == 7 && IsReadWriteFormat(spirv_type->GetSingleWordInOperand(6))) {
        // A storage image variable decorated neither NonWritable nor NonReadable may be read and
        // written, whatever this module's instructions do with it: with a format that WGSL lets
        // a read_write storage texture have, it keeps that access.
        bool non_writable = false;
        bool non_readable = false;
        for (const SpirvDecoration& deco : module_->GetDecorations(declaration->result_id())) {
            // Decorations on structure members carry a member index and say nothing about the
            // variable as a whole.
            if (deco.member == SpirvDecoration::kNoMember) {
                non_writable = non_writable || deco.decoration == spv::Decoration::NonWritable;
                non_readable = non_readable || deco.decoration == spv::Decoration::NonReadable;
            }
        }
        // An undecorated R32ui variable that is only written still gets both marks and ends up
        // read_write. This has to come before the undecided case below, which rejects a storage
        // image with neither decoration. Images already marked as sampled are left alone.
        if (!non_writable && !non_readable && !usage.IsSampledTexture()) {
            usage.MarkStorageRead();
            usage.MarkStorageWrite();
        }
    }
    // Reached when the marks so far do not settle the kind, for example when no instruction uses
    // the declaration. The declared type then has to decide.
    if (!usage.IsDecided()) {
        if (!is_image) {
            // No instruction asked for a comparison, so the plain sampler kind is taken.
            usage.MarkSampler();
        } else {
            // The operands are read by position up to index 6, so the count must be known first.
            if (spirv_type->NumInOperands() != 7) {
                fail_stream_.Fail() << "invalid SPIR-V image type: expected 7 operands: "
                                    << module_->Text(spirv_type);
                return nullptr;
            }
            // A Sampled operand of 2 means the image is used without a sampler, which makes it a
            // storage image. A known texel format is taken as the same sign.
            const bool storage = spirv_type->GetSingleWordInOperand(5) == 2 ||
                                 spirv_type->GetSingleWordInOperand(6) !=
                                     static_cast<uint32_t>(spv::ImageFormat::Unknown);
            if (storage) {
                bool non_writable = false;
                bool non_readable = false;
                for (const SpirvDecoration& deco :
                     module_->GetDecorations(declaration->result_id())) {
                    if (deco.member != SpirvDecoration::kNoMember) {
                        continue;
                    }
                    non_writable = non_writable || deco.decoration == spv::Decoration::NonWritable;
                    non_readable = non_readable || deco.decoration == spv::Decoration::NonReadable;
                }
                // Exactly one of the two decorations is expected here, since it alone gives the
                // direction of access. Both or neither records an error, and the marking below
                // still runs.
                if (non_writable && non_readable) {
                    fail_stream_.Fail()
                        << "storage image variable is both NonWritable and NonReadable"
                        << module_->Text(declaration);
                }
                if (!non_writable && !non_readable) {
                    fail_stream_.Fail()
                        << "storage image variable is neither NonWritable nor NonReadable"
                        << module_->Text(declaration);
                }
                // NonWritable leaves only reading, so it gives the read mark; otherwise the image
                // is taken as write-only.
                if (non_writable) {
                    usage.MarkStorageRead();
                } else {
                    usage.MarkStorageWrite();
                }
            } else {
                usage.MarkSampledTexture();
            }
        }
        if (!usage.IsDecided()) {
            fail_stream_.Fail()
                << "internal error: should have inferred a complete handle type. got " << usage;
            return nullptr;
        }
    }
    const Type* result = nullptr;
    if (usage.IsSampler()) {
        result = type_manager_.Sampler(usage.IsComparisonSampler()
                                           ? core::type::SamplerKind::kComparisonSampler
                                           : core::type::SamplerKind::kSampler);
    } else if (usage.IsTexture()) {
        // The marks call for a texture but the declaration has a sampler type, so there are no
        // image operands to read below.
        if (!is_image) {
            fail_stream_.Fail() << "internal error: Couldn't look up image type"
                                << module_->Text(spirv_type);
            return nullptr;
        }
        const uint32_t dim = spirv_type->GetSingleWordInOperand(1);
        // Only 1 declares a depth image. The value 2, which SPIR-V uses for no indication, counts
        // as not depth here, and marks from the instructions can still make it one.
        const bool depth = spirv_type->GetSingleWordInOperand(2) == 1;
        const bool arrayed = spirv_type->GetSingleWordInOperand(3) != 0;
        const bool multisampled = spirv_type->GetSingleWordInOperand(4) != 0;
        const uint32_t format = spirv_type->GetSingleWordInOperand(6);
        // WGSL has array forms for 2d and cube textures only, so an arrayed 1D image, for
        // instance, is refused.
        if (arrayed && dim != static_cast<uint32_t>(spv::Dim::Dim2D) &&
            dim != static_cast<uint32_t>(spv::Dim::Cube)) {
            fail_stream_.Fail() << "WGSL arrayed textures must be 2d_array or cube_array: invalid "
                                   "multisampled texture variable or function parameter "
                                << namer_.GetName(declaration->result_id()) << ": "
                                << module_->Text(declaration);
            return nullptr;
        }
        const core::type::TextureDimension dimension = enum_mapper_.MapDim(dim, arrayed);
        if (dimension == core::type::TextureDimension::kNone) {
            return nullptr;
        }
        // Storage images that are only read also come here: an Rgba8 image with just a read mark
        // becomes a sampled texture of f32, not a storage texture. So does an image of unknown
        // format, because a WGSL storage texture must name its texel format.
        if (usage.IsSampledTexture() ||
            (usage.IsStorageReadTexture() && !usage.IsStorageWriteTexture()) ||
            format == static_cast<uint32_t>(spv::ImageFormat::Unknown)) {
            const Type* component = ConvertType(spirv_type->GetSingleWordInOperand(0));
            if (component == nullptr) {
                return nullptr;
            }
            // Either sign is enough: the Depth operand of the type or a depth mark from a Dref
            // instruction. WGSL depth textures have no component type, so component goes unused in
            // this branch.
            if (depth || usage.IsDepthTexture()) {
                if (multisampled) {
                    result = type_manager_.DepthMultisampledTexture(dimension);
                } else {
                    result = type_manager_.DepthTexture(dimension);
                }
            } else if (multisampled) {
                // The WGSL multisampled texture type exists only as 2d. Another dimension records
                // an error, and the type is still built.
                if (dimension != core::type::TextureDimension::k2d) {
                    fail_stream_.Fail() << "WGSL multisampled textures must be 2d and "
                                           "non-arrayed: invalid multisampled texture variable or "
                                           "function parameter "
                                        << namer_.GetName(declaration->result_id()) << ": "
                                        << module_->Text(declaration);
                }
                result = type_manager_.MultisampledTexture(dimension, component);
            } else {
                result = type_manager_.SampledTexture(dimension, component);
            }
        } else {
            // Read-only images took the branch above, so a read mark here means the image is
            // written too, and the access is read_write. Without it, the image is only written.
            const core::Access access =
                usage.IsStorageReadTexture() ? core::Access::kReadWrite : core::Access::kWrite;
            if (access == core::Access::kReadWrite) {
                RequireReadWriteStorageTextures();
            }
            // A format without a WGSL texel format gives null here, before anything is cached.
            const core::TexelFormat texel_format = enum_mapper_.MapImageFormat(format);
            if (texel_format == core::TexelFormat::kUndefined) {
                return nullptr;
            }
            result = type_manager_.StorageTexture(dimension, texel_format, access);
        }
    } else {
        fail_stream_.Fail() << "unsupported: UniformConstant variable or function parameter is not "
                               "a recognized sampler or texture "
                            << module_->Text(declaration);
        return nullptr;
    }
    // Only a finished type gets here, as the null exits return earlier. Later calls for this
    // declaration return the same pointer.
    handle_types_[declaration] = result;
    return result;
}

// Gives the number of channels stored per texel, for example 1 for r32uint and 4 for rgba8unorm.
// Zero comes only with a recorded error, so callers must not use it as a count.
uint32_t ASTParser::ChannelCountForFormat(core::TexelFormat format) {
    switch (format) {
        case core::TexelFormat::kR32Float:
        case core::TexelFormat::kR32Sint:
        case core::TexelFormat::kR32Uint:
            return 1;
        case core::TexelFormat::kRg32Float:
        case core::TexelFormat::kRg32Sint:
        case core::TexelFormat::kRg32Uint:
            return 2;
        case core::TexelFormat::kRgba16Float:
        case core::TexelFormat::kRgba16Sint:
        case core::TexelFormat::kRgba16Uint:
        case core::TexelFormat::kRgba32Float:
        case core::TexelFormat::kRgba32Sint:
        case core::TexelFormat::kRgba32Uint:
        case core::TexelFormat::kRgba8Sint:
        case core::TexelFormat::kRgba8Snorm:
        case core::TexelFormat::kRgba8Uint:
        case core::TexelFormat::kRgba8Unorm:
            return 4;
        case core::TexelFormat::kUndefined:
        case core::TexelFormat::kBgra8Unorm:
        case core::TexelFormat::kR8Unorm:
            // Formats in this group have no count here and go on to the error below. The switch
            // has no default, which lets a compiler warn when a new format is not placed.
            break;
    }
    fail_stream_.Fail() << "unknown format " << static_cast<uint32_t>(format);
    return 0;
}

// Gives the type of a texel as shader code sees it, which is a four-component vector whatever the
// format stores. For r32uint this is a vector of four u32, although ChannelCountForFormat returns
// 1.
const Type* ASTParser::TexelTypeForFormat(core::TexelFormat format) {
    const Type* component = nullptr;
    switch (format) {
        case core::TexelFormat::kR32Float:
        case core::TexelFormat::kRg32Float:
        case core::TexelFormat::kRgba16Float:
        case core::TexelFormat::kRgba32Float:
        case core::TexelFormat::kRgba8Snorm:
        case core::TexelFormat::kRgba8Unorm:
            // The normalized 8-bit formats belong here with the float ones, because shaders read
            // and write their values as floating-point numbers.
            component = type_manager_.F32();
            break;
        case core::TexelFormat::kR32Sint:
        case core::TexelFormat::kRg32Sint:
        case core::TexelFormat::kRgba16Sint:
        case core::TexelFormat::kRgba32Sint:
        case core::TexelFormat::kRgba8Sint:
            component = type_manager_.I32();
            break;
        case core::TexelFormat::kR32Uint:
        case core::TexelFormat::kRg32Uint:
        case core::TexelFormat::kRgba16Uint:
        case core::TexelFormat::kRgba32Uint:
        case core::TexelFormat::kRgba8Uint:
            component = type_manager_.U32();
            break;
        case core::TexelFormat::kUndefined:
        case core::TexelFormat::kBgra8Unorm:
        case core::TexelFormat::kR8Unorm:
            fail_stream_.Fail() << "unknown format " << static_cast<uint32_t>(format);
            return nullptr;
    }
    return type_manager_.Vector(component, 4);
}

// Adds the requires directive for read_write storage textures to the module. The flag keeps it to
// one directive however many such textures GetHandleType meets.
void ASTParser::RequireReadWriteStorageTextures() {
    if (!required_read_write_textures_) {
        required_read_write_textures_ = true;
        builder_.AST().AddRequires(builder_.Create<ast::Requires>(
            Source{}, ast::Requires::LanguageFeatures{
                          wgsl::LanguageFeature::kReadonlyAndReadwriteStorageTextures}));
    }
}

}  // namespace lumo::spirv::reader::ast_parser

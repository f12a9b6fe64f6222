// FunctionEmitter: image and sampler instructions. Sampling, gathering, depth-reference sampling,
// texel loads and stores, and the size, level-count and sample-count queries become calls of the
// WGSL texture builtins that name the image and sampler declarations directly.

#include <cstring>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// The SPIR-V image-operand mask bits the translation handles.
constexpr uint32_t kImageOperandBias = 0x1;
// Operands follow the mask in the order of its bits, lowest first. A mask of 0xA, Lod with
// ConstOffset, is followed by the level and then the offset, so the bits must be handled in
// ascending order.
constexpr uint32_t kImageOperandLod = 0x2;
// This is the one handled bit that brings two operands, the derivatives in x and in y.
constexpr uint32_t kImageOperandGrad = 0x4;
constexpr uint32_t kImageOperandConstOffset = 0x8;
// The operand is the sample index used when a multisampled image is loaded.
constexpr uint32_t kImageOperandSample = 0x40;

// The coordinate axes of a texture dimension; 0 for none.
uint32_t AxesOf(core::type::TextureDimension dimension) {
    // The array layer is not an axis, so a 2D array counts 2 here and IsArrayed() accounts for the
    // extra component. A cube counts 3 because its coordinate is a direction.
    switch (dimension) {
        case core::type::TextureDimension::k1d:
            return 1;
        case core::type::TextureDimension::k2d:
        case core::type::TextureDimension::k2dArray:
            return 2;
        case core::type::TextureDimension::k3d:
        case core::type::TextureDimension::kCube:
        case core::type::TextureDimension::kCubeArray:
            return 3;
        case core::type::TextureDimension::kNone:
            return 0;
    }
    // Reached only for a value outside the enumerators; ImageCoordinates() rejects 0 with a
    // message.
    return 0;
}

// An arrayed texture has one more coordinate component, the layer, placed right after the axes. A
// size query of such a texture likewise ends with the number of layers.
bool IsArrayed(core::type::TextureDimension dimension) {
    return dimension == core::type::TextureDimension::k2dArray ||
           dimension == core::type::TextureDimension::kCubeArray;
}

// The coordinate of these opcodes carries a divisor after the axes. WGSL has no projective
// sampling, so ImageCoordinates() writes the division out.
bool IsProjective(spv::Op op) {
    return op == spv::Op::OpImageSampleProjImplicitLod ||
           op == spv::Op::OpImageSampleProjExplicitLod ||
           op == spv::Op::OpImageSampleProjDrefImplicitLod ||
           op == spv::Op::OpImageSampleProjDrefExplicitLod;
}

}  // namespace

// These opcodes take a sampled image as operand 0, an image combined with a sampler, so the
// translation has to find both. OpImageQueryLod belongs here for that reason although it is also a
// query.
bool FunctionEmitter::IsSampledImageOpcode(spv::Op op) {
    switch (op) {
        case spv::Op::OpImageSampleImplicitLod:
        case spv::Op::OpImageSampleExplicitLod:
        case spv::Op::OpImageSampleDrefImplicitLod:
        case spv::Op::OpImageSampleDrefExplicitLod:
        case spv::Op::OpImageSampleProjImplicitLod:
        case spv::Op::OpImageSampleProjExplicitLod:
        case spv::Op::OpImageSampleProjDrefImplicitLod:
        case spv::Op::OpImageSampleProjDrefExplicitLod:
        case spv::Op::OpImageGather:
        case spv::Op::OpImageDrefGather:
        case spv::Op::OpImageQueryLod:
            return true;
        default:
            return false;
    }
}

bool FunctionEmitter::IsImageQueryOpcode(spv::Op op) {
    switch (op) {
        case spv::Op::OpImageQuerySizeLod:
        case spv::Op::OpImageQuerySize:
        case spv::Op::OpImageQueryLod:
        case spv::Op::OpImageQueryLevels:
        case spv::Op::OpImageQuerySamples:
            return true;
        default:
            return false;
    }
}

// The level-of-detail query is taken out because it goes to TranslateImageQuery(), and the three
// opcodes that work on an image without a sampler are added.
bool FunctionEmitter::IsImageAccessOpcode(spv::Op op) {
    return (IsSampledImageOpcode(op) && op != spv::Op::OpImageQueryLod) ||
           op == spv::Op::OpImageFetch || op == spv::Op::OpImageRead || op == spv::Op::OpImageWrite;
}

// Operand 0 is traced back to the variable or parameter that declares the image, because WGSL
// texture builtins name the handle itself and not a loaded value. With follow_image set, the
// search takes the image side of a sampled image. A null result has already been reported, so
// callers just return.
const SpirvInstruction* FunctionEmitter::ImageDeclarationFor(const SpirvInstruction& inst) {
    if (inst.NumInOperands() == 0) {
        fail_stream_.Fail() << "not an image access instruction: " << module_.Text(&inst);
        return nullptr;
    }
    const SpirvInstruction* declaration =
        parser_.FindMemoryObjectDeclaration(inst.GetSingleWordInOperand(0), /*follow_image=*/true);
    if (declaration == nullptr) {
        fail_stream_.Fail() << "internal error: couldn't find image for " << module_.Text(&inst);
    }
    return declaration;
}

// Each call builds a new identifier for the declaration, so a translation that needs the image
// twice, such as the size query of an array, calls it twice.
const ast::Expression* FunctionEmitter::ImageExpressionFor(const SpirvInstruction& inst) {
    const SpirvInstruction* declaration = ImageDeclarationFor(inst);
    if (declaration == nullptr) {
        return nullptr;
    }
    return builder_.Expr(
        builder_.Ident(parser_.SourceFor(&inst), namer_.GetName(declaration->result_id())));
}

// The same operand 0 is followed as in ImageDeclarationFor(), but with follow_image off, which
// leads to the sampler side of the sampled image.
const ast::Expression* FunctionEmitter::SamplerExpressionFor(const SpirvInstruction& inst) {
    const SpirvInstruction* declaration =
        parser_.FindMemoryObjectDeclaration(inst.GetSingleWordInOperand(0), /*follow_image=*/false);
    if (declaration == nullptr) {
        fail_stream_.Fail() << "internal error: couldn't find sampler for " << module_.Text(&inst);
        return nullptr;
    }
    return builder_.Expr(
        builder_.Ident(parser_.SourceFor(&inst), namer_.GetName(declaration->result_id())));
}

const Texture* FunctionEmitter::TextureTypeFor(const SpirvInstruction* declaration) {
    // After an earlier failure nothing more is looked up, which keeps the first message from being
    // followed by others that only result from it.
    if (!parser_.success()) {
        return nullptr;
    }
    const Type* type = parser_.GetHandleType(declaration);
    if (type == nullptr) {
        // GetHandleType() has said why.
        return nullptr;
    }
    // The handle type can be a pointer or an alias around the texture, so both are removed before
    // the cast. Anything else, a sampler for instance, is reported below.
    if (const auto* texture = Type::UnwrapAliasAndPtr(type)->As<Texture>()) {
        return texture;
    }
    fail_stream_.Fail() << "invalid texture type for " << module_.Text(declaration);
    return nullptr;
}

TypedExpression FunctionEmitter::AsI32Expression(TypedExpression value) {
    // An empty value passes through, so callers may wrap an operand directly and test the result
    // afterwards.
    if (!value || value.type->Is<I32>()) {
        return value;
    }
    // This is a conversion of the value and not a bitcast: a u32 in the i32 range keeps its value,
    // and a float is truncated, 2.7 becoming 2. A caller that wants rounding has to do it first.
    return {parser_.type_manager().I32(),
            builder_.Call(Source{}, builder_.Expr("i32"), value.expression)};
}

// Only unsigned values change: a vec2<u32> becomes a vec2 of i32 with the same width and a u32
// becomes an i32. Floats and signed integers come back untouched, so coordinates of any kind can
// be passed in.
TypedExpression FunctionEmitter::AsSignedExpression(TypedExpression value) {
    if (!value) {
        return value;
    }
    if (Type::IsUnsignedIntegerVector(value.type)) {
        const auto* vector = value.type->As<Vector>();
        const Type* signed_type =
            parser_.type_manager().Vector(parser_.type_manager().I32(), vector->width);
        return {signed_type,
                builder_.Call(Source{}, signed_type->Build(builder_).expr, value.expression)};
    }
    if (value.type->Is<U32>()) {
        return AsI32Expression(value);
    }
    return value;
}

lumo::Vector<const ast::Expression*, 2> FunctionEmitter::ImageCoordinates(
    const SpirvInstruction& inst) {
    if (!parser_.success()) {
        return {};
    }
    const SpirvInstruction* declaration = ImageDeclarationFor(inst);
    if (declaration == nullptr) {
        return {};
    }
    if (inst.NumInOperands() < 2) {
        fail_stream_.Fail() << "image access is missing a coordinate parameter: "
                            << module_.Text(&inst);
        return {};
    }
    const TypedExpression raw_coords = OperandExpression(inst, 1);
    if (!raw_coords) {
        return {};
    }
    const Texture* texture = TextureTypeFor(declaration);
    if (texture == nullptr) {
        return {};
    }
    const uint32_t axes = AxesOf(texture->dimension);
    // A texture without a known dimension has 0 axes and ends here, so the swizzles below work
    // with one to three axes.
    if (axes == 0 || axes > 3) {
        fail_stream_.Fail() << "unsupported image dimensionality for " << texture->TypeInfo().name
                            << " prompted by " << module_.Text(&inst);
        return {};
    }
    const bool arrayed = IsArrayed(texture->dimension);
    const bool projective = IsProjective(inst.opcode());

    // The components the coordinate supplies, and their scalar type.
    const Type* coords_type = Type::UnwrapRef(raw_coords.type);
    const Type* component_type = nullptr;
    uint32_t supplied = 0;
    if (Type::IsFloatScalar(coords_type) || Type::IsIntegerScalar(coords_type)) {
        component_type = coords_type;
        supplied = 1;
    } else if (const auto* vector = coords_type->As<Vector>()) {
        component_type = vector->element;
        supplied = vector->width;
    }
    // Still 0 if the coordinate is neither a number nor a vector.
    if (supplied == 0) {
        fail_stream_.Fail() << "bad or unsupported coordinate type for image access: "
                            << module_.Text(&inst);
        return {};
    }
    // A projective 2D access needs 2 + 0 + 1 = 3 components, a cube array 3 + 1 + 0 = 4.
    const uint32_t required = axes + (arrayed ? 1 : 0) + (projective ? 1 : 0);
    // More components than required are allowed, and the surplus is dropped by the swizzle below;
    // only too few is an error.
    if (supplied < required) {
        fail_stream_.Fail() << "image access required " << required
                            << " coordinate components, but only " << supplied
                            << " provided, in: " << module_.Text(&inst);
        return {};
    }

    // The first `axes` components, divided by the next one for a projective access.
    auto prefix = [&]() -> TypedExpression {
        const ast::Expression* value = raw_coords.expression;
        // The swizzle is left out when the coordinate has just the axes. With one axis that
        // coordinate is a scalar, which has no members to select.
        if (supplied > axes) {
            const ast::Identifier* swizzle = PrefixSwizzleMember(axes);
            if (swizzle == nullptr) {
                return {};
            }
            value = builder_.MemberAccessor(Source{}, value, swizzle);
        }
        // The divisor is the component just after the axes, z for a 2D access. It is read from the
        // untouched coordinate because the swizzled value no longer contains it. WGSL divides a
        // vector by a scalar component by component.
        if (projective) {
            const ast::Identifier* divisor = SwizzleMember(axes);
            if (divisor == nullptr) {
                return {};
            }
            value = builder_.Create<ast::BinaryExpression>(
                Source{}, core::BinaryOp::kDivide, value,
                builder_.MemberAccessor(Source{}, raw_coords.expression, divisor));
        }
        // WGSL has no one-component vector, so a single axis keeps the scalar type.
        const Type* type =
            axes == 1 ? component_type : parser_.type_manager().Vector(component_type, axes);
        return AsSignedExpression({type, value});
    };

    lumo::Vector<const ast::Expression*, 2> result;
    if (arrayed) {
        const TypedExpression coords = prefix();
        const ast::Identifier* layer_member = SwizzleMember(axes);
        if (!coords || layer_member == nullptr) {
            return {};
        }
        TypedExpression layer{
            component_type, builder_.MemberAccessor(Source{}, raw_coords.expression, layer_member)};
        // The rounding must come before the conversion to i32, which truncates: a layer of 1.6
        // rounds to 2, where truncation alone would pick layer 1. Integer layers skip this step.
        if (Type::IsFloatScalar(component_type)) {
            // A float layer selects the nearest layer (Vulkan's image array layer rounding).
            layer.expression = builder_.Call(Source{}, builder_.Expr("round"), layer.expression);
        }
        layer = AsI32Expression(layer);
        // The layer is a separate argument in WGSL and follows the coordinate directly, so the
        // order of these two pushes is the order in the call.
        result.Push(coords.expression);
        result.Push(layer.expression);
        return result;
    }
    // If every component is wanted, the expression is used whole, without a swizzle. All other
    // shapes go through prefix().
    if (supplied == required && !projective) {
        const TypedExpression coords = AsSignedExpression({coords_type, raw_coords.expression});
        result.Push(coords.expression);
        return result;
    }
    const TypedExpression coords = prefix();
    if (!coords) {
        return {};
    }
    result.Push(coords.expression);
    return result;
}

// Gives the four-component value that textureStore needs, or null after a failure. No conversion
// between float, signed and unsigned takes place: the texel must have the kind of the format's
// channels and at least as many components as the format has.
const ast::Expression* FunctionEmitter::TexelForStorageWrite(const SpirvInstruction& inst,
                                                             TypedExpression texel,
                                                             const Texture* texture) {
    const auto* storage = texture->As<StorageTexture>();
    if (storage == nullptr) {
        fail_stream_.Fail() << "writing to other than storage texture: " << module_.Text(&inst);
        return nullptr;
    }
    const core::TexelFormat format = storage->texel_format;
    const Type* dest_type = parser_.TexelTypeForFormat(format);
    if (dest_type == nullptr) {
        return nullptr;
    }
    const uint32_t dest_count = 4;
    // The code below fills up to four components and distinguishes just three kinds of channel, so
    // a new format whose texel type breaks either rule stops here.
    LUMO_ASSERT(dest_type->Is<Vector>() && dest_type->As<Vector>()->width == dest_count);
    LUMO_ASSERT(Type::IsFloatVector(dest_type) || Type::IsUnsignedIntegerVector(dest_type) ||
                Type::IsSignedIntegerVector(dest_type));

    const Type* src_type = Type::UnwrapRef(texel.type);
    // The common case needs no rebuilding: a texel that already has the format's type is passed on
    // as it is.
    if (src_type == dest_type) {
        return texel.expression;
    }
    // Scalars are accepted next to vectors, since a format with one channel may be written from a
    // scalar. A signed texel for a float format matches none of the three lines and is refused.
    const bool kinds_agree =
        (Type::IsFloatScalarOrVector(src_type) && Type::IsFloatVector(dest_type)) ||
        (Type::IsUnsignedScalarOrVector(src_type) && Type::IsUnsignedIntegerVector(dest_type)) ||
        (Type::IsSignedScalarOrVector(src_type) && Type::IsSignedIntegerVector(dest_type));
    if (!kinds_agree) {
        fail_stream_.Fail() << "invalid texel type for storage texture write: component must be "
                               "float, signed integer, or unsigned integer to match the texture "
                               "channel type: "
                            << module_.Text(&inst);
        return nullptr;
    }
    const uint32_t required_count = parser_.ChannelCountForFormat(format);
    LUMO_ASSERT(0 < required_count && required_count <= 4);
    const auto* src_vector = src_type->As<Vector>();
    const uint32_t supplied_count = src_vector == nullptr ? 1 : src_vector->width;
    // Padding is allowed only for channels the format does not store. A scalar written to a
    // two-channel format fails with 1 provided and 2 required, so a stored channel is not filled
    // with an invented zero.
    if (supplied_count < required_count) {
        fail_stream_.Fail() << "texel has too few components for storage texture: "
                            << supplied_count << " provided but " << required_count
                            << " required, in: " << module_.Text(&inst);
        return nullptr;
    }
    if (supplied_count == 4) {
        return texel.expression;
    }
    // WGSL's textureStore takes four components; the format ignores the ones it lacks.
    const Type* component = src_vector == nullptr ? src_type : src_vector->element;
    // The texel itself is the first constructor argument and zeros follow it. A vec2 starts the
    // loop at 2 and gets two zeros, a scalar starts at 1 and gets three; the WGSL constructor
    // accepts such a mix of vector and scalars.
    lumo::Vector<const ast::Expression*, 4> components{texel.expression};
    for (uint32_t i = supplied_count; i < 4; ++i) {
        components.Push(parser_.ZeroValueFor(component));
    }
    const Type* vec4 = parser_.type_manager().Vector(component, 4);
    return builder_.Call(Source{}, vec4->Build(builder_).expr, std::move(components));
}

// Builds one texture call. The arguments are collected in WGSL order, image, sampler, coordinate
// and layer first, while arg_index walks the SPIR-V operands and the builtin's name grows by
// suffixes. The call becomes a statement if the instruction has no result; otherwise its value is
// adapted to the SPIR-V result type and emitted. False means failure.
bool FunctionEmitter::TranslateImageAccess(const SpirvInstruction& inst) {
    const SpirvInstruction* image = ImageDeclarationFor(inst);
    if (image == nullptr) {
        return false;
    }
    const spv::Op op = inst.opcode();
    lumo::Vector<const ast::Expression*, 8> args;
    // The pointer may be null here; the loop just before the call is built checks all the
    // arguments together.
    args.Push(ImageExpressionFor(inst));
    if (IsSampledImageOpcode(op)) {
        const ast::Expression* sampler = SamplerExpressionFor(inst);
        if (sampler == nullptr) {
            return false;
        }
        args.Push(sampler);
    }
    const Type* handle_type = parser_.GetHandleType(image);
    const Texture* texture =
        handle_type == nullptr ? nullptr : Type::UnwrapAliasAndPtr(handle_type)->As<Texture>();
    if (texture == nullptr) {
        return fail_stream_.Fail();
    }
    const auto coords = ImageCoordinates(inst);
    // A successful coordinate has at least one expression, so empty can only mean a failure that
    // ImageCoordinates() reported.
    if (coords.IsEmpty()) {
        return false;
    }
    for (const ast::Expression* c : coords) {
        args.Push(c);
    }
    // Operands 0 and 1, the image and the coordinate, are used up. From here arg_index must point
    // at the next unread operand, or the mask below is taken from the wrong place.
    uint32_t arg_index = 2;
    const uint32_t num_args = inst.NumInOperands();

    const auto opcode_value = static_cast<uint32_t>(op);
    // The range relies on the numbering of the SPIR-V opcodes. It matters because the default case
    // of the switch below takes any remaining opcode for a plain sample.
    if (opcode_value < static_cast<uint32_t>(spv::Op::OpImageSampleImplicitLod) ||
        opcode_value > static_cast<uint32_t>(spv::Op::OpImageWrite)) {
        return fail_stream_.Fail()
               << "internal error: unrecognized image access: " << module_.Text(&inst);
    }
    std::string builtin_name;
    // Loads and stores clear this, as their WGSL names do not change when a level is given.
    bool use_level_suffix = true;
    bool is_dref_sample = false;
    bool is_gather = false;
    // Remembered for the end, where a plain sample of a depth texture needs its single value
    // widened.
    bool is_plain_sample = false;
    // Dref follows the coordinate in SPIR-V and the coordinate and layer in WGSL, so appending it
    // puts it in the right place. It must run before the image operands are read.
    auto push_dref = [&]() -> bool {
        if (arg_index < num_args) {
            args.Push(OperandExpression(inst, arg_index).expression);
            ++arg_index;
            return true;
        }
        return fail_stream_.Fail() << "image depth-compare instruction is missing a Dref operand: "
                                   << module_.Text(&inst);
    };
    // Each case picks the base name and consumes the operands special to its opcode, leaving
    // arg_index at the optional image-operand mask.
    switch (op) {
        case spv::Op::OpImageSampleDrefImplicitLod:
        case spv::Op::OpImageSampleDrefExplicitLod:
        case spv::Op::OpImageSampleProjDrefImplicitLod:
        case spv::Op::OpImageSampleProjDrefExplicitLod:
            is_dref_sample = true;
            builtin_name = "textureSampleCompare";
            if (!push_dref()) {
                return false;
            }
            break;
        case spv::Op::OpImageFetch:
        case spv::Op::OpImageRead:
            builtin_name = "textureLoad";
            use_level_suffix = false;
            break;
        case spv::Op::OpImageGather:
            is_gather = true;
            builtin_name = "textureGather";
            if (arg_index < num_args) {
                // WGSL takes the component first, and a depth texture has only one.
                if (!texture->Is<DepthTexture>()) {
                    // Inserting at the front moves the image and sampler back by one, so the call
                    // reads component, texture, sampler, coordinate.
                    const TypedExpression component =
                        AsI32Expression(OperandExpression(inst, arg_index));
                    args.Insert(0, component.expression);
                }
                // The operand is stepped over for a depth texture too; without that, the
                // component's id would be read as the mask.
                ++arg_index;
            }
            break;
        case spv::Op::OpImageDrefGather:
            is_gather = true;
            builtin_name = "textureGatherCompare";
            if (!push_dref()) {
                return false;
            }
            break;
        case spv::Op::OpImageWrite: {
            builtin_name = "textureStore";
            use_level_suffix = false;
            if (arg_index >= num_args) {
                return fail_stream_.Fail()
                       << "image write is missing a Texel operand: " << module_.Text(&inst);
            }
            const TypedExpression texel = OperandExpression(inst, arg_index);
            if (!texel) {
                return false;
            }
            // The texel goes after the coordinate and the layer, which is where textureStore
            // expects its value.
            const ast::Expression* converted = TexelForStorageWrite(inst, texel, texture);
            if (converted == nullptr) {
                return false;
            }
            args.Push(converted);
            ++arg_index;
            break;
        }
        default:
            is_plain_sample = true;
            builtin_name = "textureSample";
            break;
    }

    // Image operands: the mask, then its operands in the order of the mask's bits.
    uint32_t mask = 0;
    // The mask is optional, and without one all the steps below are skipped. In an explicit-level
    // sample with mask 0xA, operand 2 is the mask, 3 the level and 4 the offset; the call becomes
    // textureSampleLevel with those two as its last arguments.
    if (arg_index < num_args) {
        mask = inst.GetSingleWordInOperand(arg_index);
        ++arg_index;
    }
    // Each step takes its operand, advances arg_index and clears its bit. A bit whose operand is
    // absent stays set and is caught by the test for leftover bits.
    if ((mask & kImageOperandBias) && arg_index < num_args) {
        if (is_dref_sample) {
            return fail_stream_.Fail() << "WGSL does not support depth-reference sampling with "
                                          "level-of-detail bias: "
                                       << module_.Text(&inst);
        }
        if (is_gather) {
            return fail_stream_.Fail()
                   << "WGSL does not support image gather with level-of-detail bias: "
                   << module_.Text(&inst);
        }
        builtin_name += "Bias";
        args.Push(OperandExpression(inst, arg_index).expression);
        ++arg_index;
        mask &= ~kImageOperandBias;
    }
    bool has_level = false;
    // The level is noted in has_level so that a load does not receive a second, implied one
    // further down.
    if ((mask & kImageOperandLod) && arg_index < num_args) {
        has_level = true;
        if (use_level_suffix) {
            builtin_name += "Level";
        }
        if (is_dref_sample || is_gather) {
            // WGSL's comparison sampling at an explicit level has no level operand: it always
            // samples level 0, so only a constant 0.0 (or null) level is translatable.
            const uint32_t lod_id = inst.GetSingleWordInOperand(arg_index);
            // The operand has to be a constant whose value is known now. A specialization constant
            // or a computed level has another opcode, so is_zero stays false and the instruction
            // is refused.
            const SpirvInstruction* lod = module_.GetDef(lod_id);
            bool is_zero = false;
            if (lod != nullptr && lod->opcode() == spv::Op::OpConstantNull) {
                is_zero = true;
            } else if (lod != nullptr && lod->opcode() == spv::Op::OpConstant &&
                       lod->NumInOperands() > 0) {
                const SpirvInstruction* lod_type = module_.GetDef(lod->type_id());
                // Only a float constant is read as bits of a float; a constant of another type
                // does not count as zero.
                if (lod_type != nullptr && lod_type->opcode() == spv::Op::OpTypeFloat) {
                    const uint32_t bits = lod->GetSingleWordInOperand(0);
                    float value = 0;
                    // Copying the bytes reinterprets the word without breaking the aliasing rules.
                    // The comparison is made on floats, so negative zero is accepted as well.
                    std::memcpy(&value, &bits, sizeof(value));
                    is_zero = value == 0.0f;
                }
            }
            if (!is_zero) {
                return fail_stream_.Fail()
                       << "WGSL comparison sampling without derivatives requires "
                          "level-of-detail 0.0"
                       << module_.Text(&inst);
            }
        } else {
            TypedExpression lod = OperandExpression(inst, arg_index);
            if (texture->Is<DepthTexture>()) {
                // WGSL takes a depth texture's level as an integer.
                lod = AsI32Expression(lod);
            }
            args.Push(lod.expression);
        }
        // Advances even where no level was added to the call, because the operand has been dealt
        // with and the next bit's operand follows it.
        ++arg_index;
        mask &= ~kImageOperandLod;
    }
    // In WGSL the level of a load is a required argument for sampled and depth textures, while
    // storage textures have none and multisampled ones take a sample index in its place. The zero
    // has to be added here, directly after the coordinate and layer.
    if (!has_level && (op == spv::Op::OpImageFetch || op == spv::Op::OpImageRead) &&
        !texture->IsAnyOf<DepthMultisampledTexture, MultisampledTexture, StorageTexture>()) {
        // textureLoad of a sampled or depth texture names its level.
        args.Push(builder_.Expr(Source{}, core::i32(0)));
    }
    // Two operands must be present, so the bound tests the second one. If just one is there, the
    // bit remains set and the instruction fails below.
    if ((mask & kImageOperandGrad) && arg_index + 1 < num_args) {
        if (is_dref_sample) {
            return fail_stream_.Fail()
                   << "WGSL does not support depth-reference sampling with explicit gradient: "
                   << module_.Text(&inst);
        }
        if (is_gather) {
            return fail_stream_.Fail()
                   << "WGSL does not support image gather with explicit gradient: "
                   << module_.Text(&inst);
        }
        builtin_name += "Grad";
        args.Push(OperandExpression(inst, arg_index).expression);
        args.Push(OperandExpression(inst, arg_index + 1).expression);
        arg_index += 2;
        mask &= ~kImageOperandGrad;
    }
    if ((mask & kImageOperandConstOffset) && arg_index < num_args) {
        // WGSL's textureLoad and textureStore have no offset parameter, so these opcodes are
        // refused before an argument is added.
        if (op == spv::Op::OpImageFetch || op == spv::Op::OpImageRead ||
            op == spv::Op::OpImageWrite) {
            return fail_stream_.Fail() << "ConstOffset is only permitted for sampling, gather, or "
                                          "depth-reference gather operations: "
                                       << module_.Text(&inst);
        }
        // The case list is written without a default, so a dimension added to the enumeration can
        // draw a compiler warning here. The offset builtins of WGSL cover just the three
        // dimensions let through.
        switch (texture->dimension) {
            case core::type::TextureDimension::k2d:
            case core::type::TextureDimension::k2dArray:
            case core::type::TextureDimension::k3d:
                break;
            case core::type::TextureDimension::k1d:
            case core::type::TextureDimension::kCube:
            case core::type::TextureDimension::kCubeArray:
            case core::type::TextureDimension::kNone:
                return fail_stream_.Fail()
                       << "ConstOffset is only permitted for 2D, 2D Arrayed, and 3D textures: "
                       << module_.Text(&inst);
        }
        // WGSL offsets are signed, so unsigned constants are converted. The offset comes after the
        // level, bias or gradients in the call, which matches the order of the mask bits.
        args.Push(AsSignedExpression(OperandExpression(inst, arg_index)).expression);
        ++arg_index;
        mask &= ~kImageOperandConstOffset;
    }
    if ((mask & kImageOperandSample) && arg_index < num_args) {
        // Lands directly after the coordinate and layer for a multisampled load, because no
        // implied level was added for that texture.
        args.Push(AsI32Expression(OperandExpression(inst, arg_index)).expression);
        ++arg_index;
        mask &= ~kImageOperandSample;
    }
    // Anything left is an operand kind without a translation, or a handled bit that had no
    // operand. Failing here prevents a call that silently ignores part of the instruction.
    if (mask != 0) {
        return fail_stream_.Fail()
               << "unsupported image operands (" << mask << "): " << module_.Text(&inst);
    }

    // The pushes above do not test their operands one by one, so a failed operand arrives here as
    // a null pointer and stops the translation before the call uses it.
    for (const ast::Expression* arg : args) {
        if (arg == nullptr) {
            return false;
        }
    }
    const ast::CallExpression* call =
        builder_.Call(Source{}, builder_.Expr(builtin_name), std::move(args));

    // A type id of 0 means the instruction yields nothing, as with OpImageWrite, so the call
    // stands as a statement of its own.
    if (inst.type_id() == 0) {
        AppendStatement(builder_.Create<ast::CallStatement>(Source{}, call));
        return true;
    }
    const Type* result_type = parser_.ConvertType(inst.type_id());
    if (result_type == nullptr) {
        return false;
    }
    const auto* result_vector = result_type->As<Vector>();
    const Type* result_component = result_vector == nullptr ? result_type : result_vector->element;
    const ast::Expression* value = call;
    // Depth-compare sampling is left out because its SPIR-V result is already a scalar, and a
    // gather because it returns four values in both languages. For a four-component result the
    // value becomes the depth followed by three zeros.
    if (texture->IsAnyOf<DepthTexture, DepthMultisampledTexture>() &&
        (is_plain_sample || op == spv::Op::OpImageFetch) && result_vector != nullptr) {
        // WGSL gives one depth value where SPIR-V expects a four-component vector.
        lumo::Vector<const ast::Expression*, 4> components{call};
        for (uint32_t i = 1; i < result_vector->width; ++i) {
            components.Push(parser_.ZeroValueFor(result_component));
        }
        value = builder_.Call(Source{}, result_type->Build(builder_).expr, std::move(components));
    }
    const SpirvInstruction* image_type = parser_.HandleSpirvType(image);
    if (image_type == nullptr || image_type->opcode() != spv::Op::OpTypeImage) {
        return fail_stream_.Fail()
               << "invalid image type for image memory object declaration " << module_.Text(image);
    }
    // Operand 0 of OpTypeImage is the type of one sampled component, which is compared with the
    // component of the result to decide whether the call needs a bitcast.
    const Type* sampled_type = parser_.ConvertType(image_type->GetSingleWordInOperand(0));
    if (sampled_type == nullptr) {
        return false;
    }
    if (sampled_type != result_component) {
        // A signed texel read as unsigned, or the reverse: the bits stay.
        value = parser_.Bitcast(result_type, call);
    }
    // The requirement covers gathers as well as samples, since both count as sampled-image
    // opcodes; loads, which use no sampler, may have integer components. Nothing has been emitted
    // at this point, so the failure leaves no half-finished statement.
    if (!sampled_type->Is<F32>() && IsSampledImageOpcode(op)) {
        return fail_stream_.Fail() << "sampled image must have float component type";
    }
    return EmitLetOrHoistedWrite(inst, {result_type, value});
}

// Queries read properties of the image declaration and need no coordinate or sampler. WGSL returns
// sizes and counts as u32, so each case builds the unsigned value first and converts it if SPIR-V
// declares a signed result.
bool FunctionEmitter::TranslateImageQuery(const SpirvInstruction& inst) {
    const SpirvInstruction* image = ImageDeclarationFor(inst);
    if (image == nullptr) {
        return false;
    }
    const Texture* texture = TextureTypeFor(image);
    if (texture == nullptr) {
        return false;
    }
    const spv::Op op = inst.opcode();
    switch (op) {
        case spv::Op::OpImageQuerySize:
        case spv::Op::OpImageQuerySizeLod: {
            lumo::Vector<const ast::Expression*, 2> dims_args{ImageExpressionFor(inst)};
            if (op == spv::Op::OpImageQuerySizeLod) {
                // Only the Lod form has a second operand, the mip level, which textureDimensions
                // takes as an optional second argument.
                dims_args.Push(ExpressionForId(inst.GetSingleWordInOperand(1)).expression);
            }
            // Both the image and the level may have failed to translate, and either is null in
            // that case.
            for (const ast::Expression* arg : dims_args) {
                if (arg == nullptr) {
                    return false;
                }
            }
            const ast::Expression* dims =
                builder_.Call(Source{}, builder_.Expr("textureDimensions"), std::move(dims_args));
            if (texture->dimension == core::type::TextureDimension::kCube ||
                texture->dimension == core::type::TextureDimension::kCubeArray) {
                // WGSL gives a cube's face size as two components; SPIR-V asks for them alone.
                dims = builder_.MemberAccessor(Source{}, dims, PrefixSwizzleMember(2));
            }
            lumo::Vector<const ast::Expression*, 2> exprs{dims};
            // SPIR-V puts the layer count into the last component of the size, whereas WGSL has a
            // separate builtin for it. A 2D array therefore gives a three-component vector built
            // from textureDimensions and textureNumLayers.
            if (IsArrayed(texture->dimension)) {
                exprs.Push(builder_.Call(Source{}, builder_.Expr("textureNumLayers"),
                                         ImageExpressionFor(inst)));
            }
            const Type* result_type = parser_.ConvertType(inst.type_id());
            if (result_type == nullptr) {
                return false;
            }
            // The constructor that joins the parts must be unsigned, because its arguments are u32
            // and WGSL does not convert them implicitly. A null answer marks a result type that is
            // not an integer.
            const Type* unsigned_type = parser_.type_manager().ToUnsigned(result_type);
            if (unsigned_type == nullptr) {
                return fail_stream_.Fail()
                       << "image size query must have an integer result: " << module_.Text(&inst);
            }
            TypedExpression value{unsigned_type, exprs[0]};
            // With a single part the call already has the full size, so no constructor is put
            // around it.
            if (exprs.Length() > 1) {
                value.expression =
                    builder_.Call(Source{}, unsigned_type->Build(builder_).expr, std::move(exprs));
            }
            // The conversion is applied once to the joined value: a signed 2D array size becomes a
            // signed three-component constructor around the unsigned one.
            if (Type::IsSignedScalarOrVector(result_type)) {
                value = AsSignedExpression(value);
            }
            return EmitLetOrHoistedWrite(inst, value);
        }
        case spv::Op::OpImageQueryLevels:
        case spv::Op::OpImageQuerySamples: {
            const char* name =
                op == spv::Op::OpImageQueryLevels ? "textureNumLevels" : "textureNumSamples";
            const ast::Expression* image_expr = ImageExpressionFor(inst);
            const Type* result_type = parser_.ConvertType(inst.type_id());
            if (image_expr == nullptr || result_type == nullptr) {
                return false;
            }
            const ast::Expression* value = builder_.Call(Source{}, builder_.Expr(name), image_expr);
            // Both builtins return u32, so a signed result wraps the call in its own type, as in
            // i32(textureNumLevels(t)).
            if (!result_type->Is<U32>()) {
                value = builder_.Call(Source{}, result_type->Build(builder_).expr, value);
            }
            return EmitLetOrHoistedWrite(inst, {result_type, value});
        }
        // Named as a case of its own so that the message tells the user it is a limit of WGSL and
        // not an opcode the reader fails to recognize.
        case spv::Op::OpImageQueryLod:
            return fail_stream_.Fail()
                   << "WGSL does not support querying the level of detail of an image: "
                   << module_.Text(&inst);
        default:
            return fail_stream_.Fail() << "unhandled image query: " << module_.Text(&inst);
    }
}

}  // namespace lumo::spirv::reader::ast_parser

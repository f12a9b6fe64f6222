// lumo::ast::transform::Renamer.
#include "lumo/lang/wgsl/ast/transform/renamer.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/hlsl/common/keywords.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_directive.h"
#include "lumo/lang/wgsl/ast/diagnostic_rule_name.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/sem/accessor_expression.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/utils/containers/hashmap.h"
#include "lumo/utils/containers/hashset.h"

// Clones a program while giving new names to the identifiers that must not keep theirs. A first
// walk over the source tree collects the identifier nodes that stand for built-in things; a test
// by target, word list and requested names then sorts the rest into kept and renamed. Names enter
// the output symbol table in a fixed order: kept ones, requested ones, then fresh ones made while
// the clone runs. That order stops a fresh name from capturing a kept one. Two static accessors
// expose the word lists.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Renamer);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::Renamer::Config);

namespace lumo::ast::transform {
namespace {

// Sorted byte-wise (uppercase before lowercase) for std::binary_search. The GLSL keywords,
// built-in functions and gl_ variables, and the Metal Shading Language keywords, types and
// functions that a WGSL name may collide with.
constexpr std::array<std::string_view, 358> kRenamerGlslWords = {
    "abs",
    "acos",
    "acosh",
    "active",
    "all",
    "any",
    "asin",
    "asinh",
    "asm",
    "atan",
    "atanh",
    "atomicAdd",
    "atomicAnd",
    "atomicCompSwap",
    "atomicCounter",
    "atomicCounterDecrement",
    "atomicCounterIncrement",
    "atomicExchange",
    "atomicMax",
    "atomicMin",
    "atomicOr",
    "atomicXor",
    "atomic_uint",
    "attribute",
    "barrier",
    "bitCount",
    "bitfieldExtract",
    "bitfieldInsert",
    "bitfieldReverse",
    "bool",
    "break",
    "buffer",
    "bvec2",
    "bvec3",
    "bvec4",
    "case",
    "cast",
    "ceil",
    "centroid",
    "clamp",
    "class",
    "coherent",
    "common",
    "const",
    "continue",
    "cos",
    "cosh",
    "cross",
    "dFdx",
    "dFdy",
    "default",
    "degrees",
    "determinant",
    "discard",
    "distance",
    "dmat2",
    "dmat2x2",
    "dmat2x3",
    "dmat2x4",
    "dmat3",
    "dmat3x2",
    "dmat3x3",
    "dmat3x4",
    "dmat4",
    "dmat4x2",
    "dmat4x3",
    "dmat4x4",
    "do",
    "dot",
    "double",
    "dvec2",
    "dvec3",
    "dvec4",
    "else",
    "enum",
    "equal",
    "exp",
    "exp2",
    "extern",
    "external",
    "faceforward",
    "false",
    "filter",
    "findLSB",
    "findMSB",
    "fixed",
    "flat",
    "float",
    "floatBitsToInt",
    "floatBitsToUint",
    "floor",
    "for",
    "fract",
    "frexp",
    "fvec2",
    "fvec3",
    "fvec4",
    "fwidth",
    "gl_BaseInstance",
    "gl_BaseVertex",
    "gl_ClipDistance",
    "gl_DepthRangeParameters",
    "gl_DrawID",
    "gl_FragCoord",
    "gl_FragDepth",
    "gl_FrontFacing",
    "gl_GlobalInvocationID",
    "gl_InstanceID",
    "gl_LocalInvocationID",
    "gl_LocalInvocationIndex",
    "gl_NumSamples",
    "gl_NumWorkGroups",
    "gl_PerVertex",
    "gl_PointCoord",
    "gl_PointSize",
    "gl_Position",
    "gl_PrimitiveID",
    "gl_SampleID",
    "gl_SampleMask",
    "gl_SampleMaskIn",
    "gl_SamplePosition",
    "gl_VertexID",
    "gl_WorkGroupID",
    "gl_WorkGroupSize",
    "goto",
    "greaterThan",
    "greaterThanEqual",
    "groupMemoryBarrier",
    "half",
    "highp",
    "hvec2",
    "hvec3",
    "hvec4",
    "if",
    "iimage1D",
    "iimage1DArray",
    "iimage2D",
    "iimage2DArray",
    "iimage2DMS",
    "iimage2DMSArray",
    "iimage2DRect",
    "iimage3D",
    "iimageBuffer",
    "iimageCube",
    "iimageCubeArray",
    "image1D",
    "image1DArray",
    "image2D",
    "image2DArray",
    "image2DMS",
    "image2DMSArray",
    "image2DRect",
    "image3D",
    "imageBuffer",
    "imageCube",
    "imageCubeArray",
    "imageLoad",
    "imageSize",
    "imageStore",
    "imulExtended",
    "in",
    "inline",
    "inout",
    "input",
    "int",
    "intBitsToFloat",
    "interface",
    "invariant",
    "inverse",
    "inversesqrt",
    "isampler1D",
    "isampler1DArray",
    "isampler2D",
    "isampler2DArray",
    "isampler2DMS",
    "isampler2DMSArray",
    "isampler2DRect",
    "isampler3D",
    "isamplerBuffer",
    "isamplerCube",
    "isamplerCubeArray",
    "isinf",
    "isnan",
    "ivec2",
    "ivec3",
    "ivec4",
    "layout",
    "ldexp",
    "length",
    "lessThan",
    "lessThanEqual",
    "log",
    "log2",
    "long",
    "lowp",
    "main",
    "mat2",
    "mat2x2",
    "mat2x3",
    "mat2x4",
    "mat3",
    "mat3x2",
    "mat3x3",
    "mat3x4",
    "mat4",
    "mat4x2",
    "mat4x3",
    "mat4x4",
    "matrixCompMult",
    "max",
    "mediump",
    "memoryBarrier",
    "memoryBarrierAtomicCounter",
    "memoryBarrierBuffer",
    "memoryBarrierImage",
    "memoryBarrierShared",
    "min",
    "mix",
    "mod",
    "modf",
    "namespace",
    "noinline",
    "non_coherent",
    "noncoherent",
    "noperspective",
    "normalize",
    "not",
    "notEqual",
    "out",
    "outerProduct",
    "output",
    "packHalf2x16",
    "packSnorm2x16",
    "packSnorm4x8",
    "packUnorm2x16",
    "packUnorm4x8",
    "partition",
    "patch",
    "pow",
    "precise",
    "precision",
    "public",
    "radians",
    "readonly",
    "reflect",
    "refract",
    "resource",
    "restrict",
    "return",
    "round",
    "roundEven",
    "sample",
    "sampler1D",
    "sampler1DArray",
    "sampler1DArrayShadow",
    "sampler1DShadow",
    "sampler2D",
    "sampler2DArray",
    "sampler2DArrayShadow",
    "sampler2DMS",
    "sampler2DMSArray",
    "sampler2DRect",
    "sampler2DRectShadow",
    "sampler2DShadow",
    "sampler3D",
    "sampler3DRect",
    "samplerBuffer",
    "samplerCube",
    "samplerCubeArray",
    "samplerCubeArrayShadow",
    "samplerCubeShadow",
    "shared",
    "short",
    "sign",
    "sin",
    "sinh",
    "sizeof",
    "smooth",
    "smoothstep",
    "sqrt",
    "static",
    "step",
    "struct",
    "subroutine",
    "superp",
    "switch",
    "tan",
    "tanh",
    "template",
    "texelFetch",
    "texelFetchOffset",
    "texture",
    "textureGather",
    "textureGatherOffset",
    "textureGrad",
    "textureGradOffset",
    "textureLod",
    "textureLodOffset",
    "textureOffset",
    "textureProj",
    "textureProjGrad",
    "textureProjGradOffset",
    "textureProjLod",
    "textureProjLodOffset",
    "textureProjOffset",
    "textureSize",
    "this",
    "transpose",
    "true",
    "trunc",
    "typedef",
    "uaddCarry",
    "uimage1D",
    "uimage1DArray",
    "uimage2D",
    "uimage2DArray",
    "uimage2DMS",
    "uimage2DMSArray",
    "uimage2DRect",
    "uimage3D",
    "uimageBuffer",
    "uimageCube",
    "uimageCubeArray",
    "uint",
    "uintBitsToFloat",
    "umulExtended",
    "uniform",
    "union",
    "unpackHalf2x16",
    "unpackSnorm2x16",
    "unpackSnorm4x8",
    "unpackUnorm2x16",
    "unpackUnorm4x8",
    "unsigned",
    "usampler1D",
    "usampler1DArray",
    "usampler2D",
    "usampler2DArray",
    "usampler2DMS",
    "usampler2DMSArray",
    "usampler2DRect",
    "usampler3D",
    "usamplerBuffer",
    "usamplerCube",
    "usamplerCubeArray",
    "using",
    "usubBorrow",
    "uvec2",
    "uvec3",
    "uvec4",
    "varying",
    "vec2",
    "vec3",
    "vec4",
    "void",
    "volatile",
    "while",
    "writeonly",
};

// Same order rule as the GLSL list. The element count is part of the type and has to change with
// the entries: a list shorter than its count is padded at the end with empty views, which sort
// before every word and break the binary search.
constexpr std::array<std::string_view, 270> kRenamerMslWords = {
    "HUGE_VALF",
    "HUGE_VALH",
    "INFINITY",
    "MAXFLOAT",
    "MAXHALF",
    "M_1_PI_F",
    "M_1_PI_H",
    "M_2_PI_F",
    "M_2_PI_H",
    "M_2_SQRTPI_F",
    "M_2_SQRTPI_H",
    "M_E_F",
    "M_E_H",
    "M_LN10_F",
    "M_LN10_H",
    "M_LN2_F",
    "M_LN2_H",
    "M_LOG10E_F",
    "M_LOG10E_H",
    "M_LOG2E_F",
    "M_LOG2E_H",
    "M_PI_2_F",
    "M_PI_2_H",
    "M_PI_4_F",
    "M_PI_4_H",
    "M_PI_F",
    "M_PI_H",
    "M_SQRT1_2_F",
    "M_SQRT1_2_H",
    "M_SQRT2_F",
    "M_SQRT2_H",
    "NAN",
    "access",
    "alignas",
    "alignof",
    "and",
    "and_eq",
    "array",
    "array_ref",
    "as_type",
    "asm",
    "atomic",
    "atomic_bool",
    "atomic_int",
    "atomic_uint",
    "auto",
    "bitand",
    "bitor",
    "bool",
    "bool2",
    "bool3",
    "bool4",
    "break",
    "buffer",
    "case",
    "catch",
    "char",
    "char16_t",
    "char2",
    "char3",
    "char32_t",
    "char4",
    "class",
    "compl",
    "const",
    "const_cast",
    "const_reference",
    "constant",
    "constexpr",
    "continue",
    "decltype",
    "default",
    "delete",
    "depth2d",
    "depth2d_array",
    "depth2d_ms",
    "depth2d_ms_array",
    "depthcube",
    "depthcube_array",
    "device",
    "discard_fragment",
    "do",
    "double",
    "dynamic_cast",
    "else",
    "enum",
    "explicit",
    "extern",
    "false",
    "final",
    "float",
    "float2",
    "float2x2",
    "float2x3",
    "float2x4",
    "float3",
    "float3x2",
    "float3x3",
    "float3x4",
    "float4",
    "float4x2",
    "float4x3",
    "float4x4",
    "for",
    "fragment",
    "friend",
    "goto",
    "half",
    "half2",
    "half2x2",
    "half2x3",
    "half2x4",
    "half3",
    "half3x2",
    "half3x3",
    "half3x4",
    "half4",
    "half4x2",
    "half4x3",
    "half4x4",
    "if",
    "imageblock",
    "infinity",
    "inline",
    "int",
    "int16_t",
    "int2",
    "int3",
    "int32_t",
    "int4",
    "int64_t",
    "int8_t",
    "kernel",
    "long",
    "long2",
    "long3",
    "long4",
    "main",
    "matrix",
    "metal",
    "mutable",
    "namespace",
    "new",
    "noexcept",
    "not",
    "not_eq",
    "nullptr",
    "operator",
    "or",
    "or_eq",
    "override",
    "packed_bool2",
    "packed_bool3",
    "packed_bool4",
    "packed_char2",
    "packed_char3",
    "packed_char4",
    "packed_float2",
    "packed_float3",
    "packed_float4",
    "packed_half2",
    "packed_half3",
    "packed_half4",
    "packed_int2",
    "packed_int3",
    "packed_int4",
    "packed_short2",
    "packed_short3",
    "packed_short4",
    "packed_uchar2",
    "packed_uchar3",
    "packed_uchar4",
    "packed_uint2",
    "packed_uint3",
    "packed_uint4",
    "packed_ushort2",
    "packed_ushort3",
    "packed_ushort4",
    "patch_control_point",
    "private",
    "protected",
    "ptrdiff_t",
    "public",
    "r16snorm",
    "r16unorm",
    "r8unorm",
    "reference",
    "register",
    "reinterpret_cast",
    "return",
    "rg11b10f",
    "rg16snorm",
    "rg16unorm",
    "rg8snorm",
    "rg8unorm",
    "rgb10a2",
    "rgb9e5",
    "rgba16snorm",
    "rgba16unorm",
    "rgba8snorm",
    "rgba8unorm",
    "sampler",
    "short",
    "short2",
    "short3",
    "short4",
    "signed",
    "size_t",
    "sizeof",
    "srgba8unorm",
    "static",
    "static_assert",
    "static_cast",
    "struct",
    "switch",
    "template",
    "texture",
    "texture1d",
    "texture1d_array",
    "texture2d",
    "texture2d_array",
    "texture2d_ms",
    "texture2d_ms_array",
    "texture3d",
    "texture_buffer",
    "texturecube",
    "texturecube_array",
    "this",
    "thread",
    "thread_local",
    "threadgroup",
    "threadgroup_imageblock",
    "throw",
    "true",
    "try",
    "typedef",
    "typeid",
    "typename",
    "uchar",
    "uchar2",
    "uchar3",
    "uchar4",
    "uint",
    "uint16_t",
    "uint2",
    "uint3",
    "uint32_t",
    "uint4",
    "uint64_t",
    "uint8_t",
    "ulong2",
    "ulong3",
    "ulong4",
    "uniform",
    "union",
    "unsigned",
    "ushort",
    "ushort2",
    "ushort3",
    "ushort4",
    "using",
    "vec",
    "vertex",
    "virtual",
    "void",
    "volatile",
    "wchar_t",
    "while",
    "xor",
    "xor_eq",
};

// Whole-name, case-sensitive lookup, right only if the list is in ascending byte order, the order
// in which string_view compares. In the GLSL list "mix" is found, while "Mix" is not.
bool InWords(std::span<const std::string_view> words, std::string_view name) {
    return std::binary_search(words.begin(), words.end(), name);
}

// True for an empty name too. The cast matters where char is signed: the byte 0xC3 that begins an
// accented e in UTF-8 would be -61 there, below 0x80, and would pass as ASCII.
bool IsAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The rename test of one name under @p target, without the requested names.
bool TargetRenames(Renamer::Target target, std::string_view name) {
    // Has to precede the switch: the GLSL and Metal lists hold ASCII words only, so a lookup there
    // would find no collision and keep such a name.
    if (!IsAscii(name)) {
        return true;
    }
    switch (target) {
        case Renamer::Target::kAll:
            return true;
        case Renamer::Target::kGlsl:
            // The prefix and the double underscore catch names that no list could enumerate:
            // gl_thing and a__b are renamed, a_b is not. The prefix counts only at the start, the
            // underscores anywhere in the name.
            return InWords(kRenamerGlslWords, name) || name.starts_with("gl_") ||
                   name.find("__") != std::string_view::npos;
        case Renamer::Target::kHlsl:
            return hlsl::IsKeyword(name);
        case Renamer::Target::kMsl:
            return InWords(kRenamerMslWords, name);
    }
    // A value outside the enumeration renames everything.
    return true;
}

/// The identifiers of @p src that name built-in things and keep their names whatever the target.
Hashset<const ast::Identifier*, 64> PreservedIdentifiers(const Program& src) {
    // Type names that the module itself declares. An identifier that resolves to a type is kept
    // only if its symbol is absent here: f32 and vec4f stay, a declared struct S is renamed.
    Hashset<Symbol, 16> type_decl_names;
    for (const ast::TypeDecl* decl : src.AST().TypeDecls()) {
        type_decl_names.Add(decl->name->symbol);
    }
    // Keyed by identifier node, not by symbol, because one spelling can mean two things in a
    // program: the fract in modf(x).fract has to stay, while a user variable called fract may be
    // renamed.
    Hashset<const ast::Identifier*, 64> preserved;
    // Keeps both parts of a rule written as category.name; the category is null when the rule is a
    // bare name, such as derivative_uniformity.
    auto preserve_rule = [&](const ast::DiagnosticRuleName* rule) {
        if (rule == nullptr) {
            return;
        }
        if (rule->category != nullptr) {
            preserved.Add(rule->category);
        }
        preserved.Add(rule->name);
    };
    // A flat pass over the nodes, so nested expressions need no recursion: in local.xyz.y each of
    // the two accessors is met as a node of its own. The result is a set, so the order of the
    // nodes has no effect.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* accessor = node->As<ast::MemberAccessorExpression>()) {
            // The semantic node may be wrapped in a load or a materialisation, which would hide a
            // swizzle from the test below.
            const sem::Expression* sem_expr =
                sem::StripLoadOrMaterialize(src.Sem().Get<sem::Expression>(accessor));
            if (sem_expr != nullptr && sem_expr->Is<sem::Swizzle>()) {
                preserved.Add(accessor->member);
                continue;
            }
            // Not a swizzle, so the type of the object decides whose member this is. A failed
            // lookup is retried on the unwrapped node; if neither gives a typed value, the member
            // stays open to renaming.
            auto* object = src.Sem().Get<sem::ValueExpression>(accessor->object);
            if (object == nullptr) {
                object = lumo::As<sem::ValueExpression>(
                    sem::StripLoadOrMaterialize(src.Sem().Get<sem::Expression>(accessor->object)));
            }
            if (object != nullptr && object->Type() != nullptr) {
                const core::type::Type* ty = object->Type()->UnwrapPtrOrRef();
                // A user-declared struct has the semantic struct type, a built-in result structure
                // only the core one. So m.fract from modf is kept, while s.member is renamed
                // together with the member's declaration.
                if (ty->Is<core::type::Struct>() && !ty->Is<sem::Struct>()) {
                    preserved.Add(accessor->member);
                }
            }
        } else if (auto* attr = node->As<ast::DiagnosticAttribute>()) {
            preserve_rule(attr->control.rule_name);
        } else if (auto* directive = node->As<ast::DiagnosticDirective>()) {
            preserve_rule(directive->control.rule_name);
        } else if (auto* ident_expr = node->As<ast::IdentifierExpression>()) {
            const sem::Node* sem_node = src.Sem().Get(ident_expr);
            if (sem_node == nullptr) {
                continue;
            }
            if (auto* as_expr = sem_node->As<sem::Expression>()) {
                sem_node = sem::StripLoadOrMaterialize(as_expr);
            }
            // Covers enumerants, such as storage and read_write in var<storage, read_write>.
            if (sem_node->Is<sem::BuiltinEnumExpressionBase>()) {
                preserved.Add(ident_expr->identifier);
            } else if (sem_node->Is<sem::TypeExpression>() &&
                       !type_decl_names.Contains(ident_expr->identifier->symbol)) {
                preserved.Add(ident_expr->identifier);
            }
        } else if (auto* call = node->As<ast::CallExpression>()) {
            auto* sem_call = lumo::As<sem::Call>(
                sem::StripLoadOrMaterialize(src.Sem().Get<sem::Expression>(call)));
            if (sem_call == nullptr) {
                continue;
            }
            const sem::CallTarget* target = sem_call->Target();
            // The kind of target decides about the callee's name. abs(...) calls a built-in
            // function and vec4f(...) constructs a built-in type, so both stay; S(1.0) constructs
            // a declared type and helper(...) calls a user function, so both follow their
            // declarations.
            if (target->Is<sem::BuiltinFn>()) {
                preserved.Add(call->target->identifier);
            } else if ((target->Is<sem::ValueConstructor>() ||
                        target->Is<sem::ValueConversion>()) &&
                       !type_decl_names.Contains(call->target->identifier->symbol)) {
                preserved.Add(call->target->identifier);
            }
        }
    }
    return preserved;
}

}  // namespace

// Takes the map by value and moves it in, so a caller can hand over a temporary without a copy.
// Both fields are const and cannot change while Apply holds references into them.
Renamer::Config::Config(Target tgt, std::unordered_map<std::string, std::string> names)
    : target(tgt), requested_names(std::move(names)) {}
Renamer::Config::Config(const Config&) = default;
Renamer::Config::~Config() = default;

Renamer::Renamer() = default;
Renamer::~Renamer() = default;

// The view refers to a constant array with static storage, so it stays valid for the whole run. It
// lists exact words only: the gl_ prefix and double underscore rules live in TargetRenames, so the
// list alone does not predict every kGlsl rename.
std::span<const std::string_view> Renamer::GlslWords() {
    return kRenamerGlslWords;
}

std::span<const std::string_view> Renamer::MslWords() {
    return kRenamerMslWords;
}

// Works in three steps on the output builder: enter the kept names, reserve the requested ones,
// then clone with a callback that replaces the rest. The preserved set must be built first, as
// each step consults it. The source program is only read, and the outputs map is left untouched.
ApplyResult Renamer::Apply(const Program& src, const DataMap& inputs, DataMap&) const {
    const Hashset<const ast::Identifier*, 64> preserved = PreservedIdentifiers(src);

    const Config* cfg = inputs.Get<Config>();
    const Target target = cfg ? cfg->target : Target::kAll;
    // A named empty map lets the conditional below yield a reference in both cases; a temporary
    // there would make it copy the config's map.
    static const std::unordered_map<std::string, std::string> kNoRequestedNames;
    const auto& requested = cfg ? cfg->requested_names : kNoRequestedNames;
    // Views into the strings of the requested map, which the config in inputs keeps alive for the
    // whole call.
    std::unordered_set<std::string_view> requested_values;
    for (const auto& [from, to] : requested) {
        requested_values.insert(to);
    }

    // Looks at the spelling alone, so callers test preserved first; otherwise the built-in abs
    // would be renamed under kGlsl, where it is a listed word.
    auto should_rename = [&](Symbol symbol) {
        const std::string_view name = symbol.NameView();
        // A name that is asked for must be free for the identifier that asks for it, so an
        // identifier that already bears it is renamed away.
        return requested.count(std::string(name)) != 0 || requested_values.count(name) != 0 ||
               TargetRenames(target, name);
    };

    ProgramBuilder b;
    // No symbols are cloned up front: only the names the output uses reach its symbol table.
    ProgramCloneContext ctx(&b, &src, /*auto_clone_symbols=*/false);

    // Kept names are entered first, under their own names, so that a fresh name made for a
    // renamed identifier can never be a kept name that is cloned later (which would merge two
    // distinct variables into one), and so that no kept name gets a suffix.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* ident = node->As<ast::Identifier>()) {
            // Exact opposite of the condition under which the callback below renames; the two have
            // to stay in step. A name kept there but not entered here could find its spelling
            // already given to a renamed identifier. Take kHlsl and a program with a local line
            // and a variable lumo_symbol: lumo_symbol is taken here, so line becomes
            // lumo_symbol_1.
            if (preserved.Contains(ident) || !should_rename(ident->symbol)) {
                ctx.ctx.CloneSymbol(ident->symbol);
            }
        }
    }

    // From source symbols to symbols of the builder, filled below for requested names and by the
    // callback for fresh ones. One entry per symbol gives a declaration and its uses the same new
    // name.
    Hashmap<Symbol, Symbol, 32> remappings;
    // Requested names next, before any fresh "lumo_symbol" name, so that they come out exact.
    for (const ast::Node* node : src.ASTNodes().Objects()) {
        if (auto* ident = node->As<ast::Identifier>()) {
            // A name that occurs several times gets its symbol once: a second New for the same
            // text would make another, suffixed name, as the first is already taken.
            if (preserved.Contains(ident) || remappings.Get(ident->symbol) != nullptr) {
                continue;
            }
            auto it = requested.find(std::string(ident->symbol.NameView()));
            if (it != requested.end()) {
                remappings.Add(ident->symbol, b.Symbols().New(it->second));
            }
        }
    }

    // Only registered here; it runs when ctx.Clone() below reaches an identifier, so the two loops
    // above have finished by then.
    ctx.ctx.ReplaceAll([&](const ast::Identifier* ident) -> const ast::Identifier* {
        if (preserved.Contains(ident) || !should_rename(ident->symbol)) {
            // Null means no replacement: the identifier is cloned under the name entered in the
            // first loop.
            return nullptr;
        }
        // The lambda runs only for a symbol not seen before, so requested names are found ready
        // and a fresh name is made at the first occurrence. Numbers therefore follow the order in
        // which the clone reaches the names: lumo_symbol, lumo_symbol_1, lumo_symbol_2. The symbol
        // is held by value, since cloning template arguments below can enter this callback again
        // and grow the map.
        const Symbol to = remappings.GetOrAdd(ident->symbol, [&] { return b.Symbols().New(""); });
        // A plain identifier would lose the template arguments. They are cloned through the same
        // context, so that identifiers inside them get their new names as well.
        if (auto* templated = ident->As<ast::TemplatedIdentifier>()) {
            auto args = ctx.ctx.Clone(templated->arguments);
            return b.TemplatedIdent(ident->source, to, std::move(args));
        }
        return b.Ident(ident->source, to);
    });

    ctx.Clone();
    // The semantic nodes read above belong to src, so the cloned syntax with its new symbols is
    // resolved anew.
    return ResolveTransformed(b);
}

}  // namespace lumo::ast::transform

// lumo::ast::transform::CanonicalizeEntryPointIO.

#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/no_value.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/transform/directives_first.h"
#include "lumo/lang/wgsl/ast/type_decl.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/struct.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Splits an entry point in two: an inner function that keeps the original body, and a wrapper
// under the original name that deals with pipeline IO. Apply strips the IO attributes from the
// source structures and then runs one State per entry point. Its Process turns parameters into
// input members and call arguments, makes the inner function, queues the results and builds the
// output structure. These steps hand data on through vectors in the State, some of which are moved
// out when used, so their order is fixed. The last step of Apply clones the rest of the module and
// resolves it.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::CanonicalizeEntryPointIO);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::CanonicalizeEntryPointIO::HLSLClipDistance1);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::CanonicalizeEntryPointIO::HLSLWaveIntrinsic);

namespace lumo::ast::transform {

CanonicalizeEntryPointIO::HLSLClipDistance1::HLSLClipDistance1(GenerationID pid, NodeID nid)
    : Base(pid, nid, VectorRef<const IdentifierExpression*>{}) {}
CanonicalizeEntryPointIO::HLSLClipDistance1::~HLSLClipDistance1() = default;

const CanonicalizeEntryPointIO::HLSLClipDistance1*
CanonicalizeEntryPointIO::HLSLClipDistance1::Clone(CloneContext& ctx) const {
    // Creates the copy through the destination builder, so that the node gets its IDs from that
    // program and not from the source.
    return ctx.dst->Create<HLSLClipDistance1>();
}

std::string CanonicalizeEntryPointIO::HLSLClipDistance1::InternalName() const {
    return "SV_ClipDistance1";
}

CanonicalizeEntryPointIO::HLSLWaveIntrinsic::HLSLWaveIntrinsic(GenerationID pid, NodeID nid, Kind k)
    : Base(pid, nid, VectorRef<const IdentifierExpression*>{}), kind(k) {}
CanonicalizeEntryPointIO::HLSLWaveIntrinsic::~HLSLWaveIntrinsic() = default;

const CanonicalizeEntryPointIO::HLSLWaveIntrinsic*
CanonicalizeEntryPointIO::HLSLWaveIntrinsic::Clone(CloneContext& ctx) const {
    // The kind has to travel with the copy: it is the marker's own state, and InternalName derives
    // its text from it.
    return ctx.dst->Create<HLSLWaveIntrinsic>(kind);
}

std::string CanonicalizeEntryPointIO::HLSLWaveIntrinsic::InternalName() const {
    // Without a default case, a compiler that checks enum switches can point out a new Kind that
    // has no name here. The empty string below is reached just for a value outside the enum.
    switch (kind) {
        case Kind::kLaneIndex:
            return "intrinsic_wave_get_lane_index";
        case Kind::kLaneCount:
            return "intrinsic_wave_get_lane_count";
    }
    return "";
}

namespace {

// Decides which attributes move from the source declarations to the new structures. The same test
// drives removal and copying, so a kind added here is stripped from structures and parameters and
// reappears on the new members. Other attributes stay on the source structure members.
bool IsIOAttribute(const ast::Attribute* attr) {
    return attr->IsAnyOf<ast::BuiltinAttribute, ast::InterpolateAttribute, ast::InvariantAttribute,
                         ast::LocationAttribute, ast::ColorAttribute, ast::BlendSrcAttribute>();
}

// Returns the first builtin in the list, or nullopt if there is none, as for a member with just a
// location or a color. Callers that move the list into a new node have to ask before the move.
std::optional<core::BuiltinValue> BuiltinOf(VectorRef<const ast::Attribute*> attrs) {
    for (const ast::Attribute* attr : attrs) {
        if (auto* builtin = attr->As<ast::BuiltinAttribute>()) {
            return builtin->builtin;
        }
    }
    return std::nullopt;
}

/// The place of a builtin member after the located ones.
uint32_t BuiltinRank(core::BuiltinValue value) {
    // The numbers matter by their order alone. They are compared when two members both have a
    // builtin and tie on color, location and blend_src.
    switch (value) {
        case core::BuiltinValue::kPosition:
            return 1;
        case core::BuiltinValue::kVertexIndex:
            return 2;
        case core::BuiltinValue::kInstanceIndex:
            return 3;
        case core::BuiltinValue::kFrontFacing:
            return 4;
        case core::BuiltinValue::kFragDepth:
            return 5;
        case core::BuiltinValue::kLocalInvocationId:
            return 6;
        case core::BuiltinValue::kLocalInvocationIndex:
            return 7;
        case core::BuiltinValue::kGlobalInvocationId:
            return 8;
        case core::BuiltinValue::kWorkgroupId:
            return 9;
        case core::BuiltinValue::kNumWorkgroups:
            return 10;
        case core::BuiltinValue::kSampleIndex:
            return 11;
        case core::BuiltinValue::kSampleMask:
            return 12;
        case core::BuiltinValue::kPointSize:
            return 13;
        case core::BuiltinValue::kClipDistances:
            return 14;
        case core::BuiltinValue::kUndefined:
        case core::BuiltinValue::kCullDistance:
        // The subgroup builtins need no rank, because LaneHelperCall turns such inputs into helper
        // calls before they could become members.
        case core::BuiltinValue::kSubgroupInvocationId:
        case core::BuiltinValue::kSubgroupSize:
            break;
    }
    LUMO_UNREACHABLE();
    return 0;
}

}  // namespace

// Working state for one entry point. Apply sets the four leading fields by aggregate
// initialisation, so their order counts; the rest start empty and fill up as Process runs. Since
// several vectors are moved out on the way, an instance serves a single Process call.
struct CanonicalizeEntryPointIO::State {
    // A member of a new structure with its sort keys. The keys are kept beside the node as
    // evaluated numbers, because in the AST a location is an expression. Records are initialised
    // by position, so the field order counts here too.
    struct MemberRecord {
        const ast::StructMember* member = nullptr;
        std::optional<uint32_t> location;
        std::optional<uint32_t> blend_src;
        std::optional<uint32_t> color;
    };

    // An output waiting for BuildOutputStruct, with `value` as the expression that reads it from
    // the inner result. The AST member is made later, because a clip-distance output can turn into
    // two members.
    struct PendingOutput {
        std::string name;
        ast::Type type;
        Vector<const ast::Attribute*, 8> attributes;
        const ast::Expression* value = nullptr;
        std::optional<uint32_t> location;
        std::optional<uint32_t> blend_src;
    };

    ProgramCloneContext& ctx;
    ProgramBuilder& b;
    const ast::Function* func_ast;
    const sem::Function* func_sem;
    Vector<const ast::Parameter*, 8> wrapper_params;
    Vector<MemberRecord, 8> input_members;
    // Name of the wrapper's structure parameter, made when the first input member is added. It
    // stays invalid if the inputs are just lane helper calls or if there are none, and the wrapper
    // then has no parameter.
    Symbol input_param_name;
    // Arguments of the inner call, in the order of the original parameters. They read members by
    // name, so sorting the input structure does not disturb them.
    Vector<const ast::Expression*, 8> inner_args;
    Vector<MemberRecord, 8> output_members;
    Vector<PendingOutput, 8> pending_outputs;
    Vector<const ast::Statement*, 8> wrapper_body;
    std::unordered_set<std::string> input_names;
    // Helper function per builtin for this entry point. An invalid symbol records a builtin that
    // needs no helper.
    std::unordered_map<core::BuiltinValue, Symbol> lane_helpers;
    // Element count of the `clip_distances` output, noted by AddPendingOutput while the semantic
    // type is at hand and used by BuildOutputStruct, which has just the AST type.
    uint32_t clip_distance_count = 0;

    // A null return type counts as void too, so ReturnType() can be dereferenced once this is
    // false.
    bool ReturnsVoid() const {
        return func_sem->ReturnType() == nullptr || func_sem->ReturnType()->Is<core::type::Void>();
    }

    ast::PipelineStage Stage() const { return func_ast->PipelineStage(); }

    const ast::Expression* U32(uint32_t v) { return b.Expr(core::u32(v)); }

    void Process() {
        if (!func_ast->params.IsEmpty()) {
            for (const sem::Parameter* param : func_sem->Parameters()) {
                if (param->Type()->Is<core::type::Struct>()) {
                    HandleStructParameter(param);
                } else {
                    HandlePlainParameter(param);
                }
            }
            if (!input_members.IsEmpty()) {
                BuildInputStruct();
            }
        } else if (ReturnsVoid()) {
            // With no inputs and no result, this leaves before anything is replaced, and the
            // function is cloned as it stands.
            return;
        }

        // Has to follow the parameter handling, which fills inner_args and marks the parameters'
        // IO attributes for removal. If the parameters were cloned earlier, the inner function
        // would still carry those attributes.
        const ast::CallExpression* call = BuildInnerFunction();
        if (ReturnsVoid()) {
            wrapper_body.Push(b.CallStmt(call));
        } else {
            const Symbol inner_result = b.Symbols().New("inner_result");
            // Binding the result to a `let` runs the inner function once, however many members are
            // read from it afterwards.
            wrapper_body.Push(b.Decl(b.Let(inner_result, call)));
            HandleReturnValue(func_sem->ReturnType(), inner_result);
        }

        // Without outputs the type stays default-constructed, which gives the wrapper no result.
        // BuildOutputStruct also appends to wrapper_body, so it has to run before that vector is
        // moved into the wrapper.
        ast::Type return_type;
        if (!pending_outputs.IsEmpty()) {
            return_type = BuildOutputStruct();
        }

        // The wrapper takes over the original symbol and the function attributes, such as the
        // stage and the workgroup size, so the entry point can still be found by its name.
        const ast::Function* wrapper =
            b.Func(b.source, b.Ident(ctx.ctx.CloneSymbol(func_ast->name->symbol)),
                   std::move(wrapper_params), return_type, b.Block(std::move(wrapper_body)),
                   ctx.ctx.Clone(func_ast->attributes), VectorRef<const ast::Attribute*>{});
        // The structures were inserted before func_ast and the inner function took its place, so
        // the module now reads input structure, output structure, inner function, wrapper.
        ctx.ctx.InsertAfter(ctx.src->AST().GlobalDeclarations(), func_ast, wrapper);
    }

    const ast::CallExpression* BuildInnerFunction() {
        // A taken name gets a suffix: for `main` in a module that already has a `main_inner`, this
        // gives `main_inner_1`.
        const Symbol name =
            b.Symbols().New(std::string(func_ast->name->symbol.NameView()) + "_inner");
        // Both attribute lists are empty. Without a stage attribute the function is no longer an
        // entry point, and the attributes of the return type belong to the output structure
        // instead.
        const ast::Function* inner =
            b.Func(b.source, b.Ident(name), ctx.ctx.Clone(func_ast->params),
                   ast::Type{ctx.ctx.Clone(func_ast->return_type)}, ctx.ctx.Clone(func_ast->body),
                   VectorRef<const ast::Attribute*>{}, VectorRef<const ast::Attribute*>{});
        ctx.ctx.Replace(func_ast, inner);
        // Moves inner_args into the call, so the arguments have to be complete by now and cannot
        // be used again.
        return b.Call(name, std::move(inner_args));
    }

    void HandlePlainParameter(const sem::Parameter* param) {
        const ast::Parameter* decl = param->Declaration()->As<ast::Parameter>();
        // A subgroup builtin gets no member in the input structure; the helper call is the
        // argument itself. The attributes are removed all the same, since the parameter now
        // belongs to an ordinary function.
        if (const ast::Expression* call = LaneHelperCall(decl->attributes)) {
            inner_args.Push(call);
            for (const ast::Attribute* attr : decl->attributes) {
                ctx.ctx.Remove(decl->attributes, attr);
            }
            return;
        }
        // Vertex inputs are fetched per vertex and not interpolated, so `@interpolate` is dropped
        // for that stage.
        const bool interpolate = Stage() != ast::PipelineStage::kVertex;
        Vector<const ast::Attribute*, 8> attrs;
        for (const ast::Attribute* attr : decl->attributes) {
            if (!IsIOAttribute(attr)) {
                continue;
            }
            // The removal comes before the interpolate test, so that a dropped `@interpolate`
            // disappears from the inner parameter as well.
            ctx.ctx.Remove(decl->attributes, attr);
            if (!interpolate && attr->Is<ast::InterpolateAttribute>()) {
                continue;
            }
            attrs.Push(ctx.ctx.Clone(attr));
        }
        inner_args.Push(AddInputMember(std::string(decl->name->symbol.NameView()), param->Type(),
                                       param->Location(), param->Color(), std::move(attrs)));
    }

    void HandleStructParameter(const sem::Parameter* param) {
        const bool interpolate = Stage() != ast::PipelineStage::kVertex;
        Vector<const ast::Expression*, 8> args;
        // The structure is rebuilt by a positional constructor call, so each member has to add
        // exactly one argument, in declaration order. A parameter of type `A` with the single
        // member `uv` becomes `A(param.uv)`.
        for (auto* member : param->Type()->As<core::type::Struct>()->Members()) {
            if (member->Type()->Is<core::type::Struct>()) {
                LUMO_ICE() << "nested IO struct";
            }
            const ast::StructMember* decl = member->As<sem::StructMember>()->Declaration();
            // Unlike for a plain parameter, nothing is removed here: Apply has already marked the
            // IO attributes of structure members for removal.
            if (const ast::Expression* call = LaneHelperCall(decl->attributes)) {
                args.Push(call);
                continue;
            }
            auto attrs = CloneIOAttributes(decl->attributes, interpolate);
            args.Push(AddInputMember(std::string(member->Name().NameView()), member->Type(),
                                     member->Attributes().location, member->Attributes().color,
                                     std::move(attrs)));
        }
        const ast::Parameter* decl = param->Declaration()->As<ast::Parameter>();
        inner_args.Push(b.Call(ctx.ctx.Clone(decl->type), std::move(args)));
    }

    void HandleReturnValue(const core::type::Type* ty, Symbol inner_result) {
        // The counterpart of the input rule: interpolation happens between the vertex and the
        // fragment stage, so fragment outputs lose the attribute.
        const bool interpolate = Stage() != ast::PipelineStage::kFragment;
        if (auto* str = ty->As<core::type::Struct>()) {
            for (auto* member : str->Members()) {
                if (member->Type()->Is<core::type::Struct>()) {
                    LUMO_ICE() << "nested IO struct";
                }
                const ast::StructMember* decl = member->As<sem::StructMember>()->Declaration();
                auto attrs = CloneIOAttributes(decl->attributes, interpolate);
                const std::string name(member->Name().NameView());
                AddPendingOutput(name, member->Type(), member->Attributes().location,
                                 member->Attributes().blend_src, std::move(attrs),
                                 b.MemberAccessor(b.Expr(inner_result), name));
            }
            return;
        }
        // A result that is not a structure becomes one member called `value`. Its attributes sit
        // on the function's return type, and its evaluated location and blend source come from the
        // semantic function.
        auto attrs = CloneIOAttributes(func_ast->return_type_attributes, interpolate);
        AddPendingOutput("value", ty, func_sem->ReturnLocation(), func_sem->ReturnBlendSrc(),
                         std::move(attrs), b.Expr(inner_result));
    }

    // Copies to a new member what the source member says about IO. Internal attributes go along,
    // so a validation check switched off on the source member is off on the new one too. With
    // `interpolate` false, `@location(0) @interpolate(flat)` yields `@location(0)` alone.
    Vector<const ast::Attribute*, 8> CloneIOAttributes(VectorRef<const ast::Attribute*> attrs,
                                                       bool interpolate) {
        Vector<const ast::Attribute*, 8> out;
        for (const ast::Attribute* attr : attrs) {
            const bool io =
                IsIOAttribute(attr) && (interpolate || !attr->Is<ast::InterpolateAttribute>());
            if (io || attr->Is<ast::InternalAttribute>()) {
                out.Push(ctx.ctx.Clone(attr));
            }
        }
        return out;
    }

    // Builds a new expression per call, so that two reads of one member do not share an AST node.
    const ast::Expression* InputAccess(Symbol member) {
        return b.Create<ast::MemberAccessorExpression>(b.source, b.Expr(input_param_name),
                                                       b.Ident(member));
    }

    // Records a member of the input structure and returns the expression with which the wrapper
    // reads it for the inner call. That expression needs the parameter's name, so the name is
    // settled here, before the structure itself exists.
    const ast::Expression* AddInputMember(const std::string& name,
                                          const core::type::Type* ty,
                                          std::optional<uint32_t> location,
                                          std::optional<uint32_t> color,
                                          Vector<const ast::Attribute*, 8> attrs) {
        ast::Type type = CreateASTTypeFor(ctx, ty);
        const std::optional<core::BuiltinValue> builtin = BuiltinOf(attrs);
        // Two structure parameters may both have a member `uv`, which would clash once flattened
        // into one structure. The first keeps its name and the second gets a fresh one such as
        // `uv_1`.
        const Symbol symbol = input_names.insert(name).second ? b.Sym(name) : b.Symbols().New(name);
        const ast::StructMember* member =
            b.Member(b.source, b.Ident(symbol), type, std::move(attrs));
        input_members.Push(MemberRecord{member, location, std::nullopt, color});
        if (!input_param_name.IsValid()) {
            input_param_name = b.Symbols().New("");
        }
        // Position is an input in the fragment stage and an output in the vertex stage, so testing
        // the builtin is enough. The inner function gets xyz unchanged and the reciprocal of the
        // member's w: a w of 4 is passed on as 0.25.
        if (builtin == core::BuiltinValue::kPosition) {
            // The fragment position's w arrives as 1/w in HLSL's SV_Position; WGSL wants w.
            const ast::Expression* xyz = b.MemberAccessor(InputAccess(symbol), "xyz");
            const ast::Expression* inv_w = b.Create<ast::BinaryExpression>(
                b.source, core::BinaryOp::kDivide, b.Expr(b.source, core::AInt(1)),
                b.MemberAccessor(InputAccess(symbol), "w"));
            return b.Call(b.types.VectorType(b.types.TypeF32(), 4).expr,
                          Vector<const ast::Expression*, 2>{xyz, inv_w});
        }
        return InputAccess(symbol);
    }

    void AddPendingOutput(const std::string& name,
                          const core::type::Type* ty,
                          std::optional<uint32_t> location,
                          std::optional<uint32_t> blend_src,
                          Vector<const ast::Attribute*, 8> attrs,
                          const ast::Expression* value) {
        // Read here because attrs is moved into the queue below.
        const std::optional<core::BuiltinValue> builtin = BuiltinOf(attrs);
        if (Stage() == ast::PipelineStage::kVertex &&
            builtin == core::BuiltinValue::kClipDistances) {
            auto* arr = ty->As<core::type::Array>();
            auto* count = arr ? arr->Count()->As<core::type::ConstantArrayCount>() : nullptr;
            if (count == nullptr) {
                LUMO_ICE() << "The type of `clip_distances` is not a sized array";
            }
            // One field is enough, since an entry point can output a given builtin once.
            clip_distance_count = count->value;
        }
        pending_outputs.Push(PendingOutput{name, CreateASTTypeFor(ctx, ty), std::move(attrs), value,
                                           location, blend_src});
    }

    void BuildInputStruct() {
        // The sort has to come before MakeStruct, which takes over the records in the order it
        // finds them.
        SortMembers(input_members);
        const Symbol name = b.Symbols().New("");
        ctx.ctx.InsertBefore(ctx.src->AST().GlobalDeclarations(), func_ast,
                             MakeStruct(name, input_members));
        if (!input_param_name.IsValid()) {
            input_param_name = b.Symbols().New("");
        }
        wrapper_params.Push(b.Param(input_param_name, b.types.NamedType(name)));
    }

    const ast::Struct* MakeStruct(Symbol name, const Vector<MemberRecord, 8>& records) {
        Vector<const ast::StructMember*, 8> members;
        for (const MemberRecord& r : records) {
            members.Push(r.member);
        }
        return b.Create<ast::Struct>(b.source, b.Ident(name), std::move(members),
                                     VectorRef<const ast::Attribute*>{});
    }

    // Turns the queued outputs into the output structure and finishes the wrapper body with the
    // result variable, the assignments and the return. The assignments are collected aside,
    // because the variable they write to has to be declared first and its type is named after the
    // members are known.
    ast::Type BuildOutputStruct() {
        const Symbol wrapper_result = b.Symbols().New("wrapper_result");
        std::unordered_set<std::string> used;
        Vector<const ast::Statement*, 8> assignments;
        // Hands out names that are unique within the output structure and records the fresh ones
        // too. If the source also has an output called `clip_distance_0`, whichever of the two
        // comes second is renamed.
        auto member_symbol = [&](const std::string& name) {
            const Symbol symbol = used.count(name) ? b.Symbols().New(name) : b.Sym(name);
            used.insert(std::string(symbol.NameView()));
            return symbol;
        };
        auto assign = [&](const ast::Expression* lhs, const ast::Expression* rhs) {
            assignments.Push(b.Create<ast::AssignmentStatement>(b.source, lhs, rhs));
        };
        auto result_member = [&](Symbol member) {
            return b.Create<ast::MemberAccessorExpression>(b.source, b.Expr(wrapper_result),
                                                           b.Ident(member));
        };
        for (PendingOutput& out : pending_outputs) {
            if (BuiltinOf(out.attributes) == core::BuiltinValue::kClipDistances) {
                const Symbol tmp = b.Symbols().New("tmp_inner_clip_distances");
                // The array is bound to a `let` so that its elements can be read by index without
                // repeating the access to the inner result. The declaration joins the assignments
                // and so stands right before its first use.
                assignments.Push(b.Decl(b.Let(tmp, out.type, out.value)));
                // WGSL's clip_distances array becomes SV_ClipDistance0 and SV_ClipDistance1,
                // each at most a float4.
                const uint32_t n = clip_distance_count;
                // The copied list keeps `@builtin(clip_distances)`, which WGSL allows on an array
                // of f32. The new member is an f32 or a vector, so the type check has to be
                // switched off for it.
                Vector<const ast::Attribute*, 8> attrs0 = out.attributes;
                attrs0.Push(b.DisableValidation(DisabledValidation::kIgnoreClipDistancesType));
                const Symbol m0 = member_symbol("clip_distance_0");
                auto tmp_at = [&](uint32_t i) {
                    return b.Create<ast::IndexAccessorExpression>(b.source, b.Expr(tmp), U32(i));
                };
                // An f32 cannot be indexed, so a single distance needs a plain assignment.
                // Otherwise the components are written one by one: n = 3 fills a vec3 from
                // elements 0 to 2, while n = 6 fills a vec4 from 0 to 3 and leaves 4 and 5 to the
                // second member.
                if (n == 1) {
                    assign(result_member(m0), tmp_at(0));
                } else {
                    for (uint32_t i = 0; i < std::min(n, 4u); ++i) {
                        assign(b.Create<ast::IndexAccessorExpression>(b.source, result_member(m0),
                                                                      U32(i)),
                               tmp_at(i));
                    }
                }
                ast::Type t0 = n == 1 ? b.types.TypeF32()
                                      : b.types.VectorType(b.types.TypeF32(), std::min(n, 4u));
                // Location, blend_src and color stay unset, so this member is sorted by its
                // builtin, with rank 14.
                output_members.Push(MemberRecord{b.Member(b.source, b.Ident(m0), t0, attrs0)});
                if (n > 4) {
                    const Symbol m1 = member_symbol("clip_distance_1");
                    // Elements from 4 on move down by 4. With n = 6 the second member is a vec2
                    // whose components 0 and 1 take elements 4 and 5; with n = 5 one element is
                    // left, which makes it a plain f32 again.
                    if (n == 5) {
                        assign(result_member(m1), tmp_at(4));
                    } else {
                        for (uint32_t i = 0; i < n - 4; ++i) {
                            assign(b.Create<ast::IndexAccessorExpression>(
                                       b.source, result_member(m1), U32(i)),
                                   tmp_at(4 + i));
                        }
                    }
                    ast::Type t1 =
                        n == 5 ? b.types.TypeF32() : b.types.VectorType(b.types.TypeF32(), n - 4);
                    // The marker replaces the builtin attribute, which would otherwise occur twice
                    // in the structure. Having neither a location nor a builtin, this member is
                    // sorted behind those that do.
                    output_members.Push(MemberRecord{
                        b.Member(b.source, b.Ident(m1), t1,
                                 Vector<const ast::Attribute*, 1>{
                                     b.Create<CanonicalizeEntryPointIO::HLSLClipDistance1>()})});
                }
                continue;
            }
            const Symbol member = member_symbol(out.name);
            assign(result_member(member), out.value);
            output_members.Push(
                MemberRecord{b.Member(b.source, b.Ident(member), out.type, out.attributes),
                             out.location, out.blend_src, std::nullopt});
        }
        // Reorders the members but not the assignments, which keep the order in which the outputs
        // were queued.
        SortMembers(output_members);
        const Symbol name = b.Symbols().New("");
        ctx.ctx.InsertBefore(ctx.src->AST().GlobalDeclarations(), func_ast,
                             MakeStruct(name, output_members));
        wrapper_body.Push(b.Decl(b.Var(wrapper_result, b.types.NamedType(name))));
        for (const ast::Statement* s : assignments) {
            wrapper_body.Push(s);
        }
        wrapper_body.Push(b.Return(b.Expr(wrapper_result)));
        return b.types.NamedType(name);
    }

    // Returns a call of the helper for a subgroup builtin. Null tells the caller to handle the
    // input as an ordinary member.
    const ast::Expression* LaneHelperCall(VectorRef<const ast::Attribute*> attrs) {
        const std::optional<core::BuiltinValue> builtin = BuiltinOf(attrs);
        if (!builtin) {
            return nullptr;
        }
        // Negative answers are cached too: for `position` an invalid symbol is stored, and a later
        // lookup yields null again. Two inputs with the same subgroup builtin share one helper.
        auto it = lane_helpers.find(*builtin);
        if (it == lane_helpers.end()) {
            Symbol helper;
            if (*builtin == core::BuiltinValue::kSubgroupInvocationId) {
                helper =
                    MakeLaneHelper("__WaveGetLaneIndex",
                                   CanonicalizeEntryPointIO::HLSLWaveIntrinsic::Kind::kLaneIndex);
            } else if (*builtin == core::BuiltinValue::kSubgroupSize) {
                helper =
                    MakeLaneHelper("__WaveGetLaneCount",
                                   CanonicalizeEntryPointIO::HLSLWaveIntrinsic::Kind::kLaneCount);
            }
            it = lane_helpers.emplace(*builtin, helper).first;
        }
        return it->second.IsValid() ? b.Call(it->second) : nullptr;
    }

    Symbol MakeLaneHelper(const char* name,
                          CanonicalizeEntryPointIO::HLSLWaveIntrinsic::Kind kind) {
        // Symbols are shared by the whole module, so the helper of a second entry point becomes
        // `__WaveGetLaneIndex_1`.
        const Symbol symbol = b.Symbols().New(name);
        // The null body leaves a bare declaration. WGSL demands a body, so that check has to be
        // switched off for the result to resolve.
        const ast::Function* fn =
            b.Func(b.source, b.Ident(symbol), VectorRef<const ast::Parameter*>{}, b.types.TypeU32(),
                   nullptr,
                   Vector<const ast::Attribute*, 2>{
                       b.Create<CanonicalizeEntryPointIO::HLSLWaveIntrinsic>(kind),
                       b.DisableValidation(DisabledValidation::kFunctionHasNoBody)},
                   VectorRef<const ast::Attribute*>{});
        // Goes straight into the output module, not through the clone context, so the helper
        // stands ahead of the functions cloned later.
        b.AST().AddFunction(fn);
        return symbol;
    }

    static void SortMembers(Vector<MemberRecord, 8>& members) {
        // Tells through `decided` whether this key settles the order; the return value alone
        // cannot, as false means either a tie or that `c` goes first. A member that has the key
        // precedes one that lacks it, whatever the number.
        auto less_opt = [](const std::optional<uint32_t>& a, const std::optional<uint32_t>& c,
                           bool* decided) {
            if (a && c) {
                if (*a != *c) {
                    *decided = true;
                    return *a < *c;
                }
                return false;
            }
            if (a.has_value() != c.has_value()) {
                *decided = true;
                return a.has_value();
            }
            return false;
        };
        // The stable sort keeps members that tie on all keys in the order in which they were
        // added.
        std::stable_sort(members.begin(), members.end(),
                         [&](const MemberRecord& a, const MemberRecord& c) {
                             bool decided = false;
                             bool r = less_opt(a.color, c.color, &decided);
                             if (decided) {
                                 return r;
                             }
                             r = less_opt(a.location, c.location, &decided);
                             if (decided) {
                                 return r;
                             }
                             r = less_opt(a.blend_src, c.blend_src, &decided);
                             if (decided) {
                                 return r;
                             }
                             auto ba = BuiltinOf(a.member->attributes);
                             auto bc = BuiltinOf(c.member->attributes);
                             if (ba && bc) {
                                 return BuiltinRank(*ba) < BuiltinRank(*bc);
                             }
                             // At most one side has a builtin here, and that side goes first. Two
                             // members without one count as equal.
                             return ba.has_value() && !bc.has_value();
                         });
    }
};

CanonicalizeEntryPointIO::CanonicalizeEntryPointIO() = default;
CanonicalizeEntryPointIO::~CanonicalizeEntryPointIO() = default;

ApplyResult CanonicalizeEntryPointIO::Apply(const Program& src, const DataMap&, DataMap&) const {
    ProgramRewriteState state(src);
    // WGSL wants directives such as `enable` ahead of the declarations. They are cloned first
    // because a lane helper may enter the output module before the rest of the source does.
    CloneLeadingDirectives(state);
    ProgramCloneContext& ctx = state.ctx;

    // The new structures carry copies of the IO attributes; the source structures lose them,
    // whether they served as entry-point IO or not.
    for (const ast::TypeDecl* decl : src.AST().TypeDecls()) {
        if (auto* str = decl->As<ast::Struct>()) {
            for (const ast::StructMember* member : str->members) {
                for (const ast::Attribute* attr : member->attributes) {
                    if (IsIOAttribute(attr)) {
                        // Affects the cloned structure and not the source, which is const, so
                        // State can still read these attributes and clone them onto new members.
                        ctx.ctx.Remove(member->attributes, attr);
                    }
                }
            }
        }
    }

    for (const ast::Function* fn : src.AST().Functions()) {
        if (!fn->IsEntryPoint()) {
            continue;
        }
        // A separate State per entry point keeps member names, helpers and the clip-distance count
        // apart. Module-wide names still cannot collide, because they come from the shared
        // builder.
        State worker{ctx, state.b, fn, src.Sem().Get<sem::Function>(fn)};
        worker.Process();
    }
    // Has to come last, since the clone works with the replacements, insertions and removals
    // recorded above.
    return state.CloneAndResolve();
}

}  // namespace lumo::ast::transform

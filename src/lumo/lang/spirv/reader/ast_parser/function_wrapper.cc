// FunctionEmitter: the entry-point wrapper. SPIR-V entry points talk to the pipeline through
// module-scope Input and Output variables, which the reader declares private; the wrapper takes
// every input leaf as a parameter, copies it in, calls the inner function and returns a structure
// of the output leaves.

#include <string>
#include <utility>

#include "lumo/lang/spirv/reader/ast_parser/function.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/index_accessor_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

namespace lumo::spirv::reader::ast_parser {

namespace {

// The first builtin attribute of @p attributes, or null.
const ast::BuiltinAttribute* FirstBuiltin(const PipelineAttributes& attributes) {
    // Other attributes ahead of the builtin are passed over. The flatten methods read a null
    // result as "user-defined variable", and then take the leaf's own type instead of the forced
    // one.
    for (const ast::Attribute* attr : attributes.list) {
        if (const auto* builtin = attr->As<ast::BuiltinAttribute>()) {
            return builtin;
        }
    }
    return nullptr;
}

// The first location attribute of @p attributes, or null, as for a builtin. Structures use it to
// learn how far a member's leaves have moved the count.
const ast::Attribute* FirstLocation(const PipelineAttributes& attributes) {
    for (const ast::Attribute* attr : attributes.list) {
        if (attr->Is<ast::LocationAttribute>()) {
            return attr;
        }
    }
    return nullptr;
}

// Whether @p type can be one parameter or member of an entry point's pipeline inputs or outputs:
// a scalar or a vector. Anything else (void, pointers, handles) has no WGSL form there.
bool IsPipelineIoLeaf(const Type* type) {
    // An alias of a scalar or vector counts as that type, so the alias has to come off before the
    // tests.
    type = Type::UnwrapAlias(type);
    return Type::IsScalar(type) || type->Is<Vector>();
}

}  // namespace

// Builds the wrapper's body in execution order: run-time initializers, one assignment per input
// leaf, the call of the inner function, and a return of the output structure if it has members.
// ep_info_ must be set. The result is false once the parser has recorded a failure; a variable
// that prepare() merely leaves out is not one.
bool FunctionEmitter::EmitWrapperFunction() {
    LUMO_ASSERT(ep_info_ != nullptr);
    // Both lists are filled by the input flattening, which adds one parameter and one assignment
    // for a leaf, so they stay in step.
    lumo::Vector<const ast::Parameter*, 8> params;
    lumo::Vector<const ast::Statement*, 8> statements;

    // The variable's store type and name, after its decorations; false to leave it out.
    struct IoVariable {
        std::string name;
        // The type of the private variable, and the root from which index paths are resolved.
        const Type* store_type = nullptr;
        // The type a builtin has on the WGSL side; it equals store_type unless
        // VariableAttributesFor replaces it.
        const Type* forced_type = nullptr;
        PipelineAttributes attributes;
    };
    // Looks up the variable and fills @p io. A false result has two meanings, "leave it out" and
    // "failed", so callers have to ask parser_.success() which one it was.
    auto prepare = [this](uint32_t id, IoVariable& io) -> bool {
        const SpirvInstruction* var = module_.GetDef(id);
        LUMO_ASSERT(var != nullptr);
        LUMO_ASSERT(var->opcode() == spv::Op::OpVariable);
        const Type* ptr = parser_.ConvertType(var->type_id());
        if (ptr == nullptr || !ptr->Is<Pointer>()) {
            return false;
        }
        io.store_type = ptr->As<Pointer>()->store_type;
        // Passed by address below so that it can be changed: a VertexIndex declared i32 keeps
        // store_type i32 and gets forced_type u32. The leaf code compares the two sides to decide
        // whether a bitcast is needed.
        io.forced_type = io.store_type;
        if (!parser_.VariableAttributesFor(id, &io.forced_type, io.attributes,
                                           /* transfer */ true)) {
            return false;
        }
        io.name = namer_.GetName(id);
        return true;
    };
    // A sample mask is an array of one integer in SPIR-V and one u32 in WGSL: the wrapper copies
    // element 0.
    auto sample_mask_element = [](const Type* store_type) {
        // An alias may sit on either side of a reference, hence the unwrapping before and after
        // UnwrapRef.
        const auto* array =
            Type::UnwrapAlias(Type::UnwrapRef(Type::UnwrapAlias(store_type)))->As<Array>();
        LUMO_ASSERT(array != nullptr);
        return array->element;
    };

    // The module-scope variables whose initializer holds a NaN or an infinity get it first, as
    // SPIR-V's initializer gives it to each invocation before the entry point runs.
    if (!parser_.run_time_initializers().empty()) {
        RunTimeConstants run_time;
        lumo::Vector<const ast::Statement*, 8> assignments;
        // While the collector is set, declarations that the constants need gather in run_time. It
        // is a local of this block, so it must be detached before the block ends.
        parser_.SetRunTimeConstants(&run_time);
        for (const RunTimeInitializer& init : parser_.run_time_initializers()) {
            const TypedExpression value = parser_.MakeConstantExpression(init.init_id);
            // Leaves the loop but not the method, because the collector still has to be detached;
            // the success() check after that reports the failure.
            if (!value) {
                break;
            }
            assignments.Push(builder_.Create<ast::AssignmentStatement>(
                Source{}, builder_.Expr(parser_.SymbolOf(init.var_id)), value.expression));
        }
        parser_.SetRunTimeConstants(nullptr);
        if (!parser_.success()) {
            return false;
        }
        // Declarations go ahead of the assignments, whose values may name what they declare.
        for (const ast::Statement* declaration : run_time.declarations) {
            statements.Push(declaration);
        }
        for (const ast::Statement* assignment : assignments) {
            statements.Push(assignment);
        }
    }

    // Parameters come out in the order of the input list, and a structure's or array's leaves in
    // index order within it.
    for (uint32_t id : ep_info_->inputs) {
        IoVariable io;
        if (!prepare(id, io)) {
            // Skipping is fine without an error; with one, the wrapper must not be built.
            if (!parser_.success()) {
                return false;
            }
            continue;
        }
        bool ok = false;
        // The path already starts at {0} and the tip type is the element, so the recursion sees an
        // integer and not an array. For a signed mask this yields smi[0i] =
        // bitcast<i32>(smi_param).
        if (io.attributes.Has(PipelineAttributes::kSampleMaskBuiltin)) {
            ok = FlattenPipelineInput(io.name, io.store_type, {0},
                                      sample_mask_element(io.store_type), io.forced_type,
                                      io.attributes, params, statements);
        } else {
            ok = FlattenPipelineInput(io.name, io.store_type, {}, io.store_type, io.forced_type,
                                      io.attributes, params, statements);
        }
        if (!ok) {
            return false;
        }
    }

    // The call takes no arguments and its result is unused: the data travels through the private
    // variables. It therefore has to follow the input assignments and precede the return, which
    // reads the outputs.
    statements.Push(builder_.Create<ast::CallStatement>(
        Source{}, builder_.Call(Source{}, builder_.Expr(ep_info_->inner_name),
                                lumo::Vector<const ast::Expression*, 1>{})));

    // Stays null when no output member is produced; the wrapper then has neither a return type nor
    // a return statement.
    const ast::IdentifierExpression* return_type = nullptr;
    if (!ep_info_->outputs.IsEmpty()) {
        // Taken before any member name is derived. For an entry point "vs" this gives vs_out when
        // that name is free.
        const std::string struct_name = namer_.TakeDerivedName(ep_info_->name + "_out");
        lumo::Vector<const ast::StructMember*, 8> members;
        lumo::Vector<const ast::Expression*, 8> return_exprs;
        for (uint32_t id : ep_info_->outputs) {
            // The per-vertex block does not go through the flattening: it contributes one vec4f
            // position member. PointSize and the other members of the block get no place in the
            // structure.
            if (id == parser_.per_vertex().per_vertex_var_id) {
                const std::string name = namer_.GetName(id);
                TypeManager& types = parser_.type_manager();
                members.Push(builder_.Create<ast::StructMember>(
                    Source{}, builder_.Ident(Source{}, name),
                    types.Vector(types.F32(), 4)->Build(builder_).expr,
                    lumo::Vector<const ast::Attribute*, 1>{builder_.Create<ast::BuiltinAttribute>(
                        Source{}, core::BuiltinValue::kPosition)}));
                // Member and private variable share a name here, which is no clash in WGSL since
                // member names have their own scope.
                return_exprs.Push(builder_.Expr(name));
                continue;
            }
            IoVariable io;
            if (!prepare(id, io)) {
                if (!parser_.success()) {
                    return false;
                }
                continue;
            }
            bool ok = false;
            // The counterpart of the input case: the path {0} makes the returned value
            // bitcast<u32>(smo[0i]) for a signed mask.
            if (io.attributes.Has(PipelineAttributes::kSampleMaskBuiltin)) {
                ok = FlattenPipelineOutput(io.name, io.store_type, {0},
                                           sample_mask_element(io.store_type), io.forced_type,
                                           io.attributes, members, return_exprs);
            } else {
                ok = FlattenPipelineOutput(io.name, io.store_type, {}, io.store_type,
                                           io.forced_type, io.attributes, members, return_exprs);
            }
            if (!ok) {
                return false;
            }
        }
        // The list can be empty although there are outputs, when prepare() left them out. WGSL has
        // no empty structure, so none is declared then.
        if (!members.IsEmpty()) {
            const Symbol struct_sym = builder_.Sym(struct_name);
            const auto* decl = builder_.Create<ast::Struct>(
                Source{}, builder_.Ident(Source{}, struct_sym), std::move(members),
                lumo::Vector<const ast::Attribute*, 1>{});
            parser_.DeclareTypeOnce(struct_sym, decl);
            return_type = builder_.Expr(struct_sym);
            // The structure's constructor matches arguments to members by position, so
            // return_exprs must have the same length and order as members.
            statements.Push(builder_.Create<ast::ReturnStatement>(
                Source{},
                builder_.Call(Source{}, builder_.Expr(struct_sym), std::move(return_exprs))));
        }
    }

    lumo::Vector<const ast::Attribute*, 2> attributes{
        builder_.Create<ast::StageAttribute>(Source{}, ep_info_->stage)};
    const WorkgroupDims& size = ep_info_->workgroup_size;
    // A zero in one dimension is enough to omit the attribute. With 8, 1, 1 the result is
    // @workgroup_size(8i, 1i, 1i).
    if (ep_info_->stage == ast::PipelineStage::kCompute && size.x != 0 && size.y != 0 &&
        size.z != 0) {
        attributes.Push(builder_.Create<ast::WorkgroupAttribute>(
            Source{}, builder_.Expr(Source{}, core::i32(static_cast<int32_t>(size.x))),
            builder_.Expr(Source{}, core::i32(static_cast<int32_t>(size.y))),
            builder_.Expr(Source{}, core::i32(static_cast<int32_t>(size.z)))));
    }
    builder_.AST().AddFunction(builder_.Create<ast::Function>(
        Source{}, builder_.Ident(Source{}, ep_info_->name), std::move(params), return_type,
        builder_.Create<ast::BlockStatement>(Source{}, std::move(statements),
                                             lumo::Vector<const ast::Attribute*, 1>{}),
        std::move(attributes), lumo::Vector<const ast::Attribute*, 1>{}));
    return parser_.success();
}

// Walks down @p tip_type until it meets a scalar or vector, and emits a parameter and an
// assignment for it. @p index_path is taken by value, so a deeper level can extend it without
// disturbing its caller. @p attributes is a reference, because the location a leaf used up must be
// visible to the next sibling.
bool FunctionEmitter::FlattenPipelineInput(const std::string& var_name,
                                           const Type* store_type,
                                           lumo::Vector<int32_t, 8> index_path,
                                           const Type* tip_type,
                                           const Type* forced_type,
                                           PipelineAttributes& attributes,
                                           lumo::Vector<const ast::Parameter*, 8>& params,
                                           lumo::Vector<const ast::Statement*, 8>& statements) {
    // The type tests below do not look through aliases or references.
    tip_type = Type::UnwrapAlias(tip_type);
    if (const auto* ref = tip_type->As<Reference>()) {
        tip_type = ref->store_type;
    }
    if (const auto* mat = tip_type->As<Matrix>()) {
        // Adds one slot for this level; the loop then overwrites it with each column's number
        // instead of pushing again.
        index_path.Push(0);
        // A column is a vector of mat->rows elements, thus a leaf. A mat2x3f at location 2 becomes
        // two vec3f parameters at locations 2 and 3.
        const Type* column = parser_.type_manager().Vector(mat->element, mat->rows);
        for (uint32_t c = 0; c < mat->columns; ++c) {
            index_path.Back() = static_cast<int32_t>(c);
            if (!FlattenPipelineInput(var_name, store_type, index_path, column, forced_type,
                                      attributes, params, statements)) {
                return false;
            }
        }
        return parser_.success();
    }
    if (const auto* array = tip_type->As<Array>()) {
        // A count of 0 marks a runtime-sized array, for which no fixed number of parameters
        // exists.
        if (array->count == 0) {
            return fail_stream_.Fail() << "runtime-size array not allowed on pipeline IO";
        }
        index_path.Push(0);
        for (uint32_t i = 0; i < array->count; ++i) {
            index_path.Back() = static_cast<int32_t>(i);
            if (!FlattenPipelineInput(var_name, store_type, index_path, array->element, forced_type,
                                      attributes, params, statements)) {
                return false;
            }
        }
        return parser_.success();
    }
    if (const auto* s = tip_type->As<Struct>()) {
        index_path.Push(0);
        for (uint32_t i = 0; i < s->members.size(); ++i) {
            index_path.Back() = static_cast<int32_t>(i);
            // Members work on a copy, so that what decorates one member does not carry over to the
            // next. The location is the exception and is handed back after the recursion.
            PipelineAttributes member_attributes = attributes;
            if (!parser_.IoAttributesFor(s, parser_.MemberPipelineDecorations(*s, i),
                                         member_attributes)) {
                return false;
            }
            if (!FlattenPipelineInput(var_name, store_type, index_path, s->members[i], forced_type,
                                      member_attributes, params, statements)) {
                return false;
            }
            // Numbering goes on from where the member left off.
            if (const ast::Attribute* location = FirstLocation(member_attributes)) {
                // For a block at location 4 holding a vec4f and then an array of two floats, the
                // leaves take 4, 5 and 6. The copy then stands at 7, and writing that back makes
                // the following member start there.
                parser_.AppendLocationAttribute(attributes, location);
            }
        }
        return parser_.success();
    }

    const bool is_builtin = FirstBuiltin(attributes) != nullptr;
    // A builtin has the type WGSL prescribes; a user-defined input has the type of the leaf
    // itself.
    const Type* param_type = is_builtin ? forced_type : tip_type;
    // Checked before anything is built, because a type such as void has no expression to give the
    // parameter.
    if (!IsPipelineIoLeaf(param_type)) {
        return fail_stream_.Fail() << "pipeline input must be a scalar or a vector: " << var_name;
    }
    // The same base name is used for the leaves of one variable, and the namer keeps them apart:
    // m_param, then m_param_1.
    const std::string param_name = namer_.TakeDerivedName(var_name + "_param");
    params.Push(builder_.Create<ast::Parameter>(Source{}, builder_.Ident(Source{}, param_name),
                                                param_type->Build(builder_).expr, attributes.list));
    // Starts at the whole private variable. Type and expression advance together, since the type
    // decides whether the next index becomes a subscript or a member name.
    TypedExpression dest{Type::UnwrapAlias(Type::UnwrapRef(Type::UnwrapAlias(store_type))),
                         builder_.Expr(var_name)};
    // For blk, the path {1, 0} turns into blk.field1[0i].
    for (int32_t index : index_path) {
        dest = ApplyIndexPath(dest, index);
    }
    const ast::Expression* value = builder_.Expr(param_name);
    // The parameter has the forced type and the private variable the SPIR-V one. The cast goes
    // towards the variable, as in vi = bitcast<i32>(vi_param).
    if (is_builtin && tip_type != forced_type) {
        value = parser_.Bitcast(tip_type, value);
    }
    statements.Push(builder_.Create<ast::AssignmentStatement>(Source{}, dest.expression, value));
    // After the parameter has taken its attributes, so that the new number applies to the next
    // leaf and not to this one.
    BumpLocations(attributes);
    return parser_.success();
}

// The output twin of FlattenPipelineInput, with the same recursion and the same handling of path
// and locations. A leaf adds a structure member and the expression that reads its value. The two
// pushes must stay paired, because the return statement matches them by position.
bool FunctionEmitter::FlattenPipelineOutput(const std::string& var_name,
                                            const Type* store_type,
                                            lumo::Vector<int32_t, 8> index_path,
                                            const Type* tip_type,
                                            const Type* forced_type,
                                            PipelineAttributes& attributes,
                                            lumo::Vector<const ast::StructMember*, 8>& members,
                                            lumo::Vector<const ast::Expression*, 8>& return_exprs) {
    tip_type = Type::UnwrapAlias(tip_type);
    if (const auto* ref = tip_type->As<Reference>()) {
        tip_type = ref->store_type;
    }
    if (const auto* mat = tip_type->As<Matrix>()) {
        // One slot for this level, rewritten by the loop for each column.
        index_path.Push(0);
        const Type* column = parser_.type_manager().Vector(mat->element, mat->rows);
        for (uint32_t c = 0; c < mat->columns; ++c) {
            index_path.Back() = static_cast<int32_t>(c);
            if (!FlattenPipelineOutput(var_name, store_type, index_path, column, forced_type,
                                       attributes, members, return_exprs)) {
                return false;
            }
        }
        return parser_.success();
    }
    if (const auto* array = tip_type->As<Array>()) {
        if (array->count == 0) {
            return fail_stream_.Fail() << "runtime-size array not allowed on pipeline IO";
        }
        // Tested before the array is split up, as the general path would make a separate member of
        // each element.
        const ast::BuiltinAttribute* builtin = FirstBuiltin(attributes);
        if (builtin != nullptr && builtin->builtin == core::BuiltinValue::kClipDistances) {
            // clip_distances is an array in WGSL too: one member.
            members.Push(builder_.Create<ast::StructMember>(
                Source{}, builder_.Ident(Source{}, namer_.TakeDerivedName(var_name)),
                forced_type->Build(builder_).expr, attributes.list));
            // The member has a derived name such as cd_1, while the value is read from the private
            // variable cd, whole and without an index.
            return_exprs.Push(builder_.Expr(var_name));
            return parser_.success();
        }
        index_path.Push(0);
        for (uint32_t i = 0; i < array->count; ++i) {
            index_path.Back() = static_cast<int32_t>(i);
            if (!FlattenPipelineOutput(var_name, store_type, index_path, array->element,
                                       forced_type, attributes, members, return_exprs)) {
                return false;
            }
        }
        return parser_.success();
    }
    if (const auto* s = tip_type->As<Struct>()) {
        index_path.Push(0);
        for (uint32_t i = 0; i < s->members.size(); ++i) {
            index_path.Back() = static_cast<int32_t>(i);
            // A copy for the same reason as on the input side: decorations stay with their member,
            // and the location alone is carried on.
            PipelineAttributes member_attributes = attributes;
            if (!parser_.IoAttributesFor(s, parser_.MemberPipelineDecorations(*s, i),
                                         member_attributes)) {
                return false;
            }
            if (!FlattenPipelineOutput(var_name, store_type, index_path, s->members[i], forced_type,
                                       member_attributes, members, return_exprs)) {
                return false;
            }
            if (const ast::Attribute* location = FirstLocation(member_attributes)) {
                parser_.AppendLocationAttribute(attributes, location);
            }
        }
        return parser_.success();
    }

    const bool is_builtin = FirstBuiltin(attributes) != nullptr;
    const Type* member_type = is_builtin ? forced_type : tip_type;
    // For a builtin this tests the forced type, so the array or integer type used in SPIR-V does
    // not matter here.
    if (!IsPipelineIoLeaf(member_type)) {
        return fail_stream_.Fail() << "pipeline output must be a scalar or a vector: " << var_name;
    }
    members.Push(builder_.Create<ast::StructMember>(
        Source{}, builder_.Ident(Source{}, namer_.TakeDerivedName(var_name)),
        member_type->Build(builder_).expr, attributes.list));
    TypedExpression value{Type::UnwrapAlias(Type::UnwrapRef(Type::UnwrapAlias(store_type))),
                          builder_.Expr(var_name)};
    // Follows the path from the private variable to the leaf, one level per index.
    for (int32_t index : index_path) {
        value = ApplyIndexPath(value, index);
    }
    const ast::Expression* result = value.expression;
    // The reverse of the input cast: from the variable's type to the one WGSL prescribes.
    if (is_builtin && forced_type != tip_type) {
        result = parser_.Bitcast(forced_type, result);
    }
    return_exprs.Push(result);
    BumpLocations(attributes);
    return parser_.success();
}

// Moves the location in @p attributes on by one after a leaf. A builtin has no location, so its
// list is left as it is.
void FunctionEmitter::BumpLocations(PipelineAttributes& attributes) {
    for (auto& attr : attributes.list) {
        const auto* location = attr->As<ast::LocationAttribute>();
        if (location == nullptr) {
            continue;
        }
        // The value can be read and raised because the location is an integer literal; another
        // kind of expression would trip the assertion.
        const auto* literal = location->expression->As<ast::IntLiteralExpression>();
        LUMO_ASSERT(literal != nullptr);
        // Replaces the list entry by a new node and leaves the old one alone, since the parameter
        // or member just built still refers to it. The abstract integer prints without a suffix,
        // as in @location(3).
        attr = builder_.Create<ast::LocationAttribute>(
            location->source, builder_.Expr(Source{}, core::AInt(literal->value + 1)));
    }
}

// Takes one step of an index path: wraps @p value in an access to part @p index and pairs it with
// that part's type, ready for the next step.
TypedExpression FunctionEmitter::ApplyIndexPath(TypedExpression value, int32_t index) {
    // Without a type there is no telling what kind of access to build.
    if (value.type == nullptr) {
        return value;
    }
    const Type* type = value.type;
    if (const auto* mat = type->As<Matrix>()) {
        // Indexing a matrix selects a column, hence the vector of mat->rows elements.
        return {parser_.type_manager().Vector(mat->element, mat->rows),
                builder_.Create<ast::IndexAccessorExpression>(
                    Source{}, value.expression, builder_.Expr(Source{}, core::i32(index)))};
    }
    if (const auto* array = type->As<Array>()) {
        // The element's alias is removed here because the next step tests the type directly.
        return {Type::UnwrapAlias(array->element),
                builder_.Create<ast::IndexAccessorExpression>(
                    Source{}, value.expression, builder_.Expr(Source{}, core::i32(index)))};
    }
    if (const auto* s = type->As<Struct>()) {
        // Member names are kept by SPIR-V structure id, while the type carries its name, so the id
        // is looked up first.
        const auto& ids = parser_.struct_id_by_name();
        auto it = ids.find(s->name);
        const std::string member =
            it == ids.end() ? std::string()
                            : namer_.NameOfMember(it->second, static_cast<uint32_t>(index));
        return {
            Type::UnwrapAlias(s->members[static_cast<size_t>(index)]),
            builder_.MemberAccessor(Source{}, value.expression, builder_.Ident(Source{}, member))};
    }
    // Scalars and vectors are not split further, so the value passes through unchanged.
    return value;
}

}  // namespace lumo::spirv::reader::ast_parser

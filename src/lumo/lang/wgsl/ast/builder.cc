// lumo::ast::Builder: the syntax-tree node factory.

#include "lumo/lang/wgsl/ast/builder.h"

#include <algorithm>
#include <new>
#include <string>

#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/break_statement.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/struct.h"
#include "lumo/lang/wgsl/ast/struct_member.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::ast {

// Makes syntax-tree nodes: the factories end in Create, which stamps a node with the generation id
// and the next node id and puts it in the node arena. Short overloads fill in the current source,
// or turn names, symbols and enum values into identifier expressions, and pass on to a fuller
// overload. The type factories wrap such identifier expressions as types. Node ids follow the
// order of creation, so the order in which nested factories run is part of the result. Once the
// moved flag is set, Create and the checked accessors report an internal compiler error.
Builder::VariableOptions::VariableOptions() = default;
Builder::VariableOptions::~VariableOptions() = default;
Builder::LetOptions::LetOptions() = default;
Builder::LetOptions::~LetOptions() = default;

// Members are initialised in the order of their declaration, so generation_id already holds its
// new value when symbols takes it.
Builder::Builder() : types(this), generation_id(GenerationID::New()), symbols(generation_id) {
    // Create increments last_node_id before using it, so 0xFFFFFFFF wraps to 0 for the module and
    // the next node gets 1. Create returns a pointer to const; the cast is needed because
    // declarations are added to the module later.
    module = const_cast<Module*>(Create<Module>(Source{}));
}

// Numbering goes on from last_id: given 41, the next node gets 42. The module stays null here, so
// AST() must not be called until one is set.
Builder::Builder(ContinueTag, GenerationID id, uint32_t last_id, SymbolTable&& table)
    : types(this), generation_id(id), last_node_id(last_id), symbols(std::move(table)) {}

// The type factories are bound to this builder instead of being taken from the other one, because
// they hold a pointer to their builder and would otherwise go on making nodes in the old one. The
// module pointer refers to a node in the arena, so both have to be taken together.
Builder::Builder(Builder&& other)
    : types(this),
      generation_id(other.generation_id),
      last_node_id(other.last_node_id),
      nodes(std::move(other.nodes)),
      lists(std::move(other.lists)),
      module(other.module),
      symbols(std::move(other.symbols)),
      diagnostics(std::move(other.diagnostics)),
      source(other.source),
      moved(other.moved) {
    // Clearing the pointer and setting the flag leaves the other builder unusable: its checked
    // methods report the error instead of working on emptied containers.
    other.module = nullptr;
    other.moved = true;
}

Builder::~Builder() = default;

// The failing branch of AssertNotMoved(), kept out of line so that the inline check is just a test
// of the flag.
void Builder::ReportMoved() const {
    LUMO_ICE() << "Attempting to use Builder after it has been moved";
}

// Only the flag changes; the contents stay where they are for the program to take. The check has
// to come first, because with the flag set before it even the first call would report the error.
void Builder::MarkAsMoved() {
    AssertNotMoved();
    moved = true;
}

// Warnings alone leave the builder valid. Unlike the accessors below, this does not check the
// moved flag.
bool Builder::IsValid() const {
    return !diagnostics.ContainsErrors();
}

// The public field of the same name reaches the table without a check, so going through the
// accessor is what gets a use after the move reported. The same holds for the other accessors
// here.
SymbolTable& Builder::Symbols() {
    AssertNotMoved();
    return symbols;
}
const SymbolTable& Builder::Symbols() const {
    AssertNotMoved();
    return symbols;
}
diag::List& Builder::Diagnostics() {
    AssertNotMoved();
    return diagnostics;
}
const diag::List& Builder::Diagnostics() const {
    AssertNotMoved();
    return diagnostics;
}
Module& Builder::AST() {
    AssertNotMoved();
    return *module;
}
const Module& Builder::AST() const {
    AssertNotMoved();
    return *module;
}
CastableArena<Node>& Builder::ASTNodes() {
    AssertNotMoved();
    return nodes;
}
const CastableArena<Node>& Builder::ASTNodes() const {
    AssertNotMoved();
    return nodes;
}
// Copies the pointers, not the attributes they point to, into a single arena block. Create comes
// here through PassArgument for node classes that set kAttributesInArena, so the caller's own
// vector need not outlive the call.
AttributeList Builder::Attributes(VectorRef<const Attribute*> attrs) {
    AssertNotMoved();
    if (attrs.IsEmpty()) {
        return AttributeList{};
    }
    // The slice first, then its elements: one allocation, and the arena's 8-byte alignment suits
    // both.
    using List = Slice<const Attribute*>;
    // The elements start directly after the slice, so its size must be a multiple of the pointer
    // alignment, or the first element would be misaligned.
    static_assert(sizeof(List) % alignof(const Attribute*) == 0);
    const size_t count = attrs.Length();
    // For example, with a 16-byte slice and 8-byte pointers, three attributes take 16 + 3 * 8 = 40
    // bytes and the elements start at offset 16.
    void* memory = lists.Allocate(sizeof(List) + count * sizeof(const Attribute*));
    auto* elements =
        reinterpret_cast<const Attribute**>(static_cast<unsigned char*>(memory) + sizeof(List));
    std::copy(attrs.begin(), attrs.end(), elements);
    const auto length = static_cast<uint32_t>(count);
    // Placement new builds the slice at the front of the block, where the returned list points.
    // The list is therefore usable only as long as the arena's memory lives.
    return AttributeList{new (memory) List{elements, length, length}};
}

AttributeArena& Builder::ASTLists() {
    AssertNotMoved();
    return lists;
}

GenerationID Builder::ID() const {
    AssertNotMoved();
    return generation_id;
}
uint32_t Builder::LastAllocatedNodeID() const {
    AssertNotMoved();
    return last_node_id;
}

// Names and symbols ------------------------------------------------------------------------------

Symbol Builder::Sym(std::string_view name) {
    // The overloads for enum values and builtin functions convert to text and end up here, so a
    // symbol made from an enum value is registered under the same text as one made from its
    // spelling.
    AssertNotMoved();
    return symbols.Register(name);
}

// The temporary string lives until the end of the full expression, so the view of it stays valid
// throughout the registration.
Symbol Builder::Sym(wgsl::BuiltinFn fn) {
    return Sym(std::string(wgsl::BuiltinFnName(fn)));
}
Symbol Builder::Sym(core::AddressSpace space) {
    return Sym(std::string(core::ToString(space)));
}
Symbol Builder::Sym(core::Access access) {
    return Sym(std::string(core::ToString(access)));
}
Symbol Builder::Sym(core::TexelFormat format) {
    return Sym(std::string(core::ToString(format)));
}

// Identifiers
// --------------------------------------------------------------------------------------

const Identifier* Builder::Ident(const Source& src, Symbol symbol) {
    return Create<Identifier>(src, symbol);
}
const Identifier* Builder::Ident(const Source& src, std::string_view name) {
    Symbol symbol = Sym(name);
    return Ident(src, symbol);
}
const Identifier* Builder::Ident(Symbol symbol) {
    return Ident(source, symbol);
}
const Identifier* Builder::Ident(std::string_view name) {
    return Ident(source, name);
}

const Identifier* Builder::TemplatedIdent(const Source& src,
                                          Symbol symbol,
                                          VectorRef<const Expression*> args,
                                          VectorRef<const Attribute*> attrs) {
    // As a result, a TemplatedIdentifier made here has at least one template argument, and code
    // that meets a name without arguments gets an ordinary Identifier.
    if (args.IsEmpty()) {
        return Ident(src, symbol);
    }
    return Create<TemplatedIdentifier>(src, symbol, std::move(args), std::move(attrs));
}

const IdentifierExpression* Builder::Expr(const Source& src, const Identifier* ident) {
    return Create<IdentifierExpression>(src, ident);
}
const IdentifierExpression* Builder::Expr(const Identifier* ident) {
    // An absent identifier stays absent: null is passed on before its source would be read.
    if (ident == nullptr) {
        return nullptr;
    }
    return Expr(ident->source, ident);
}
// Makes two nodes, the identifier and then the expression around it. In a new builder, whose
// module has id 0, the identifier gets 1 and the expression 2.
const IdentifierExpression* Builder::Expr(Symbol symbol) {
    return Expr(Ident(symbol));
}
const IdentifierExpression* Builder::Expr(std::string_view name) {
    return Expr(Ident(name));
}
const IdentifierExpression* Builder::Expr(wgsl::BuiltinFn fn) {
    return Expr(Sym(fn));
}
const IdentifierExpression* Builder::Expr(core::AddressSpace space) {
    return Expr(Sym(space));
}
const IdentifierExpression* Builder::Expr(core::Access access) {
    return Expr(Sym(access));
}
// Makes a new identifier for each use instead of sharing the variable's name node, so no
// identifier gets two parents. Both the variable and its name must be non-null, as they are read
// without a check.
const IdentifierExpression* Builder::Expr(const Variable* variable) {
    return Expr(Ident(variable->source, variable->name->symbol));
}

// Literals
// -----------------------------------------------------------------------------------------

const IntLiteralExpression* Builder::Expr(const Source& src, core::i32 v) {
    return Create<IntLiteralExpression>(src, static_cast<int64_t>(v.value),
                                        IntLiteralExpression::Suffix::kI);
}
// Widening to 64 bits keeps large values positive: 4294967295 stays 4294967295 instead of turning
// into -1.
const IntLiteralExpression* Builder::Expr(const Source& src, core::u32 v) {
    return Create<IntLiteralExpression>(src, static_cast<int64_t>(v.value),
                                        IntLiteralExpression::Suffix::kU);
}
// Without a suffix the literal is an abstract integer in WGSL, which can convert to the type its
// context asks for.
const IntLiteralExpression* Builder::Expr(const Source& src, core::AInt v) {
    return Create<IntLiteralExpression>(src, v.value, IntLiteralExpression::Suffix::kNone);
}
// The conversion to double is exact, so the literal holds the value of the float and not the
// decimal it was written as: 0.1f is kept as about 0.100000001.
const FloatLiteralExpression* Builder::Expr(const Source& src, core::f32 v) {
    return Create<FloatLiteralExpression>(src, static_cast<double>(v.value),
                                          FloatLiteralExpression::Suffix::kF);
}

// Expressions
// --------------------------------------------------------------------------------------

const CallExpression* Builder::Call(const Source& src,
                                    const IdentifierExpression* target,
                                    VectorRef<const Expression*> args) {
    // The other Call overloads all lead here, so this is the one place where a CallExpression is
    // created.
    return Create<CallExpression>(src, target, std::move(args));
}
const CallExpression* Builder::Call(const Source& src,
                                    const IdentifierExpression* target,
                                    const Expression* arg) {
    Vector<const Expression*, 1> args{arg};
    return Call(src, target, std::move(args));
}
const CallExpression* Builder::Call(const IdentifierExpression* target, const Expression* arg) {
    return Call(source, target, arg);
}
const CallExpression* Builder::Call(const Source& src,
                                    const Identifier* target,
                                    const Expression* arg) {
    // The target expression takes the identifier's own source, so src marks the call while the
    // name keeps its own range.
    return Call(src, Expr(target), arg);
}
const CallExpression* Builder::Call(const IdentifierExpression* target,
                                    VectorRef<const Expression*> args) {
    return Call(source, target, std::move(args));
}
// The arguments exist before the target expression is made, so they have lower node ids than the
// target.
const CallExpression* Builder::Call(Symbol target, VectorRef<const Expression*> args) {
    return Call(source, Expr(target), std::move(args));
}
const CallExpression* Builder::Call(std::string_view target, VectorRef<const Expression*> args) {
    return Call(source, Expr(target), std::move(args));
}
const CallExpression* Builder::Call(wgsl::BuiltinFn fn, const Expression* arg) {
    return Call(source, Expr(Sym(fn)), arg);
}
const CallExpression* Builder::Call(const Source& src,
                                    const IdentifierExpression* target,
                                    std::string_view text) {
    // The identifier made from the text sits at the current source, not at src.
    return Call(src, target, Expr(text));
}

const MemberAccessorExpression* Builder::MemberAccessor(const Source& src,
                                                        const Expression* object,
                                                        const Identifier* member) {
    return Create<MemberAccessorExpression>(src, object, member);
}
const MemberAccessorExpression* Builder::MemberAccessor(const Expression* object,
                                                        std::string_view member) {
    return MemberAccessor(source, object, Ident(member));
}
const MemberAccessorExpression* Builder::MemberAccessor(const Source& src,
                                                        Symbol object,
                                                        std::string_view member) {
    // The member identifier is made in a statement of its own because C++ does not fix the order
    // in which arguments are evaluated; with both factories nested in the call, node ids could
    // differ between compilers. If the last id is 10, the member gets 11, the object's identifier
    // 12, its expression 13 and the accessor 14.
    const Identifier* member_ident = Ident(member);
    return MemberAccessor(src, Expr(object), member_ident);
}

const UnaryOpExpression* Builder::Unary(const Source& src,
                                        core::UnaryOp op,
                                        const Expression* operand) {
    return Create<UnaryOpExpression>(src, op, operand);
}
const UnaryOpExpression* Builder::Unary(core::UnaryOp op, const Expression* operand) {
    return Unary(source, op, operand);
}
const UnaryOpExpression* Builder::AddressOf(const Expression* operand) {
    return Unary(source, core::UnaryOp::kAddressOf, operand);
}

// Statements
// ---------------------------------------------------------------------------------------

const BlockStatement* Builder::Block(const Source& src,
                                     VectorRef<const Statement*> statements,
                                     VectorRef<const Attribute*> attrs) {
    // BlockStatement keeps its attributes as an AttributeList, so Create copies them into the list
    // arena on the way to the constructor.
    return Create<BlockStatement>(src, std::move(statements), std::move(attrs));
}
const BlockStatement* Builder::Block(VectorRef<const Statement*> statements,
                                     VectorRef<const Attribute*> attrs) {
    return Block(source, std::move(statements), std::move(attrs));
}
const BlockStatement* Builder::Block(const Source& src, const Statement* statement) {
    // The list is local to this call; that is enough, because the BlockStatement constructor moves
    // the elements into the node's own vector before Create returns.
    Vector<const Statement*, 1> list{statement};
    return Block(src, std::move(list));
}
const BlockStatement* Builder::Block(const Statement* statement) {
    return Block(source, statement);
}
const ReturnStatement* Builder::Return(const Expression* value) {
    return Create<ReturnStatement>(source, value);
}
const VariableDeclStatement* Builder::Decl(const Variable* variable) {
    return Create<VariableDeclStatement>(source, variable);
}
const CallStatement* Builder::CallStmt(const CallExpression* call) {
    return Create<CallStatement>(source, call);
}
const IfStatement* Builder::If(const Expression* condition,
                               const BlockStatement* body,
                               const Statement* else_statement,
                               VectorRef<const Attribute*> attrs) {
    // A null else_statement, the default, means there is no else. Its type is Statement and not
    // BlockStatement, so another IfStatement can be given to form an else-if chain.
    return Create<IfStatement>(source, condition, body, else_statement, std::move(attrs));
}
const BreakStatement* Builder::Break() {
    return Create<BreakStatement>(source);
}

// Declarations
// -------------------------------------------------------------------------------------

void Builder::SetOption(VariableOptions& o, core::AddressSpace space) {
    // An undefined address space leaves the option null instead of making a node for it. Options
    // are applied from left to right, so of two address spaces the later one counts.
    o.address_space = space == core::AddressSpace::kUndefined ? nullptr : Expr(space);
}
void Builder::SetOption(VariableOptions& o, core::Access access) {
    o.access = access == core::Access::kUndefined ? nullptr : Expr(access);
}

// Var fills the options before it makes the name, so the nodes of the options get lower ids. With
// a last id of 4, an address space takes 5 and 6, an access 7 and 8, the name 9 and the variable
// 10. The attributes are moved out, so the record must not be used for a second variable.
const ast::Var* Builder::MakeVar(const Source& src, const Identifier* name, VariableOptions& opts) {
    return Create<ast::Var>(src, name, opts.type.expr, opts.address_space, opts.access,
                            opts.initializer, std::move(opts.attributes));
}

const ast::Let* Builder::Let(const Source& src,
                             const Identifier* name,
                             ast::Type type,
                             const Expression* init,
                             VectorRef<const Attribute*> attrs) {
    // The node takes only the expression inside the type. The overload without a type passes an
    // empty ast::Type here.
    return Create<ast::Let>(src, name, type.expr, init, std::move(attrs));
}

// The declaration is not attached to anything here; the caller has to place it, for example in a
// statement made by Decl.
const ast::Const* Builder::Const(const Source& src,
                                 const Identifier* name,
                                 ast::Type type,
                                 const Expression* init,
                                 VectorRef<const Attribute*> attrs) {
    return Create<ast::Const>(src, name, type.expr, init, std::move(attrs));
}

const ast::Parameter* Builder::Param(const Source& src,
                                     const Identifier* name,
                                     ast::Type type,
                                     VectorRef<const Attribute*> attrs) {
    return Create<ast::Parameter>(src, name, type.expr, std::move(attrs));
}

// A member is not attached here either: it joins a structure by being in the list given to
// Structure, so it has to be made first.
const ast::StructMember* Builder::Member(const Source& src,
                                         const Identifier* name,
                                         ast::Type type,
                                         VectorRef<const Attribute*> attrs) {
    return Create<ast::StructMember>(src, name, type.expr, std::move(attrs));
}

const Function* Builder::Func(const Source& src,
                              const Identifier* name,
                              VectorRef<const ast::Parameter*> params,
                              ast::Type return_type,
                              const BlockStatement* body,
                              VectorRef<const Attribute*> attrs,
                              VectorRef<const Attribute*> return_type_attrs) {
    // The attributes of the function and those of its return type have the same C++ type, so
    // swapping them would compile without complaint; keep the order.
    return Create<Function>(src, name, std::move(params), return_type.expr, body, std::move(attrs),
                            std::move(return_type_attrs));
}

const ast::Struct* Builder::MakeStructure(const Identifier* name,
                                          VectorRef<const ast::StructMember*> members,
                                          VectorRef<const Attribute*> attrs) {
    auto* decl = Create<ast::Struct>(source, name, std::move(members), std::move(attrs));
    // This makes the structure part of the module. Nothing here looks for an earlier structure of
    // the same name, so each call adds another declaration.
    AST().AddTypeDecl(decl);
    return decl;
}

const ast::Requires* Builder::Requires(wgsl::LanguageFeature feature) {
    // The feature set is built from this one feature, so asking for two features takes two calls
    // and gives two directives.
    auto* decl = Create<ast::Requires>(source, ast::Requires::LanguageFeatures{feature});
    AST().AddRequires(decl);
    return decl;
}

// Attributes
// ---------------------------------------------------------------------------------------

const BindingAttribute* Builder::Binding(uint32_t value) {
    // The value becomes an unsuffixed literal, made before the attribute that holds it: Binding(3)
    // corresponds to @binding(3), not @binding(3u).
    auto* expr = Expr(source, core::AInt(value));
    return Create<BindingAttribute>(source, expr);
}
const GroupAttribute* Builder::Group(uint32_t value) {
    auto* expr = Expr(source, core::AInt(value));
    return Create<GroupAttribute>(source, expr);
}
const InterpolateAttribute* Builder::Interpolate(const Source& src,
                                                 core::InterpolationType type,
                                                 core::InterpolationSampling sampling) {
    // The type and the sampling are stored as enum values, so unlike Binding and Group this makes
    // no expression nodes.
    return Create<InterpolateAttribute>(src, type, sampling);
}
const DisableValidationAttribute* Builder::DisableValidation(DisabledValidation validation) {
    // Internal attributes stand for no source text, so they take no source range.
    return Create<DisableValidationAttribute>(validation);
}

// Expr has no overload for texel formats, so the format goes through its symbol.
const Expression* Builder::TemplateArg(core::TexelFormat v) {
    return Expr(Sym(v));
}

// Type expressions
// ---------------------------------------------------------------------------------

namespace {
// Expr takes the source from the identifier, so a source given to a type factory ends up on both
// the identifier and the expression.
ast::Type TypeOf(Builder& b, const Identifier* ident) {
    return ast::Type{b.Expr(ident)};
}
}  // namespace

// Nothing is cached: each call makes a new identifier and a new expression, so two uses of the
// type do not share nodes.
ast::Type Builder::TypesBuilder::TypeF32() const {
    return TypeOf(*builder_, builder_->Ident("f32"));
}
ast::Type Builder::TypesBuilder::TypeI32() const {
    return TypeOf(*builder_, builder_->Ident("i32"));
}
ast::Type Builder::TypesBuilder::TypeU32() const {
    return TypeOf(*builder_, builder_->Ident("u32"));
}
ast::Type Builder::TypesBuilder::NamedType(const Source& source, Symbol name) const {
    return TypeOf(*builder_, builder_->Ident(source, name));
}
ast::Type Builder::TypesBuilder::NamedType(Symbol name) const {
    // The current source is read at the time of the call, so a later change to it does not affect
    // types already made.
    return NamedType(builder_->source, name);
}
ast::Type Builder::TypesBuilder::NamedType(const Source& source, std::string_view name) const {
    return TypeOf(*builder_, builder_->Ident(source, name));
}
ast::Type Builder::TypesBuilder::NamedType(std::string_view name) const {
    return NamedType(builder_->source, name);
}

ast::Type Builder::TypesBuilder::TemplatedTypeExpr(const Source& source,
                                                   std::string_view name,
                                                   VectorRef<const Expression*> args) const {
    Symbol symbol = builder_->Sym(name);
    // The template arguments already exist at this point, so their ids are lower than that of the
    // identifier that holds them.
    return TypeOf(*builder_, builder_->TemplatedIdent(source, symbol, std::move(args)));
}

// The variadic TemplatedTypeExpr unwraps the element type to its expression and places the result
// at the current source. An f32 element and a width of 3 give vec3<f32>.
ast::Type Builder::TypesBuilder::VectorType(ast::Type element, uint32_t width) const {
    switch (width) {
        case 2:
            return TemplatedTypeExpr("vec2", element);
        case 3:
            return TemplatedTypeExpr("vec3", element);
        case 4:
            return TemplatedTypeExpr("vec4", element);
        default:
            break;
    }
    // No value is returned after this, so the function depends on LUMO_ICE not handing back
    // control.
    LUMO_ICE() << "invalid vector width " << width;
}

ast::Type Builder::TypesBuilder::MatrixType(const Source& source,
                                            ast::Type element,
                                            uint32_t columns,
                                            uint32_t rows) const {
    // The range is checked before the name is put together, so only the nine names from mat2x2 to
    // mat4x4 can be formed.
    if (columns < 2 || columns > 4 || rows < 2 || rows > 4) {
        LUMO_ICE() << "invalid matrix dimensions " << columns << "x" << rows;
    }
    // Columns come before rows, as in WGSL: 4 columns and 3 rows give mat4x3.
    std::string name = "mat" + std::to_string(columns) + "x" + std::to_string(rows);
    Vector<const Expression*, 1> args{element.expr};
    return TemplatedTypeExpr(source, name, std::move(args));
}

ast::Type Builder::TypesBuilder::ArrayType(const Source& source, ast::Type element) const {
    Vector<const Expression*, 1> args{element.expr};
    return TemplatedTypeExpr(source, "array", std::move(args));
}

ast::Type Builder::TypesBuilder::ArrayType(const Source& source,
                                           ast::Type element,
                                           uint32_t count) const {
    // The count literal sits at the builder's current source, while the array's identifier takes
    // the source passed in. For f32 and 4 the result is array<f32, 4u>; a count of 0 is not
    // rejected here.
    const Expression* count_expr = builder_->Expr(builder_->source, core::u32(count));
    Vector<const Expression*, 2> args{element.expr, count_expr};
    return TemplatedTypeExpr(source, "array", std::move(args));
}

ast::Type Builder::TypesBuilder::SamplerType(const Source& source,
                                             core::type::SamplerKind kind) const {
    // Without a default case, compilers can warn when a new sampler kind is added and not handled
    // here.
    switch (kind) {
        case core::type::SamplerKind::kSampler:
            return NamedType(source, "sampler");
        case core::type::SamplerKind::kComparisonSampler:
            return NamedType(source, "sampler_comparison");
    }
    LUMO_ICE() << "invalid sampler kind " << core::type::ToString(kind);
}

ast::Type Builder::TypesBuilder::DepthTextureType(const Source& source,
                                                  core::type::TextureDimension dim) const {
    using Dim = core::type::TextureDimension;
    // Depth textures take no template argument in WGSL, so a plain name is enough.
    switch (dim) {
        case Dim::k2d:
            return NamedType(source, "texture_depth_2d");
        case Dim::k2dArray:
            return NamedType(source, "texture_depth_2d_array");
        case Dim::kCube:
            return NamedType(source, "texture_depth_cube");
        case Dim::kCubeArray:
            return NamedType(source, "texture_depth_cube_array");
        // WGSL has no depth textures of these dimensions. They are listed one by one so that the
        // switch covers the whole enum without a default, and they fall through to the error
        // below.
        case Dim::k1d:
        case Dim::k3d:
        case Dim::kNone:
            break;
    }
    LUMO_ICE() << "invalid depth_texture dimensions: " << core::type::ToString(dim);
}

ast::Type Builder::TypesBuilder::SampledTextureType(const Source& source,
                                                    core::type::TextureDimension dim,
                                                    ast::Type sampled) const {
    using Dim = core::type::TextureDimension;
    // Stays null when no case supplies a name, which is how the check after the switch detects an
    // unusable dimension.
    const char* name = nullptr;
    switch (dim) {
        case Dim::k1d:
            name = "texture_1d";
            break;
        case Dim::k2d:
            name = "texture_2d";
            break;
        case Dim::k2dArray:
            name = "texture_2d_array";
            break;
        case Dim::k3d:
            name = "texture_3d";
            break;
        case Dim::kCube:
            name = "texture_cube";
            break;
        case Dim::kCubeArray:
            name = "texture_cube_array";
            break;
        case Dim::kNone:
            break;
    }
    // This has to come before the name is used, because building a string_view from a null pointer
    // is undefined.
    if (name == nullptr) {
        LUMO_ICE() << "invalid sampled_texture dimensions: " << core::type::ToString(dim);
    }
    // For k2dArray and a sampled type of f32 the result is texture_2d_array<f32>.
    Vector<const Expression*, 1> args{sampled.expr};
    return TemplatedTypeExpr(source, name, std::move(args));
}

ast::Type Builder::TypesBuilder::MultisampledTextureType(const Source& source,
                                                         core::type::TextureDimension dim,
                                                         ast::Type sampled) const {
    // The name used below is fixed to two dimensions, so any other dimension has to be stopped
    // here or it would silently become a 2D texture.
    if (dim != core::type::TextureDimension::k2d) {
        LUMO_ICE() << "invalid multisampled_texture dimensions: " << core::type::ToString(dim);
    }
    Vector<const Expression*, 1> args{sampled.expr};
    return TemplatedTypeExpr(source, "texture_multisampled_2d", std::move(args));
}

}  // namespace lumo::ast

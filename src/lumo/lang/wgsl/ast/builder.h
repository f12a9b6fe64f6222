// lumo::ast::Builder: the factory of every syntax-tree node. It owns the nodes it makes, the
// module, the symbol table and the diagnostics of the program being built.

#ifndef LUMO_LANG_WGSL_AST_BUILDER_H_
#define LUMO_LANG_WGSL_AST_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/wgsl/ast/attribute.h"
#include "lumo/lang/wgsl/ast/attribute_list.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/bool_literal_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/disable_validation_attribute.h"
#include "lumo/lang/wgsl/ast/expression.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/node.h"
#include "lumo/lang/wgsl/ast/statement.h"
#include "lumo/lang/wgsl/ast/type.h"
#include "lumo/lang/wgsl/builtin_fn.h"
#include "lumo/lang/wgsl/language_feature.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/memory/castable_arena.h"
#include "lumo/utils/symbol/generation_id.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::ast {

class BindingAttribute;
class BreakStatement;
class CallStatement;
class Const;
class GroupAttribute;
class IfStatement;
class InterpolateAttribute;
class Let;
class MemberAccessorExpression;
class Parameter;
class Requires;
class ReturnStatement;
class Struct;
class StructMember;
class TemplatedIdentifier;
class UnaryOpExpression;
class Var;
class Variable;
class VariableDeclStatement;

/// The node factory. Every node gets the builder's generation id and the next node id; every
/// factory makes the nodes for its arguments before the node it returns, so a node's id is higher
/// than its children's. Factories given no source use the current one (`source`). After the
/// builder's contents were moved into a program, every use is an internal compiler error.
class Builder {
  public:
    /// The type-expression factories, reached as `builder.types`.
    class TypesBuilder {
      public:
        explicit TypesBuilder(Builder* b) : builder_(b) {}

        /// "f32", "i32", "u32" at the current source.
        ast::Type TypeF32() const;
        ast::Type TypeI32() const;
        ast::Type TypeU32() const;
        /// A type named by @p name, without template arguments.
        ast::Type NamedType(const Source& source, Symbol name) const;
        ast::Type NamedType(Symbol name) const;
        ast::Type NamedType(const Source& source, std::string_view name) const;
        ast::Type NamedType(std::string_view name) const;
        /// @p name with @p args as template arguments (none: a plain identifier).
        ast::Type TemplatedTypeExpr(const Source& source,
                                    std::string_view name,
                                    VectorRef<const Expression*> args) const;
        /// The variadic form: each argument is an expression, a type, or an address space, access
        /// or texel format value (which becomes the expression of its name).
        template <typename... ARGS>
        ast::Type TemplatedTypeExpr(std::string_view name, ARGS&&... args) const {
            Vector<const Expression*, sizeof...(ARGS) + 1> list;
            (list.Push(builder_->TemplateArg(std::forward<ARGS>(args))), ...);
            return TemplatedTypeExpr(builder_->source, name, std::move(list));
        }
        /// vecN<element>; a width outside 2..4 is an internal compiler error.
        ast::Type VectorType(ast::Type element, uint32_t width) const;
        /// matCxR<element>; dimensions outside 2..4 are an internal compiler error.
        ast::Type MatrixType(const Source& source,
                             ast::Type element,
                             uint32_t columns,
                             uint32_t rows) const;
        /// array<element> (runtime-sized).
        ast::Type ArrayType(const Source& source, ast::Type element) const;
        /// array<element, count> with the count as a u32 literal.
        ast::Type ArrayType(const Source& source, ast::Type element, uint32_t count) const;
        ast::Type SamplerType(const Source& source, core::type::SamplerKind kind) const;
        ast::Type DepthTextureType(const Source& source, core::type::TextureDimension dim) const;
        ast::Type SampledTextureType(const Source& source,
                                     core::type::TextureDimension dim,
                                     ast::Type sampled) const;
        ast::Type MultisampledTextureType(const Source& source,
                                          core::type::TextureDimension dim,
                                          ast::Type sampled) const;

      private:
        Builder* const builder_;
    };

    /// The optional parts of a `var` declaration, filled from the factory's arguments by kind.
    struct VariableOptions {
        VariableOptions();
        ~VariableOptions();
        ast::Type type;
        const Expression* address_space = nullptr;
        const Expression* access = nullptr;
        const Expression* initializer = nullptr;
        Vector<const Attribute*, 4> attributes;
    };

    /// The optional parts of a `let` declaration.
    struct LetOptions {
        LetOptions();
        ~LetOptions();
        ast::Type type;
        const Expression* initializer = nullptr;
        Vector<const Attribute*, 4> attributes;
    };

    /// A new builder: a fresh generation id, the module with node id 0, no symbols or diagnostics.
    Builder();
    /// Takes over everything of @p other, which is left marked as moved.
    Builder(Builder&& other);
    virtual ~Builder();

    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    Builder& operator=(Builder&&) = delete;

    /// Internal compiler error "Attempting to use Builder after it has been moved" once moved.
    /// Inline: every node's creation checks it.
    void AssertNotMoved() const {
        if (moved) [[unlikely]] {
            ReportMoved();
        }
    }
    /// Marks the builder's contents as taken by a program; a second call is the moved error.
    void MarkAsMoved();
    /// True when the diagnostics hold no error.
    bool IsValid() const;

    SymbolTable& Symbols();
    const SymbolTable& Symbols() const;
    diag::List& Diagnostics();
    const diag::List& Diagnostics() const;
    Module& AST();
    const Module& AST() const;
    CastableArena<Node>& ASTNodes();
    const CastableArena<Node>& ASTNodes() const;
    GenerationID ID() const;
    /// The id of the last node made (0xFFFFFFFF before the module was made).
    uint32_t LastAllocatedNodeID() const;

    /// Creates a node of class T from its constructor arguments after the generation id and the
    /// node id (for nearly every class the source comes first).
    template <typename T, typename... ARGS>
    const T* Create(ARGS&&... args) {
        AssertNotMoved();
        ++last_node_id;
        return nodes.Create<T>(generation_id, NodeID{last_node_id},
                               PassArgument<T>(std::forward<ARGS>(args))...);
    }

    /// @returns a copy of @p attrs in the list arena, which the nodes' program keeps; no
    /// allocation for an empty list.
    AttributeList Attributes(VectorRef<const Attribute*> attrs);

    /// The arena of the nodes' attribute lists.
    AttributeArena& ASTLists();

    // Names and symbols --------------------------------------------------------------------------

    Symbol Sym(std::string_view name);
    Symbol Sym(const char* name) { return Sym(std::string_view(name)); }
    Symbol Sym(const std::string& name) { return Sym(std::string_view(name)); }
    Symbol Sym(Symbol symbol) { return symbol; }
    Symbol Sym(wgsl::BuiltinFn fn);
    Symbol Sym(core::AddressSpace space);
    Symbol Sym(core::Access access);
    Symbol Sym(core::TexelFormat format);

    // Identifiers and identifier expressions -----------------------------------------------------

    const Identifier* Ident(const Source& src, Symbol symbol);
    const Identifier* Ident(const Source& src, std::string_view name);
    const Identifier* Ident(Symbol symbol);
    const Identifier* Ident(std::string_view name);
    const Identifier* Ident(const char* name) { return Ident(std::string_view(name)); }

    /// A templated identifier; with no template argument, a plain identifier.
    const Identifier* TemplatedIdent(
        const Source& src,
        Symbol symbol,
        VectorRef<const Expression*> args,
        VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});
    template <typename... ARGS>
    const Identifier* TemplatedIdent(wgsl::BuiltinFn fn, ARGS&&... args) {
        Vector<const Expression*, sizeof...(ARGS) + 1> list;
        (list.Push(TemplateArg(std::forward<ARGS>(args))), ...);
        Symbol name = Sym(fn);
        return TemplatedIdent(source, name, std::move(list));
    }

    const IdentifierExpression* Expr(const Source& src, const Identifier* ident);
    /// At the identifier's own source; null for a null identifier.
    const IdentifierExpression* Expr(const Identifier* ident);
    const IdentifierExpression* Expr(Symbol symbol);
    const IdentifierExpression* Expr(std::string_view name);
    const IdentifierExpression* Expr(const char* name) { return Expr(std::string_view(name)); }
    const IdentifierExpression* Expr(const std::string& name) {
        return Expr(std::string_view(name));
    }
    const IdentifierExpression* Expr(wgsl::BuiltinFn fn);
    const IdentifierExpression* Expr(core::AddressSpace space);
    const IdentifierExpression* Expr(core::Access access);
    /// Names @p variable, at the variable's own source.
    const IdentifierExpression* Expr(const Variable* variable);

    // Literals -----------------------------------------------------------------------------------

    const IntLiteralExpression* Expr(const Source& src, core::i32 v);
    const IntLiteralExpression* Expr(core::i32 v) { return Expr(source, v); }
    const IntLiteralExpression* Expr(const Source& src, core::u32 v);
    const IntLiteralExpression* Expr(core::u32 v) { return Expr(source, v); }
    const IntLiteralExpression* Expr(const Source& src, core::AInt v);
    const FloatLiteralExpression* Expr(const Source& src, core::f32 v);
    /// Only an exact bool: integers must not slip in through the standard conversion.
    template <typename B, typename = std::enable_if_t<std::is_same_v<B, bool>>>
    const BoolLiteralExpression* Expr(B b) {
        return Create<BoolLiteralExpression>(source, b);
    }

    // Expressions --------------------------------------------------------------------------------

    const CallExpression* Call(const Source& src,
                               const IdentifierExpression* target,
                               VectorRef<const Expression*> args);
    const CallExpression* Call(const Source& src,
                               const IdentifierExpression* target,
                               const Expression* arg);
    const CallExpression* Call(const IdentifierExpression* target, const Expression* arg);
    const CallExpression* Call(const Source& src, const Identifier* target, const Expression* arg);
    const CallExpression* Call(const IdentifierExpression* target,
                               VectorRef<const Expression*> args = VectorRef<const Expression*>{});
    const CallExpression* Call(Symbol target,
                               VectorRef<const Expression*> args = VectorRef<const Expression*>{});
    const CallExpression* Call(std::string_view target,
                               VectorRef<const Expression*> args = VectorRef<const Expression*>{});
    const CallExpression* Call(const char* target,
                               VectorRef<const Expression*> args = VectorRef<const Expression*>{}) {
        return Call(std::string_view(target), std::move(args));
    }
    const CallExpression* Call(wgsl::BuiltinFn fn, const Expression* arg);
    /// The single argument is the identifier expression of @p text.
    const CallExpression* Call(const Source& src,
                               const IdentifierExpression* target,
                               std::string_view text);

    const MemberAccessorExpression* MemberAccessor(const Source& src,
                                                   const Expression* object,
                                                   const Identifier* member);
    const MemberAccessorExpression* MemberAccessor(const Expression* object,
                                                   std::string_view member);
    const MemberAccessorExpression* MemberAccessor(const Source& src,
                                                   Symbol object,
                                                   std::string_view member);

    const UnaryOpExpression* Unary(const Source& src, core::UnaryOp op, const Expression* operand);
    const UnaryOpExpression* Unary(core::UnaryOp op, const Expression* operand);
    const UnaryOpExpression* AddressOf(const Expression* operand);

    // Statements ---------------------------------------------------------------------------------

    const BlockStatement* Block(const Source& src,
                                VectorRef<const Statement*> statements,
                                VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});
    const BlockStatement* Block(VectorRef<const Statement*> statements,
                                VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});
    const BlockStatement* Block(const Source& src, const Statement* statement);
    const BlockStatement* Block(const Statement* statement);
    const ReturnStatement* Return(const Expression* value);
    const VariableDeclStatement* Decl(const Variable* variable);
    const CallStatement* CallStmt(const CallExpression* call);
    const IfStatement* If(const Expression* condition,
                          const BlockStatement* body,
                          const Statement* else_statement = nullptr,
                          VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});
    const BreakStatement* Break();

    // Declarations and directives ----------------------------------------------------------------

    /// A `var`; each option goes into a VariableOptions record by its kind.
    template <typename NAME, typename... OPTIONS>
    const ast::Var* Var(const Source& src, NAME&& name, OPTIONS&&... options) {
        VariableOptions opts;
        (SetOption(opts, std::forward<OPTIONS>(options)), ...);
        const Identifier* ident = Ident(std::forward<NAME>(name));
        return MakeVar(src, ident, opts);
    }
    template <typename NAME,
              typename... OPTIONS,
              typename = std::enable_if_t<!std::is_convertible_v<NAME, const Source&>>>
    const ast::Var* Var(NAME&& name, OPTIONS&&... options) {
        return Var(source, std::forward<NAME>(name), std::forward<OPTIONS>(options)...);
    }

    /// A `let` of @p name; the type is optional.
    template <typename NAME>
    const ast::Let* Let(const Source& src, NAME&& name, ast::Type type, const Expression* init) {
        LetOptions opts;
        opts.type = type;
        opts.initializer = init;
        const Identifier* ident = Ident(std::forward<NAME>(name));
        return Let(src, ident, opts.type, opts.initializer, std::move(opts.attributes));
    }
    template <typename NAME,
              typename = std::enable_if_t<!std::is_convertible_v<NAME, const Source&>>>
    const ast::Let* Let(NAME&& name, ast::Type type, const Expression* init) {
        return Let(source, std::forward<NAME>(name), type, init);
    }
    template <typename NAME,
              typename = std::enable_if_t<!std::is_convertible_v<NAME, const Source&>>>
    const ast::Let* Let(NAME&& name, const Expression* init) {
        return Let(source, std::forward<NAME>(name), ast::Type{}, init);
    }
    /// The direct form.
    const ast::Let* Let(const Source& src,
                        const Identifier* name,
                        ast::Type type,
                        const Expression* init,
                        VectorRef<const Attribute*> attrs);

    const ast::Const* Const(const Source& src,
                            const Identifier* name,
                            ast::Type type,
                            const Expression* init,
                            VectorRef<const Attribute*> attrs);

    const ast::Parameter* Param(const Source& src,
                                const Identifier* name,
                                ast::Type type,
                                VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});
    template <typename NAME,
              typename = std::enable_if_t<!std::is_convertible_v<NAME, const Source&>>>
    const ast::Parameter* Param(NAME&& name,
                                ast::Type type,
                                VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{}) {
        const Identifier* ident = Ident(std::forward<NAME>(name));
        return Param(source, ident, type, std::move(attrs));
    }

    const ast::StructMember* Member(
        const Source& src,
        const Identifier* name,
        ast::Type type,
        VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{});

    /// The direct form: the function is not added to the module.
    const Function* Func(const Source& src,
                         const Identifier* name,
                         VectorRef<const ast::Parameter*> params,
                         ast::Type return_type,
                         const BlockStatement* body,
                         VectorRef<const Attribute*> attrs,
                         VectorRef<const Attribute*> return_type_attrs);
    /// Makes the body block, then the name, then the function, and adds it to the module.
    template <typename NAME>
    const Function* Func(
        const Source& src,
        NAME&& name,
        VectorRef<const ast::Parameter*> params,
        ast::Type return_type,
        VectorRef<const Statement*> body,
        VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{},
        VectorRef<const Attribute*> return_type_attrs = VectorRef<const Attribute*>{}) {
        const BlockStatement* block = Block(source, std::move(body));
        const Identifier* ident = Ident(std::forward<NAME>(name));
        const Function* func = Func(src, ident, std::move(params), return_type, block,
                                    std::move(attrs), std::move(return_type_attrs));
        AST().AddFunction(func);
        return func;
    }
    template <typename NAME,
              typename = std::enable_if_t<!std::is_convertible_v<NAME, const Source&>>>
    const Function* Func(
        NAME&& name,
        VectorRef<const ast::Parameter*> params,
        ast::Type return_type,
        VectorRef<const Statement*> body,
        VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{},
        VectorRef<const Attribute*> return_type_attrs = VectorRef<const Attribute*>{}) {
        return Func(source, std::forward<NAME>(name), std::move(params), return_type,
                    std::move(body), std::move(attrs), std::move(return_type_attrs));
    }

    /// A structure at the current source, added to the module.
    template <typename NAME>
    const ast::Struct* Structure(
        NAME&& name,
        VectorRef<const ast::StructMember*> members,
        VectorRef<const Attribute*> attrs = VectorRef<const Attribute*>{}) {
        const Identifier* ident = Ident(std::forward<NAME>(name));
        return MakeStructure(ident, std::move(members), std::move(attrs));
    }

    /// A `requires` of one feature at the current source, added to the module.
    const ast::Requires* Requires(wgsl::LanguageFeature feature);

    // Attributes ---------------------------------------------------------------------------------

    const BindingAttribute* Binding(uint32_t value);
    const GroupAttribute* Group(uint32_t value);
    const InterpolateAttribute* Interpolate(const Source& src,
                                            core::InterpolationType type,
                                            core::InterpolationSampling sampling);
    const DisableValidationAttribute* DisableValidation(DisabledValidation validation);

    /// The type-expression factories.
    TypesBuilder types;

  protected:
    /// The template-argument forms accepted by the variadic factories.
    const Expression* TemplateArg(const Expression* e) { return e; }
    const Expression* TemplateArg(ast::Type t) { return t.expr; }
    const Expression* TemplateArg(core::AddressSpace v) { return Expr(v); }
    const Expression* TemplateArg(core::Access v) { return Expr(v); }
    const Expression* TemplateArg(core::TexelFormat v);

    void SetOption(VariableOptions& o, ast::Type type) { o.type = type; }
    void SetOption(VariableOptions& o, core::AddressSpace space);
    void SetOption(VariableOptions& o, core::Access access);
    void SetOption(VariableOptions& o, const Expression* init) { o.initializer = init; }
    void SetOption(VariableOptions& o, const Attribute* attr) { o.attributes.Push(attr); }

    const ast::Var* MakeVar(const Source& src, const Identifier* name, VariableOptions& opts);
    const ast::Struct* MakeStructure(const Identifier* name,
                                     VectorRef<const ast::StructMember*> members,
                                     VectorRef<const Attribute*> attrs);

  public:
    /// The generation of the program being built.
    GenerationID generation_id;
    /// The id of the last node made; 0xFFFFFFFF in a new builder so that the module gets 0.
    uint32_t last_node_id = 0xFFFFFFFFu;
    /// Owns every node made here.
    CastableArena<Node> nodes;
    /// Owns the attribute lists of the nodes (AttributeList).
    AttributeArena lists;
    /// The module of the program; lives in `nodes`.
    ast::Module* module = nullptr;
    /// The program's symbols.
    SymbolTable symbols;
    /// The parser's and readers' errors and warnings.
    diag::List diagnostics;
    /// The source of every factory given none.
    Source source;
    /// Set once a program took the contents.
    bool moved = false;

  private:
    /// The internal compiler error of AssertNotMoved().
    void ReportMoved() const;

    /// A list of attributes for a node class that keeps them as an AttributeList (see
    /// kAttributesInArena) goes to the list arena; every other argument passes as it is.
    template <typename T, typename A>
    decltype(auto) PassArgument(A&& arg) {
        if constexpr (requires { T::kAttributesInArena; } &&
                      IsAttributeVector<std::decay_t<A>>::value) {
            return Attributes(VectorRef<const Attribute*>(std::forward<A>(arg)));
        } else {
            return std::forward<A>(arg);
        }
    }

  protected:
    /// A builder for Wrap(): the generation id and the last node id are given, no module yet.
    struct ContinueTag {};
    Builder(ContinueTag, GenerationID id, uint32_t last_id, SymbolTable&& table);
};

/// Lets the generation-id checks take a builder.
inline GenerationID GenerationIDOf(const Builder* builder) {
    return builder ? builder->generation_id : GenerationID{};
}

}  // namespace lumo::ast

#endif  // LUMO_LANG_WGSL_AST_BUILDER_H_

// Tests of the syntax-tree builder: node ids, argument-first creation, literal values, type
// expressions and their internal compiler errors, module registration, and use after move.

#include "lumo/lang/wgsl/ast/builder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/for_loop_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/requires.h"
#include "lumo/lang/wgsl/ast/templated_identifier.h"
#include "lumo/lang/wgsl/ast/var.h"

namespace lumo::ast {
namespace {

using core::AInt;
using core::i32;
using core::u32;

// Follows the expression to its identifier's symbol without a null check, so callers pass a
// non-null expression; the tests assert on pointers that may be null before they get here.
std::string NameOf(const IdentifierExpression* expr) {
    return expr->identifier->symbol.Name();
}

// Node ids come from one counter per builder. The module takes 0 when the builder is constructed,
// so the two identifiers get 1 and 2, and LastAllocatedNodeID() reports the id last handed out, 2,
// not the next free one.
TEST(BuilderTest, ModuleIsNodeZeroAndNodesFollowDensely) {
    Builder b;
    EXPECT_EQ(b.AST().node_id.value, 0u);
    EXPECT_EQ(b.AST().generation_id, b.ID());
    auto* first = b.Ident("a");
    auto* second = b.Ident("b");
    EXPECT_EQ(first->node_id.value, 1u);
    EXPECT_EQ(second->node_id.value, 2u);
    EXPECT_EQ(b.LastAllocatedNodeID(), 2u);
    // A second builder must get its own generation id, since that id is what ties a node to the
    // builder that made it.
    EXPECT_NE(Builder().ID(), b.ID());
}

// Ids rise with each creation, so comparing them reveals the order in which a factory built its
// parts. C++ leaves the evaluation order of function arguments unspecified; a factory that nested
// its creations in one argument list could number nodes differently from compiler to compiler.
TEST(BuilderTest, FactoriesCreateArgumentNodesFirst) {
    Builder b;
    // Call(name, args): the argument first, then the target's identifier and expression.
    auto* arg = b.Expr("x");
    auto* call = b.Call("f", Vector<const Expression*, 1>{arg});
    EXPECT_LT(arg->node_id.value, call->target->identifier->node_id.value);
    EXPECT_LT(call->target->identifier->node_id.value, call->target->node_id.value);
    EXPECT_LT(call->target->node_id.value, call->node_id.value);

    // Func(name, ...): body block, then the name, then the function.
    auto* func =
        b.Func("main", VectorRef<const Parameter*>{}, ast::Type{}, VectorRef<const Statement*>{});
    EXPECT_LT(func->body->node_id.value, func->name->node_id.value);
    EXPECT_LT(func->name->node_id.value, func->node_id.value);

    // An array type: element type, then the count literal, then the templated identifier.
    ast::Type arr = b.types.ArrayType(Source{}, b.types.TypeF32(), 4);
    // As<> yields null when the identifier is of another kind, so the assertion has to stop the
    // test before the arguments are read.
    auto* ident = arr->identifier->As<TemplatedIdentifier>();
    ASSERT_NE(ident, nullptr);
    EXPECT_LT(ident->arguments[0]->node_id.value, ident->arguments[1]->node_id.value);
    EXPECT_LT(ident->arguments[1]->node_id.value, ident->node_id.value);
    EXPECT_LT(ident->node_id.value, arr->node_id.value);
}

TEST(BuilderTest, IntegerLiteralsKeepValueAndSuffix) {
    Builder b;
    auto* neg = b.Expr(i32(-1));
    EXPECT_EQ(neg->value, -1);
    EXPECT_EQ(neg->suffix, IntLiteralExpression::Suffix::kI);
    // The largest u32 does not fit in a signed 32-bit integer, where it would read back as -1.
    // Expecting 4294967295 therefore proves that the literal stores its value in a wider type.
    auto* big = b.Expr(u32(4294967295u));
    EXPECT_EQ(big->value, 4294967295);
    EXPECT_EQ(big->suffix, IntLiteralExpression::Suffix::kU);
    // An abstract integer has no concrete type, so it must stay distinguishable from i32(-5) by
    // carrying no suffix.
    auto* abstract = b.Expr(Source{}, AInt(-5));
    EXPECT_EQ(abstract->value, -5);
    EXPECT_EQ(abstract->suffix, IntLiteralExpression::Suffix::kNone);
    EXPECT_TRUE(b.Expr(true)->value);
}

TEST(BuilderTest, NullIdentifierGivesNullExpression) {
    Builder b;
    // The cast picks the Identifier overload of Expr, as a bare nullptr has no pointee type to
    // choose by.
    EXPECT_EQ(b.Expr(static_cast<const Identifier*>(nullptr)), nullptr);
}

// One row of the type table. The callback takes the builder as a parameter because each row runs
// against a fresh one; num_args counts template arguments, with 0 also standing for a plain
// identifier.
struct TypeCase {
    const char* name;
    std::function<ast::Type(Builder&)> make;
    const char* type_name;
    size_t num_args;
};

// Dimensions of vectors, matrices and textures belong to the type's name, not its arguments:
// columns 3 and rows 2 give "mat3x2" with just the element type as argument. A runtime array
// likewise has one argument, as it has no count, while a storage texture has two, format and
// access.
TEST(BuilderTest, TypeExpressionsNameTheirTypes) {
    const std::vector<TypeCase> cases = {
        {"vec3", [](Builder& b) { return b.types.VectorType(b.types.TypeF32(), 3); }, "vec3", 1},
        {"mat3x2", [](Builder& b) { return b.types.MatrixType(Source{}, b.types.TypeF32(), 3, 2); },
         "mat3x2", 1},
        {"runtime array", [](Builder& b) { return b.types.ArrayType(Source{}, b.types.TypeI32()); },
         "array", 1},
        {"sampler",
         [](Builder& b) {
             return b.types.SamplerType(Source{}, core::type::SamplerKind::kComparisonSampler);
         },
         "sampler_comparison", 0},
        {"depth cube array",
         [](Builder& b) {
             return b.types.DepthTextureType(Source{}, core::type::TextureDimension::kCubeArray);
         },
         "texture_depth_cube_array", 0},
        {"sampled 2d array",
         [](Builder& b) {
             return b.types.SampledTextureType(Source{}, core::type::TextureDimension::k2dArray,
                                               b.types.TypeF32());
         },
         "texture_2d_array", 1},
        {"storage texture",
         [](Builder& b) {
             return b.types.TemplatedTypeExpr("texture_storage_2d", core::TexelFormat::kRgba8Unorm,
                                              core::Access::kWrite);
         },
         "texture_storage_2d", 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        ast::Type type = c.make(b);
        ASSERT_TRUE(type);
        EXPECT_EQ(NameOf(type.expr), c.type_name);
        // A type without template arguments may hold a plain identifier, for which the cast gives
        // null; that counts as zero arguments, as the sampler row expects.
        auto* templated = type->identifier->As<TemplatedIdentifier>();
        EXPECT_EQ(templated ? templated->arguments.Length() : 0u, c.num_args);
    }
}

// The count is passed as a plain int but has to come out as the second template argument with an
// unsigned suffix, so 4 is written as a u32 literal rather than an abstract one.
TEST(BuilderTest, ArrayCountIsUnsignedLiteral) {
    Builder b;
    ast::Type type = b.types.ArrayType(Source{}, b.types.TypeF32(), 4);
    auto* count =
        type->identifier->As<TemplatedIdentifier>()->arguments[1]->As<IntLiteralExpression>();
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->value, 4);
    EXPECT_EQ(count->suffix, IntLiteralExpression::Suffix::kU);
}

// Each bad argument must end in an internal compiler error that names the offending value. Matrix
// dimensions are reported columns first, so 4 columns and 1 row read "4x1".
TEST(BuilderDeathTest, InvalidTypeExpressionArguments) {
    const std::vector<std::pair<std::function<void(Builder&)>, const char*>> cases = {
        {[](Builder& b) { b.types.VectorType(b.types.TypeF32(), 5); }, "invalid vector width 5"},
        {[](Builder& b) { b.types.MatrixType(Source{}, b.types.TypeF32(), 4, 1); },
         "invalid matrix dimensions 4x1"},
        {[](Builder& b) { b.types.DepthTextureType(Source{}, core::type::TextureDimension::k3d); },
         "invalid depth_texture dimensions: 3d"},
        {[](Builder& b) {
             b.types.MultisampledTextureType(Source{}, core::type::TextureDimension::k2dArray,
                                             b.types.TypeF32());
         },
         "invalid multisampled_texture dimensions: 2d_array"},
        {[](Builder& b) {
             b.types.SampledTextureType(Source{}, core::type::TextureDimension::kNone,
                                        b.types.TypeF32());
         },
         "invalid sampled_texture dimensions: none"},
    };
    for (auto& [make, message] : cases) {
        SCOPED_TRACE(message);
        // The statement runs in a child process, so its abort does not end the test run. The
        // message is matched as a regular expression against the child's error output, so a new
        // row containing special characters would need them escaped.
        EXPECT_DEATH(
            {
                Builder b;
                make(b);
            },
            std::string("internal compiler error: ") + message);
    }
}

// Only the form taking a name string registers its function with the module. The form taking a
// Source and ready-made nodes just returns the node, leaving it out of both the function list and
// the lookup by symbol.
TEST(BuilderTest, NamedFuncIsAddedToTheModuleDirectFormIsNot) {
    Builder b;
    auto* direct = b.Func(Source{}, b.Ident("direct"), VectorRef<const Parameter*>{}, ast::Type{},
                          b.Block(VectorRef<const Statement*>{}), VectorRef<const Attribute*>{},
                          VectorRef<const Attribute*>{});
    auto* named =
        b.Func("named", VectorRef<const Parameter*>{}, ast::Type{}, VectorRef<const Statement*>{});
    EXPECT_EQ(b.AST().Functions().Length(), 1u);
    EXPECT_EQ(b.AST().Functions()[0], named);
    EXPECT_EQ(b.AST().Functions().Find(direct->name->symbol), nullptr);

    auto* req = b.Requires(wgsl::LanguageFeature::kPointerCompositeAccess);
    ASSERT_EQ(b.AST().Requires().Length(), 1u);
    EXPECT_EQ(b.AST().Requires()[0], req);
    EXPECT_TRUE(req->features.Contains(wgsl::LanguageFeature::kPointerCompositeAccess));
}

TEST(BuilderTest, VarOptionsGoToTheirFields) {
    Builder b;
    // An undefined address space must leave the field null instead of producing an expression for
    // it.
    auto* plain = b.Var("a", b.types.TypeF32(), core::AddressSpace::kUndefined);
    EXPECT_EQ(plain->declared_address_space, nullptr);
    EXPECT_EQ(plain->declared_access, nullptr);
    ASSERT_NE(plain->type, nullptr);

    auto* init = b.Expr(i32(1));
    auto* group = b.Group(0);
    auto* full = b.Var("b", b.types.TypeI32(), core::AddressSpace::kStorage,
                       core::Access::kReadWrite, init, group);
    // Asserted, not merely expected, because the next check dereferences the expression.
    ASSERT_NE(full->declared_address_space, nullptr);
    EXPECT_EQ(NameOf(full->declared_address_space->As<IdentifierExpression>()), "storage");
    EXPECT_EQ(NameOf(full->declared_access->As<IdentifierExpression>()), "read_write");
    EXPECT_EQ(full->initializer, init);
    ASSERT_EQ(full->attributes.Length(), 1u);
    EXPECT_EQ(full->attributes[0], static_cast<const Attribute*>(group));
}

// Building many lists from one reused buffer shows whether a list still refers to its source: if
// it did, a later round would change its contents.
TEST(BuilderTest, AttributeListsAreCopiesThatOutliveTheirSource) {
    Builder b;
    EXPECT_TRUE(b.Attributes(VectorRef<const Attribute*>{}).IsEmpty());
    EXPECT_EQ(b.Attributes(VectorRef<const Attribute*>{}).Length(), 0u);

    // Lists of 1 to 5 attributes, enough of them to fill several blocks of the list arena: each
    // keeps its own elements, in order, after its source is overwritten.
    std::vector<std::vector<const Attribute*>> expected;
    std::vector<AttributeList> lists;
    Vector<const Attribute*, 5> source;
    for (uint32_t i = 0; i < 300; i++) {
        source.Clear();
        std::vector<const Attribute*> want;
        // List i gets i % 5 + 1 attributes, never none. For i = 7 that is 3, with group numbers
        // 35, 36 and 37; as j stays below 5, i * 5 + j never repeats.
        for (uint32_t j = 0; j <= i % 5; j++) {
            const Attribute* attr = b.Group(i * 5 + j);
            source.Push(attr);
            want.push_back(attr);
        }
        lists.push_back(b.Attributes(source));
        expected.push_back(want);
    }
    // Checking waits until all 300 lists exist, so that damage done to an early list by a later
    // allocation would show.
    for (uint32_t i = 0; i < lists.size(); i++) {
        const AttributeList& list = lists[i];
        ASSERT_EQ(list.Length(), expected[i].size()) << "list " << i;
        EXPECT_EQ(std::vector<const Attribute*>(list.begin(), list.end()), expected[i])
            << "list " << i;
        // Converting to a VectorRef must keep length and order. Back() needs a non-empty list,
        // which holds as the shortest has one element.
        VectorRef<const Attribute*> ref = list;
        ASSERT_EQ(ref.Length(), expected[i].size());
        EXPECT_EQ(ref.Back(), expected[i].back());
    }
}

// The same two attributes reach nodes by three routes: as separate options of Var, as a vector
// passed to Block, and as a vector moved into Create. All must end up as equal two-element lists
// in the original order.
TEST(BuilderTest, NodesKeepTheirAttributesInTheListArena) {
    Builder b;
    Vector<const Attribute*, 2> attrs{b.Group(1), b.Binding(2)};
    auto* var = b.Var("v", b.types.TypeI32(), core::AddressSpace::kStorage, attrs[0], attrs[1]);
    auto* block = b.Block(VectorRef<const Statement*>{}, attrs);
    auto* body = b.Block(VectorRef<const Statement*>{});
    // This has to be the last use of attrs, since the vector is moved from here; Var and Block
    // read it earlier.
    auto* loop =
        b.Create<ForLoopStatement>(Source{}, nullptr, nullptr, nullptr, body, std::move(attrs));
    for (const AttributeList* list : {&var->attributes, &block->attributes, &loop->attributes}) {
        ASSERT_EQ(list->Length(), 2u);
        EXPECT_TRUE((*list)[0]->Is<GroupAttribute>());
        EXPECT_TRUE((*list)[1]->Is<BindingAttribute>());
    }
    EXPECT_TRUE(b.Var("w", b.types.TypeI32())->attributes.IsEmpty());
    EXPECT_TRUE(body->attributes.IsEmpty());
}

// The warning is checked before the error is added, as afterwards the builder is invalid and the
// warning's effect could no longer be told apart.
TEST(BuilderTest, ValidityFollowsErrorsOnly) {
    Builder b;
    b.Diagnostics().AddWarning(Source{}) << "just a warning";
    EXPECT_TRUE(b.IsValid());
    b.Diagnostics().AddError(Source{}) << "an error";
    EXPECT_FALSE(b.IsValid());
}

// Even Sym, which makes a symbol and not a node, must refuse to work on a moved builder. Marking a
// builder as moved a second time counts as a use too and dies with the same message.
TEST(BuilderDeathTest, UseAfterMove) {
    EXPECT_DEATH(
        {
            Builder b;
            b.MarkAsMoved();
            b.Sym("x");
        },
        "Attempting to use Builder after it has been moved");
    EXPECT_DEATH(
        {
            Builder b;
            b.MarkAsMoved();
            b.MarkAsMoved();
        },
        "Attempting to use Builder after it has been moved");
}

}  // namespace
}  // namespace lumo::ast

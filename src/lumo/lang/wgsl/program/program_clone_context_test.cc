// Tests of whole-program cloning: declarations, symbols and edits land in the destination.

#include "lumo/lang/wgsl/program/program_clone_context.h"

#include <utility>

#include <gtest/gtest.h>

#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/program/program.h"
#include "lumo/lang/wgsl/program/program_builder.h"

namespace lumo {
namespace {

// Clones a small two-function program into a builder and checks what arrives. MakeSource() gives
// f, whose body is a single return, and g, whose body is empty. The tests differ in what the
// destination holds beforehand, whether symbols are cloned up front, and which edits are
// registered before Clone() runs.
Program MakeSource() {
    ProgramBuilder b;
    b.Func("f", VectorRef<const ast::Parameter*>{}, ast::Type{},
           Vector<const ast::Statement*, 1>{b.Return(nullptr)});
    b.Func("g", VectorRef<const ast::Parameter*>{}, ast::Type{},
           VectorRef<const ast::Statement*>{});
    return Program(std::move(b));
}

TEST(ProgramCloneContextTest, ClonesDeclarationsAfterExistingOnes) {
    Program src = MakeSource();
    ProgramBuilder dst;
    // Added before the clone, so the order checked below shows that cloning appends and does not
    // replace.
    dst.Func("existing", VectorRef<const ast::Parameter*>{}, ast::Type{},
             VectorRef<const ast::Statement*>{});
    ProgramCloneContext ctx(&dst, &src, /* auto_clone_symbols */ true);
    ctx.Clone();
    Program out(std::move(dst));
    ASSERT_EQ(out.AST().Functions().Length(), 3u);
    EXPECT_EQ(out.AST().Functions()[0]->name->symbol.Name(), "existing");
    EXPECT_EQ(out.AST().Functions()[1]->name->symbol.Name(), "f");
    EXPECT_EQ(out.AST().Functions()[2]->name->symbol.Name(), "g");
    // The clone must be a new node: the source program keeps its own f.
    EXPECT_NE(out.AST().Functions()[1], src.AST().Functions()[0]);
    // Clones carry the destination's generation id, not the one of the source they were copied
    // from.
    EXPECT_EQ(out.AST().Functions()[1]->generation_id, out.ID());
    EXPECT_TRUE(out.IsValid());
}

TEST(ProgramCloneContextTest, EditsApplyToTheWholeProgram) {
    Program src = MakeSource();
    ProgramBuilder dst;
    ProgramCloneContext ctx(&dst, &src, /* auto_clone_symbols */ false);
    const ast::Function* f = src.AST().Functions()[0];
    const ast::Function* g = src.AST().Functions()[1];
    // Edits are keyed by the source's lists and nodes, since no destination counterpart exists
    // until Clone() runs.
    ctx.ctx.Remove(src.AST().GlobalDeclarations(), g);
    ctx.ctx.Remove(f->body->statements, f->body->statements[0]);
    // The replacement identifier is made with dst because it becomes part of the destination's
    // tree.
    ctx.ctx.Replace(f->name, [&] { return dst.Ident("renamed"); });
    ctx.Clone();
    // Only f is left, since g was removed from the declaration list.
    ASSERT_EQ(dst.AST().Functions().Length(), 1u);
    const ast::Function* out = dst.AST().Functions()[0];
    EXPECT_EQ(out->name->symbol.Name(), "renamed");
    EXPECT_TRUE(out->body->statements.IsEmpty());
}

TEST(ProgramCloneContextTest, AutoClonedSymbolsKeepNamesAndDestinationCollisionsAreRenamed) {
    Program src = MakeSource();
    ProgramBuilder dst;
    // Takes the name "f" in the destination before the context clones the source's symbols.
    dst.Sym("f");
    ProgramCloneContext ctx(&dst, &src, /* auto_clone_symbols */ true);
    ctx.Clone();
    // With "f" taken, the cloned symbol gets the suffix _1, while "g" is free and keeps its name.
    EXPECT_EQ(dst.AST().Functions()[0]->name->symbol.Name(), "f_1");
    EXPECT_EQ(dst.AST().Functions()[1]->name->symbol.Name(), "g");
}

}  // namespace
}  // namespace lumo

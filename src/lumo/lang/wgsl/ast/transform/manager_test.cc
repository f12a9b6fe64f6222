// Tests of the transform framework: the Manager's run loop (what it returns when transforms
// rewrite, pass, or fail), the copy it makes when nothing ran, and the data maps.

#include "lumo/lang/wgsl/ast/transform/manager.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/transform/data_map.h"
#include "lumo/lang/wgsl/ast/transform/transform_test_helper.h"

namespace lumo::ast::transform {

/// What the steps of a run did, in order.
struct ManagerTestLog {
    // Names every step that was called, whether it passed, rewrote or failed, while the list below
    // grows only on a rewrite. The two can therefore differ in length.
    std::vector<std::string> calls;
    // Identifiers rather than programs, since each program is moved out to the caller. They let a
    // test tell the very program a step made from a copy that prints the same.
    std::vector<GenerationID> produced;
};

/// A result record naming the step that left it.
struct ManagerTestRecord : public Castable<ManagerTestRecord, Data> {
    explicit ManagerTestRecord(std::string n) : name(std::move(n)) {}
    std::string name;
};

/// A record derived from another record class.
struct ManagerTestDerivedRecord final
    : public Castable<ManagerTestDerivedRecord, ManagerTestRecord> {
    explicit ManagerTestDerivedRecord(std::string n) : Base(std::move(n)) {}
};

/// A record that counts its destructions.
struct ManagerTestCountedRecord final : public Castable<ManagerTestCountedRecord, Data> {
    explicit ManagerTestCountedRecord(int* counter) : destroyed(counter) {}
    // Writes through the pointer, so the counter must outlive every map that holds such a record.
    ~ManagerTestCountedRecord() override { ++*destroyed; }
    int* destroyed;
};

/// A transform that does nothing, rewrites (adding `const <name> = 1;` and a result record) or
/// fails, logging each call.
class ManagerTestStep final : public Castable<ManagerTestStep, Transform> {
  public:
    enum class Kind { kNothing, kRewrite, kInvalid };

    // The log is borrowed, not owned: it must outlive the Manager that holds the step. Apply is
    // const, so this pointer is how a step records its calls.
    ManagerTestStep(ManagerTestLog* log, std::string name, Kind kind)
        : log_(log), name_(std::move(name)), kind_(kind) {}

    ApplyResult Apply(const Program& src, const DataMap&, DataMap& outputs) const override {
        log_->calls.push_back(name_);
        if (kind_ == Kind::kNothing) {
            return std::nullopt;
        }
        ProgramRewriteState state(src);
        // Fails without cloning the source and without leaving a record. The error added before
        // Resolve is what makes the resulting program invalid.
        if (kind_ == Kind::kInvalid) {
            state.b.Diagnostics().AddError(Source{}) << name_ << " failed";
            return state.Resolve();
        }
        // Each rewrite leaves a record of the same class, so after several rewrites the map shows
        // which one came last.
        outputs.Add<ManagerTestRecord>(name_);
        ProgramBuilder& b = state.b;
        state.ctx.Clone();
        // The constant takes the step's name and has no declared type. Rewriting steps of one run
        // need distinct names that the input does not declare either, or the output would not
        // resolve.
        b.AST().AddGlobalVariable(b.Const(b.source, b.Ident(name_), ast::Type{},
                                          b.Expr(b.source, core::AInt(1)),
                                          VectorRef<const ast::Attribute*>{}));
        Program out = ResolveTransformed(b);
        log_->produced.push_back(out.ID());
        return out;
    }

  private:
    ManagerTestLog* const log_;
    const std::string name_;
    const Kind kind_;
};

}  // namespace lumo::ast::transform

// Each class declared through Castable above has its line here, at global scope and with its full
// name. A further such class needs one too.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ManagerTestRecord);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ManagerTestDerivedRecord);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ManagerTestCountedRecord);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::ManagerTestStep);

namespace lumo::ast::transform {
namespace {

using Step = ManagerTestStep::Kind;

// Extensions a default resolution refuses: the copy must allow them.
constexpr const char* kManagerInput = R"(
enable f16;
enable quorvex_experimental_push_constant;
var<push_constant> pc : f32;
struct S { a : f16, }
fn f() -> f32 { return pc; }
@compute @workgroup_size(1) fn main() { _ = f(); }
)";

TEST(ManagerTest, WithoutRewritesReturnsAResolvedCopyAllowingEveryFeature) {
    // Both rounds must end in the Manager's copy: one because its list is empty, the other because
    // every step returned no program.
    for (bool with_passing_steps : {false, true}) {
        SCOPED_TRACE(with_passing_steps ? "steps that do nothing" : "no steps");
        test::ParsedProgram in = test::ParseAndResolve(kManagerInput);
        ASSERT_TRUE(in.program.IsValid()) << in.program.Diagnostics().Str();
        const std::string before = test::Print(in.program);

        ManagerTestLog log;
        Manager manager;
        if (with_passing_steps) {
            manager.Add<ManagerTestStep>(&log, "a", Step::kNothing);
            manager.Add<ManagerTestStep>(&log, "b", Step::kNothing);
        }
        DataMap inputs;
        DataMap outputs;
        Program out = manager.Run(in.program, inputs, outputs);
        ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
        // The text must be equal but the identifier different, which shows that a new program came
        // back and not the input.
        EXPECT_FALSE(out.ID() == in.program.ID());
        EXPECT_EQ(test::Print(out), before);
        EXPECT_EQ(test::Print(in.program), before);
        EXPECT_EQ(test::CheckOutput(out), "");
        const std::vector<std::string> expected_calls =
            with_passing_steps ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{};
        EXPECT_EQ(log.calls, expected_calls);
    }
}

// Passing steps stand between and after the rewrites: "second" must leave the program of "first"
// in place for "third", and "fourth" must not cause a copy. The three globals at the end are pc,
// first and third.
TEST(ManagerTest, ProgramOfTheLastRewriteIsReturnedItself) {
    test::ParsedProgram in = test::ParseAndResolve(kManagerInput);
    ManagerTestLog log;
    Manager manager;
    manager.Add<ManagerTestStep>(&log, "first", Step::kRewrite);
    manager.Add<ManagerTestStep>(&log, "second", Step::kNothing);
    manager.Add<ManagerTestStep>(&log, "third", Step::kRewrite);
    manager.Add<ManagerTestStep>(&log, "fourth", Step::kNothing);
    DataMap inputs;
    DataMap outputs;
    Program out = manager.Run(in.program, inputs, outputs);
    ASSERT_TRUE(out.IsValid()) << out.Diagnostics().Str();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "second", "third", "fourth"}));
    // Fatal on a mismatch, because the next check reads index 1.
    ASSERT_EQ(log.produced.size(), 2u);
    // No copy after the last rewrite: the very program "third" made.
    EXPECT_TRUE(out.ID() == log.produced[1]);
    // "third" ran on what "first" made.
    EXPECT_EQ(out.AST().GlobalVariables().Length(), 3u);
    // Only the last record of a class stays.
    ASSERT_NE(outputs.Get<ManagerTestRecord>(), nullptr);
    EXPECT_EQ(outputs.Get<ManagerTestRecord>()->name, "third");
}

// The failing program itself is returned, not the valid one "first" had made before it, and
// "third" is never called.
TEST(ManagerTest, InvalidProgramStopsTheRunAndKeepsTheOutputs) {
    test::ParsedProgram in = test::ParseAndResolve(kManagerInput);
    ManagerTestLog log;
    Manager manager;
    manager.Add<ManagerTestStep>(&log, "first", Step::kRewrite);
    manager.Add<ManagerTestStep>(&log, "second", Step::kInvalid);
    manager.Add<ManagerTestStep>(&log, "third", Step::kRewrite);
    DataMap inputs;
    DataMap outputs;
    Program out = manager.Run(in.program, inputs, outputs);
    EXPECT_FALSE(out.IsValid());
    EXPECT_EQ(out.Diagnostics().Str(), "error: second failed");
    EXPECT_EQ(log.calls, (std::vector<std::string>{"first", "second"}));
    // The failing step adds no record, so the one from "first" is still there: stopping does not
    // clear the outputs.
    ASSERT_NE(outputs.Get<ManagerTestRecord>(), nullptr);
    EXPECT_EQ(outputs.Get<ManagerTestRecord>()->name, "first");
}

TEST(ManagerTest, InputsAreNotFedWithOutputs) {
    test::ParsedProgram in = test::ParseAndResolve(kManagerInput);
    ManagerTestLog log;
    Manager manager;
    manager.Add<ManagerTestStep>(&log, "first", Step::kRewrite);
    DataMap inputs;
    DataMap outputs;
    (void)manager.Run(in.program, inputs, outputs);
    EXPECT_EQ(inputs.Get<ManagerTestRecord>(), nullptr);
    EXPECT_EQ(outputs.Count(), 1u);
}

// Transforms read the semantic model, which an invalid program lacks: none runs on one.
TEST(ManagerTest, InvalidInputIsReturnedAsAnInvalidProgramWithoutRunningTransforms) {
    // Parses, but returning a u32 from a function declared i32 fails to resolve.
    test::ParsedProgram in = test::ParseAndResolve("fn f() -> i32 { return 1u; }");
    ASSERT_FALSE(in.program.IsValid());
    ManagerTestLog log;
    Manager manager;
    manager.Add<ManagerTestStep>(&log, "first", Step::kRewrite);
    DataMap inputs;
    DataMap outputs;
    Program out = manager.Run(in.program, inputs, outputs);
    EXPECT_FALSE(out.IsValid());
    // The texts match exactly because the Manager adds an error of its own only when the copied
    // diagnostics hold none.
    EXPECT_EQ(out.Diagnostics().Str(), in.program.Diagnostics().Str());
    EXPECT_TRUE(log.calls.empty());
}

TEST(DataMapTest, OneRecordPerExactClass) {
    DataMap map;
    EXPECT_EQ(map.Get<ManagerTestRecord>(), nullptr);
    map.Add<ManagerTestRecord>("one");
    // Same class as the record before, so it replaces that one and the count stays at 1.
    map.Add<ManagerTestRecord>("two");
    ASSERT_NE(map.Get<ManagerTestRecord>(), nullptr);
    EXPECT_EQ(map.Get<ManagerTestRecord>()->name, "two");
    EXPECT_EQ(map.Count(), 1u);

    // A derived record is found under its own class only.
    DataMap derived;
    derived.Add<ManagerTestDerivedRecord>("derived");
    EXPECT_EQ(derived.Get<ManagerTestRecord>(), nullptr);
    ASSERT_NE(derived.Get<ManagerTestDerivedRecord>(), nullptr);
    EXPECT_EQ(derived.Get<ManagerTestDerivedRecord>()->name, "derived");
    // Asking for the common base class finds nothing either: lookup goes by exact class, not by
    // inheritance.
    EXPECT_EQ(derived.Get<Data>(), nullptr);
}

TEST(DataMapTest, RecordsAreDestroyedWhenReplacedMovedOverOrWithTheMap) {
    // Declared outside the inner block, since the map's destructor still writes to it when the
    // block ends.
    int destroyed = 0;
    {
        DataMap map;
        map.Add<ManagerTestCountedRecord>(&destroyed);
        // Replaces the first counted record, which is destroyed at once: the counter goes to 1.
        map.Add<ManagerTestCountedRecord>(&destroyed);
        EXPECT_EQ(destroyed, 1);

        DataMap other;
        other.Add<ManagerTestRecord>("moved");
        // Move assignment drops what the map held, here the second counted record, bringing the
        // counter to 2, and leaves the source map empty.
        map = std::move(other);
        EXPECT_EQ(destroyed, 2);
        EXPECT_EQ(map.Get<ManagerTestCountedRecord>(), nullptr);
        ASSERT_NE(map.Get<ManagerTestRecord>(), nullptr);
        EXPECT_EQ(other.Count(), 0u);

        // The map now holds only a record of another class, so nothing is replaced and the counter
        // stays at 2. The third counted record goes with the map, which makes 3.
        map.Put(std::make_unique<ManagerTestCountedRecord>(&destroyed));
        EXPECT_EQ(destroyed, 2);
    }
    EXPECT_EQ(destroyed, 3);
}

TEST(DataMapTest, CopiedRecordKeepsItsClass) {
    ManagerTestDerivedRecord a("a");
    // The copy must report the derived class through Is, and carry the name held in its base
    // class.
    ManagerTestDerivedRecord b(a);
    EXPECT_TRUE(b.Is<ManagerTestDerivedRecord>());
    EXPECT_EQ(b.name, "a");
}

}  // namespace
}  // namespace lumo::ast::transform

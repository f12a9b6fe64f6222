// Long call chains and deep expressions through the whole WGSL-to-SPIR-V path (resolve,
// lowering, SingleEntryPoint, the raise passes, Generate) on a thread with a small stack, and a
// function of many sequential loops.

#include <pthread.h>

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/ir/module.h"
#include "lumo/lang/core/ir/transform/single_entry_point.h"
#include "lumo/lang/spirv/writer/common/spirv_tools_test_helper.h"
#include "lumo/lang/spirv/writer/writer.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::spirv::writer {
namespace {

/// A compute entry point that calls f<length-1>, which calls f<length-2>, down to f0, which
/// reads a workgroup variable (so ZeroInitWorkgroupMemory follows the whole chain to it) and a
/// storage buffer. A second entry point is removed by SingleEntryPoint.
std::string CallChain(int length) {
    std::string wgsl =
        "var<workgroup> shared_values : array<u32, 4>;\n"
        "@group(0) @binding(0) var<storage, read_write> result : u32;\n"
        "fn f0(x : u32) -> u32 { return x + shared_values[x % 4u] + result; }\n";
    for (int i = 1; i < length; ++i) {
        wgsl += "fn f" + std::to_string(i) + "(x : u32) -> u32 { return f" + std::to_string(i - 1) +
                "(x + 1u); }\n";
    }
    wgsl += "@compute @workgroup_size(1) fn main() { result = f" + std::to_string(length - 1) +
            "(0u); }\n";
    wgsl += "@compute @workgroup_size(1) fn other() { result = 1u; }\n";
    return wgsl;
}

/// What the path produced: a failure at the first stage that failed, else the spirv-val verdict.
struct ChainOutcome {
    std::string wgsl;
    bool validate = true;
    std::string failure;
    bool generated = false;
};

void* CompileChain(void* arg) {
    auto* outcome = static_cast<ChainOutcome*>(arg);
    Source::File file("chain.wgsl", outcome->wgsl);
    Program program = wgsl::reader::Parse(&file, {});
    if (!program.IsValid()) {
        outcome->failure = "resolve: " + program.Diagnostics().Str().substr(0, 300);
        return nullptr;
    }
    auto lowered = wgsl::reader::ProgramToLoweredIR(program);
    if (lowered != Success) {
        outcome->failure = "lower: " + lowered.Failure().substr(0, 300);
        return nullptr;
    }
    core::ir::Module& mod = lowered.Get();
    if (auto s = core::ir::transform::SingleEntryPoint(mod, "main"); s != Success) {
        outcome->failure = "single entry point: " + s.Failure().diagnostics.Str();
        return nullptr;
    }
    auto generated = Generate(mod, Options{});
    if (generated != Success) {
        outcome->failure = "generate: " + generated.Failure().diagnostics.Str().substr(0, 300);
        return nullptr;
    }
    outcome->generated = true;
    if (outcome->validate) {
        outcome->failure = test::Validate(generated->spirv);
    }
    return nullptr;
}

/// Runs the whole path over @p wgsl on a thread with a 1 MiB stack; spirv-val judges the words
/// when @p validate.
ChainOutcome CompileOnSmallStack(std::string wgsl, bool validate = true) {
    ChainOutcome outcome;
    outcome.wgsl = std::move(wgsl);
    outcome.validate = validate;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, size_t{1} << 20) != 0 ||
        pthread_create(&thread, &attr, CompileChain, &outcome) != 0 ||
        pthread_join(thread, nullptr) != 0) {
        outcome.failure = "no thread with a 1 MiB stack";
    }
    pthread_attr_destroy(&attr);
    return outcome;
}

// The old recursive walks took over a kilobyte of stack per call level and overflowed a 1 MiB
// stack at a few hundred levels; the old transitive call sets (each function holding all of its
// indirect callees) made long chains cost memory and time in the square of their length. 10,000
// functions go through every stage; spirv-val, whose own entry-point walk is quadratic in the
// chain's length (over a minute here), judges the words of a 2,000-function chain of the same
// shape.
TEST(SpirvWriterCallChainTest, LongChainGeneratesValidSpirvOnSmallStack) {
    ChainOutcome outcome = CompileOnSmallStack(CallChain(2000));
    EXPECT_TRUE(outcome.generated) << outcome.failure;
    EXPECT_EQ(outcome.failure, "");

    outcome = CompileOnSmallStack(CallChain(10000), /*validate=*/false);
    EXPECT_TRUE(outcome.generated) << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
}

/// An entry point assigning an expression nested @p depth deep: parentheses around additions
/// when @p parens, else a left-leaning chain of additions (no parentheses, just as deep a tree).
std::string NestedExpression(int depth, bool parens) {
    std::string expr = "f0(1u)";
    for (int i = 0; i < depth; ++i) {
        expr = parens ? "(" + expr + " + 1u)" : expr + " + 1u";
    }
    return "@group(0) @binding(0) var<storage, read_write> result : u32;\n"
           "fn f0(x : u32) -> u32 { return x + result; }\n"
           "@compute @workgroup_size(1) fn main() { result = " +
           expr + "; }\n";
}

// The deepest parenthesised expression the parser accepts in a function, and a left-leaning
// addition chain close to the resolver's expression depth limit, go through the same path.
TEST(SpirvWriterCallChainTest, DeepExpressionsGenerateValidSpirvOnSmallStack) {
    int depth = 128;
    while (depth > 0) {
        Source::File file("probe.wgsl", NestedExpression(depth, /*parens=*/true));
        if (wgsl::reader::Parse(&file, {}).IsValid()) {
            break;
        }
        --depth;
    }
    EXPECT_GE(depth, 120);
    for (const std::string& wgsl :
         {NestedExpression(depth, /*parens=*/true), NestedExpression(500, /*parens=*/false)}) {
        ChainOutcome outcome = CompileOnSmallStack(wgsl);
        EXPECT_TRUE(outcome.generated) << outcome.failure;
        EXPECT_EQ(outcome.failure, "");
    }
}

// WGSL's deepest statement nesting (127 brace-enclosed statements) of each kind, with a use of
// the storage buffer at the bottom, goes through the same path.
TEST(SpirvWriterCallChainTest, DeepestStatementNestingGeneratesValidSpirvOnSmallStack) {
    struct Kind {
        const char* open;
        const char* close;
    };
    for (Kind kind : {Kind{"if result == 0u { ", "} "}, Kind{"loop { ", "break; } "},
                      Kind{"for (; result == 0u; ) { ", "} "}, Kind{"while result == 0u { ", "} "},
                      Kind{"switch result { default { ", "} } "}, Kind{"{ ", "} "}}) {
        std::string open, close;
        for (int i = 0; i < 127; ++i) {
            open += kind.open;
            close = kind.close + close;
        }
        ChainOutcome outcome = CompileOnSmallStack(
            "@group(0) @binding(0) var<storage, read_write> result : u32;\n"
            "@compute @workgroup_size(1) fn main() { " +
            open + "result = 1u; " + close + "}\n");
        EXPECT_TRUE(outcome.generated) << kind.open << outcome.failure;
        EXPECT_EQ(outcome.failure, "") << kind.open;
    }
}

// One function of 2,000 sequential loops (each its own structured construct with a loop
// variable) goes through the same path: every stage's cost stays linear in the function's size
// (BM_WgslToSpirvManyLoops times 20,000), and the words are valid.
TEST(SpirvWriterCallChainTest, ManySequentialLoopsGenerateValidSpirv) {
    std::string wgsl =
        "@group(0) @binding(0) var<storage, read_write> result : i32;\n"
        "@compute @workgroup_size(1) fn main() {\n"
        "  var acc = 0;\n";
    for (int i = 0; i < 2000; ++i) {
        wgsl += "  for (var i = 0; i < 4; i++) { acc += i; }\n";
    }
    wgsl += "  result = acc;\n}\n";
    ChainOutcome outcome = CompileOnSmallStack(wgsl);
    EXPECT_TRUE(outcome.generated) << outcome.failure;
    EXPECT_EQ(outcome.failure, "");
}

}  // namespace
}  // namespace lumo::spirv::writer

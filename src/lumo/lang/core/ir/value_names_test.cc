// Tests of the value-to-name table: answers under many names and removals, and kept symbols.
#include "lumo/lang/core/ir/value_names.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lumo/lang/core/ir/ir_test_helper.h"

namespace lumo::core::ir {
namespace {

using ValueNamesTest = IRTest;

// Thousands of values named with a handful of symbols, renamed, removed in an order that empties
// slots in the middle of probe runs and at the array's wrap-around, then named again: after every
// phase each value reads exactly the name a plain map says it has.
TEST_F(ValueNamesTest, AgreesWithAMapThroughRenamesAndRemovals) {
    constexpr size_t kValues = 5000;
    std::vector<Value*> values;
    for (size_t i = 0; i < kValues; i++) {
        values.push_back(b.FunctionParam(i32()));
    }
    const std::vector<Symbol> symbols = {mod.symbols.Register("i"), mod.symbols.Register("acc"),
                                         mod.symbols.Register("x"), mod.symbols.Register("main")};
    ValueNames names;
    std::map<const Value*, Symbol> expected;
    auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        ASSERT_EQ(names.Count(), expected.size());
        for (const Value* value : values) {
            auto it = expected.find(value);
            const Symbol got = names.Get(value);
            if (it == expected.end()) {
                ASSERT_FALSE(got.IsValid()) << "value " << value << " reads " << got.Name();
            } else {
                ASSERT_TRUE(got.IsValid()) << "value " << value << " lost its name";
                ASSERT_EQ(got, it->second);
                ASSERT_EQ(got.NameView().data(), it->second.NameView().data());
            }
        }
    };
    uint64_t state = 12345;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<size_t>(state >> 33);
    };

    for (size_t i = 0; i < kValues; i++) {
        const Symbol name = symbols[i % 7 == 0 ? 1 : 0];
        names.Set(values[i], name);
        expected[values[i]] = name;
    }
    check("named");
    // The table grows before it is three quarters full, and no further.
    EXPECT_EQ(names.SlotCount(), 8192u);

    for (size_t n = 0; n < kValues; n++) {
        const size_t i = next() % kValues;
        const Symbol name = symbols[next() % symbols.size()];
        names.Set(values[i], name);
        expected[values[i]] = name;
    }
    check("renamed");

    for (size_t n = 0; n < kValues * 2; n++) {
        const size_t i = next() % kValues;
        names.Remove(values[i]);
        expected.erase(values[i]);
    }
    check("removed");

    for (size_t n = 0; n < kValues; n++) {
        const size_t i = next() % kValues;
        if (n % 3 == 0) {
            names.Remove(values[i]);
            expected.erase(values[i]);
        } else {
            names.Set(values[i], symbols[n % symbols.size()]);
            expected[values[i]] = symbols[n % symbols.size()];
        }
    }
    check("mixed");

    for (Value* value : values) {
        names.Remove(value);
    }
    expected.clear();
    check("emptied");
}

// A symbol of another table with an id the module's table also uses reads back as given, not as
// the symbol the module keeps at that id; both keep their names through renames and moves.
TEST_F(ValueNamesTest, SymbolsOfTwoTablesWithOneIdStayApart) {
    SymbolTable other_table{GenerationID::New()};
    const Symbol own = mod.symbols.Register("own");
    const Symbol foreign = other_table.Register("foreign");
    ASSERT_EQ(own.Value(), foreign.Value());

    Value* a = b.FunctionParam(i32());
    Value* c = b.FunctionParam(i32());
    ValueNames names;
    names.Set(a, own);
    names.Set(c, foreign);
    EXPECT_EQ(names.Get(a).NameView(), "own");
    EXPECT_EQ(names.Get(c).NameView(), "foreign");
    EXPECT_EQ(names.Get(c).GenerationId(), other_table.GenerationId());
    EXPECT_EQ(names.Count(), 2u);

    // A value moves between the two kinds of storage without keeping its old name anywhere.
    names.Set(a, foreign);
    names.Set(c, own);
    EXPECT_EQ(names.Get(a).NameView(), "foreign");
    EXPECT_EQ(names.Get(c).NameView(), "own");
    EXPECT_EQ(names.Count(), 2u);
    names.Remove(a);
    EXPECT_FALSE(names.Get(a).IsValid());

    ValueNames moved(std::move(names));
    EXPECT_EQ(moved.Get(c).NameView(), "own");
    EXPECT_EQ(moved.Count(), 1u);
    names = std::move(moved);
    EXPECT_EQ(names.Get(c).NameView(), "own");
}

}  // namespace
}  // namespace lumo::core::ir

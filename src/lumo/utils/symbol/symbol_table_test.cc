#include "lumo/utils/symbol/symbol_table.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/utils/math/hash.h"

namespace lumo {
namespace {

TEST(GenerationIDTest, NewIdsAreFreshAndValid) {
    GenerationID a = GenerationID::New();
    GenerationID b = GenerationID::New();
    EXPECT_TRUE(a.IsValid());
    EXPECT_GT(b.Value(), a.Value());
    EXPECT_FALSE(GenerationID().IsValid());
}

TEST(SymbolTableTest, RegisterInternsNamesWithIdsFromOne) {
    SymbolTable table(GenerationID::New());
    Symbol a = table.Register("name");
    Symbol again = table.Register(std::string("name"));
    Symbol b = table.Register("other");
    EXPECT_EQ(a.Value(), 1u);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again.NameView().data(), a.NameView().data());
    EXPECT_EQ(b.Value(), 2u);
    EXPECT_EQ(b.Name(), "other");
    EXPECT_EQ(a.GenerationId(), table.GenerationId());
}

TEST(SymbolTableTest, GetNeverRegisters) {
    SymbolTable table(GenerationID::New());
    Symbol missing = table.Get("nope");
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Value(), 0xffffffffu);
    EXPECT_EQ(table.Register("first").Value(), 1u);
    EXPECT_EQ(table.Get("first").Value(), 1u);
}

TEST(SymbolTableTest, NewStartsWithTheBarePrefixThenCounts) {
    SymbolTable table(GenerationID::New());
    EXPECT_EQ(table.New().Name(), "lumo_symbol");
    EXPECT_EQ(table.New().Name(), "lumo_symbol_1");
    EXPECT_EQ(table.New("").Name(), "lumo_symbol_2");
    EXPECT_EQ(table.New("tmp").Name(), "tmp");
    EXPECT_EQ(table.New("tmp").Name(), "tmp_1");
}

TEST(SymbolTableTest, NewSkipsNamesRegisteredByOtherMeans) {
    SymbolTable table(GenerationID::New());
    table.Register("foo_1");
    EXPECT_EQ(table.New("foo").Name(), "foo");
    EXPECT_EQ(table.New("foo").Name(), "foo_2");
    // New names are registered: asking for them finds them.
    EXPECT_TRUE(table.Get("foo_2").IsValid());
}

// A candidate is built over the last one's digits, on the stack for a prefix of up to 107
// characters and on the heap past that: around both, the counted names are whole and the count
// goes on past a name taken by other means and into more digits.
TEST(SymbolTableTest, NewCountsForPrefixesOfEveryLength) {
    for (size_t length : {size_t{1}, size_t{106}, size_t{107}, size_t{108}, size_t{300}}) {
        SCOPED_TRACE(length);
        SymbolTable table(GenerationID::New());
        const std::string prefix(length, 'p');
        EXPECT_EQ(table.New(prefix).Name(), prefix);
        table.Register(prefix + "_2");
        EXPECT_EQ(table.New(prefix).Name(), prefix + "_1");
        EXPECT_EQ(table.New(prefix).Name(), prefix + "_3");
        for (int i = 4; i < 10; i++) {
            table.New(prefix);
        }
        EXPECT_EQ(table.New(prefix).Name(), prefix + "_10");
        EXPECT_TRUE(table.Get(prefix + "_9").IsValid());
    }
}

TEST(SymbolTableTest, LongNamesGetABlockOfTheirOwn) {
    SymbolTable table(GenerationID::New());
    Symbol small = table.Register("small");
    std::string long_name(70000, 'x');
    Symbol big = table.Register(long_name);
    Symbol after = table.Register("after");
    EXPECT_EQ(big.Name(), long_name);
    EXPECT_EQ(small.Name(), "small");
    EXPECT_EQ(after.Name(), "after");
    EXPECT_EQ(big.NameView().data()[long_name.size()], '\0');
}

// The name storage starts small and grows: names of every length, across many blocks of the
// growing sizes and of their own, keep their text and their terminating NUL.
TEST(SymbolTableTest, NamesStayIntactAsTheStorageGrows) {
    SymbolTable table(GenerationID::New());
    std::vector<std::string> names;
    std::vector<Symbol> symbols;
    for (size_t i = 0; i < 6000; i++) {
        // Mostly short names, now and then one longer than the first blocks.
        const size_t length = i % 997 == 0 ? 5000 + i : 8 + i % 40;
        std::string name =
            std::to_string(i) + "_" + std::string(length, static_cast<char>('a' + i % 26));
        symbols.push_back(table.Register(name));
        names.push_back(std::move(name));
    }
    for (size_t i = 0; i < names.size(); i++) {
        ASSERT_EQ(symbols[i].Name(), names[i]) << i;
        EXPECT_EQ(symbols[i].NameView().data()[names[i].size()], '\0') << i;
        EXPECT_EQ(table.Get(names[i]), symbols[i]) << i;
    }
}

// A symbol takes its name's length from the table's storage, not from the NUL after the name:
// names holding NUL bytes keep their whole text by every way the table gives out symbols.
TEST(SymbolTableTest, NamesWithNulBytesKeepTheirLength) {
    using namespace std::string_view_literals;  // NOLINT(build/namespaces)
    const std::vector<std::string_view> names = {"a\0b"sv, "a"sv, "\0"sv, "a\0"sv,
                                                 "\0\0\0\0\0\0\0\0\0x"sv};
    SymbolTable table(GenerationID::New());
    std::vector<Symbol> symbols;
    for (std::string_view name : names) {
        symbols.push_back(table.Register(name));
    }
    SymbolTable copy = SymbolTable::Copy(table);
    SymbolTable mapped_table(GenerationID::New());
    std::vector<Symbol> mapped = mapped_table.MapNamesOf(table);
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(symbols[i].Value(), i + 1);
        EXPECT_EQ(symbols[i].NameView(), names[i]);
        EXPECT_EQ(table.Get(names[i]).NameView(), names[i]);
        EXPECT_EQ(copy.Get(names[i]).NameView(), names[i]);
        EXPECT_EQ(mapped[i + 1].NameView(), names[i]);
    }
    size_t seen = 0;
    table.Foreach([&](Symbol s) {
        EXPECT_EQ(s.NameView(), names[s.Value() - 1]);
        seen++;
    });
    EXPECT_EQ(seen, names.size());
    EXPECT_EQ(Symbol().NameView(), ""sv);
}

TEST(SymbolTableTest, MoveAndCopyKeepNamesAndIds) {
    SymbolTable table(GenerationID::New());
    Symbol a = table.Register("a");
    table.New("t");
    SymbolTable moved(std::move(table));
    EXPECT_EQ(moved.Get("a"), a);
    EXPECT_EQ(a.Name(), "a");  // the stored text moved with the table, unchanged
    SymbolTable copy = SymbolTable::Copy(moved);
    EXPECT_EQ(copy.GenerationId(), moved.GenerationId());
    EXPECT_EQ(copy.Get("a"), a);
    EXPECT_EQ(copy.Register("b").Value(), 3u);
    EXPECT_EQ(copy.New("t").Name(), "t_1");
    int count = 0;
    copy.Foreach([&](Symbol) { count++; });
    EXPECT_EQ(count, 4);  // a, t, b, t_1
}

// The table hashes names itself; the map's slots, and so the iteration order of every table,
// follow the hash, which must stay the string hash. Lengths cover the steps of four bytes with each
// remainder; bytes above 0x7f would change the hash if read as signed.
TEST(SymbolTableTest, NameHashIsTheStringHash) {
    for (size_t length = 0; length <= 40; length++) {
        std::string name;
        for (size_t i = 0; i < length; i++) {
            name.push_back(static_cast<char>((i * 97 + length * 13) % 256));
        }
        SCOPED_TRACE("length " + std::to_string(length));
        EXPECT_EQ(SymbolTable::NameHasher{}(name), Hasher<std::string_view>{}(name));
    }
}

// Names are copied and compared in a few wide steps that depend on the length (1-3, 4-7, 8-16
// bytes, longer). At every length up to past those steps, a name differing from another in one
// byte, wherever it is, is a new name with its own bytes and compares unequal to it (the map
// compares names only when their hashes are equal, so the comparison is checked on its own too),
// and the same bytes from another buffer find the name's symbol again.
TEST(SymbolTableTest, NamesDifferingInOneByteAreDistinctAtEveryLength) {
    SymbolTable table(GenerationID::New());
    uint32_t next_id = 1;
    for (size_t length = 1; length <= 40; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string base;
        for (size_t i = 0; i < length; i++) {
            base.push_back(static_cast<char>('a' + (i * 7) % 26));
        }
        const Symbol base_symbol = table.Register(base);
        EXPECT_EQ(base_symbol.Value(), next_id++);
        for (size_t pos = 0; pos < length; pos++) {
            SCOPED_TRACE("differing at " + std::to_string(pos));
            std::string other = base;
            other[pos] = '_';
            const Symbol symbol = table.Register(other);
            EXPECT_EQ(symbol.Value(), next_id++);
            EXPECT_EQ(symbol.Name(), other);
            EXPECT_EQ(symbol.NameView().data()[length], '\0');
            EXPECT_EQ(table.Register(std::string(other)), symbol);
            EXPECT_FALSE(SymbolTable::NameEqual{}(base_symbol.NameView(), other));
            EXPECT_FALSE(SymbolTable::NameEqual{}(symbol.NameView(), base));
            EXPECT_TRUE(SymbolTable::NameEqual{}(symbol.NameView(), std::string(other)));
        }
        EXPECT_EQ(table.Register(std::string(base)), base_symbol);
        EXPECT_EQ(base_symbol.Name(), base);
        // One byte longer or shorter is another name as well.
        EXPECT_FALSE(SymbolTable::NameEqual{}(base_symbol.NameView(), base + "a"));
        EXPECT_FALSE(SymbolTable::NameEqual{}(base_symbol.NameView(), base.substr(1)));
    }
}

// Every symbol of a table as (id, name), in the table's iteration order.
std::vector<std::pair<uint32_t, std::string>> Contents(const SymbolTable& table) {
    std::vector<std::pair<uint32_t, std::string>> out;
    table.Foreach([&](Symbol s) { out.emplace_back(s.Value(), s.Name()); });
    return out;
}

// Looking up a name already registered must change nothing: the same symbol comes back, and the
// map does not grow for it, so the iteration order stays that of the registrations alone (a map
// grown early has other slots). The sizes fill the map exactly, or leave it one short or over.
TEST(SymbolTableTest, RegisteringKnownNamesAgainKeepsSymbolsAndOrder) {
    for (size_t count : {7u, 8u, 9u, 16u, 17u, 32u, 64u, 65u, 128u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        SymbolTable plain(GenerationID::New());
        SymbolTable repeated(GenerationID::New());
        std::vector<Symbol> symbols;
        for (size_t i = 0; i < count; i++) {
            std::string name = "name_" + std::to_string(i * 7919);
            plain.Register(name);
            symbols.push_back(repeated.Register(name));
            EXPECT_EQ(symbols.back().Value(), i + 1);
            for (size_t j = 0; j <= i; j++) {
                Symbol again = repeated.Register(symbols[j].Name());
                EXPECT_EQ(again, symbols[j]);
                EXPECT_EQ(again.NameView().data(), symbols[j].NameView().data());
            }
        }
        EXPECT_EQ(Contents(repeated), Contents(plain));
        // A new name after the lookups still takes the next id.
        EXPECT_EQ(repeated.Register("fresh").Value(), count + 1);
    }
}

// RegisterNamesOf must leave a table as Register() called with each name of the source, in id
// order, does: same ids, same iteration order (the map grows the same way), same fresh names.
TEST(SymbolTableTest, RegisterNamesOfActsAsRegisterInIdOrder) {
    SymbolTable src(GenerationID::New());
    std::vector<std::string> by_id = {""};  // ids start at 1
    // Enough names to grow the map several times, some made by New() between them.
    for (int i = 0; i < 150; i++) {
        std::string name = "n" + std::to_string((i * 37) % 151);
        src.Register(name);
        by_id.push_back(name);
        if (i % 40 == 0) {
            by_id.push_back(src.New("tmp").Name());
        }
    }
    struct Case {
        const char* label;
        std::vector<std::string> registered_before;
    };
    const Case cases[] = {
        {"empty", {}},
        {"some names taken already", {"n5", "other", "tmp", "n80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SymbolTable copy(GenerationID::New());
        SymbolTable expected(GenerationID::New());
        for (const auto& name : c.registered_before) {
            copy.Register(name);
            expected.Register(name);
        }
        copy.RegisterNamesOf(src);
        for (size_t id = 1; id < by_id.size(); id++) {
            expected.Register(by_id[id]);
        }
        EXPECT_EQ(Contents(copy), Contents(expected));
        EXPECT_EQ(copy.New("tmp").Name(), expected.New("tmp").Name());
        if (c.registered_before.empty()) {
            for (size_t id = 1; id < by_id.size(); id++) {
                EXPECT_EQ(copy.Get(by_id[id]).Value(), id) << by_id[id];
            }
        }
    }
}

// Into an empty table MapNamesOf copies the other's map whole: the copy must hold its own names
// (it outlives the other), iterate and grow as a table registered in id order does, and give
// the same fresh names; the source's names in one storage block (copied as a block) or several.
TEST(SymbolTableTest, MapNamesOfIntoAnEmptyTableOutlivesTheSourceAndGrowsAlike) {
    for (bool several_blocks : {false, true}) {
        SCOPED_TRACE(several_blocks ? "several storage blocks" : "one storage block");
        auto src = std::make_unique<SymbolTable>(GenerationID::New());
        std::vector<std::string> by_id = {""};  // ids start at 1
        for (int i = 0; i < 100; i++) {
            // Every tenth name may be longer than a storage block, to get a block of its own.
            std::string name = "n" + std::to_string((i * 37) % 101);
            if (several_blocks && i % 10 == 3) {
                name += std::string(70000, static_cast<char>('a' + i % 26));
            }
            src->Register(name);
            by_id.push_back(name);
            if (i % 30 == 0) {
                by_id.push_back(src->New("tmp").Name());
            }
        }
        SymbolTable copy(GenerationID::New());
        const std::vector<Symbol> mapped = copy.MapNamesOf(*src);
        src.reset();
        SymbolTable expected(GenerationID::New());
        for (size_t id = 1; id < by_id.size(); id++) {
            expected.Register(by_id[id]);
        }
        ASSERT_EQ(mapped.size(), by_id.size());
        for (size_t id = 1; id < by_id.size(); id++) {
            EXPECT_EQ(mapped[id].Value(), id);
            EXPECT_EQ(mapped[id].Name(), by_id[id]);
            EXPECT_EQ(copy.Get(by_id[id]), mapped[id]);
        }
        EXPECT_EQ(Contents(copy), Contents(expected));
        EXPECT_EQ(copy.New("tmp").Name(), expected.New("tmp").Name());
        // Enough new names to grow both maps twice more and fill the copied block: they grow at
        // the same points, and the later names are stored after the copied ones.
        for (int i = 0; i < 300; i++) {
            const std::string name = "later" + std::to_string(i) + std::string(300, 'x');
            EXPECT_EQ(copy.Register(name).Value(), expected.Register(name).Value());
        }
        EXPECT_EQ(Contents(copy), Contents(expected));
        for (size_t id = 1; id < by_id.size(); id++) {
            EXPECT_EQ(copy.Get(by_id[id]).Name(), by_id[id]);
        }
    }
}

// MapNamesOf registers as RegisterNamesOf does and answers, at each id of the source, the symbol
// the copy holds for that name: the name's own id in an empty copy, the symbol a name had already
// in a copy that held it, a fresh id for the others; invalid where the source has no id.
TEST(SymbolTableTest, MapNamesOfGivesTheCopysSymbolOfEachSourceId) {
    SymbolTable src(GenerationID::New());
    const std::vector<std::string> names = {"a", "b", "tmp", "c", "d"};
    for (const auto& name : names) {
        src.Register(name);
    }
    struct Case {
        const char* label;
        std::vector<std::string> registered_before;
    };
    const Case cases[] = {
        {"empty", {}},
        {"some names taken already", {"x", "c", "tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SymbolTable copy(GenerationID::New());
        for (const auto& name : c.registered_before) {
            copy.Register(name);
        }
        const std::vector<Symbol> mapped = copy.MapNamesOf(src);
        ASSERT_EQ(mapped.size(), names.size() + 1);
        EXPECT_FALSE(mapped[0].IsValid());
        for (size_t id = 1; id <= names.size(); id++) {
            const std::string& name = names[id - 1];
            EXPECT_EQ(mapped[id].Name(), name) << id;
            EXPECT_EQ(mapped[id], copy.Get(name)) << name;
            if (c.registered_before.empty()) {
                EXPECT_EQ(mapped[id].Value(), id) << name;
            }
        }
        // Every name once: the taken ones were not registered a second time.
        size_t count = 0;
        copy.Foreach([&](Symbol) { count++; });
        EXPECT_EQ(count, c.registered_before.size() + names.size() -
                             (c.registered_before.empty() ? 0 : 2));
    }
}

TEST(SymbolDeathTest, ComparingSymbolsOfTwoValidGenerationsIsAnError) {
    SymbolTable t3(GenerationID::New());
    SymbolTable t4(GenerationID::New());
    Symbol a = t3.Register("x");
    SymbolTable no_generation{GenerationID()};
    Symbol invalid_generation = no_generation.Register("x");
    ASSERT_EQ(invalid_generation.Value(), a.Value());
    EXPECT_TRUE(a == invalid_generation);
    Symbol b = t4.Register("x");
    EXPECT_DEATH((void)(a == b),
                 "internal compiler error: "
                 "LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID\\(generation_id_, "
                 "other\\.generation_id_\\)");
}

TEST(SymbolDeathTest, RegisteringAnEmptyNameIsAnError) {
    SymbolTable table(GenerationID::New());
    EXPECT_DEATH(table.Register(""),
                 "internal compiler error: LUMO_ASSERT\\(!name\\.empty\\(\\)\\)");
}

}  // namespace
}  // namespace lumo

// Test support shared by the intrinsic-table tests of the dialects: the table checked against the
// description it was generated from, builtins that must share one run of overloads, and the
// lookup of a call's result type through the table.
#ifndef LUMO_LANG_CORE_INTRINSIC_TABLE_TEST_UTIL_H_
#define LUMO_LANG_CORE_INTRINSIC_TABLE_TEST_UTIL_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/overload_diagnostics.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::core::intrinsic::test {

/// One builtin function as a dialect's description (.def) declares it: its name and, per
/// overload in declaration order, the OverloadEntry flags its declaration asks for.
struct DescribedBuiltin {
    std::string name;
    std::vector<uint64_t> overload_flags;
};

/// The builtin functions the description at @p path declares, in the order of their first
/// declaration (an alias declares a builtin with its target's overloads), and in @p operators the
/// number of operator declarations. A function without @stage runs in every stage; @member makes
/// it a method, @must_use asks for its result to be used.
inline std::vector<DescribedBuiltin> ReadDescribedBuiltins(const std::string& path,
                                                           size_t* operators) {
    std::ifstream def(path);
    EXPECT_TRUE(def.good()) << path;
    std::vector<DescribedBuiltin> builtins;
    std::map<std::string, size_t> index;
    std::map<std::string, std::string> aliases;
    *operators = 0;
    std::string line;
    while (std::getline(def, line)) {
        size_t at = line.find_first_not_of(" \t");
        uint64_t stages = 0;
        uint64_t extra = 0;
        while (at != std::string::npos && line[at] == '@') {
            size_t end = line.find_first_of(" (", at);
            const std::string attribute = line.substr(at + 1, end - at - 1);
            if (end != std::string::npos && line[end] == '(') {
                const size_t close = line.find(')', end);
                const std::string list = line.substr(end + 1, close - end - 1);
                for (const char* stage : {"vertex", "fragment", "compute"}) {
                    if (attribute == "stage" && list.find(stage) != std::string::npos) {
                        stages |= std::string(stage) == "vertex"     ? kVertexStage
                                  : std::string(stage) == "fragment" ? kFragmentStage
                                                                     : kComputeStage;
                    }
                }
                end = close + 1;
            }
            extra |= attribute == "member" ? kMemberFn : 0;
            extra |= attribute == "must_use" ? kMustUse : 0;
            at = line.find_first_not_of(" \t", end);
        }
        if (at == std::string::npos) {
            continue;
        }
        if (line.compare(at, 6, "alias ") == 0) {
            // `alias X = Y`: X is a builtin of its own with Y's overloads.
            const size_t eq = line.find('=', at);
            auto trim = [](std::string text) {
                text.erase(0, text.find_first_not_of(" \t"));
                text.erase(text.find_last_not_of(" \t") + 1);
                return text;
            };
            const std::string name = trim(line.substr(at + 6, eq - at - 6));
            index.emplace(name, builtins.size());
            builtins.push_back({name, {}});
            aliases.emplace(name, trim(line.substr(eq + 1)));
            continue;
        }
        if (line.compare(at, 3, "op ") == 0) {
            ++*operators;
            continue;
        }
        if (line.compare(at, 3, "fn ") != 0) {
            continue;
        }
        const size_t name_start = at + 3;
        const size_t name_end = line.find_first_of("<( ", name_start);
        const std::string name = line.substr(name_start, name_end - name_start);
        if (stages == 0) {
            stages = kVertexStage | kFragmentStage | kComputeStage;
        }
        auto [it, added] = index.emplace(name, builtins.size());
        if (added) {
            builtins.push_back({name, {}});
        }
        builtins[it->second].overload_flags.push_back(kBuiltinFn | stages | extra);
    }
    for (const auto& [alias, target] : aliases) {
        auto it = index.find(target);
        EXPECT_NE(it, index.end()) << "alias " << alias << " of " << target;
        if (it != index.end()) {
            builtins[index[alias]].overload_flags = builtins[it->second].overload_flags;
        }
    }
    return builtins;
}

/// Expects @p table, generated from the dialect's description @p def_path (below the source
/// folder, VELT_SOURCE_DIR, set by ctest; the test is skipped without it), to be complete: every
/// builtin the description declares, in its order and spelled as in @p names (the generated
/// spelling table of @p name_count entries), with as many overloads as the description gives it,
/// each flagged for the stages, method calls and must-use its declaration names; and the
/// operator entries with as many overloads as it declares operators.
inline void ExpectTableFollowsTheDescription(const TableData& table,
                                             const char* const* names,
                                             size_t name_count,
                                             const std::string& def_path) {
    const char* source_dir = std::getenv("VELT_SOURCE_DIR");
    if (source_dir == nullptr) {
        GTEST_SKIP() << "VELT_SOURCE_DIR is not set (ctest sets it)";
    }
    size_t operators = 0;
    const std::vector<DescribedBuiltin> described =
        ReadDescribedBuiltins(std::string(source_dir) + "/" + def_path, &operators);
    ASSERT_FALSE(described.empty()) << def_path;
    ASSERT_EQ(name_count, described.size());
    ASSERT_EQ(table.builtins.Length(), described.size());
    for (size_t i = 0; i < described.size(); i++) {
        const DescribedBuiltin& want = described[i];
        EXPECT_EQ(names[i], want.name) << "builtin " << i;
        const IntrinsicEntry& entry = table.builtins[i];
        ASSERT_EQ(entry.num_overloads, want.overload_flags.size()) << want.name;
        std::vector<uint64_t> flags;
        for (size_t k = 0; k < entry.num_overloads; k++) {
            flags.push_back(table.overloads[entry.overloads + k].flags);
        }
        std::vector<uint64_t> want_flags = want.overload_flags;
        std::sort(flags.begin(), flags.end());
        std::sort(want_flags.begin(), want_flags.end());
        EXPECT_EQ(flags, want_flags) << want.name;
    }
    for (const IntrinsicEntry* op : {&table.binary_add,
                                     &table.binary_subtract,
                                     &table.binary_multiply,
                                     &table.binary_divide,
                                     &table.binary_modulo,
                                     &table.binary_xor,
                                     &table.binary_and,
                                     &table.binary_or,
                                     &table.binary_logical_and,
                                     &table.binary_logical_or,
                                     &table.binary_equal,
                                     &table.binary_not_equal,
                                     &table.binary_less_than,
                                     &table.binary_greater_than,
                                     &table.binary_less_than_equal,
                                     &table.binary_greater_than_equal,
                                     &table.binary_shift_left,
                                     &table.binary_shift_right,
                                     &table.unary_not,
                                     &table.unary_complement,
                                     &table.unary_negation,
                                     &table.unary_indirection,
                                     &table.unary_address_of}) {
        EXPECT_LE(op->num_overloads, operators);
    }
}

/// Expects the two builtins of each pair of @p pairs (a dialect's builtin enum, named by its
/// ToString) to point at one run of overloads of @p table.
template <typename BuiltinFn>
void ExpectAlikeBuiltinsShareOverloads(const TableData& table,
                                       std::initializer_list<std::array<BuiltinFn, 2>> pairs) {
    for (const auto& pair : pairs) {
        const auto& a = table.builtins[static_cast<size_t>(pair[0])];
        const auto& b = table.builtins[static_cast<size_t>(pair[1])];
        EXPECT_EQ(a.overloads, b.overloads) << ToString(pair[0]) << " and " << ToString(pair[1]);
        EXPECT_EQ(a.num_overloads, b.num_overloads);
    }
}

/// Whether a looked-up call is a method call (`buffer.Load(...)`) or a free function call.
enum class CallKind { kFunction, kMember };

/// The result type's name of a call of builtin @p fn of @p table with @p args and @p templates,
/// or "" when no overload fits.
template <typename BuiltinFn>
std::string LookupResultType(const TableData& table,
                             type::Manager& types,
                             SymbolTable& symbols,
                             BuiltinFn fn,
                             const std::vector<const type::Type*>& args,
                             const std::vector<const type::Type*>& templates,
                             CallKind kind = CallKind::kFunction) {
    Vector<const type::Type*, 8> arg_list;
    for (auto* a : args) {
        arg_list.Push(a);
    }
    Vector<const type::Type*, 1> template_list;
    for (auto* a : templates) {
        template_list.Push(a);
    }
    Context context{table, types, symbols};
    auto overload =
        kind == CallKind::kMember
            ? MatchIntrinsic(context, table.builtins[static_cast<size_t>(fn)], ToString(fn),
                             template_list, arg_list, EvaluationStage::kRuntime,
                             /* member_function */ true,
                             [](VectorRef<Candidate>) { return StyledText{}; })
            : LookupFn(context, ToString(fn), static_cast<size_t>(fn), template_list, arg_list,
                       EvaluationStage::kRuntime);
    if (overload != Success) {
        return "";
    }
    return overload->return_type->FriendlyName();
}

}  // namespace lumo::core::intrinsic::test

#endif  // LUMO_LANG_CORE_INTRINSIC_TABLE_TEST_UTIL_H_

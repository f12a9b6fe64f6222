// Test support shared by the intrinsic-table tests of the dialects: the generator's size summary
// checked against the table it wrote, builtins that must share one run of overloads, and the
// lookup of a call's result type through the table.
#ifndef LUMO_LANG_CORE_INTRINSIC_TABLE_TEST_UTIL_H_
#define LUMO_LANG_CORE_INTRINSIC_TABLE_TEST_UTIL_H_

#include <array>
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

/// Expects the generator's summary, @p summary_path below the build folder (VELT_BINARY_DIR, set
/// by ctest; the test is skipped without it), to list the sizes of @p table.
inline void ExpectSummaryGivesTheTableSizes(const TableData& table,
                                            const std::string& summary_path) {
    const char* binary_dir = std::getenv("VELT_BINARY_DIR");
    if (binary_dir == nullptr) {
        GTEST_SKIP() << "VELT_BINARY_DIR is not set (ctest sets it)";
    }
    std::ifstream summary(std::string(binary_dir) + "/" + summary_path);
    ASSERT_TRUE(summary.good()) << summary_path;
    std::map<std::string, size_t> sizes;
    std::string name;
    size_t size = 0;
    while (summary >> name >> size) {
        sizes[name] = size;
    }
    EXPECT_EQ(sizes, (std::map<std::string, size_t>{
                         {"templates", table.templates.Length()},
                         {"matcher_indices", table.matcher_indices.Length()},
                         {"type_matchers", table.type_matchers.Length()},
                         {"number_matchers", table.number_matchers.Length()},
                         {"parameters", table.parameters.Length()},
                         {"overloads", table.overloads.Length()},
                         {"const_eval_functions", 0},
                         {"ctor_conv", 0},
                         {"builtins", table.builtins.Length()},
                     }));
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

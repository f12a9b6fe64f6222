// The WGSL reserved words.

#include "lumo/lang/wgsl/reserved_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace lumo::wgsl {

// Answers whether a word is reserved in WGSL, using a sorted list and an index computed at compile
// time. The index maps each possible first byte to the stretch of the list that starts with it, so
// a lookup takes one array access and a short linear scan. Both tables are constants, so lookups
// change no state and need no setup call. The header's earlier extern declaration gives this array
// external linkage, and its size there must match the one here.
constexpr std::string_view kReservedWords[146] = {
    "NULL",
    "Self",
    "abstract",
    "active",
    "alignas",
    "alignof",
    "as",
    "asm",
    "asm_fragment",
    "async",
    "attribute",
    "auto",
    "await",
    "become",
    "cast",
    "catch",
    "class",
    "co_await",
    "co_return",
    "co_yield",
    "coherent",
    "column_major",
    "common",
    "compile",
    "compile_fragment",
    "concept",
    "const_cast",
    "consteval",
    "constexpr",
    "constinit",
    "crate",
    "debugger",
    "decltype",
    "delete",
    "demote",
    "demote_to_helper",
    "do",
    "dynamic_cast",
    "enum",
    "explicit",
    "export",
    "extends",
    "extern",
    "external",
    "fallthrough",
    "filter",
    "final",
    "finally",
    "friend",
    "from",
    "fxgroup",
    "get",
    "goto",
    "groupshared",
    "highp",
    "impl",
    "implements",
    "import",
    "inline",
    "instanceof",
    "interface",
    "layout",
    "lowp",
    "macro",
    "macro_rules",
    "match",
    "mediump",
    "meta",
    "mod",
    "module",
    "move",
    "mut",
    "mutable",
    "namespace",
    "new",
    "nil",
    "noexcept",
    "noinline",
    "nointerpolation",
    "non_coherent",
    "noncoherent",
    "noperspective",
    "null",
    "nullptr",
    "of",
    "operator",
    "package",
    "packoffset",
    "partition",
    "pass",
    "patch",
    "pixelfragment",
    "precise",
    "precision",
    "premerge",
    "priv",
    "protected",
    "pub",
    "public",
    "readonly",
    "ref",
    "regardless",
    "register",
    "reinterpret_cast",
    "require",
    "resource",
    "restrict",
    "self",
    "set",
    "shared",
    "sizeof",
    "smooth",
    "snorm",
    "static",
    "static_assert",
    "static_cast",
    "std",
    "subroutine",
    "super",
    "target",
    "template",
    "this",
    "thread_local",
    "throw",
    "trait",
    "try",
    "type",
    "typedef",
    "typeid",
    "typename",
    "typeof",
    "union",
    "unless",
    "unorm",
    "unsafe",
    "unsized",
    "use",
    "using",
    "varying",
    "virtual",
    "volatile",
    "wgsl",
    "where",
    "with",
    "writeonly",
    "yield",
};

// Sorting puts words with the same first byte next to each other, so a run holds no others. Equal
// neighbours would pass this check.
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)),
              "the reserved words must stay in byte order");

namespace {

/// The words that start with one byte: a run of the sorted list.
struct Run {
    // Index of the first word; equal to `end` when no word starts with the byte.
    uint8_t begin = 0;
    // One past the last word's index, so it can be as large as the list's length, 146 for the run
    // of "yield".
    uint8_t end = 0;
};
static_assert(std::size(kReservedWords) < 256, "a run's bounds are bytes");

/// The run of each first byte, made when this is compiled.
constexpr std::array<Run, 256> kRunsByFirstByte = [] {
    std::array<Run, 256> runs{};
    for (size_t i = 0; i < std::size(kReservedWords); ++i) {
        Run& run = runs[static_cast<uint8_t>(kReservedWords[i][0])];
        // Equal bounds mean this is the byte's first word. For 'a', "abstract" sets begin to 2,
        // and later words only move end, up to 13 after "await".
        if (run.begin == run.end) {
            run.begin = static_cast<uint8_t>(i);
        }
        run.end = static_cast<uint8_t>(i + 1);
    }
    return runs;
}();

}  // namespace

// Every identifier the parser reads is looked up here: only the few words with its first byte
// are compared, and only those of its length byte by byte.
bool IsReserved(std::string_view word) {
    // An empty view has no first byte to index with.
    if (word.empty()) {
        return false;
    }
    // The cast keeps a byte above 127 from becoming a negative index where char is signed.
    const Run run = kRunsByFirstByte[static_cast<uint8_t>(word[0])];
    // A byte that starts no reserved word has the run 0 to 0, so nothing is compared.
    for (size_t i = run.begin; i < run.end; ++i) {
        if (kReservedWords[i] == word) {
            return true;
        }
    }
    return false;
}

}  // namespace lumo::wgsl

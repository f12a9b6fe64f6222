// lumo::spirv::reader::ast_parser::Namer: the WGSL identifiers the SPIR-V reader gives to ids and
// struct members.

#ifndef LUMO_LANG_SPIRV_READER_AST_PARSER_NAMER_H_
#define LUMO_LANG_SPIRV_READER_AST_PARSER_NAMER_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lumo/lang/spirv/reader/ast_parser/fail_stream.h"

namespace lumo::spirv::reader::ast_parser {

/// Hands out WGSL identifiers: unique across the module for ids, unique within a struct for
/// members, and never one of the reserved words or builtin function names taken at construction.
/// An id is named once; its first name is final. Nothing is ever released.
class Namer {
  public:
    /// The reserved words taken at construction, in their stored order.
    static const std::vector<std::string_view>& ReservedWords();
    /// The builtin function names taken at construction: the core builtin functions in
    /// enumeration order.
    static const std::vector<std::string_view>& BuiltinFunctionNames();

    /// Takes the reserved words, then the builtin function names, without an id.
    explicit Namer(const FailStream& fail_stream);
    ~Namer();

    /// A valid identifier made from the bytes of @p text: "empty" for an empty text; an "x" in
    /// front when the text starts with '_', a digit or any byte outside [A-Za-z0-9_]; each byte
    /// outside that set becomes '_'. Takes nothing.
    static std::string ToIdentifier(std::string_view text);

    /// Sizes the tables of id names once for the ids below @p id_bound, so that naming them and
    /// taking their default names adds no hash map entry; a larger id still gets a name. Names
    /// given or taken before stay as they are.
    void ReserveIds(uint32_t id_bound);

    bool IsIdNamed(uint32_t id) const { return NameOf(id) != nullptr; }
    bool IsNameTaken(std::string_view name) const;
    /// The name of @p id; an empty text when it has none (every caller names the id first).
    std::string LookupName(uint32_t id) const;
    /// The name of @p id, naming it "x_" + id (derived further when taken) when it has none.
    /// The reference stays valid for the namer's life.
    const std::string& GetName(uint32_t id);

    /// A name not yet taken: @p base, else @p base + "_" + 1, 2, ... The base's counter stays where
    /// the search ended, so the next request continues from there. Takes nothing.
    std::string FindUnusedDerivedName(const std::string& base);
    /// FindUnusedDerivedName(), then takes the result without an id.
    std::string TakeDerivedName(const std::string& base);

    /// Takes @p name for @p id. Fails when the id is named or the name taken.
    bool BindName(uint32_t id, const std::string& name);
    /// Takes @p name without an id. Fails when it is taken.
    bool ReserveName(const std::string& name);
    /// Names an unnamed @p id after @p suggestion (sanitized, then derived until free). False when
    /// the id was already named (nothing changes) or on failure.
    bool SuggestName(uint32_t id, std::string_view suggestion);

    /// Records a member name unless the member has one; false when it had one. Member names are a
    /// space of their own, unique only within their struct once completed.
    bool SuggestMemberName(uint32_t struct_id, uint32_t member_index, std::string_view suggestion);
    /// Fixes the member names of @p struct_id: exactly @p member_count entries, given names made
    /// unique first, then each unnamed member i becomes a unique form of "field" + i.
    void CompleteMemberNames(uint32_t struct_id, uint32_t member_count);
    /// The member's name; empty when the struct has no entry or the index is out of range.
    std::string NameOfMember(uint32_t struct_id, uint32_t member_index) const;

  private:
    /// FindUnusedDerivedName(), also giving the base's counter when the name came from it (else
    /// leaving @p counter_of_name alone): a caller that takes the name moves the counter past it.
    std::string FindUnusedDerivedName(const std::string& base, uint32_t** counter_of_name);
    /// The name of @p id, or null when it has none.
    const std::string* NameOf(uint32_t id) const;
    /// Records @p name as the name of the unnamed @p id; the stored name.
    const std::string& AddIdName(uint32_t id, std::string name);
    /// Whether @p name is "x_" and a number below the reserved id bound written as std::to_chars
    /// writes it (the default name of an id): such names are taken in default_names_taken_, at
    /// @p number, instead of name_to_id_.
    bool DefaultNameSlot(std::string_view name, uint32_t* number) const;
    /// Takes @p name (for @p id, 0 for none) unless it is taken; true when it was free. Does not
    /// look at the reserved words.
    bool TakeName(const std::string& name, uint32_t id);

    FailStream fail_stream_;
    /// The names of the ids, in naming order; a name keeps its address for the namer's life.
    std::deque<std::string> id_names_;
    /// For each id below the reserved bound: 1 + the position of its name in id_names_, or 0.
    std::vector<uint32_t> dense_name_index_;
    /// The same for the ids at or above that bound.
    std::unordered_map<uint32_t, uint32_t> sparse_name_index_;
    /// The reserved words and builtin function names (shared by every namer).
    const std::unordered_set<std::string_view>& never_bound_;
    /// Whether a name of never_bound_ looks like a default name ("x_" then digits): when none
    /// does, a default name needs no lookup there.
    const bool never_bound_has_default_form_;
    /// Hashes names as string views, so that a lookup by view makes no string.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    /// Every name bound or reserved by this namer but those in default_names_taken_: its id, or 0
    /// for a reserved name.
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> name_to_id_;
    /// Per number below the reserved id bound, whether "x_" and that number is taken.
    std::vector<bool> default_names_taken_;
    std::unordered_map<uint32_t, std::vector<std::string>> struct_member_names_;
    /// Per base name, the next suffix to try (0 stands for the bare base); a base without an
    /// entry is at 0.
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> next_unused_derived_name_;
};

}  // namespace lumo::spirv::reader::ast_parser

#endif  // LUMO_LANG_SPIRV_READER_AST_PARSER_NAMER_H_

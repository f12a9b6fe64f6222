// The SPIR-V reader's namer: sanitizing, deriving and binding WGSL identifiers.

#include "lumo/lang/spirv/reader/ast_parser/namer.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <unordered_set>

#include "lumo/lang/core/builtin_fn.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::spirv::reader::ast_parser {
namespace {

// Words that must never name an id: WGSL keywords and reserved words, type and enumerant names
// that would read as something else, and names the reader's output may need itself.
constexpr std::string_view kNamerReservedWords[] = {
    "array",
    "as",
    "asm",
    "atomic",
    "bf16",
    "binding",
    "block",
    "bool",
    "break",
    "builtin",
    "case",
    "cast",
    "compute",
    "const",
    "continue",
    "default",
    "discard",
    "do",
    "else",
    "elseif",
    "entry_point",
    "enum",
    "f16",
    "f32",
    "fallthrough",
    "false",
    "fn",
    "for",
    "frag_depth",
    "fragment",
    "front_facing",
    "global_invocation_id",
    "i16",
    "i32",
    "i64",
    "i8",
    "if",
    "image",
    "import",
    "in",
    "instance_index",
    "let",
    "local_invocation_id",
    "local_invocation_index",
    "location",
    "loop",
    "mat2x2",
    "mat2x2f",
    "mat2x2h",
    "mat2x3",
    "mat2x3f",
    "mat2x3h",
    "mat2x4",
    "mat2x4f",
    "mat2x4h",
    "mat3x2",
    "mat3x2f",
    "mat3x2h",
    "mat3x3",
    "mat3x3f",
    "mat3x3h",
    "mat3x4",
    "mat3x4f",
    "mat3x4h",
    "mat4x2",
    "mat4x2f",
    "mat4x2h",
    "mat4x3",
    "mat4x3f",
    "mat4x3h",
    "mat4x4",
    "mat4x4f",
    "mat4x4h",
    "non_coherent",
    "noncoherent",
    "num_workgroups",
    "offset",
    "out",
    "override",
    "position",
    "premerge",
    "private",
    "ptr",
    "regardless",
    "return",
    "sample_index",
    "sample_mask",
    "sampler_comparison",
    "sampler",
    "set",
    "storage",
    "struct",
    "switch",
    "texture_1d",
    "texture_2d_array",
    "texture_2d",
    "texture_3d",
    "texture_cube_array",
    "texture_cube",
    "texture_depth_2d_array",
    "texture_depth_2d",
    "texture_depth_cube_array",
    "texture_depth_cube",
    "texture_depth_multisampled_2d",
    "texture_external",
    "texture_multisampled_2d",
    "texture_storage_1d",
    "texture_storage_2d_array",
    "texture_storage_2d",
    "texture_storage_3d",
    "true",
    "type",
    "typedef",
    "u16",
    "u32",
    "u64",
    "u8",
    "uniform_constant",
    "uniform",
    "unless",
    "using",
    "var",
    "vec2",
    "vec2f",
    "vec2h",
    "vec2i",
    "vec2u",
    "vec3",
    "vec3f",
    "vec3h",
    "vec3i",
    "vec3u",
    "vec4",
    "vec4f",
    "vec4h",
    "vec4i",
    "vec4u",
    "vertex_index",
    "vertex",
    "void",
    "while",
    "workgroup_id",
    "workgroup",
};

// Only ASCII counts, whatever the locale. The bytes of a multi-byte UTF-8 character all fail the
// test, so ToIdentifier turns a two-byte letter into two underscores.
bool IsIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

const std::vector<std::string_view>& Namer::ReservedWords() {
    // Built once, on the first call. The views point at string literals, so they stay valid for
    // the whole run.
    static const std::vector<std::string_view> kWords(std::begin(kNamerReservedWords),
                                                      std::end(kNamerReservedWords));
    return kWords;
}

const std::vector<std::string_view>& Namer::BuiltinFunctionNames() {
    static const std::vector<std::string_view> kNames = [] {
        std::vector<std::string_view> names;
        // The loop relies on the enumerators running from 0 without gaps, with kNone after the
        // last real function. The views are kept for good, so the text behind ToString must live
        // as long.
        for (uint32_t i = 0; i < static_cast<uint32_t>(core::BuiltinFn::kNone); ++i) {
            names.emplace_back(core::ToString(static_cast<core::BuiltinFn>(i)));
        }
        return names;
    }();
    return kNames;
}

namespace {

/// The reserved words and the builtin function names, which no id may take: one table for every
/// namer, made on first use.
const std::unordered_set<std::string_view>& NamesNeverBound() {
    static const auto* names = [] {
        // The set is never deleted, so the reference stays usable even while other static objects
        // are being destroyed.
        auto* set = new std::unordered_set<std::string_view>();
        for (std::string_view word : Namer::ReservedWords()) {
            set->insert(word);
        }
        for (std::string_view name : Namer::BuiltinFunctionNames()) {
            set->insert(name);
        }
        return set;
    }();
    return *names;
}

/// Whether some name of @p names has the form of a default name, "x_" then decimal digits.
bool HasDefaultFormName(const std::unordered_set<std::string_view>& names) {
    for (std::string_view name : names) {
        // The size test asks for at least one digit, so "x_" alone does not count. Leading zeros
        // are accepted here though DefaultNameSlot refuses them; a needless true only costs
        // GetName an extra lookup.
        if (name.size() > 2 && name[0] == 'x' && name[1] == '_' &&
            std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The last flag is computed from never_bound_, so that member has to be initialized before it.
Namer::Namer(const FailStream& fail_stream)
    : fail_stream_(fail_stream),
      never_bound_(NamesNeverBound()),
      never_bound_has_default_form_(HasDefaultFormName(never_bound_)) {}

Namer::~Namer() = default;

// Distinct texts can give the same result: "a.b" and "a-b" both become "a_b". Reserved words pass
// through unchanged as well, so callers that need a free name run the result through
// FindUnusedDerivedName. "2d.tex" becomes "x2d_tex".
std::string Namer::ToIdentifier(std::string_view text) {
    if (text.empty()) {
        return "empty";
    }
    std::string result;
    const char first = text[0];
    // A name may not start with '_' here: WGSL keeps "__" prefixes for itself, and a leading '_'
    // followed by a sanitized byte would make one.
    if (!IsIdentifierByte(first) || first == '_' || (first >= '0' && first <= '9')) {
        result += 'x';
    }
    for (char c : text) {
        result += IsIdentifierByte(c) ? c : '_';
    }
    return result;
}

bool Namer::DefaultNameSlot(std::string_view name, uint32_t* number) const {
    // "x_" then the decimal digits of a number as std::to_chars writes them: no sign, no leading
    // zero. Any other text, and a number past the table, is not in the table.
    constexpr size_t kPrefix = 2;
    // Only one spelling may map to a slot. "x_0" passes, while "x_07" is refused and stays an
    // ordinary name, distinct from "x_7".
    if (name.size() <= kPrefix || name[0] != 'x' || name[1] != '_' ||
        (name[kPrefix] == '0' && name.size() > kPrefix + 1)) {
        return false;
    }
    const char* end = name.data() + name.size();
    for (const char* c = name.data() + kPrefix; c != end; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(name.data() + kPrefix, end, value);
    // A number too large for 32 bits, such as in "x_4294967296", makes from_chars report an error,
    // so that name is kept in name_to_id_ instead.
    if (ec != std::errc() || ptr != end || value >= default_names_taken_.size()) {
        return false;
    }
    *number = value;
    return true;
}

// A taken name lives in exactly one place: the bit table if it has a slot there, otherwise
// name_to_id_. The names never to be bound are not checked here, so callers must do that first.
// Returns false, changing nothing, when the name is already taken.
bool Namer::TakeName(const std::string& name, uint32_t id) {
    if (uint32_t number = 0; DefaultNameSlot(name, &number)) {
        if (default_names_taken_[number]) {
            return false;
        }
        default_names_taken_[number] = true;
        return true;
    }
    return name_to_id_.emplace(name, id).second;
}

// Looks in the same places that BindName and ReserveName check, so a name found free here can be
// taken by them as long as nothing else is taken in between.
bool Namer::IsNameTaken(std::string_view name) const {
    if (never_bound_.count(name) != 0) {
        return true;
    }
    if (uint32_t number = 0; DefaultNameSlot(name, &number)) {
        return default_names_taken_[number];
    }
    return name_to_id_.find(name) != name_to_id_.end();
}

void Namer::ReserveIds(uint32_t id_bound) {
    // The tables only grow; a smaller or equal bound leaves them as they are.
    if (id_bound <= dense_name_index_.size()) {
        return;
    }
    dense_name_index_.resize(id_bound, 0);
    // NameOf looks only in the dense table for ids below its size, so names given earlier to such
    // ids must move over or they would be lost.
    for (auto it = sparse_name_index_.begin(); it != sparse_name_index_.end();) {
        if (it->first < id_bound) {
            dense_name_index_[it->first] = it->second;
            it = sparse_name_index_.erase(it);
        } else {
            ++it;
        }
    }
    // The resize must come before the loop, since DefaultNameSlot compares against the table's
    // size. With a bound of 20, an earlier "x_12" sets bit 12 and leaves the map; left there, it
    // would look free from now on.
    default_names_taken_.resize(id_bound, false);
    for (auto it = name_to_id_.begin(); it != name_to_id_.end();) {
        if (uint32_t number = 0; DefaultNameSlot(it->first, &number)) {
            default_names_taken_[number] = true;
            it = name_to_id_.erase(it);
        } else {
            ++it;
        }
    }
}

const std::string* Namer::NameOf(uint32_t id) const {
    uint32_t index = 0;
    if (id < dense_name_index_.size()) {
        index = dense_name_index_[id];
    } else if (auto it = sparse_name_index_.find(id); it != sparse_name_index_.end()) {
        index = it->second;
    }
    // Stored indexes are one-based so that 0 can mean "no name": index 1 refers to id_names_[0].
    return index == 0 ? nullptr : &id_names_[index - 1];
}

// Callers must have taken the name and made sure the id has none yet; neither is checked here. The
// size is read after the push, which gives the one-based index that NameOf expects.
const std::string& Namer::AddIdName(uint32_t id, std::string name) {
    id_names_.push_back(std::move(name));
    const auto index = static_cast<uint32_t>(id_names_.size());
    if (id < dense_name_index_.size()) {
        dense_name_index_[id] = index;
    } else {
        sparse_name_index_.emplace(id, index);
    }
    return id_names_.back();
}

// Unlike GetName, this never makes up a name: an unnamed id gives an empty string.
std::string Namer::LookupName(uint32_t id) const {
    const std::string* name = NameOf(id);
    return name == nullptr ? std::string() : *name;
}

const std::string& Namer::GetName(uint32_t id) {
    if (const std::string* name = NameOf(id)) {
        return *name;
    }
    // "x_" and digits are an identifier already: no sanitizing. Most such names are free, and
    // each base is asked for once: the name is taken in the lookup that finds it free.
    char text[2 + std::numeric_limits<uint32_t>::digits10 + 1] = {'x', '_'};
    std::string base(text, std::to_chars(text + 2, std::end(text), id).ptr);
    // The flag spares a hash lookup per id: the set is searched only if it holds some name of the
    // default form.
    if (id < default_names_taken_.size()) {
        // The base's slot in the table is the id itself.
        if (!default_names_taken_[id] &&
            (!never_bound_has_default_form_ || never_bound_.count(base) == 0)) {
            default_names_taken_[id] = true;
            return AddIdName(id, std::move(base));
        }
    } else if (next_unused_derived_name_.find(base) == next_unused_derived_name_.end() &&
               never_bound_.count(base) == 0) {
        // This id lies past the table, so the name goes into name_to_id_. A refusal means that
        // something else holds it, and the search below then derives another, such as "x_70_1".
        if (TakeName(base, id)) {
            return AddIdName(id, std::move(base));
        }
    }
    if (BindName(id, FindUnusedDerivedName(base))) {
        return *NameOf(id);
    }
    // The function returns a reference, so the empty result for a failed binding needs static
    // storage.
    static const std::string kNone;
    return kNone;
}

std::string Namer::FindUnusedDerivedName(const std::string& base) {
    // The name is found but not taken: asking again before binding it gives the same answer.
    return FindUnusedDerivedName(base, nullptr);
}

std::string Namer::FindUnusedDerivedName(const std::string& base, uint32_t** counter_of_name) {
    // Most bases are free on first use: they need no counter yet.
    auto found = next_unused_derived_name_.find(base);
    if (found == next_unused_derived_name_.end()) {
        if (!IsNameTaken(base)) {
            return base;
        }
        // A counter is made only once the base is found taken. Until then @p counter_of_name is
        // left untouched, so callers set their pointer to null beforehand.
        found = next_unused_derived_name_.emplace(base, 0).first;
    }
    uint32_t& counter = found->second;
    while (true) {
        // Checked before the increment, which would otherwise wrap to 0 and start again at the
        // bare base.
        if (counter == 0xFFFFFFFFu) {
            LUMO_UNREACHABLE() << "FindUnusedDerivedName() overflowed u32";
        }
        // With "a" taken, counter 0 tries "a", then 1 gives "a_1". The counter stays at 1 until
        // the caller takes the name and moves it on, so the next search starts at "a_2".
        std::string candidate = counter == 0 ? base : base + "_" + std::to_string(counter);
        if (!IsNameTaken(candidate)) {
            if (counter_of_name != nullptr) {
                *counter_of_name = &counter;
            }
            return candidate;
        }
        ++counter;
    }
}

std::string Namer::TakeDerivedName(const std::string& base) {
    uint32_t* counter = nullptr;
    std::string name = FindUnusedDerivedName(base, &counter);
    const bool registered = ReserveName(name);
    LUMO_ASSERT(registered);
    if (registered && counter != nullptr) {
        ++*counter;  // The name is taken now: the next search for the base starts past it.
    }
    return name;
}

bool Namer::BindName(uint32_t id, const std::string& name) {
    // The id is checked before the name is taken, so a second binding for an id fails without
    // using up the new name.
    if (const std::string* named = NameOf(id)) {
        return fail_stream_.Fail()
               << "internal error: ID " << id << " already has registered name: " << *named;
    }
    // TakeName comes last because it changes state: a word that may not be bound never reaches the
    // tables.
    if (never_bound_.count(name) != 0 || !TakeName(name, id)) {
        return fail_stream_.Fail() << "internal error: name already registered: " << name;
    }
    AddIdName(id, name);
    return true;
}

bool Namer::ReserveName(const std::string& name) {
    // The name is taken without AddIdName, so no id leads to it. 0 stands in for the owner, as it
    // is not a valid SPIR-V id.
    if (never_bound_.count(name) != 0 || !TakeName(name, 0)) {
        return fail_stream_.Fail() << "internal error: name already registered: " << name;
    }
    return true;
}

bool Namer::SuggestName(uint32_t id, std::string_view suggestion) {
    // The first name wins; later suggestions for the id are dropped without an error.
    if (IsIdNamed(id)) {
        return false;
    }
    uint32_t* counter = nullptr;
    // A suggestion that is a reserved word counts as taken, so "vec4" is bound as "vec4_1".
    if (!BindName(id, FindUnusedDerivedName(ToIdentifier(suggestion), &counter))) {
        return false;
    }
    if (counter != nullptr) {
        ++*counter;  // The name is taken now: the next search for the base starts past it.
    }
    return true;
}

bool Namer::SuggestMemberName(uint32_t struct_id,
                              uint32_t member_index,
                              std::string_view suggestion) {
    std::vector<std::string>& names = struct_member_names_[struct_id];
    if (names.size() <= member_index) {
        // The sum is done in size_t so that the largest 32-bit index does not wrap to 0.
        names.resize(size_t{member_index} + 1);
    }
    if (!names[member_index].empty()) {
        return false;
    }
    // ToIdentifier never returns an empty string, so an empty slot always means "not named yet".
    // Duplicates are allowed at this stage; CompleteMemberNames separates them.
    names[member_index] = ToIdentifier(suggestion);
    return true;
}

void Namer::CompleteMemberNames(uint32_t struct_id, uint32_t member_count) {
    std::vector<std::string>& names = struct_member_names_[struct_id];
    // Cuts off suggestions past the real member count and adds empty slots for members without
    // one.
    names.resize(member_count);
    std::unordered_set<std::string> used;
    // Member names need to differ only within their struct, so they are tracked in a local set and
    // not among the module's names. For "a", "a_1", "a" the third tries "a_1", finds it used and
    // becomes "a_2".
    auto unique_form = [&used](const std::string& suggestion) {
        std::string name = suggestion;
        for (uint32_t i = 1; used.count(name) != 0; ++i) {
            name = suggestion + "_" + std::to_string(i);
        }
        used.insert(name);
        return name;
    };
    // Names the module gave win over generated ones, so they are made unique first.
    for (std::string& name : names) {
        if (!name.empty()) {
            name = unique_form(name);
        }
    }
    for (uint32_t i = 0; i < member_count; ++i) {
        if (names[i].empty()) {
            // If the module called member 0 "field1", an unnamed member 1 becomes "field1_1".
            names[i] = unique_form("field" + std::to_string(i));
        }
    }
}

std::string Namer::NameOfMember(uint32_t struct_id, uint32_t member_index) const {
    // Uses find, not operator[], so that a query adds no entry. The result is empty for an unknown
    // struct, an index out of range or a member not named yet.
    auto it = struct_member_names_.find(struct_id);
    if (it == struct_member_names_.end() || member_index >= it->second.size()) {
        return {};
    }
    return it->second[member_index];
}

}  // namespace lumo::spirv::reader::ast_parser

// lumo::ast::CloneContext: the untyped parts of cloning and the registration checks.

#include "lumo/lang/wgsl/ast/clone_context.h"

#include <algorithm>
#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"

namespace lumo::ast {

// Handles the cases that the inline cloning code passes on: nodes that may be edited, symbols met
// for the first time, and the registration of edits. Registration fills a hash table and sets a
// matching bit, by node id or by list address; cloning tests the bit and consults the table only
// when it is set. A needlessly set bit costs one lookup, but a missing bit would make a registered
// edit go unnoticed, so table and bits must change together.
CloneContext::ListTransforms::ListTransforms() = default;
CloneContext::ListTransforms::~ListTransforms() = default;
CloneContext::ListTransforms::ListTransforms(ListTransforms&&) = default;
CloneContext::ListTransforms& CloneContext::ListTransforms::operator=(ListTransforms&&) = default;

CloneContext::CloneContext(Builder* to, GenerationID from)
    : dst(to), src_id(from), dst_id_(GenerationIDOf(to)) {}

CloneContext::~CloneContext() = default;

const Node* CloneContext::CloneEdited(const Node* object) {
    if (MayBeReplaced(object)) {
        // A replacement wins over class transforms, and its result, null included, is returned
        // without being transformed or cloned again.
        if (const Replacement* replacement = replacements.Get(object)) {
            return replacement->replacer ? replacement->replacer() : replacement->node;
        }
    }
    for (auto& transform : transforms) {
        if (object->TypeInfo().Is(transform.typeinfo)) {
            if (const Node* out = transform.function(object)) {
                return out;
            }
            // Only the first matching transform decides; a null result clones normally.
            break;
        }
    }
    return CallNodeClone(object);
}

const Node* CloneContext::CallNodeClone(const Node* node) {
    return node->Clone(*this);
}

Symbol CloneContext::CloneNewSymbol(Symbol s) {
    if (const Symbol* existing = cloned_other_symbols_.Get(s)) {
        return *existing;
    }
    Symbol out;
    if (symbol_transform) {
        out = symbol_transform(s);
    } else {
        dst->AssertNotMoved();
        out = dst->symbols.New(s.NameView());
    }
    // An invalid entry in the vector means "not cloned yet", so an invalid result has to go into
    // the map; otherwise the transform would run again on each call.
    if (s.IsValid() && out.IsValid()) {
        const size_t id = s.Value();
        if (id >= cloned_symbols_by_id_.size()) {
            // Doubling keeps repeated growth cheap, while `id + 1` covers a jump: with 10 entries,
            // id 10 grows the vector to 20 and id 50 to 51.
            cloned_symbols_by_id_.resize(std::max(id + 1, cloned_symbols_by_id_.size() * 2));
        }
        cloned_symbols_by_id_[id] = out;
    } else {
        cloned_other_symbols_.Add(s, out);
    }
    return out;
}

void CloneContext::SetSymbolTransform(std::function<Symbol(Symbol)> transform) {
    symbol_transform = std::move(transform);
}

void CloneContext::CheckedCastFailure(const Node* got, const lumo::TypeInfo& expected) {
    LUMO_ICE() << "Cloned object was not of the expected type\n"
               << "got:      " << got->TypeInfo().name << "\n"
               << "expected: " << expected.name;
}

void CloneContext::AddReplacement(const Node* what, Replacement&& replacement) {
    replacements.Replace(what, std::move(replacement));
    if (what == nullptr) {
        return;  // Never looked up: a null node clones to null.
    }
    const uint32_t id = what->node_id.value;
    const size_t word = id / 64;
    if (word >= replaced_ids_.size()) {
        replaced_ids_.resize(std::max(word + 1, replaced_ids_.size() * 2));
    }
    // Node id 130 sets bit 2 of word 2.
    replaced_ids_[word] |= uint64_t{1} << (id % 64);
}

CloneContext::ListTransforms& CloneContext::ListEdits(const void* list) {
    const size_t count = list_transforms.Count();
    ListTransforms& edits = list_transforms.GetOrAddZero(list);
    // A changed count means the list was just added; a list already in the table has its bit set.
    if (list_transforms.Count() != count) {
        // Keeps at least 16 bits per list so that few lists share a bit. The first list finds an
        // empty filter and triggers a rebuild to 1024 bits, which suffice for 64 lists; the 65th
        // needs 1040 and triggers the next.
        if (list_transforms.Count() * 16 > list_filter_.size() * 64) {
            RebuildListFilter();
        } else {
            const size_t bit = ListFilterBit(list);
            list_filter_[bit / 64] |= uint64_t{1} << (bit % 64);
        }
    }
    return edits;
}

const CloneContext::ListTransforms* CloneContext::LookUpListEdits(const void* list) const {
    return list_transforms.Get(list);
}

void CloneContext::RebuildListFilter() {
    // At least 1024 bits, a power of two, 16 or more per list.
    int bits_log2 = 10;
    while ((size_t{1} << bits_log2) < list_transforms.Count() * 16) {
        bits_log2++;
    }
    // Must be set before the loop below, since ListFilterBit() reads it. For 1024 bits the shift
    // is 54, which leaves the top 10 bits of the hash as an index from 0 to 1023.
    list_filter_shift_ = 64 - bits_log2;
    list_filter_.assign((size_t{1} << bits_log2) / 64, 0);
    // A new shift moves the bit of each list, so all are set afresh, including the one ListEdits()
    // has just added.
    for (const auto& entry : list_transforms) {
        const size_t bit = ListFilterBit(entry.key);
        list_filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

void CloneContext::CheckReplacementGeneration(const Node* with) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, with);
}

void CloneContext::CheckInsertedGeneration(const Node* object) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, object);
}

void CloneContext::CheckReplaceAll(const lumo::TypeInfo& type) const {
    for (auto& transform : transforms) {
        // Tests both directions, so a handler for Expression and one for CallExpression exclude
        // each other in either order of registration.
        if (type.Is(transform.typeinfo) || transform.typeinfo->Is(&type)) {
            LUMO_ICE() << "ReplaceAll() called with a handler for type " << type.name
                       << " that is already handled by a handler for type "
                       << transform.typeinfo->name;
        }
    }
}

}  // namespace lumo::ast

// lumo::ast::CloneContext: the untyped parts of cloning and the registration checks.

#include "lumo/lang/wgsl/ast/clone_context.h"

#include <utility>

#include "lumo/lang/wgsl/ast/builder.h"

namespace lumo::ast {

CloneContext::ListTransforms::ListTransforms() = default;
CloneContext::ListTransforms::~ListTransforms() = default;
CloneContext::ListTransforms::ListTransforms(ListTransforms&&) = default;
CloneContext::ListTransforms& CloneContext::ListTransforms::operator=(ListTransforms&&) = default;

CloneContext::CloneContext(Builder* to, GenerationID from) : dst(to), src_id(from) {}

CloneContext::~CloneContext() = default;

const Node* CloneContext::CloneNode(const Node* object) {
    if (object == nullptr) {
        return nullptr;
    }
    if (auto* replacer = replacements.Get(object)) {
        return (*replacer)();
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

Symbol CloneContext::CloneSymbol(Symbol s) {
    if (auto* existing = cloned_symbols.Get(s)) {
        return *existing;
    }
    Symbol out;
    if (symbol_transform) {
        out = symbol_transform(s);
    } else {
        dst->AssertNotMoved();
        out = dst->symbols.New(s.Name());
    }
    cloned_symbols.Add(s, out);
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

CloneContext::ListTransforms& CloneContext::ListEdits(const void* list) {
    return list_transforms.GetOrAddZero(list);
}

const CloneContext::ListTransforms* CloneContext::FindListEdits(const void* list) const {
    return list_transforms.Get(list);
}

void CloneContext::CheckDestinationGeneration(const Node* out) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, out);
}

void CloneContext::CheckReplacementGeneration(const Node* with) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, with);
}

void CloneContext::CheckInsertedGeneration(const Node* object) const {
    LUMO_ASSERT_GENERATION_IDS_EQUAL_IF_VALID(dst, object);
}

void CloneContext::CheckReplaceAll(const lumo::TypeInfo& type) const {
    for (auto& transform : transforms) {
        if (type.Is(transform.typeinfo) || transform.typeinfo->Is(&type)) {
            LUMO_ICE() << "ReplaceAll() called with a handler for type " << type.name
                       << " that is already handled by a handler for type "
                       << transform.typeinfo->name;
        }
    }
}

}  // namespace lumo::ast

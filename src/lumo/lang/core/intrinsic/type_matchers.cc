// The matcher families of the intrinsic tables.
#include "lumo/lang/core/intrinsic/type_matchers.h"

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/type/array.h"
#include "lumo/lang/core/type/array_count.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/builtin_structs.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"

// Implements the matchers that intrinsic overload signatures are built from. Matching an argument
// reads matcher indices from a stream in MatchState: each composite checks the outer type, then
// hands its parts to the next matchers in the stream, and rebuilds a type from what they return.
// Given the Any placeholder instead of an argument, the same matchers skip the check and build a
// type from what the templates already hold. TemplateBindings carries the types and numbers found
// so far from one match to the next. Print walks the same stream to spell the signature, so a
// matcher's Match and Print have to read their inner entries in one and the same order.
LUMO_INSTANTIATE_TYPEINFO(lumo::core::intrinsic::Any);

namespace lumo::core::intrinsic {

using type::TextureDimension;

////////////////////////////////////////////////////////////////////////////////
// TemplateBindings
////////////////////////////////////////////////////////////////////////////////

const type::Type* TemplateBindings::BindType(size_t i, const type::Type* type) {
    // An index past the fixed number of slots counts as a failed match rather than an access out
    // of range. The other binding methods have the same guard.
    if (i >= kMaxTemplates) {
        return nullptr;
    }
    // The first type seen for a template fills its slot, and an identical type later leaves it as
    // it is. Neither case counts as a change.
    if (types[i] == nullptr || types[i] == type) {
        types[i] = type;
        return type;
    }
    // Two different types can still agree if they have a common type. The slot then holds that
    // common type, which need not be either caller's argument, and the caller gets it back in
    // place of its own type.
    Vector<const type::Type*, 2> both{types[i], type};
    if (auto* common = type::Type::Common(both)) {
        // The counter moves only when a type that was already bound gives way to another. Results
        // built earlier in the same match may then rest on the older type, and a comparison of the
        // counter before and after shows it.
        if (common != types[i]) {
            types[i] = common;
            changes++;
        }
        return common;
    }
    return nullptr;
}

bool TemplateBindings::BindNumber(size_t i, TemplateNumber number) {
    if (i >= kMaxTemplates) {
        return false;
    }
    // The number slots are extended to cover i before StateOf reads the slot. The order matters
    // here and in SetNumber.
    ExtendNumbers(i);
    // A slot still in the kAny state takes the value and becomes valid. Unlike types, numbers have
    // no common value to fall back on: after 3 is bound, a second 3 succeeds and a 4 fails, with
    // the slot still at 3.
    if (StateOf(i) == TemplateNumber::kAny) {
        StoreNumber(i, TemplateNumber::Valid(number.value));
        return true;
    }
    return number_values[i] == number.value;
}

void TemplateBindings::SetType(size_t i, const type::Type* type) {
    if (i >= kMaxTemplates) {
        return;
    }
    // Set overwrites without looking for a common type, so the last caller wins. Filling an empty
    // slot is not a change, but replacing a bound type is, and so is clearing one with null.
    if (types[i] != nullptr && types[i] != type) {
        changes++;
    }
    types[i] = type;
}

void TemplateBindings::SetNumber(size_t i, TemplateNumber number) {
    if (i >= kMaxTemplates) {
        return;
    }
    ExtendNumbers(i);
    // Only a slot that already held a valid number can count as changed, either by a new value or
    // by losing its valid state. Going from 2 to 2 adds nothing, from 2 to 3 adds one, and from
    // kAny to 3 adds nothing.
    if (StateOf(i) == TemplateNumber::kValid &&
        (number.state != StateOf(i) || number.value != number_values[i])) {
        changes++;
    }
    StoreNumber(i, number);
}

////////////////////////////////////////////////////////////////////////////////
// MatchState
////////////////////////////////////////////////////////////////////////////////

const type::Type* MatchState::MatchNextType(const type::Type* type) {
    // Reading an index also moves the shared cursor, so each entry is consumed once and nested
    // matchers continue where the outer one stopped. Type and number indices sit in the same
    // stream but select from different tables, so the caller must know which kind comes next.
    const MatcherIndex index = *matcher_indices++;
    return data.type_matchers[index].match(*this, type);
}

TemplateNumber MatchState::MatchNextNumber(TemplateNumber number) {
    const MatcherIndex index = *matcher_indices++;
    return data.number_matchers[index].match(*this, number);
}

void MatchState::PrintNextType(StyledText& out) {
    // Printing advances the same cursor as matching. A matcher that prints its parts in another
    // order than it matches them would look up a number index in the type table, or the reverse.
    const MatcherIndex index = *matcher_indices++;
    data.type_matchers[index].print(this, out);
}

void MatchState::PrintNextNumber(StyledText& out) {
    const MatcherIndex index = *matcher_indices++;
    data.number_matchers[index].print(this, out);
}

const char* MatchState::TemplateName(size_t i) const {
    // The index i counts from the overload's own first template, while data.templates is shared by
    // the overloads. With overload.templates at 10, template 1 is entry 11.
    return data.templates[overload.templates + i].name;
}

////////////////////////////////////////////////////////////////////////////////
// Any
////////////////////////////////////////////////////////////////////////////////

Any::Any() : Base(/* hash */ 0u, /* flags */ type::FlagSet{0}) {}
Any::~Any() = default;
bool Any::Equals(const type::UniqueNode&) const {
    return false;
}
std::string Any::FriendlyName() const {
    return "<any>";
}
uint32_t Any::Size() const {
    return 0;
}
uint32_t Any::Align() const {
    return 0;
}
const type::Type* Any::Clone(type::CloneContext&) const {
    return nullptr;
}

////////////////////////////////////////////////////////////////////////////////
// Templates, unions and number sets
////////////////////////////////////////////////////////////////////////////////

const type::Type* MatchTemplateType(MatchState& state, const type::Type* type, size_t i) {
    // Any asks for the type bound so far, and any other type is bound. For a signature (T, T) -> T
    // called with two u32 arguments, the first binds u32, the second finds it equal, and the Any
    // passed for the result reads u32 back.
    if (type->Is<Any>()) {
        return state.templates.Type(i);
    }
    return state.templates.BindType(i, type);
}

void PrintTemplateType(MatchState* state, StyledText& out, size_t i) {
    out << kStyleType << state->TemplateName(i);
}

TemplateNumber MatchTemplateNumber(MatchState& state, TemplateNumber number, size_t i) {
    // Works like the type version: Any reads the slot, and a number is bound or compared. A
    // conflict becomes Invalid, which the composite matchers turn into a null type.
    if (number.IsAny()) {
        return state.templates.Number(i);
    }
    return state.templates.BindNumber(i, number) ? number : TemplateNumber::Invalid();
}

void PrintTemplateNumber(MatchState* state, StyledText& out, size_t i) {
    out << kStyleVariable << state->TemplateName(i);
}

namespace {

// The scalar matchers: each accepts its own type and the abstract types that convert to it,
// and returns its own type, so an abstract argument comes back concrete.
bool IsAbstractInt(const type::Type* t) {
    return t->Is<type::AbstractInt>();
}
bool IsAbstractFloat(const type::Type* t) {
    return t->Is<type::AbstractFloat>();
}

// Any yields i32 as well, which lets the same function build a result type. An abstract float is
// not accepted, since only abstract integers convert to the integer types.
const type::Type* ScalarI32(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::I32, type::AbstractInt>()) ? s.types.Get<type::I32>() : nullptr;
}
const type::Type* ScalarU32(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::U32, type::AbstractInt>()) ? s.types.Get<type::U32>() : nullptr;
}
// The float types take both abstract kinds, so a literal such as 1 can fill an f32 parameter just
// as 1.5 can.
const type::Type* ScalarF32(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::F32, type::AbstractInt, type::AbstractFloat>())
               ? s.types.Get<type::F32>()
               : nullptr;
}
const type::Type* ScalarF16(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::F16, type::AbstractInt, type::AbstractFloat>())
               ? s.types.Get<type::F16>()
               : nullptr;
}
// No abstract type converts to bool, so apart from Any only bool itself is accepted.
const type::Type* ScalarBool(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::Bool>()) ? s.types.Get<type::Bool>() : nullptr;
}
const type::Type* ScalarAbstractInt(MatchState& s, const type::Type* t) {
    // Abstract results are possible only while the match state allows them. Otherwise even an
    // abstract argument is refused here, and in a union it goes on to the concrete members.
    if (!s.AllowsAbstract()) {
        return nullptr;
    }
    return (t->Is<Any>() || IsAbstractInt(t)) ? s.types.Get<type::AbstractInt>() : nullptr;
}
const type::Type* ScalarAbstractFloat(MatchState& s, const type::Type* t) {
    if (!s.AllowsAbstract()) {
        return nullptr;
    }
    // An abstract integer widens to an abstract float, but ScalarAbstractInt does not take an
    // abstract float in return.
    return (t->Is<Any>() || IsAbstractInt(t) || IsAbstractFloat(t))
               ? s.types.Get<type::AbstractFloat>()
               : nullptr;
}

}  // namespace

// Tries the members of the bit set in a fixed order and returns the first match. For a concrete
// type such as u32 only its own member accepts it, so the order decides nothing. It matters for
// abstract types and Any, which several members accept.
const type::Type* MatchScalarUnion(MatchState& state, const type::Type* type, uint32_t members) {
    using Fn = const type::Type* (*)(MatchState&, const type::Type*);
    // This order is the preference among conversions: abstract types first, so that a value stays
    // abstract where it may, then i32 before u32 before f32 before f16. An abstract integer
    // against i32, u32 and f32 becomes i32, and an abstract float against f32 and f16 becomes f32.
    // Reordering the entries changes which type such a call resolves to.
    static constexpr struct {
        uint32_t bit;
        Fn fn;
    } kOrder[] = {
        {UnionMember::kAbstractInt, &ScalarAbstractInt},
        {UnionMember::kAbstractFloat, &ScalarAbstractFloat},
        {UnionMember::kI32, &ScalarI32},
        {UnionMember::kU32, &ScalarU32},
        {UnionMember::kF32, &ScalarF32},
        {UnionMember::kF16, &ScalarF16},
        {UnionMember::kBool, &ScalarBool},
    };
    for (auto& member : kOrder) {
        if ((members & member.bit) != 0) {
            if (auto* matched = member.fn(state, type)) {
                return matched;
            }
        }
    }
    return nullptr;
}

void PrintUnion(StyledText& out, const char* const* names, size_t count, TextStyle name_style) {
    for (size_t i = 0; i < count; i++) {
        if (i > 0) {
            // The last name is joined with "or" and the ones before it with commas, so three names
            // read "a, b or c" and two read "a or b". The style is reset to plain first, because
            // the name before it left its own style on.
            out << style::kPlain << (i + 1 == count ? " or " : ", ");
        }
        out << name_style << names[i];
    }
}

TemplateNumber MatchSingleNumber(TemplateNumber number, uint32_t value) {
    // A set of one value leaves no doubt about what Any stands for, so Any resolves to that value.
    // Hence a literal number in a signature can also be used to build a type.
    if (number.IsAny() || (number.IsValid() && number.value == value)) {
        return TemplateNumber::Valid(value);
    }
    return TemplateNumber::Invalid();
}

TemplateNumber MatchNumberSet(TemplateNumber number, const uint32_t* values, size_t count) {
    // Any is refused along with Invalid, because a set of several values does not say which one to
    // pick. MatchNumberSetOrAny is the variant that picks one.
    if (!number.IsValid()) {
        return TemplateNumber::Invalid();
    }
    for (size_t i = 0; i < count; i++) {
        if (values[i] == number.value) {
            return number;
        }
    }
    return TemplateNumber::Invalid();
}

const type::Type* MatchFirstOf(MatchState& state,
                               const type::Type* type,
                               const TypeMatchFn* members,
                               size_t count) {
    // Earlier members take precedence, as in MatchScalarUnion, and an empty list matches nothing.
    // The members share one state: whatever a member has bound or read from the stream is still in
    // effect when the next one runs.
    for (size_t i = 0; i < count; i++) {
        if (auto* matched = members[i](state, type)) {
            return matched;
        }
    }
    return nullptr;
}

TemplateNumber MatchNumberValue(TemplateNumber number, const uint32_t* values, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (values[i] == (number.value & 0xffu)) {
            return number;
        }
    }
    return TemplateNumber::Invalid();
}

TemplateNumber MatchNumberSetOrAny(TemplateNumber number, const uint32_t* values, size_t count) {
    // Any resolves to the first value listed, so the order of the values chooses the default. With
    // 4, 8 and 16 listed, Any gives 4. An empty list has no default, and the call goes on to
    // MatchNumberSet, which refuses it.
    if (number.IsAny() && count > 0) {
        return TemplateNumber::Valid(values[0]);
    }
    return MatchNumberSet(number, values, count);
}

////////////////////////////////////////////////////////////////////////////////
// Scalars
////////////////////////////////////////////////////////////////////////////////

#define LUMO_SCALAR_MATCHER(NAME, FN, TEXT)                                          \
    const type::Type* NAME##Matcher::Match(MatchState& state, const type::Type* t) { \
        return FN(state, t);                                                         \
    }                                                                                \
    void NAME##Matcher::Print(MatchState*, StyledText& out) {                        \
        out << kStyleType << TEXT;                                                   \
    }

namespace {
// The 8-bit integers follow the same rule as i32 and u32, but MatchScalarUnion has no entry for
// them. They are matched through their own matchers below.
const type::Type* ScalarI8(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::I8, type::AbstractInt>()) ? s.types.Get<type::I8>() : nullptr;
}
const type::Type* ScalarU8(MatchState& s, const type::Type* t) {
    return (t->IsAnyOf<Any, type::U8, type::AbstractInt>()) ? s.types.Get<type::U8>() : nullptr;
}
}  // namespace

// Each line defines Match and Print of one matcher. Scalars have no inner parts, so neither
// function reads from the stream, and Print ignores its state.
LUMO_SCALAR_MATCHER(Bool, ScalarBool, "bool")
LUMO_SCALAR_MATCHER(I8, ScalarI8, "i8")
LUMO_SCALAR_MATCHER(U8, ScalarU8, "u8")
LUMO_SCALAR_MATCHER(AbstractInt, ScalarAbstractInt, "abstract-int")
LUMO_SCALAR_MATCHER(AbstractFloat, ScalarAbstractFloat, "abstract-float")
LUMO_SCALAR_MATCHER(I32, ScalarI32, "i32")
LUMO_SCALAR_MATCHER(U32, ScalarU32, "u32")
LUMO_SCALAR_MATCHER(F32, ScalarF32, "f32")
LUMO_SCALAR_MATCHER(F16, ScalarF16, "f16")

#undef LUMO_SCALAR_MATCHER

////////////////////////////////////////////////////////////////////////////////
// Composites
////////////////////////////////////////////////////////////////////////////////

namespace {

/// Prints the next matcher into its own text, so that the caller can wrap it in punctuation.
StyledText NextType(MatchState* state) {
    // Using a text of its own lets a caller read the parts in stream order first and then place
    // them among the punctuation as it likes.
    StyledText text;
    state->PrintNextType(text);
    return text;
}
StyledText NextNumber(MatchState* state) {
    StyledText text;
    state->PrintNextNumber(text);
    return text;
}

/// "name<T>".
void PrintWithType(MatchState* state, StyledText& out, const char* name) {
    StyledText t = NextType(state);
    // The type style is set again after the inner text, because that text may have ended in
    // another one: the name of a number template, for instance, switches to the variable style.
    out << kStyleType << name << "<" << t << kStyleType << ">";
}

// The width is fixed by the matcher and is not in the stream, which holds only the element. The
// result is rebuilt from the matched element, so a vec3 of abstract integers against vec3<f32>
// comes back as vec3<f32>.
const type::Type* MatchVector(MatchState& state, const type::Type* type, uint32_t width) {
    const type::Type* element = type;
    // For Any the checks are skipped and Any itself goes to the element matcher, which answers
    // with a bound or fixed type. The other composites below rely on the same step.
    if (!type->Is<Any>()) {
        auto* vec = type->As<type::Vector>();
        if (vec == nullptr || vec->Width() != width) {
            return nullptr;
        }
        element = vec->Type();
    }
    element = state.MatchNextType(element);
    return element ? state.types.vec(element, width) : nullptr;
}

// Both dimensions must agree exactly, so a mat2x3 (2 columns, 3 rows) does not match mat3x2. As
// with vectors, only the element matcher is read from the stream.
const type::Type* MatchMatrix(MatchState& state,
                              const type::Type* type,
                              uint32_t columns,
                              uint32_t rows) {
    const type::Type* element = type;
    if (!type->Is<Any>()) {
        auto* mat = type->As<type::Matrix>();
        if (mat == nullptr || mat->Columns() != columns || mat->Rows() != rows) {
            return nullptr;
        }
        element = mat->Type();
    }
    element = state.MatchNextType(element);
    return element ? state.types.mat(element, columns, rows) : nullptr;
}

}  // namespace

// WIDTH is also turned into text for the printed name, so it has to be a plain literal: 3 gives
// "vec3".
#define LUMO_VECTOR_MATCHER(NAME, WIDTH)                                                \
    const type::Type* NAME##Matcher::Match(MatchState& state, const type::Type* type) { \
        return MatchVector(state, type, WIDTH);                                         \
    }                                                                                   \
    void NAME##Matcher::Print(MatchState* state, StyledText& out) {                     \
        PrintWithType(state, out, "vec" #WIDTH);                                        \
    }
LUMO_VECTOR_MATCHER(Vec2, 2)
LUMO_VECTOR_MATCHER(Vec3, 3)
LUMO_VECTOR_MATCHER(Vec4, 4)
#undef LUMO_VECTOR_MATCHER

#define LUMO_MATRIX_MATCHER(C, R)                                                               \
    const type::Type* Mat##C##x##R##Matcher::Match(MatchState& state, const type::Type* type) { \
        return MatchMatrix(state, type, C, R);                                                  \
    }                                                                                           \
    void Mat##C##x##R##Matcher::Print(MatchState* state, StyledText& out) {                     \
        PrintWithType(state, out, "mat" #C "x" #R);                                             \
    }
LUMO_MATRIX_MATCHER(2, 2)
LUMO_MATRIX_MATCHER(2, 3)
LUMO_MATRIX_MATCHER(2, 4)
LUMO_MATRIX_MATCHER(3, 2)
LUMO_MATRIX_MATCHER(3, 3)
LUMO_MATRIX_MATCHER(3, 4)
LUMO_MATRIX_MATCHER(4, 2)
LUMO_MATRIX_MATCHER(4, 3)
LUMO_MATRIX_MATCHER(4, 4)
#undef LUMO_MATRIX_MATCHER

const type::Type* VecNMatcher::Match(MatchState& state, const type::Type* type) {
    // The width starts as Any and is replaced by the real one when there is an argument. On Any it
    // stays so, and the number matcher has to supply the width from a binding or a fixed value.
    TemplateNumber n = TemplateNumber::Any();
    const type::Type* element = type;
    if (!type->Is<Any>()) {
        auto* vec = type->As<type::Vector>();
        if (vec == nullptr) {
            return nullptr;
        }
        n = TemplateNumber::Valid(vec->Width());
        element = vec->Type();
    }
    // The stream holds the width before the element type, and Print below reads it in that order.
    n = state.MatchNextNumber(n);
    // A number that is still Any after matching, such as one from a template nothing has bound, is
    // not valid either. It stops the match here, before its value could be used as a width.
    if (!n.IsValid()) {
        return nullptr;
    }
    element = state.MatchNextType(element);
    return element ? state.types.vec(element, n.value) : nullptr;
}

void VecNMatcher::Print(MatchState* state, StyledText& out) {
    StyledText n = NextNumber(state);
    StyledText t = NextType(state);
    out << kStyleType << "vec" << n << kStyleType << "<" << t << kStyleType << ">";
}

const type::Type* MatCxRMatcher::Match(MatchState& state, const type::Type* type) {
    // The stream order is columns, rows, element. A mat4x3<f32> offers 4, then 3, then f32, and a
    // failure at one step ends the match before the next entry is read.
    TemplateNumber c = TemplateNumber::Any();
    TemplateNumber r = TemplateNumber::Any();
    const type::Type* element = type;
    if (!type->Is<Any>()) {
        auto* mat = type->As<type::Matrix>();
        if (mat == nullptr) {
            return nullptr;
        }
        c = TemplateNumber::Valid(mat->Columns());
        r = TemplateNumber::Valid(mat->Rows());
        element = mat->Type();
    }
    c = state.MatchNextNumber(c);
    if (!c.IsValid()) {
        return nullptr;
    }
    r = state.MatchNextNumber(r);
    if (!r.IsValid()) {
        return nullptr;
    }
    element = state.MatchNextType(element);
    return element ? state.types.mat(element, c.value, r.value) : nullptr;
}

void MatCxRMatcher::Print(MatchState* state, StyledText& out) {
    StyledText c = NextNumber(state);
    StyledText r = NextNumber(state);
    StyledText t = NextType(state);
    out << kStyleType << "mat" << c << kStyleType << "x" << r << kStyleType << "<" << t
        << kStyleType << ">";
}

namespace {

// Shared by pointers and references, which differ only in the class checked and the type built.
// The stream order is address space, store type, access, so the type sits between the two numbers.
template <typename VIEW>
const type::Type* MatchMemoryView(MatchState& state, const type::Type* type) {
    TemplateNumber s = TemplateNumber::Any();
    TemplateNumber a = TemplateNumber::Any();
    const type::Type* store = type;
    if (!type->Is<Any>()) {
        auto* view = type->As<VIEW>();
        if (view == nullptr) {
            return nullptr;
        }
        // Address space and access travel through the matchers as plain numbers, so that templates
        // can bind them like a width. They are cast back to their enums once both have matched.
        s = TemplateNumber::Valid(static_cast<uint32_t>(view->AddressSpace()));
        a = TemplateNumber::Valid(static_cast<uint32_t>(view->Access()));
        store = view->StoreType();
    }
    s = state.MatchNextNumber(s);
    if (!s.IsValid()) {
        return nullptr;
    }
    store = state.MatchNextType(store);
    if (store == nullptr) {
        return nullptr;
    }
    a = state.MatchNextNumber(a);
    if (!a.IsValid()) {
        return nullptr;
    }
    auto space = static_cast<core::AddressSpace>(s.value);
    auto access = static_cast<core::Access>(a.value);
    // The choice is made at compile time, and a VIEW other than type::Pointer builds a reference.
    if constexpr (std::is_same_v<VIEW, type::Pointer>) {
        return state.types.ptr(space, store, access);
    } else {
        return state.types.ref(space, store, access);
    }
}

void PrintMemoryView(MatchState* state, StyledText& out, const char* name) {
    // The three parts are read into locals in the order in which MatchMemoryView matches them,
    // which is also the order they are printed in.
    StyledText s = NextNumber(state);
    StyledText t = NextType(state);
    StyledText a = NextNumber(state);
    out << kStyleType << name << "<" << s << kStyleType << ", " << t << kStyleType << ", " << a
        << kStyleType << ">";
}

}  // namespace

const type::Type* PtrMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchMemoryView<type::Pointer>(state, type);
}
void PtrMatcher::Print(MatchState* state, StyledText& out) {
    PrintMemoryView(state, out, "ptr");
}
const type::Type* RefMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchMemoryView<type::Reference>(state, type);
}
void RefMatcher::Print(MatchState* state, StyledText& out) {
    PrintMemoryView(state, out, "ref");
}

const type::Type* AtomicMatcher::Match(MatchState& state, const type::Type* type) {
    // The atomic wrapper must be present on the argument: a plain i32 does not match atomic<i32>.
    const type::Type* inner = type;
    if (!type->Is<Any>()) {
        auto* atomic = type->As<type::Atomic>();
        if (atomic == nullptr) {
            return nullptr;
        }
        inner = atomic->Type();
    }
    inner = state.MatchNextType(inner);
    return inner ? state.types.atomic(inner) : nullptr;
}
void AtomicMatcher::Print(MatchState* state, StyledText& out) {
    PrintWithType(state, out, "atomic");
}

const type::Type* RuntimeArrayMatcher::Match(MatchState& state, const type::Type* type) {
    const type::Type* element = type;
    if (!type->Is<Any>()) {
        auto* arr = type->As<type::Array>();
        // Only an array whose count is the runtime kind passes, so array<f32, 4> is refused here
        // and left to ArrayMatcher. There is no count to match, and the stream holds just the
        // element.
        if (arr == nullptr || !arr->Count()->Is<type::RuntimeArrayCount>()) {
            return nullptr;
        }
        element = arr->ElemType();
    }
    element = state.MatchNextType(element);
    return element ? state.types.runtime_array(element) : nullptr;
}
void RuntimeArrayMatcher::Print(MatchState* state, StyledText& out) {
    StyledText t = NextType(state);
    out << kStyleType << "array<" << t << kStyleType << ">";
}

namespace {
/// The element and constant count of an array-like type, or false.
template <typename ARRAY>
bool SplitCounted(const type::Type* type, const type::Type*& element, TemplateNumber& n) {
    // Both outputs are written only when the split succeeds. A runtime-sized array, or one whose
    // count is not a constant, returns false with them untouched.
    auto* arr = type->As<ARRAY>();
    if (arr == nullptr) {
        return false;
    }
    auto* count = arr->Count()->template As<type::ConstantArrayCount>();
    if (count == nullptr) {
        return false;
    }
    element = arr->ElemType();
    n = TemplateNumber::Valid(count->value);
    return true;
}

void PrintCounted(MatchState* state, StyledText& out, const char* name) {
    // Element before count, the reverse of a vector's order in the stream.
    StyledText t = NextType(state);
    StyledText n = NextNumber(state);
    out << kStyleType << name << "<" << t << kStyleType << ", " << n << kStyleType << ">";
}
}  // namespace

const type::Type* ArrayMatcher::Match(MatchState& state, const type::Type* type) {
    const type::Type* element = type;
    TemplateNumber n = TemplateNumber::Any();
    // For Any the split is skipped, and both the element and the count go on as Any. An argument
    // has to be an array with a constant count.
    if (!type->Is<Any>() && !SplitCounted<type::Array>(type, element, n)) {
        return nullptr;
    }
    // The element is matched before the count. For array<f32, 4> the next type matcher sees f32
    // and the next number matcher then sees 4.
    element = state.MatchNextType(element);
    if (element == nullptr) {
        return nullptr;
    }
    n = state.MatchNextNumber(n);
    return n.IsValid() ? state.types.array(element, n.value) : nullptr;
}
void ArrayMatcher::Print(MatchState* state, StyledText& out) {
    PrintCounted(state, out, "array");
}

const type::Type* BindingArrayMatcher::Match(MatchState& state, const type::Type* type) {
    const type::Type* element = type;
    TemplateNumber n = TemplateNumber::Any();
    // Follows the same steps as ArrayMatcher on a class of its own, so a plain array does not
    // match a binding_array, nor the other way round.
    if (!type->Is<Any>() && !SplitCounted<type::BindingArray>(type, element, n)) {
        return nullptr;
    }
    element = state.MatchNextType(element);
    if (element == nullptr) {
        return nullptr;
    }
    n = state.MatchNextNumber(n);
    return n.IsValid() ? state.types.binding_array(element, n.value) : nullptr;
}
void BindingArrayMatcher::Print(MatchState* state, StyledText& out) {
    PrintCounted(state, out, "binding_array");
}

////////////////////////////////////////////////////////////////////////////////
// Handles
////////////////////////////////////////////////////////////////////////////////

namespace {

// The two sampler kinds share one class, so the kind is compared as well. Nothing is read from the
// stream.
const type::Type* MatchSampler(MatchState& state, const type::Type* type, type::SamplerKind kind) {
    if (!type->Is<Any>()) {
        auto* sampler = type->As<type::Sampler>();
        if (sampler == nullptr || sampler->Kind() != kind) {
            return nullptr;
        }
    }
    return state.types.Get<type::Sampler>(kind);
}

// The dimension must be the same, and arrayed forms are dimensions of their own: a 2d texture does
// not match a 2d_array one. Only the sampled type comes from the stream.
const type::Type* MatchSampled(MatchState& state, const type::Type* type, TextureDimension dim) {
    const type::Type* sampled = type;
    if (!type->Is<Any>()) {
        auto* tex = type->As<type::SampledTexture>();
        if (tex == nullptr || tex->Dim() != dim) {
            return nullptr;
        }
        sampled = tex->Type();
    }
    sampled = state.MatchNextType(sampled);
    return sampled ? state.types.sampled_texture(dim, sampled) : nullptr;
}

// Depth textures have no type parameter, so the class and the dimension decide the match alone and
// the stream is not touched.
const type::Type* MatchDepth(MatchState& state, const type::Type* type, TextureDimension dim) {
    if (!type->Is<Any>()) {
        auto* tex = type->As<type::DepthTexture>();
        if (tex == nullptr || tex->Dim() != dim) {
            return nullptr;
        }
    }
    return state.types.depth_texture(dim);
}

const type::Type* MatchStorage(MatchState& state, const type::Type* type, TextureDimension dim) {
    TemplateNumber f = TemplateNumber::Any();
    TemplateNumber a = TemplateNumber::Any();
    if (!type->Is<Any>()) {
        auto* tex = type->As<type::StorageTexture>();
        if (tex == nullptr || tex->Dim() != dim) {
            return nullptr;
        }
        // Texel format and access become numbers so that number matchers can check or bind them.
        // The stream has the format first, and PrintStorage reads it in that order too.
        f = TemplateNumber::Valid(static_cast<uint32_t>(tex->TexelFormat()));
        a = TemplateNumber::Valid(static_cast<uint32_t>(tex->Access()));
    }
    f = state.MatchNextNumber(f);
    if (!f.IsValid()) {
        return nullptr;
    }
    a = state.MatchNextNumber(a);
    if (!a.IsValid()) {
        return nullptr;
    }
    return state.types.storage_texture(dim, static_cast<core::TexelFormat>(f.value),
                                       static_cast<core::Access>(a.value));
}

void PrintStorage(MatchState* state, StyledText& out, const char* name) {
    StyledText f = NextNumber(state);
    StyledText a = NextNumber(state);
    out << kStyleType << name << "<" << f << kStyleType << ", " << a << kStyleType << ">";
}

void PrintName(StyledText& out, const char* name) {
    out << kStyleType << name;
}

}  // namespace

const type::Type* SamplerMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchSampler(state, type, type::SamplerKind::kSampler);
}
void SamplerMatcher::Print(MatchState*, StyledText& out) {
    PrintName(out, "sampler");
}
const type::Type* SamplerComparisonMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchSampler(state, type, type::SamplerKind::kComparisonSampler);
}
void SamplerComparisonMatcher::Print(MatchState*, StyledText& out) {
    PrintName(out, "sampler_comparison");
}

// DIM is the bare name of an enumerator, which the macro qualifies with TextureDimension. TEXT is
// only the printed name and takes no part in matching.
#define LUMO_SAMPLED_MATCHER(NAME, DIM, TEXT)                                           \
    const type::Type* NAME##Matcher::Match(MatchState& state, const type::Type* type) { \
        return MatchSampled(state, type, TextureDimension::DIM);                        \
    }                                                                                   \
    void NAME##Matcher::Print(MatchState* state, StyledText& out) {                     \
        PrintWithType(state, out, TEXT);                                                \
    }
LUMO_SAMPLED_MATCHER(Texture1D, k1d, "texture_1d")
LUMO_SAMPLED_MATCHER(Texture2D, k2d, "texture_2d")
LUMO_SAMPLED_MATCHER(Texture2DArray, k2dArray, "texture_2d_array")
LUMO_SAMPLED_MATCHER(Texture3D, k3d, "texture_3d")
LUMO_SAMPLED_MATCHER(TextureCube, kCube, "texture_cube")
LUMO_SAMPLED_MATCHER(TextureCubeArray, kCubeArray, "texture_cube_array")
#undef LUMO_SAMPLED_MATCHER

const type::Type* TextureMultisampled2DMatcher::Match(MatchState& state, const type::Type* type) {
    // Multisampled textures are a class of their own, so a sampled 2d texture does not match here.
    // The dimension is fixed to 2d for the check as well as for the type built.
    const type::Type* sampled = type;
    if (!type->Is<Any>()) {
        auto* tex = type->As<type::MultisampledTexture>();
        if (tex == nullptr || tex->Dim() != TextureDimension::k2d) {
            return nullptr;
        }
        sampled = tex->Type();
    }
    sampled = state.MatchNextType(sampled);
    return sampled ? state.types.multisampled_texture(TextureDimension::k2d, sampled) : nullptr;
}
void TextureMultisampled2DMatcher::Print(MatchState* state, StyledText& out) {
    PrintWithType(state, out, "texture_multisampled_2d");
}

#define LUMO_DEPTH_MATCHER(NAME, DIM, TEXT)                                             \
    const type::Type* NAME##Matcher::Match(MatchState& state, const type::Type* type) { \
        return MatchDepth(state, type, TextureDimension::DIM);                          \
    }                                                                                   \
    void NAME##Matcher::Print(MatchState*, StyledText& out) {                           \
        PrintName(out, TEXT);                                                           \
    }
LUMO_DEPTH_MATCHER(TextureDepth2D, k2d, "texture_depth_2d")
LUMO_DEPTH_MATCHER(TextureDepth2DArray, k2dArray, "texture_depth_2d_array")
LUMO_DEPTH_MATCHER(TextureDepthCube, kCube, "texture_depth_cube")
LUMO_DEPTH_MATCHER(TextureDepthCubeArray, kCubeArray, "texture_depth_cube_array")
#undef LUMO_DEPTH_MATCHER

const type::Type* TextureDepthMultisampled2DMatcher::Match(MatchState& state,
                                                           const type::Type* type) {
    // No inner type follows, as for the other depth textures. The class and the 2d dimension are
    // all there is to check.
    if (!type->Is<Any>()) {
        auto* tex = type->As<type::DepthMultisampledTexture>();
        if (tex == nullptr || tex->Dim() != TextureDimension::k2d) {
            return nullptr;
        }
    }
    return state.types.depth_multisampled_texture(TextureDimension::k2d);
}
void TextureDepthMultisampled2DMatcher::Print(MatchState*, StyledText& out) {
    PrintName(out, "texture_depth_multisampled_2d");
}

#define LUMO_STORAGE_MATCHER(NAME, DIM, TEXT)                                           \
    const type::Type* NAME##Matcher::Match(MatchState& state, const type::Type* type) { \
        return MatchStorage(state, type, TextureDimension::DIM);                        \
    }                                                                                   \
    void NAME##Matcher::Print(MatchState* state, StyledText& out) {                     \
        PrintStorage(state, out, TEXT);                                                 \
    }
LUMO_STORAGE_MATCHER(TextureStorage1D, k1d, "texture_storage_1d")
LUMO_STORAGE_MATCHER(TextureStorage2D, k2d, "texture_storage_2d")
LUMO_STORAGE_MATCHER(TextureStorage2DArray, k2dArray, "texture_storage_2d_array")
LUMO_STORAGE_MATCHER(TextureStorage3D, k3d, "texture_storage_3d")
#undef LUMO_STORAGE_MATCHER

const type::Type* TextureExternalMatcher::Match(MatchState& state, const type::Type* type) {
    // With no parameters to match, Any and the external texture itself lead to the same type.
    if (!type->IsAnyOf<Any, type::ExternalTexture>()) {
        return nullptr;
    }
    return state.types.Get<type::ExternalTexture>();
}
void TextureExternalMatcher::Print(MatchState*, StyledText& out) {
    PrintName(out, "texture_external");
}

const type::Type* InputAttachmentMatcher::Match(MatchState& state, const type::Type* type) {
    const type::Type* inner = type;
    if (!type->Is<Any>()) {
        auto* attachment = type->As<type::InputAttachment>();
        if (attachment == nullptr) {
            return nullptr;
        }
        inner = attachment->Type();
    }
    // The inner type is matched and the attachment built anew around it, so the result follows the
    // bindings and not the argument as it came in.
    inner = state.MatchNextType(inner);
    return inner ? state.types.Get<type::InputAttachment>(inner) : nullptr;
}
void InputAttachmentMatcher::Print(MatchState* state, StyledText& out) {
    PrintWithType(state, out, "input_attachment");
}

////////////////////////////////////////////////////////////////////////////////
// Builtin result structures: return positions only
////////////////////////////////////////////////////////////////////////////////

namespace {

/// Runs the inner number and type on Any; @returns the (vector of) the element, or null.
const type::Type* BuildElement(MatchState& state, const type::Type* any, bool is_vector) {
    // The scalar case never reads n, so it starts as Invalid and gets a value only for vectors.
    TemplateNumber n = TemplateNumber::Invalid();
    if (is_vector) {
        // The width comes before the element type in the stream. Both are asked for with Any, so
        // they must come from templates bound by the arguments or from fixed matchers. If either
        // is missing, no structure is built.
        n = state.MatchNextNumber(TemplateNumber::Any());
        if (!n.IsValid()) {
            return nullptr;
        }
    }
    const type::Type* element = state.MatchNextType(any);
    if (element == nullptr) {
        return nullptr;
    }
    return is_vector ? state.types.vec(element, n.value) : element;
}

/// Matches any type as the result structure that @p create builds over the element type the
/// stream describes (a vector of it when @p is_vector).
template <typename CREATE>
const type::Type* MatchResultStruct(MatchState& state,
                                    const type::Type* type,
                                    bool is_vector,
                                    CREATE&& create) {
    // A real type is always refused, so these structures can be produced as a result but never
    // matched as an argument.
    if (!type->Is<Any>()) {
        return nullptr;
    }
    auto* element = BuildElement(state, type, is_vector);
    // The create function gets the symbol table along with the type manager. It is not called when
    // the element could not be determined.
    return element ? create(state.types, state.symbols, element) : nullptr;
}

/// Prints "<prefix><T>" or "<prefix>vec<N>_<T>" for a result-structure matcher.
void PrintResultStruct(MatchState* state,
                       StyledText& out,
                       std::string_view prefix,
                       bool is_vector) {
    // With templates named N and T and the prefix "__modf_result_", the vector form prints
    // "__modf_result_vecN_T" and the scalar form "__modf_result_T". The width is read first, as
    // BuildElement does.
    if (is_vector) {
        StyledText n = NextNumber(state);
        StyledText t = NextType(state);
        out << kStyleType << prefix << "vec" << n << kStyleType << "_" << t;
    } else {
        StyledText t = NextType(state);
        out << kStyleType << prefix << t;
    }
}

}  // namespace

// The scalar and vector forms are separate matchers because their streams differ: the vector one
// has a number ahead of the type. Both pass the same create function, which receives either the
// scalar or the finished vector.
const type::Type* ModfResultMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchResultStruct(state, type, /* is_vector */ false, type::CreateModfResult);
}
void ModfResultMatcher::Print(MatchState* state, StyledText& out) {
    PrintResultStruct(state, out, "__modf_result_", /* is_vector */ false);
}
const type::Type* ModfResultVecMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchResultStruct(state, type, /* is_vector */ true, type::CreateModfResult);
}
void ModfResultVecMatcher::Print(MatchState* state, StyledText& out) {
    PrintResultStruct(state, out, "__modf_result_", /* is_vector */ true);
}
const type::Type* FrexpResultMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchResultStruct(state, type, /* is_vector */ false, type::CreateFrexpResult);
}
void FrexpResultMatcher::Print(MatchState* state, StyledText& out) {
    PrintResultStruct(state, out, "__frexp_result_", /* is_vector */ false);
}
const type::Type* FrexpResultVecMatcher::Match(MatchState& state, const type::Type* type) {
    return MatchResultStruct(state, type, /* is_vector */ true, type::CreateFrexpResult);
}
void FrexpResultVecMatcher::Print(MatchState* state, StyledText& out) {
    PrintResultStruct(state, out, "__frexp_result_", /* is_vector */ true);
}
const type::Type* AtomicCompareExchangeResultMatcher::Match(MatchState& state,
                                                            const type::Type* type) {
    // Follows the same rule as MatchResultStruct: Any only, with the element read from the stream.
    // There is no vector form.
    if (!type->Is<Any>()) {
        return nullptr;
    }
    auto* element = BuildElement(state, type, /* is_vector */ false);
    return element ? type::CreateAtomicCompareExchangeResult(state.types, state.symbols, element)
                   : nullptr;
}
void AtomicCompareExchangeResultMatcher::Print(MatchState* state, StyledText& out) {
    StyledText t = NextType(state);
    out << kStyleType << "__atomic_compare_exchange_result<" << t << kStyleType << ">";
}

////////////////////////////////////////////////////////////////////////////////
// Subgroup matrices and constructible types
////////////////////////////////////////////////////////////////////////////////

const type::Type* SubgroupMatrixMatcher::Match(MatchState& state, const type::Type* type) {
    // The stream order is kind, element, columns, rows, so the element comes second and not last
    // as in MatCxRMatcher. Print has to keep to this order.
    TemplateNumber k = TemplateNumber::Any();
    TemplateNumber c = TemplateNumber::Any();
    TemplateNumber r = TemplateNumber::Any();
    const type::Type* element = type;
    if (!type->Is<Any>()) {
        auto* sm = type->As<type::SubgroupMatrix>();
        if (sm == nullptr) {
            return nullptr;
        }
        k = TemplateNumber::Valid(static_cast<uint32_t>(sm->Kind()));
        c = TemplateNumber::Valid(sm->Columns());
        r = TemplateNumber::Valid(sm->Rows());
        element = sm->Type();
    }
    k = state.MatchNextNumber(k);
    if (!k.IsValid()) {
        return nullptr;
    }
    element = state.MatchNextType(element);
    if (element == nullptr) {
        return nullptr;
    }
    c = state.MatchNextNumber(c);
    if (!c.IsValid()) {
        return nullptr;
    }
    r = state.MatchNextNumber(r);
    if (!r.IsValid()) {
        return nullptr;
    }
    // The kind went through the matchers as a number and becomes an enum again here, once all four
    // parts have matched.
    return state.types.subgroup_matrix(static_cast<core::SubgroupMatrixKind>(k.value), element,
                                       c.value, r.value);
}
void SubgroupMatrixMatcher::Print(MatchState* state, StyledText& out) {
    StyledText k = NextNumber(state);
    StyledText t = NextType(state);
    StyledText c = NextNumber(state);
    StyledText r = NextNumber(state);
    out << kStyleType << "subgroup_matrix<" << k << kStyleType << ", " << t << kStyleType << ", "
        << c << kStyleType << ", " << r << kStyleType << ">";
}

const type::Type* AnyConstructibleMatcher::Match(MatchState&, const type::Type* type) {
    // The argument is returned as it is, with no conversion and nothing bound or read from the
    // stream. Any has no flags and therefore fails, so this matcher can check an argument but
    // cannot build a result type.
    return (type->Flags() & type::kConstructible) != 0 ? type : nullptr;
}
void AnyConstructibleMatcher::Print(MatchState*, StyledText& out) {
    out << kStyleType << "any concrete constructible type";
}

}  // namespace lumo::core::intrinsic

// Structure types, their members and the layout table.
#include "lumo/lang/core/type/struct.h"

#include <cmath>
#include <string>

#include "lumo/lang/core/type/manager.h"
#include "lumo/utils/math/hash.h"
#include "lumo/utils/symbol/symbol_table.h"
#include "lumo/utils/text/styled_text.h"

LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::StructMember);
LUMO_INSTANTIATE_TYPEINFO(lumo::core::type::Struct);

namespace lumo::core::type {
namespace {

// Styles of the layout table. All carry the no-quote bit, so its plain text has no quotes.
constexpr TextStyle kComment{0x2204};
constexpr TextStyle kKeyword{0x604};
constexpr TextStyle kTypeName{0xe04};
constexpr TextStyle kVariable{0xa04};
constexpr TextStyle kCode{0x204};
constexpr TextStyle kLineBreak{0};

// Starts from all four flags and lets each member take bits away. An empty list therefore keeps
// the full set, unlike the constructor without members, which passes 0.
FlagSet MemberFlags(VectorRef<const StructMember*> members) {
    FlagSet flags = kConstructible | kCreationFixedFootprint | kFixedFootprint | kHostShareable;
    for (const StructMember* member : members) {
        flags &= member->Type()->Flags();
    }
    return flags;
}

// Decimal digits of @p value; 0 has one digit.
uint32_t DigitCount(uint32_t value) {
    // Starts at 1 so that 0 counts as one digit. For 128 the loop divides twice, 128 to 12 to 1,
    // and returns 3.
    uint32_t digits = 1;
    while (value >= 10) {
        value /= 10;
        digits++;
    }
    return digits;
}

// @p value right-aligned in a field of @p width characters.
std::string RightAlign(uint32_t value, uint32_t width) {
    std::string digits = std::to_string(value);
    // A number wider than the field is returned whole, never cut. The length test also keeps the
    // unsigned subtraction from wrapping.
    return digits.size() < width ? std::string(width - digits.size(), ' ') + digits : digits;
}

}  // namespace

StructMember::StructMember(Symbol name,
                           const type::Type* type,
                           uint32_t index,
                           uint32_t offset,
                           uint32_t align,
                           uint32_t size,
                           const InterfaceAttributes& attributes)
    : name_(name),
      type_(type),
      index_(index),
      offset_(offset),
      align_(align),
      size_(size),
      attributes_(attributes) {}

StructMember::~StructMember() = default;

// The figures are stored as given: nothing is computed or checked here, so the caller must have
// laid out the members already. The base is initialized first, which means MemberFlags reads the
// list before it is moved into members_.
Struct::Struct(Symbol name,
               VectorRef<const StructMember*> members,
               uint32_t align,
               uint32_t size,
               uint32_t size_no_padding,
               bool internal)
    : Base(HashOf(name, internal), MemberFlags(members)),
      name_(name),
      members_(std::move(members)),
      align_(align),
      size_(size),
      size_no_padding_(size_no_padding),
      internal_(internal) {}

Struct::Struct(Symbol name, bool internal)
    : Base(HashOf(name, internal), FlagSet{0}),
      name_(name),
      align_(0),
      size_(0),
      size_no_padding_(0),
      internal_(internal) {}

Struct::~Struct() = default;

uint64_t Struct::HashOf(Symbol name, bool internal) {
    // The internal flag is part of the hash, so a lookup must pass the same flag that the
    // structure was made with. Being static, this works before a structure exists.
    return Hash(TypeInfo::Of<Struct>().hashcode, name, internal);
}

bool Struct::Equals(const UniqueNode& other) const {
    if (auto* s = other.As<Struct>()) {
        // Members, sizes and annotations are not compared. That lets the setters change an
        // interned structure without disturbing its identity.
        return s->name_ == name_;
    }
    return false;
}

std::string Struct::FriendlyName() const {
    return name_.Name();
}

uint32_t Struct::Size() const {
    return size_;
}

uint32_t Struct::Align() const {
    return align_;
}

ElementsResult Struct::Elements(const type::Type* type_if_invalid, uint32_t) const {
    // The members need not share a type, so the caller's fallback is returned as the element type.
    // The count is still the real one, and the fallback count is ignored.
    return {type_if_invalid, static_cast<uint32_t>(members_.Length())};
}

const type::Type* Struct::Element(uint32_t index) const {
    // An index past the end, such as 3 for three members, gives null instead of an out-of-range
    // read.
    return index < members_.Length() ? members_[index]->Type() : nullptr;
}

const StructMember* Struct::FindMember(Symbol name) const {
    for (const StructMember* member : members_) {
        if (member->Name() == name) {
            return member;
        }
    }
    return nullptr;
}

void Struct::SetConcreteTypes(VectorRef<const Struct*> types) const {
    // Cleared first so that a second call replaces the earlier list instead of extending it.
    concrete_types_.Clear();
    for (const Struct* type : types) {
        concrete_types_.Push(type);
    }
}

const Struct* Struct::Clone(CloneContext& ctx) const {
    // A symbol belongs to the table that made it, so the text of each name is registered again in
    // the destination's table.
    Symbol name = ctx.dst.st->Register(name_.NameView());
    lumo::Vector<const StructMember*, 4> members;
    for (const StructMember* member : members_) {
        Symbol member_name = ctx.dst.st->Register(member->Name().NameView());
        // The member type must come from the destination manager too, since the new member keeps
        // this pointer. Nested structures are cloned by the same call.
        const type::Type* type = member->Type()->Clone(ctx);
        members.Push(ctx.dst.ty->Get<StructMember>(member_name, type, member->Index(),
                                                   member->Offset(), member->Align(),
                                                   member->Size(), member->Attributes()));
    }
    // Layout figures are carried over unchanged, not computed again. Struct flags, usage sets and
    // concrete types are not passed on; member attributes are, through the members above.
    return ctx.dst.ty->Get<Struct>(name, std::move(members), align_, size_, size_no_padding_,
                                   internal_);
}

StyledText Struct::Layout() const {
    StyledText out;
    // Everything below relies on a last member, so an empty structure yields empty text.
    if (members_.IsEmpty()) {
        return out;
    }
    const StructMember* last = members_.Back();
    // Also the largest offset the table can print, on the tail padding line, provided the members
    // are in ascending offset order. For an f32 and a vec3<f32> it is 16 + 12 = 28, so offsets
    // take two columns.
    const uint32_t end_of_last = last->Offset() + last->Size();
    // A zero has one digit; the table of a structure whose members all have size 0 still lines
    // up that way.
    const uint32_t offset_width = DigitCount(end_of_last);
    // Each member and gap lies within the structure, so its total size is the widest size figure.
    const uint32_t size_width = DigitCount(size_);
    const uint32_t align_width = DigitCount(align_);

    // Starts every member and padding line. All three figures are padded to the shared widths,
    // which keeps the closing comment marks in one column.
    auto line_prefix = [&](uint32_t offset, uint32_t align, uint32_t size) {
        out << kComment << "/* offset(" << RightAlign(offset, offset_width) << ") align("
            << RightAlign(align, align_width) << ") size(" << RightAlign(size, size_width)
            << ") */ ";
    };
    auto line_break = [&] { out << kLineBreak << "\n"; };

    // The spaces replace the "offset(" part of the other lines, so that "align(" starts in the
    // same column. The structure has no offset of its own to show.
    out << kComment << "/*          " << std::string(offset_width, ' ') << "align("
        << RightAlign(align_, align_width) << ") size(" << RightAlign(size_, size_width) << ") */";
    out << kKeyword << " struct ";
    out << kTypeName << FriendlyName();
    out << kCode << " {";
    line_break();

    const StructMember* previous = nullptr;
    for (const StructMember* member : members_) {
        if (previous) {
            const uint32_t previous_end = previous->Offset() + previous->Size();
            // A gap appears where alignment pushed a member forward. With an f32 ending at 4 and
            // the next member at 16, the extra line shows offset 4 and size 12. The subtraction is
            // unsigned, so members must be in ascending offset order.
            if (member->Offset() != previous_end) {
                line_prefix(previous_end, 1, member->Offset() - previous_end);
                out << kComment << "  // -- implicit field alignment padding --";
                line_break();
            }
        }
        line_prefix(member->Offset(), member->Align(), member->Size());
        out << kCode << "  ";
        out << kVariable << member->Name().NameView();
        out << kCode << " : ";
        // A reference type is shown as the type it refers to.
        out << kTypeName << member->Type()->UnwrapRef()->FriendlyName();
        out << kCode << ",";
        line_break();
        previous = member;
    }

    // Tail padding rounds the size up to the alignment: a last member ending at 28 in a structure
    // of size 32 leaves a line with offset 28 and size 4.
    if (size_ != end_of_last) {
        line_prefix(end_of_last, 1, size_ - end_of_last);
        out << kComment << "  // -- implicit struct size padding --";
        line_break();
    }

    // The fixed run of spaces stands for the labels and brackets of a member line, and the three
    // widths for its figures. Changing the text in line_prefix means changing this run and the
    // header's as well.
    out << kComment << "/*                         "
        << std::string(offset_width + size_width + align_width, ' ') << "*/";
    out << kCode << " };";
    return out;
}

}  // namespace lumo::core::type

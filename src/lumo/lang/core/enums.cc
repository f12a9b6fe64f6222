// Parse and print functions of the core enums.
#include "lumo/lang/core/enums.h"

#include <iterator>
#include <span>

#include "lumo/lang/core/enum_names.h"

namespace lumo::core {
namespace {

// Full name tables indexed by value, including the names that do not parse.
constexpr std::string_view kAddressSpaceNames[] = {
    "undefined", "__in",          "__out",   "function", "handle",    "pixel_local",
    "private",   "push_constant", "storage", "uniform",  "workgroup",
};
// The position of each name is the enumerator's number, so a new enumerator needs its name at the
// same place here.
constexpr std::string_view kAccessNames[] = {"undefined", "read", "read_write", "write"};
constexpr std::string_view kBuiltinValueNames[] = {
    "undefined",
    "__cull_distance",
    "__point_size",
    "clip_distances",
    "frag_depth",
    "front_facing",
    "global_invocation_id",
    "instance_index",
    "local_invocation_id",
    "local_invocation_index",
    "num_workgroups",
    "position",
    "sample_index",
    "sample_mask",
    "subgroup_invocation_id",
    "subgroup_size",
    "vertex_index",
    "workgroup_id",
};
// The operator tables have no "undefined" entry: value 0 is already a real operator, kAddressOf
// here and kAnd below.
constexpr std::string_view kUnaryOpNames[] = {"&", "~", "*", "-", "!"};
constexpr std::string_view kBinaryOpNames[] = {
    "&",  "|",  "^",  "&&", "||", "==", "!=", "<", ">",
    "<=", ">=", "<<", ">>", "+",  "-",  "*",  "/", "%",
};

// Value of the first parseable builtin value name.
constexpr size_t kFirstParseableBuiltinValue = static_cast<size_t>(BuiltinValue::kClipDistances);

}  // namespace

// Searches the parseable names in order and returns the value at the same position in kValues. For
// example, "pixel_local" is found at index 1 and gives kPixelLocal, which is 5; adding a fixed
// offset to the index would give kHandle, 4, instead.
AddressSpace ParseAddressSpace(std::string_view str) {
    // "handle" sits between the parseable names, so they map to values through a table.
    constexpr AddressSpace kValues[] = {
        AddressSpace::kFunction,     AddressSpace::kPixelLocal, AddressSpace::kPrivate,
        AddressSpace::kPushConstant, AddressSpace::kStorage,    AddressSpace::kUniform,
        AddressSpace::kWorkgroup,
    };
    // This catches a name added to only one of the two lists. It compares lengths, not order, so
    // the two must still be kept in step by hand.
    static_assert(std::size(kValues) == std::size(kAddressSpaceStrings));
    for (size_t i = 0; i < std::size(kValues); i++) {
        if (kAddressSpaceStrings[i] == str) {
            return kValues[i];
        }
    }
    return AddressSpace::kUndefined;
}

Access ParseAccess(std::string_view str) {
    return detail::ParseName<Access>(str, kAccessStrings, 1);
}

// The list leaves out "undefined", so index 0 stands for value 1: "r32float" at index 1 gives 2,
// kR32Float.
TexelFormat ParseTexelFormat(std::string_view str) {
    return detail::ParseName<TexelFormat>(str, kTexelFormatStrings, 1);
}

// The offset is 3 because kUndefined and the two internal names come before kClipDistances.
// "workgroup_id" at index 14 therefore gives 17.
BuiltinValue ParseBuiltinValue(std::string_view str) {
    return detail::ParseName<BuiltinValue>(str, kBuiltinValueStrings, kFirstParseableBuiltinValue);
}

InterpolationType ParseInterpolationType(std::string_view str) {
    return detail::ParseName<InterpolationType>(str, kInterpolationTypeStrings, 1);
}

InterpolationSampling ParseInterpolationSampling(std::string_view str) {
    return detail::ParseName<InterpolationSampling>(str, kInterpolationSamplingStrings, 1);
}

Attribute ParseAttribute(std::string_view str) {
    return detail::ParseName<Attribute>(str, kAttributeStrings, 1);
}

std::string_view ToString(AddressSpace value) {
    return detail::NameOf(value, kAddressSpaceNames);
}

std::string_view ToString(Access value) {
    return detail::NameOf(value, kAccessNames);
}

// Reuses the parse list, which starts at value 1, so the index is the value less one: kR32Sint, 3,
// reads entry 2. kUndefined has to be handled first, since 0 - 1 wraps to 255 in uint8_t and would
// print "<unknown>". Value 19 becomes 18, one past the 18 entries, and does print that.
std::string_view ToString(TexelFormat value) {
    if (value == TexelFormat::kUndefined) {
        return "undefined";
    }
    return detail::NameOf(static_cast<uint8_t>(static_cast<uint8_t>(value) - 1),
                          std::span(kTexelFormatStrings));
}

std::string_view ToString(BuiltinValue value) {
    return detail::NameOf(value, kBuiltinValueNames);
}

std::string_view ToString(UnaryOp value) {
    return detail::NameOf(value, kUnaryOpNames);
}

std::string_view ToString(BinaryOp value) {
    return detail::NameOf(value, kBinaryOpNames);
}

}  // namespace lumo::core

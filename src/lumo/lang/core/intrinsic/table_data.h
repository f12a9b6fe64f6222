// The layout of a dialect's generated intrinsic table: templates, matcher-index streams,
// matchers, parameters, overloads, folding functions and the intrinsic entries.
#ifndef SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_DATA_H_
#define SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_DATA_H_

#include <cstdint>

#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/utils/containers/slice.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/result/result.h"

namespace lumo {
class Source;
class StyledText;
class SymbolTable;
}  // namespace lumo

namespace lumo::core::type {
class Manager;
class Type;
}  // namespace lumo::core::type

namespace lumo::core::intrinsic {

struct MatchState;

/// An index into a table's type or number matchers.
using MatcherIndex = uint8_t;

/// The value of a number template: a count or an enumerator value, or not known yet (any), or
/// no match (invalid).
struct TemplateNumber {
    enum State : uint8_t { kInvalid = 0, kValid = 1, kAny = 2 };

    static constexpr TemplateNumber Invalid() { return {0, kInvalid}; }
    static constexpr TemplateNumber Any() { return {0, kAny}; }
    static constexpr TemplateNumber Valid(uint32_t v) { return {v, kValid}; }

    bool IsValid() const { return state == kValid; }
    bool IsAny() const { return state == kAny; }

    uint32_t value = 0;
    uint8_t state = kInvalid;
};

/// Tests a type against a pattern; returns the matched (possibly rebuilt) type or null.
struct TypeMatcher {
    const type::Type* (*match)(MatchState& state, const type::Type* type);
    void (*print)(MatchState* state, StyledText& out);
};

/// Tests a number against a pattern; returns the matched number or an invalid one.
struct NumberMatcher {
    TemplateNumber (*match)(MatchState& state, TemplateNumber number);
    void (*print)(MatchState* state, StyledText& out);
};

/// One template parameter of an overload.
struct TemplateEntry {
    enum Kind : uint8_t { kType = 0, kNumber = 1 };
    /// The name printed in diagnostics.
    const char* name;
    /// Index of the constraint's stream, or kNoMatcher for an unconstrained template.
    uint16_t matcher_indices;
    uint8_t kind;
};

/// The shapes of type that an argument may have (ParamEntry::shapes bits). An overload whose
/// parameter takes none of the shapes of its argument is passed over before any matcher runs.
enum ParamShape : uint8_t {
    kShapeScalar = 1u << 0,
    kShapeVector = 1u << 1,
    kShapeMatrix = 1u << 2,
    kShapePointer = 1u << 3,
    /// Every other type.
    kShapeOther = 1u << 4,
    kShapeAny = 0x1f,
};

/// One parameter of an overload.
struct ParamEntry {
    core::ParameterUsage usage;
    uint16_t matcher_indices;
    /// The ParamShape bits of every argument type the overload can take here: kShapeAny when
    /// the generator cannot tell, or for an entry written without them.
    uint8_t shapes = kShapeAny;
};

/// OverloadEntry::flags bits.
enum OverloadFlag : uint64_t {
    kBuiltinFn = 1u << 0,
    kOperator = 1u << 1,
    kConstructor = 1u << 2,
    kConverter = 1u << 3,
    kVertexStage = 1u << 4,
    kFragmentStage = 1u << 5,
    kComputeStage = 1u << 6,
    kMustUse = 1u << 7,
    kMemberFn = 1u << 8,
};

/// One overload of an intrinsic.
struct OverloadEntry {
    uint64_t flags;
    uint8_t num_parameters;
    uint8_t num_explicit_templates;
    uint8_t num_templates;
    /// First TemplateEntry, or 0xff.
    uint8_t templates;
    /// First ParamEntry, or 0xffff.
    uint16_t parameters;
    /// The return type's stream, or 0xffff for void.
    uint16_t return_matcher_indices;
    /// Index into the folding functions, or 0xff.
    uint8_t const_eval_fn;

    /// The three-bit stage set (vertex 1, fragment 2, compute 4).
    uint32_t Stages() const { return static_cast<uint32_t>((flags >> 4) & 7u); }
    bool MustUse() const { return (flags & kMustUse) != 0; }
};

/// One intrinsic: a run of overloads tried in table order.
struct IntrinsicEntry {
    uint8_t num_overloads;
    uint16_t overloads;
};

/// A pointer to the constant evaluator's folding member for an overload.
using ConstEvalFn = constant::Eval::Result (constant::Eval::*)(const type::Type* result_type,
                                                               constant::Eval::Args args,
                                                               const Source& source);

/// The generated table of one dialect. Code reaches it only through the lookups and matchers.
struct TableData {
    Slice<const TemplateEntry> templates;
    Slice<const MatcherIndex> matcher_indices;
    Slice<const TypeMatcher> type_matchers;
    Slice<const NumberMatcher> number_matchers;
    Slice<const ParamEntry> parameters;
    Slice<const OverloadEntry> overloads;
    Slice<const ConstEvalFn> const_eval_functions;
    Slice<const IntrinsicEntry> ctor_conv;
    Slice<const IntrinsicEntry> builtins;
    const IntrinsicEntry& binary_add;
    const IntrinsicEntry& binary_subtract;
    const IntrinsicEntry& binary_multiply;
    const IntrinsicEntry& binary_divide;
    const IntrinsicEntry& binary_modulo;
    const IntrinsicEntry& binary_xor;
    const IntrinsicEntry& binary_and;
    const IntrinsicEntry& binary_or;
    const IntrinsicEntry& binary_logical_and;
    const IntrinsicEntry& binary_logical_or;
    const IntrinsicEntry& binary_equal;
    const IntrinsicEntry& binary_not_equal;
    const IntrinsicEntry& binary_less_than;
    const IntrinsicEntry& binary_greater_than;
    const IntrinsicEntry& binary_less_than_equal;
    const IntrinsicEntry& binary_greater_than_equal;
    const IntrinsicEntry& binary_shift_left;
    const IntrinsicEntry& binary_shift_right;
    const IntrinsicEntry& unary_not;
    const IntrinsicEntry& unary_complement;
    const IntrinsicEntry& unary_negation;
    const IntrinsicEntry& unary_indirection;
    const IntrinsicEntry& unary_address_of;

    /// The stream starting at @p index, or null for kNoMatcher. An index outside the streams is an
    /// internal compiler error.
    const MatcherIndex* MatcherIndices(uint16_t index) const {
        if (index == 0xffff) {
            return nullptr;
        }
        return &matcher_indices[index];
    }
};

/// What every lookup receives.
struct Context {
    const TableData& data;
    type::Manager& types;
    SymbolTable& symbols;
};

constexpr uint16_t kNoMatcher = 0xffff;
constexpr uint8_t kNoTemplates = 0xff;
constexpr uint16_t kNoParameters = 0xffff;
constexpr uint8_t kNoConstEvalFn = 0xff;

}  // namespace lumo::core::intrinsic

#endif  // SRC_LUMO_LANG_CORE_INTRINSIC_TABLE_DATA_H_

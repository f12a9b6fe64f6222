// lumo::ast::transform::ArrayLengthFromUniform: replaces `arrayLength` on storage buffers by
// arithmetic on buffer sizes that the graphics library supplies in a uniform buffer.
#ifndef LUMO_LANG_WGSL_AST_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_
#define LUMO_LANG_WGSL_AST_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "lumo/lang/wgsl/ast/transform/binding_point_hash.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"
#include "lumo/lang/wgsl/sem/binding_point.h"

namespace lumo::ast::transform {

/// Rewrites each `arrayLength` call on a storage buffer that `size_index_of` gives an index `i`
/// into `(size - offset) / stride` (for a structure ending in the array) or `size / stride`,
/// where size is lane i % 4 of element i / 4 of the member "array_lengths" of a uniform buffer it
/// declares first at `uniform_binding`. A pointer parameter whose array length is asked for gets
/// a `u32` length parameter after it, which every caller passes; a caller whose buffer has no
/// index passes `arrayLength` of its argument. Expects programs without pointer-typed `let`s
/// (SimplifyPointers). Without a Config the result is the invalid program with "missing
/// transform data for lumo::ast::transform::ArrayLengthFromUniform"; with an empty
/// `size_index_of` or no `arrayLength` call it returns nothing and adds no Result.
class ArrayLengthFromUniform final : public Castable<ArrayLengthFromUniform, Transform> {
  public:
    /// The input record.
    struct Config final : public Castable<Config, Data> {
        explicit Config(BindingPoint ubo_bp);
        Config(const Config&);
        Config& operator=(const Config&);
        ~Config() override;

        /// Where the generated uniform buffer is bound.
        BindingPoint uniform_binding;
        /// From a storage buffer's binding point to the index of its size in bytes.
        std::unordered_map<BindingPoint, uint32_t, BindingPointHash> size_index_of;
    };

    /// The output record: the indices of `size_index_of` the rewritten program reads.
    struct Result final : public Castable<Result, Data> {
        explicit Result(std::unordered_set<uint32_t> used);
        ~Result() override;

        std::unordered_set<uint32_t> used_indices;
    };

    ArrayLengthFromUniform();
    ~ArrayLengthFromUniform() override;

    ApplyResult Apply(const Program& program,
                      const DataMap& inputs,
                      DataMap& outputs) const override;
};

}  // namespace lumo::ast::transform

#endif  // LUMO_LANG_WGSL_AST_TRANSFORM_ARRAY_LENGTH_FROM_UNIFORM_H_

// lumo::hlsl::writer::CalculateArrayLength: replaces arrayLength on a storage buffer's runtime
// array by arithmetic on the buffer's size in bytes, which HLSL's GetDimensions reports.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_CALCULATE_ARRAY_LENGTH_H_
#define SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_CALCULATE_ARRAY_LENGTH_H_

#include <string>

#include "lumo/lang/wgsl/ast/internal_attribute.h"
#include "lumo/lang/wgsl/ast/transform/transform.h"

namespace lumo::hlsl::writer {

/// Each arrayLength(&V) or arrayLength(&V.member) becomes a let computed once per block and
/// buffer at the top of the block: a u32 variable filled by a body-less buffer-size function
/// (marked BufferSizeIntrinsic, printed as V.GetDimensions(x)), minus the array's offset in the
/// structure, divided by the array's stride. An arrayLength call used as a statement is removed.
/// Runs after SimplifyPointers (the argument must be &V or &V.member of a module-scope storage
/// variable) and after DecomposeMemoryAccess. Returns no program when nothing calls arrayLength.
class CalculateArrayLength final
    : public Castable<CalculateArrayLength, ast::transform::Transform> {
  public:
    /// Marks the body-less function (buffer: ptr<storage, T, M>, result: ptr<function, u32>)
    /// that stores the buffer's size in bytes into result.
    class BufferSizeIntrinsic final : public Castable<BufferSizeIntrinsic, ast::InternalAttribute> {
      public:
        BufferSizeIntrinsic(GenerationID pid, ast::NodeID nid);
        ~BufferSizeIntrinsic() override;
        const BufferSizeIntrinsic* Clone(ast::CloneContext& ctx) const override;
        /// "intrinsic_buffer_size".
        std::string InternalName() const override;
    };

    CalculateArrayLength();
    ~CalculateArrayLength() override;

    ast::transform::ApplyResult Apply(const Program& program,
                                      const ast::transform::DataMap& inputs,
                                      ast::transform::DataMap& outputs) const override;
};

}  // namespace lumo::hlsl::writer

#endif  // SRC_LUMO_LANG_HLSL_WRITER_AST_RAISE_CALCULATE_ARRAY_LENGTH_H_

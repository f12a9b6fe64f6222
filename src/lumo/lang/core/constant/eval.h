// lumo::core::constant::Eval: folds WGSL operators, value constructors, conversions and builtin
// calls over constant values.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_EVAL_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_EVAL_H_

#include <cstdint>

#include "lumo/lang/core/number.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/diagnostic/diagnostic.h"
#include "lumo/utils/diagnostic/source.h"
#include "lumo/utils/result/result.h"

namespace lumo::core::type {
class Type;
}  // namespace lumo::core::type

namespace lumo::core::constant {

class Manager;
class Value;

/// The constant evaluator. Every public member in the member form takes the result type chosen by
/// the intrinsic table (or the resolver), the argument constants in source order and the source of
/// the whole expression. A failure has already been reported to the diagnostic list when it is
/// returned; in lenient mode failures are reported as warnings and a replacement value is used.
class Eval {
  public:
    /// A failure. It carries nothing: its explanation is already in the diagnostic list.
    struct Error {};

    /// The folded constant (null when the value is not a constant) or a failure.
    using Result = lumo::Result<const constant::Value*, Eval::Error>;

    /// The arguments of a member in the member form.
    using Args = VectorRef<const constant::Value*>;

    /// @param manager interns every constant the evaluator returns
    /// @param diagnostics receives the evaluator's errors, warnings and notes
    /// @param lenient report failures as warnings and carry on with a replacement value
    Eval(Manager& manager, diag::List& diagnostics, bool lenient = false);

    ////////////////////////////////////////////////////////////////////////////////////////////
    // Value construction and access
    ////////////////////////////////////////////////////////////////////////////////////////////

    /// @returns the zero value of @p ty.
    Result Zero(const core::type::Type* ty, Args args, const Source& source);
    /// @returns the first argument unchanged.
    Result Identity(const core::type::Type* ty, Args args, const Source& source);
    /// @returns the splat of the single scalar argument over the vector @p ty.
    Result VectorSplat(const core::type::Type* ty, Args args, const Source& source);
    /// @returns the vector or matrix of @p ty made of the arguments, one per element or column.
    Result CompositeFromElements(const core::type::Type* ty, Args args, const Source& source);
    /// @returns the vector made of scalar arguments and the elements of vector arguments.
    Result VectorFromMixed(const core::type::Type* ty, Args args, const Source& source);
    /// @returns the matrix filled in column-major order from one scalar per element.
    Result MatrixFromScalars(const core::type::Type* ty, Args args, const Source& source);

    /// An array or structure value constructor.
    Result ArrayOrStructCtor(const core::type::Type* ty, VectorRef<const constant::Value*> args);
    /// Element @p idx of @p obj (null when @p obj is not a constant, then @p obj_ty is its type).
    /// @param idx_source the source of the index expression, where an out-of-bounds index is
    /// reported
    Result Index(const constant::Value* obj,
                 const core::type::Type* obj_ty,
                 const constant::Value* idx,
                 const Source& idx_source);
    /// The swizzle of the constant vector @p vector by @p indices.
    Result Swizzle(const core::type::Type* ty,
                   const constant::Value* vector,
                   VectorRef<uint32_t> indices);

    ////////////////////////////////////////////////////////////////////////////////////////////
    // Conversion and bit reinterpretation
    ////////////////////////////////////////////////////////////////////////////////////////////

    /// The value conversion constructor (f32(e), vec3<u32>(v), ...).
    Result Conv(const core::type::Type* ty, Args args, const Source& source);
    /// Converts @p value (not null) to @p target_ty.
    Result Convert(const core::type::Type* target_ty,
                   const constant::Value* value,
                   const Source& source);
    Result bitcast(const core::type::Type* ty, Args args, const Source& source);
    Result quantizeToF16(const core::type::Type* ty, Args args, const Source& source);

    ////////////////////////////////////////////////////////////////////////////////////////////
    // Operators
    ////////////////////////////////////////////////////////////////////////////////////////////

    Result Complement(const core::type::Type* ty, Args args, const Source& source);
    Result UnaryMinus(const core::type::Type* ty, Args args, const Source& source);
    Result Not(const core::type::Type* ty, Args args, const Source& source);

    Result Plus(const core::type::Type* ty, Args args, const Source& source);
    Result Minus(const core::type::Type* ty, Args args, const Source& source);
    Result Multiply(const core::type::Type* ty, Args args, const Source& source);
    Result MultiplyMatVec(const core::type::Type* ty, Args args, const Source& source);
    Result MultiplyVecMat(const core::type::Type* ty, Args args, const Source& source);
    Result MultiplyMatMat(const core::type::Type* ty, Args args, const Source& source);
    Result Divide(const core::type::Type* ty, Args args, const Source& source);
    Result Modulo(const core::type::Type* ty, Args args, const Source& source);
    Result Equal(const core::type::Type* ty, Args args, const Source& source);
    Result NotEqual(const core::type::Type* ty, Args args, const Source& source);
    Result LessThan(const core::type::Type* ty, Args args, const Source& source);
    Result GreaterThan(const core::type::Type* ty, Args args, const Source& source);
    Result LessThanEqual(const core::type::Type* ty, Args args, const Source& source);
    Result GreaterThanEqual(const core::type::Type* ty, Args args, const Source& source);
    Result LogicalAnd(const core::type::Type* ty, Args args, const Source& source);
    Result LogicalOr(const core::type::Type* ty, Args args, const Source& source);
    Result And(const core::type::Type* ty, Args args, const Source& source);
    Result Or(const core::type::Type* ty, Args args, const Source& source);
    Result Xor(const core::type::Type* ty, Args args, const Source& source);
    Result ShiftLeft(const core::type::Type* ty, Args args, const Source& source);
    Result ShiftRight(const core::type::Type* ty, Args args, const Source& source);

    ////////////////////////////////////////////////////////////////////////////////////////////
    // Builtin functions
    ////////////////////////////////////////////////////////////////////////////////////////////

    Result abs(const core::type::Type* ty, Args args, const Source& source);
    Result acos(const core::type::Type* ty, Args args, const Source& source);
    Result acosh(const core::type::Type* ty, Args args, const Source& source);
    Result all(const core::type::Type* ty, Args args, const Source& source);
    Result any(const core::type::Type* ty, Args args, const Source& source);
    Result asin(const core::type::Type* ty, Args args, const Source& source);
    Result asinh(const core::type::Type* ty, Args args, const Source& source);
    Result atan(const core::type::Type* ty, Args args, const Source& source);
    Result atan2(const core::type::Type* ty, Args args, const Source& source);
    Result atanh(const core::type::Type* ty, Args args, const Source& source);
    Result ceil(const core::type::Type* ty, Args args, const Source& source);
    Result clamp(const core::type::Type* ty, Args args, const Source& source);
    Result cos(const core::type::Type* ty, Args args, const Source& source);
    Result cosh(const core::type::Type* ty, Args args, const Source& source);
    Result countLeadingZeros(const core::type::Type* ty, Args args, const Source& source);
    Result countOneBits(const core::type::Type* ty, Args args, const Source& source);
    Result countTrailingZeros(const core::type::Type* ty, Args args, const Source& source);
    Result cross(const core::type::Type* ty, Args args, const Source& source);
    Result degrees(const core::type::Type* ty, Args args, const Source& source);
    Result determinant(const core::type::Type* ty, Args args, const Source& source);
    Result distance(const core::type::Type* ty, Args args, const Source& source);
    Result dot(const core::type::Type* ty, Args args, const Source& source);
    Result dot4I8Packed(const core::type::Type* ty, Args args, const Source& source);
    Result dot4U8Packed(const core::type::Type* ty, Args args, const Source& source);
    Result exp(const core::type::Type* ty, Args args, const Source& source);
    Result exp2(const core::type::Type* ty, Args args, const Source& source);
    Result extractBits(const core::type::Type* ty, Args args, const Source& source);
    Result faceForward(const core::type::Type* ty, Args args, const Source& source);
    Result firstLeadingBit(const core::type::Type* ty, Args args, const Source& source);
    Result firstTrailingBit(const core::type::Type* ty, Args args, const Source& source);
    Result floor(const core::type::Type* ty, Args args, const Source& source);
    Result fma(const core::type::Type* ty, Args args, const Source& source);
    Result fract(const core::type::Type* ty, Args args, const Source& source);
    Result frexp(const core::type::Type* ty, Args args, const Source& source);
    Result insertBits(const core::type::Type* ty, Args args, const Source& source);
    Result inverseSqrt(const core::type::Type* ty, Args args, const Source& source);
    Result ldexp(const core::type::Type* ty, Args args, const Source& source);
    Result length(const core::type::Type* ty, Args args, const Source& source);
    Result log(const core::type::Type* ty, Args args, const Source& source);
    Result log2(const core::type::Type* ty, Args args, const Source& source);
    Result max(const core::type::Type* ty, Args args, const Source& source);
    Result min(const core::type::Type* ty, Args args, const Source& source);
    Result mix(const core::type::Type* ty, Args args, const Source& source);
    Result modf(const core::type::Type* ty, Args args, const Source& source);
    Result normalize(const core::type::Type* ty, Args args, const Source& source);
    Result pack2x16float(const core::type::Type* ty, Args args, const Source& source);
    Result pack2x16snorm(const core::type::Type* ty, Args args, const Source& source);
    Result pack2x16unorm(const core::type::Type* ty, Args args, const Source& source);
    Result pack4x8snorm(const core::type::Type* ty, Args args, const Source& source);
    Result pack4x8unorm(const core::type::Type* ty, Args args, const Source& source);
    Result pack4xI8(const core::type::Type* ty, Args args, const Source& source);
    Result pack4xU8(const core::type::Type* ty, Args args, const Source& source);
    Result pack4xI8Clamp(const core::type::Type* ty, Args args, const Source& source);
    Result pack4xU8Clamp(const core::type::Type* ty, Args args, const Source& source);
    Result pow(const core::type::Type* ty, Args args, const Source& source);
    Result radians(const core::type::Type* ty, Args args, const Source& source);
    Result reflect(const core::type::Type* ty, Args args, const Source& source);
    Result refract(const core::type::Type* ty, Args args, const Source& source);
    Result reverseBits(const core::type::Type* ty, Args args, const Source& source);
    Result round(const core::type::Type* ty, Args args, const Source& source);
    Result saturate(const core::type::Type* ty, Args args, const Source& source);
    Result select_bool(const core::type::Type* ty, Args args, const Source& source);
    Result select_boolvec(const core::type::Type* ty, Args args, const Source& source);
    Result sign(const core::type::Type* ty, Args args, const Source& source);
    Result sin(const core::type::Type* ty, Args args, const Source& source);
    Result sinh(const core::type::Type* ty, Args args, const Source& source);
    Result smoothstep(const core::type::Type* ty, Args args, const Source& source);
    Result sqrt(const core::type::Type* ty, Args args, const Source& source);
    Result step(const core::type::Type* ty, Args args, const Source& source);
    Result tan(const core::type::Type* ty, Args args, const Source& source);
    Result tanh(const core::type::Type* ty, Args args, const Source& source);
    Result transpose(const core::type::Type* ty, Args args, const Source& source);
    Result trunc(const core::type::Type* ty, Args args, const Source& source);
    Result unpack2x16float(const core::type::Type* ty, Args args, const Source& source);
    Result unpack2x16snorm(const core::type::Type* ty, Args args, const Source& source);
    Result unpack2x16unorm(const core::type::Type* ty, Args args, const Source& source);
    Result unpack4x8snorm(const core::type::Type* ty, Args args, const Source& source);
    Result unpack4x8unorm(const core::type::Type* ty, Args args, const Source& source);
    Result unpack4xI8(const core::type::Type* ty, Args args, const Source& source);
    Result unpack4xU8(const core::type::Type* ty, Args args, const Source& source);

  private:
    // Kernel tests reach the checked scalar kernels that no member of this class uses yet.
    friend class EvalKernelTest;

    /// A number computed by a kernel, or a failure that has been reported.
    template <typename N>
    using NumberResult = lumo::Result<N, Eval::Error>;

    /// The interned scalar of @p value with the scalar type @p t. A float that is not finite is
    /// reported as not representable in @p t (lenient mode: the zero of @p t).
    template <typename N>
    Result MakeScalar(const Source& source, const core::type::Type* t, N value);

    /// Starts a diagnostic for a failed evaluation step: an error, or a warning in lenient mode,
    /// of diag::OriginKind::kConstantEvaluation.
    diag::Diagnostic& AddProblem(const Source& source);
    /// Starts a note; notes explain the diagnostic before them and are never counted as errors.
    diag::Diagnostic& AddNote(const Source& source);

    /// Checks that @p offset and @p count of extractBits or insertBits select bits of a 32-bit
    /// value. Otherwise reports it and returns false, or in lenient mode clamps both into the
    /// value and returns true.
    bool CheckBitField(const Source& source, uint32_t& offset, uint32_t& count);

    /// Element-wise multiplication and subtraction into @p ty, a scalar operand meeting every
    /// element of the other. Shared by the operators and the geometric builtins.
    Result Mul(const Source& source,
               const core::type::Type* ty,
               const constant::Value* v1,
               const constant::Value* v2);
    Result Sub(const Source& source,
               const core::type::Type* ty,
               const constant::Value* v1,
               const constant::Value* v2);

    /// Applies @p f to the elements of one to three operands of one shape, level by level, and
    /// stops at the first failure. Defined in eval_internal.h.
    template <typename F, typename... OTHERS>
    Result MapElements(const core::type::Type* ty,
                       const F& f,
                       const constant::Value* c0,
                       OTHERS... others);
    /// Like MapElements for two operands, but a scalar (or single-element) operand meets every
    /// element of the other.
    template <typename F>
    Result MapElementsBroadcast(const core::type::Type* ty,
                                const F& f,
                                const constant::Value* c0,
                                const constant::Value* c1);

    /// The vector @p ty of @p count checked dot products of @p inner factor pairs each, the
    /// elements of type @p el_ty; @p factors (element, k) gives the k-th pair of values as a
    /// std::pair, the left factor first.
    template <typename FACTORS>
    Result DotProducts(const core::type::Type* ty,
                       const core::type::Type* el_ty,
                       uint32_t count,
                       uint32_t inner,
                       const FACTORS& factors,
                       const Source& source);

    // Checked scalar kernels, instantiated for AInt, AFloat, f32, f16, i32 and u32. The i32 and
    // u32 addition, subtraction and multiplication wrap; everything else reports and fails.
    template <typename N>
    NumberResult<N> AddKernel(const Source& source, N a, N b);
    template <typename N>
    NumberResult<N> SubKernel(const Source& source, N a, N b);
    template <typename N>
    NumberResult<N> MulKernel(const Source& source, N a, N b);
    template <typename N>
    NumberResult<N> DivKernel(const Source& source, N a, N b);
    template <typename N>
    NumberResult<N> ModKernel(const Source& source, N a, N b);
    /// The checked sum of the products a[i] * b[i]: every product first, then the sum from the
    /// left, so that a failing product is the one reported. The dot kernels share it.
    template <typename N, size_t COUNT>
    NumberResult<N> SumOfProducts(const Source& source, const N (&a)[COUNT], const N (&b)[COUNT]);
    template <typename N>
    NumberResult<N> Dot2Kernel(const Source& source, N a1, N a2, N b1, N b2);
    template <typename N>
    NumberResult<N> Dot3Kernel(const Source& source, N a1, N a2, N a3, N b1, N b2, N b3);
    template <typename N>
    NumberResult<N>
    Dot4Kernel(const Source& source, N a1, N a2, N a3, N a4, N b1, N b2, N b3, N b4);
    /// Instantiated for AFloat, f32 and f16.
    template <typename N>
    NumberResult<N> SqrtKernel(const Source& source, N x);
    /// Instantiated for AInt, AFloat, f32, f16, i32 and u32.
    template <typename N>
    NumberResult<N> ClampKernel(const Source& source, N e, N low, N high);

    Manager& manager_;
    diag::List& diagnostics_;
    const bool lenient_;
};

}  // namespace lumo::core::constant

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_EVAL_H_

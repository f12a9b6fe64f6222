// lumo::ast::transform::BuiltinPolyfill: the walk that finds what to replace, the dispatch, the
// inline rewrites, and the generators of the helper functions.

#include "lumo/lang/wgsl/ast/transform/builtin_polyfill.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "lumo/lang/core/enums.h"
#include "lumo/lang/core/float_to_int_limits.h"
#include "lumo/lang/core/intrinsic/evaluation_stage.h"
#include "lumo/lang/core/number.h"
#include "lumo/lang/core/parameter_usage.h"
#include "lumo/lang/core/type/atomic.h"
#include "lumo/lang/core/type/memory_view.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/type.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/ast/assignment_statement.h"
#include "lumo/lang/wgsl/ast/binary_expression.h"
#include "lumo/lang/wgsl/ast/call_expression.h"
#include "lumo/lang/wgsl/ast/call_statement.h"
#include "lumo/lang/wgsl/ast/const.h"
#include "lumo/lang/wgsl/ast/float_literal_expression.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/identifier.h"
#include "lumo/lang/wgsl/ast/identifier_expression.h"
#include "lumo/lang/wgsl/ast/if_statement.h"
#include "lumo/lang/wgsl/ast/int_literal_expression.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/member_accessor_expression.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/parameter.h"
#include "lumo/lang/wgsl/ast/return_statement.h"
#include "lumo/lang/wgsl/ast/transform/directives_first.h"
#include "lumo/lang/wgsl/ast/unary_op_expression.h"
#include "lumo/lang/wgsl/ast/var.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/sem/builtin_fn.h"
#include "lumo/lang/wgsl/sem/call.h"
#include "lumo/lang/wgsl/sem/call_target.h"
#include "lumo/lang/wgsl/sem/expression.h"
#include "lumo/lang/wgsl/sem/materialize.h"
#include "lumo/lang/wgsl/sem/value_expression.h"
#include "lumo/lang/wgsl/sem/variable.h"
#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

// Swaps selected builtin calls, operators, conversions and storage texture types of a program for
// equivalents written in plain WGSL. Apply gives the Config to a State, which walks the source
// nodes and registers replacements on the clone context; the clone then runs them and yields the
// new program. A replacement is either an inline rewrite or a call to a helper function, generated
// into the destination on first use and found again through one of three symbol maps. The walk
// must be complete before the clone starts, and without any replacement there is no result.
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::BuiltinPolyfill);
LUMO_INSTANTIATE_TYPEINFO(lumo::ast::transform::BuiltinPolyfill::Config);

namespace lumo::ast::transform {

BuiltinPolyfill::Config::Config(const Builtins& b) : builtins(b) {}
BuiltinPolyfill::Config::Config(const Config&) = default;
BuiltinPolyfill::Config& BuiltinPolyfill::Config::operator=(const Config&) = default;
BuiltinPolyfill::Config::~Config() = default;

BuiltinPolyfill::BuiltinPolyfill() = default;
BuiltinPolyfill::~BuiltinPolyfill() = default;

// One run of the transform over one program. It keeps references to the program and the Config,
// and the registered replacements capture its address, so it must stay in place until the clone
// has finished.
struct BuiltinPolyfill::State {
    using Exprs = Vector<const ast::Expression*, 4>;
    using Stmts = Vector<const ast::Statement*, 16>;
    using Params = Vector<const ast::Parameter*, 4>;
    using IntSuffix = ast::IntLiteralExpression::Suffix;
    using FloatSuffix = ast::FloatLiteralExpression::Suffix;

    // b and ctx refer into rw, which is therefore declared before them: members are initialised in
    // the order of declaration.
    State(const Program& program, const Config& config)
        : rw(program), src(program), cfg(config), b(rw.b), ctx(rw.ctx), sem(program.Sem()) {}

    ProgramRewriteState rw;
    const Program& src;
    const Config& cfg;
    ProgramBuilder& b;
    ProgramCloneContext& ctx;
    const sem::Info& sem;
    // Keyed by both operand types and the operator, so i32 / i32 and vec3<i32> / i32 get separate
    // helpers. Types are compared by address. Integer and float modulo share the map without a
    // clash because their operand types differ. The map is searched but not iterated, so the order
    // of the addresses does not reach the output.
    std::map<std::tuple<const core::type::Type*, const core::type::Type*, core::BinaryOp>, Symbol>
        operator_helpers;
    /// sem::BuiltinFn -> the name of its polyfill.
    ObjectSymbolMap builtin_helpers;
    /// Target core::type::Type -> the name of the conversion helper to it.
    ObjectSymbolMap conversion_helpers;
    // Set beside each registered replacement. Run gives no program while it is false, so a rewrite
    // that does not set it is lost when it is the only one.
    bool changed = false;

    const BuiltinPolyfill::Builtins& On() const { return cfg.builtins; }

    // Node factories ------------------------------------------------------------------------------

    const ast::Expression* E(std::string_view name) { return b.Expr(name); }
    const ast::Expression* U32(uint32_t v) {
        return b.Create<ast::IntLiteralExpression>(b.source, int64_t{v}, IntSuffix::kU);
    }
    const ast::Expression* I32(int32_t v) {
        return b.Create<ast::IntLiteralExpression>(b.source, int64_t{v}, IntSuffix::kI);
    }
    // Without a suffix the literal stays abstract, so the same emitted text adapts to i32 or u32
    // operands; AFloat does the same for f32 and f16.
    const ast::Expression* AInt(int64_t v) {
        return b.Create<ast::IntLiteralExpression>(b.source, v, IntSuffix::kNone);
    }
    const ast::Expression* AFloat(double v) {
        return b.Create<ast::FloatLiteralExpression>(b.source, v, FloatSuffix::kNone);
    }
    const ast::Expression* Bin(core::BinaryOp op,
                               const ast::Expression* l,
                               const ast::Expression* r) {
        return b.Create<ast::BinaryExpression>(b.source, op, l, r);
    }
    // This overload and the next build calls in the destination, by function name or by type. The
    // later overload that takes an ast::CallExpression is the walk's handler for a call in the
    // source.
    const ast::Expression* Call(std::string_view fn, Exprs args) {
        return b.Call(fn, std::move(args));
    }
    const ast::Expression* Call(ast::Type ty, Exprs args) {
        return b.Call(ty.expr, std::move(args));
    }
    // Takes its arguments in WGSL's order, the value for false first. WGSL evaluates both values,
    // so a select picks a result but does not keep the other one from being computed. Where an
    // operand itself must be avoided, as in MakeDivMod, the select is applied to that operand.
    const ast::Expression* Select(const ast::Expression* f,
                                  const ast::Expression* t,
                                  const ast::Expression* cond) {
        return Call("select", Exprs{f, t, cond});
    }
    const ast::Statement* Let(std::string_view name, const ast::Expression* init) {
        return b.Decl(b.Let(name, init));
    }
    const ast::Statement* VarDecl(std::string_view name, const ast::Expression* init) {
        return b.Decl(b.Var(name, init));
    }
    const ast::Statement* ConstDecl(std::string_view name, const ast::Expression* init) {
        return b.Decl(b.Const(b.source, b.Ident(name), ast::Type{}, init,
                              VectorRef<const ast::Attribute*>{}));
    }
    const ast::Statement* Assign(const ast::Expression* l, const ast::Expression* r) {
        return b.Create<ast::AssignmentStatement>(b.source, l, r);
    }
    const ast::Statement* Return(const ast::Expression* e) { return b.Return(e); }
    ast::Type T(const core::type::Type* ty) { return CreateASTTypeFor(ctx, ty); }
    ast::Type U32Type() { return b.types.TypeU32(); }
    ast::Type I32Type() { return b.types.TypeI32(); }
    ast::Type Vec4(ast::Type el) { return b.types.VectorType(el, 4); }
    ast::Type VecU32(uint32_t width) { return b.types.VectorType(U32Type(), width); }

    /// Adds the function @p name (made unique) to the destination module at once.
    Symbol Fn(std::string_view name, Params params, ast::Type ret, Stmts body) {
        // The symbol, not the name, identifies the helper: two lumo_div helpers for different
        // operand types get different names, so callers must store and use what is returned.
        const Symbol sym = b.Symbols().New(name);
        b.Func(sym, std::move(params), ret, std::move(body));
        return sym;
    }

    static void CheckWidth(uint32_t width) {
        if (width < 2 || width > 4) {
            LUMO_ICE() << "invalid vector width " << width;
        }
    }
    /// `ku`, or `vecN<u32>(ku)`.
    const ast::Expression* SplatU32(uint32_t width, uint32_t v) {
        if (width == 1) {
            return U32(v);
        }
        CheckWidth(width);
        return Call(VecU32(width), Exprs{U32(v)});
    }
    /// `k`, or `vecN(k)`.
    const ast::Expression* SplatUnsuffixedInt(uint32_t width, int64_t v) {
        if (width == 1) {
            return AInt(v);
        }
        CheckWidth(width);
        // vecN without an element type lets the abstract literal adapt, so vec3(0) can be compared
        // with a vec3<i32> as well as a vec3<u32>.
        return Call(b.types.NamedType("vec" + std::to_string(width)), Exprs{AInt(v)});
    }
    /// `k.0`, or `vecN(k.0)`.
    const ast::Expression* SplatUnsuffixedFloat(uint32_t width, double v) {
        if (width == 1) {
            return AFloat(v);
        }
        CheckWidth(width);
        return Call(b.types.NamedType("vec" + std::to_string(width)), Exprs{AFloat(v)});
    }

    static uint32_t WidthOf(const core::type::Type* ty) {
        if (auto* vec = ty->As<core::type::Vector>()) {
            return vec->Width();
        }
        return 1;
    }
    static const core::type::Type* ElemOf(const core::type::Type* ty) {
        if (auto* vec = ty->As<core::type::Vector>()) {
            return vec->Type();
        }
        return ty;
    }

    // The walk ------------------------------------------------------------------------------------

    ApplyResult Run() {
        // Helpers are added before the clone; directives must still lead the output.
        CloneLeadingDirectives(rw);
        // Goes through a flat list of nodes instead of descending the tree. The order does not
        // matter for nested expressions, because the replacements clone their operands only after
        // the whole list has been walked.
        for (const ast::Node* node : src.ASTNodes().Objects()) {
            if (auto* call = node->As<ast::CallExpression>()) {
                Call(call);
            } else if (auto* bin = node->As<ast::BinaryExpression>()) {
                Binary(bin);
            } else if (auto* expr = node->As<ast::Expression>(); expr && On().bgra8unorm) {
                auto* type_expr = sem.Get<sem::TypeExpression>(expr);
                if (type_expr == nullptr) {
                    continue;
                }
                auto* st = type_expr->Type()->As<core::type::StorageTexture>();
                if (st != nullptr && st->TexelFormat() == core::TexelFormat::kBgra8Unorm) {
                    // Turns a written type such as texture_storage_2d<bgra8unorm, write> into its
                    // rgba8unorm form. The loads and stores through it are swizzled in
                    // BuiltinPolyfillFor under the same switch; one without the other would
                    // exchange red and blue.
                    ctx.ctx.Replace(expr, [this, st] { return Rgba8StorageTextureType(st); });
                    changed = true;
                }
            }
        }
        if (!changed) {
            return std::nullopt;
        }
        // The clone runs the registered lambdas. Operator helpers are generated inside them, while
        // the helpers for builtins and conversions already exist from the walk.
        return rw.CloneAndResolve();
    }

    void Binary(const ast::BinaryExpression* bin) {
        auto* value = sem.Get<sem::ValueExpression>(bin);
        // Expressions evaluated before run time stay as they are: a call to a generated function
        // is neither a const-expression nor an override-expression, so a replaced division in an
        // array size would no longer be valid.
        if (value == nullptr || value->Stage() != core::EvaluationStage::kRuntime) {
            return;
        }
        switch (bin->op) {
            case core::BinaryOp::kShiftLeft:
            case core::BinaryOp::kShiftRight:
                if (On().shift_amount_mask) {
                    ctx.ctx.Replace(bin, [this, bin] { return MaskShiftAmount(bin); });
                    changed = true;
                }
                break;
            case core::BinaryOp::kDivide:
            case core::BinaryOp::kModulo: {
                // The left operand alone decides, as both sides have the same element type even
                // when a vector meets a scalar. The integer and float tests exclude each other, so
                // at most one replacement is registered for the node.
                const core::type::Type* lhs = TypeOf(bin->lhs);
                if (On().integer_div_mod && lhs->IsIntegerScalarOrVector()) {
                    ctx.ctx.Replace(bin, [this, bin] { return ReplaceIntegerDivision(bin); });
                    changed = true;
                }
                if (bin->op == core::BinaryOp::kModulo && On().float_modulo &&
                    lhs->IsFloatScalarOrVector()) {
                    ctx.ctx.Replace(bin, [this, bin] { return ReplaceFloatModulo(bin); });
                    changed = true;
                }
                break;
            }
            case core::BinaryOp::kAnd:
            case core::BinaryOp::kOr:
            case core::BinaryOp::kXor:
            case core::BinaryOp::kLogicalAnd:
            case core::BinaryOp::kLogicalOr:
            case core::BinaryOp::kEqual:
            case core::BinaryOp::kNotEqual:
            case core::BinaryOp::kLessThan:
            case core::BinaryOp::kGreaterThan:
            case core::BinaryOp::kLessThanEqual:
            case core::BinaryOp::kGreaterThanEqual:
            case core::BinaryOp::kAdd:
            case core::BinaryOp::kSubtract:
            case core::BinaryOp::kMultiply:
                break;
        }
    }

    const core::type::Type* TypeOf(const ast::Expression* expr) const {
        // UnwrapRef turns the reference type of a variable's name into its store type, so the type
        // tests and helper parameters see i32 and not a reference to it. Callers must pass a value
        // expression, as the lookup result is used at once.
        return sem.Get<sem::ValueExpression>(expr)->Type()->UnwrapRef();
    }

    void Call(const ast::CallExpression* expr) {
        auto* value = sem.Get<sem::ValueExpression>(expr);
        if (value == nullptr) {
            return;
        }
        // A call whose abstract result is converted to a concrete type is wrapped in a
        // Materialize; the call is the expression inside it.
        if (auto* mat = value->As<sem::Materialize>()) {
            value = mat->Expr();
        }
        auto* call = value->As<sem::Call>();
        if (call == nullptr || call->Stage() != core::EvaluationStage::kRuntime) {
            return;
        }
        Symbol fn;
        if (auto* builtin = call->Target()->As<sem::BuiltinFn>()) {
            fn = BuiltinPolyfillFor(builtin, expr);
        } else if (auto* conv = call->Target()->As<sem::ValueConversion>()) {
            fn = ConversionPolyfillFor(conv);
        } else {
            return;
        }
        // An invalid symbol means that no helper call is wanted. That covers a call left alone and
        // also textureLoad and textureStore, for which BuiltinPolyfillFor registers its own
        // replacement and sets changed; going on would register a second one for the same node.
        if (!fn.IsValid()) {
            return;
        }
        // Runs during the clone, after this method has returned, so everything is captured by
        // value. Cloning the arguments through ctx applies the replacements inside them: with both
        // options on, the division in clamp(a / b, 0, 9) becomes a helper call in the argument of
        // the clamp helper.
        ctx.ctx.Replace(expr, [this, expr, fn] {
            Exprs args;
            for (const ast::Expression* arg : expr->args) {
                args.Push(ctx.ctx.Clone(arg));
            }
            return b.Call(fn, std::move(args));
        });
        changed = true;
    }

    /// The symbol of @p builtin's helper, made by @p make on first use.
    template <typename F>
    Symbol Helper(const sem::BuiltinFn* builtin, F&& make) {
        // One helper serves all calls with the same BuiltinFn, and thus the same parameter types.
        // make runs before this returns, so unlike the lambdas given to Replace it may capture
        // locals by reference.
        auto it = builtin_helpers.find(builtin);
        if (it != builtin_helpers.end()) {
            return it->second;
        }
        const Symbol sym = make();
        builtin_helpers.emplace(builtin, sym);
        return sym;
    }

    const core::type::Type* ParamType(const sem::BuiltinFn* builtin, core::ParameterUsage usage) {
        const int32_t index = builtin->Signature().IndexOf(usage);
        return index < 0 ? nullptr : builtin->Parameters()[size_t(index)]->Type();
    }

    bool IsBgra8StorageTexture(const sem::BuiltinFn* builtin) {
        // False both for a call without a texture parameter and for other textures, such as the
        // sampled ones that textureLoad also accepts.
        const core::type::Type* ty = ParamType(builtin, core::ParameterUsage::kTexture);
        auto* st = ty == nullptr ? nullptr : ty->As<core::type::StorageTexture>();
        return st != nullptr && st->TexelFormat() == core::TexelFormat::kBgra8Unorm;
    }

    Symbol BuiltinPolyfillFor(const sem::BuiltinFn* builtin, const ast::CallExpression* expr) {
        // The makers that receive ty use it for the value parameters as well, since their builtins
        // return the type they take.
        const core::type::Type* ty = builtin->ReturnType();
        // The family picks the inner switch, and the dereference there relies on that match. An
        // empty Symbol leaves the call as written. No switch has a default, so a compiler warning
        // about unhandled enumerators can point at a new builtin.
        switch (wgsl::FamilyOf(builtin->Fn())) {
            case wgsl::BuiltinFamily::kNumeric:
                switch (*wgsl::AsNumeric(builtin->Fn())) {
                    case wgsl::NumericBuiltin::kClamp:
                        // Only the integer overloads are replaced; a float clamp keeps the builtin
                        // whatever the option says.
                        if (On().integer_clamp &&
                            builtin->Parameters()[0]->Type()->IsIntegerScalarOrVector()) {
                            return Helper(builtin, [&] { return MakeClampInteger(ty); });
                        }
                        return {};
                    case wgsl::NumericBuiltin::kSaturate:
                        if (On().saturate) {
                            return Helper(builtin, [&] { return MakeSaturate(ty); });
                        }
                        return {};
                    case wgsl::NumericBuiltin::kSign:
                        if (On().integer_sign && ty->IsSignedIntegerScalarOrVector()) {
                            return Helper(builtin, [&] { return MakeSign(ty); });
                        }
                        return {};
                    case wgsl::NumericBuiltin::kAbs:
                    case wgsl::NumericBuiltin::kCeil:
                    case wgsl::NumericBuiltin::kFloor:
                    case wgsl::NumericBuiltin::kFma:
                    case wgsl::NumericBuiltin::kFract:
                    case wgsl::NumericBuiltin::kFrexp:
                    case wgsl::NumericBuiltin::kLdexp:
                    case wgsl::NumericBuiltin::kMax:
                    case wgsl::NumericBuiltin::kMin:
                    case wgsl::NumericBuiltin::kMix:
                    case wgsl::NumericBuiltin::kModf:
                    case wgsl::NumericBuiltin::kQuantizeToF16:
                    case wgsl::NumericBuiltin::kRound:
                    case wgsl::NumericBuiltin::kSmoothstep:
                    case wgsl::NumericBuiltin::kStep:
                    case wgsl::NumericBuiltin::kTrunc:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kTranscendental:
                switch (*wgsl::AsTranscendental(builtin->Fn())) {
                    case wgsl::TranscendentalBuiltin::kAcosh:
                        // Any level but kNone asks for a helper; the maker then chooses the form
                        // and stops on a level it has no form for.
                        if (On().acosh != Level::kNone) {
                            return Helper(builtin, [&] { return MakeAcosh(ty); });
                        }
                        return {};
                    case wgsl::TranscendentalBuiltin::kAsinh:
                        if (On().asinh) {
                            return Helper(builtin, [&] { return MakeAsinh(ty); });
                        }
                        return {};
                    case wgsl::TranscendentalBuiltin::kAtanh:
                        if (On().atanh != Level::kNone) {
                            return Helper(builtin, [&] { return MakeAtanh(ty); });
                        }
                        return {};
                    case wgsl::TranscendentalBuiltin::kAcos:
                    case wgsl::TranscendentalBuiltin::kAsin:
                    case wgsl::TranscendentalBuiltin::kAtan:
                    case wgsl::TranscendentalBuiltin::kAtan2:
                    case wgsl::TranscendentalBuiltin::kCos:
                    case wgsl::TranscendentalBuiltin::kCosh:
                    case wgsl::TranscendentalBuiltin::kDegrees:
                    case wgsl::TranscendentalBuiltin::kExp:
                    case wgsl::TranscendentalBuiltin::kExp2:
                    case wgsl::TranscendentalBuiltin::kInverseSqrt:
                    case wgsl::TranscendentalBuiltin::kLog:
                    case wgsl::TranscendentalBuiltin::kLog2:
                    case wgsl::TranscendentalBuiltin::kPow:
                    case wgsl::TranscendentalBuiltin::kRadians:
                    case wgsl::TranscendentalBuiltin::kSin:
                    case wgsl::TranscendentalBuiltin::kSinh:
                    case wgsl::TranscendentalBuiltin::kSqrt:
                    case wgsl::TranscendentalBuiltin::kTan:
                    case wgsl::TranscendentalBuiltin::kTanh:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kBits:
                switch (*wgsl::AsBits(builtin->Fn())) {
                    case wgsl::BitsBuiltin::kCountLeadingZeros:
                        if (On().count_leading_zeros) {
                            return Helper(builtin, [&] { return MakeCountLeadingZeros(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kCountTrailingZeros:
                        if (On().count_trailing_zeros) {
                            return Helper(builtin, [&] { return MakeCountTrailingZeros(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kExtractBits:
                        if (On().extract_bits != Level::kNone) {
                            return Helper(builtin, [&] { return MakeExtractBits(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kFirstLeadingBit:
                        if (On().first_leading_bit) {
                            return Helper(builtin, [&] { return MakeFirstLeadingBit(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kFirstTrailingBit:
                        if (On().first_trailing_bit) {
                            return Helper(builtin, [&] { return MakeFirstTrailingBit(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kInsertBits:
                        if (On().insert_bits != Level::kNone) {
                            return Helper(builtin, [&] { return MakeInsertBits(ty); });
                        }
                        return {};
                    case wgsl::BitsBuiltin::kCountOneBits:
                    case wgsl::BitsBuiltin::kReverseBits:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kGeometric:
                switch (*wgsl::AsGeometric(builtin->Fn())) {
                    case wgsl::GeometricBuiltin::kReflect: {
                        // Only the vec2<f32> overload is replaced. Testing the return type is
                        // enough, as reflect returns the type of its operands.
                        auto* vec = ty->As<core::type::Vector>();
                        if (On().reflect_vec2_f32 && vec != nullptr && vec->Width() == 2 &&
                            vec->Type()->Is<core::type::F32>()) {
                            return Helper(builtin, [&] { return MakeReflect(ty); });
                        }
                        return {};
                    }
                    case wgsl::GeometricBuiltin::kCross:
                    case wgsl::GeometricBuiltin::kDeterminant:
                    case wgsl::GeometricBuiltin::kDistance:
                    case wgsl::GeometricBuiltin::kDot:
                    case wgsl::GeometricBuiltin::kFaceForward:
                    case wgsl::GeometricBuiltin::kLength:
                    case wgsl::GeometricBuiltin::kNormalize:
                    case wgsl::GeometricBuiltin::kRefract:
                    case wgsl::GeometricBuiltin::kTranspose:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kPackedDot:
                switch (*wgsl::AsPackedDot(builtin->Fn())) {
                    case wgsl::PackedDotBuiltin::kDot4I8Packed:
                        if (On().packed_dot4) {
                            return Helper(builtin, [&] { return MakeDot4I8Packed(); });
                        }
                        return {};
                    case wgsl::PackedDotBuiltin::kDot4U8Packed:
                        if (On().packed_dot4) {
                            return Helper(builtin, [&] { return MakeDot4U8Packed(); });
                        }
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kPack:
                switch (*wgsl::AsPack(builtin->Fn())) {
                    case wgsl::PackBuiltin::kPack4XI8:
                        if (On().pack_unpack_4x8) {
                            return Helper(builtin, [&] { return MakePack4xI8(); });
                        }
                        return {};
                    case wgsl::PackBuiltin::kPack4XU8:
                        if (On().pack_unpack_4x8) {
                            return Helper(builtin, [&] { return MakePack4xU8(); });
                        }
                        return {};
                    case wgsl::PackBuiltin::kPack4XI8Clamp:
                        if (On().pack_unpack_4x8) {
                            return Helper(builtin, [&] { return MakePack4xI8Clamp(); });
                        }
                        return {};
                    case wgsl::PackBuiltin::kPack4XU8Clamp:
                        // This function has an option of its own, so a Config can replace it while
                        // the other 4x8 functions keep their builtins, or the reverse.
                        if (On().pack_4xu8_clamp) {
                            return Helper(builtin, [&] { return MakePack4xU8Clamp(); });
                        }
                        return {};
                    case wgsl::PackBuiltin::kPack2X16Float:
                    case wgsl::PackBuiltin::kPack2X16Snorm:
                    case wgsl::PackBuiltin::kPack2X16Unorm:
                    case wgsl::PackBuiltin::kPack4X8Snorm:
                    case wgsl::PackBuiltin::kPack4X8Unorm:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kUnpack:
                switch (*wgsl::AsUnpack(builtin->Fn())) {
                    case wgsl::UnpackBuiltin::kUnpack4XI8:
                        if (On().pack_unpack_4x8) {
                            return Helper(builtin, [&] { return MakeUnpack4xI8(); });
                        }
                        return {};
                    case wgsl::UnpackBuiltin::kUnpack4XU8:
                        if (On().pack_unpack_4x8) {
                            return Helper(builtin, [&] { return MakeUnpack4xU8(); });
                        }
                        return {};
                    case wgsl::UnpackBuiltin::kUnpack2X16Float:
                    case wgsl::UnpackBuiltin::kUnpack2X16Snorm:
                    case wgsl::UnpackBuiltin::kUnpack2X16Unorm:
                    case wgsl::UnpackBuiltin::kUnpack4X8Snorm:
                    case wgsl::UnpackBuiltin::kUnpack4X8Unorm:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kDerivative:
                switch (*wgsl::AsDerivative(builtin->Fn())) {
                    case wgsl::DerivativeBuiltin::kFwidthFine:
                        if (On().fwidth_fine) {
                            return Helper(builtin, [&] { return MakeFwidthFine(ty); });
                        }
                        return {};
                    case wgsl::DerivativeBuiltin::kDpdx:
                    case wgsl::DerivativeBuiltin::kDpdxCoarse:
                    case wgsl::DerivativeBuiltin::kDpdxFine:
                    case wgsl::DerivativeBuiltin::kDpdy:
                    case wgsl::DerivativeBuiltin::kDpdyCoarse:
                    case wgsl::DerivativeBuiltin::kDpdyFine:
                    case wgsl::DerivativeBuiltin::kFwidth:
                    case wgsl::DerivativeBuiltin::kFwidthCoarse:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kSynchronization:
                switch (*wgsl::AsSynchronization(builtin->Fn())) {
                    case wgsl::SynchronizationBuiltin::kWorkgroupUniformLoad:
                        if (On().workgroup_uniform_load) {
                            // The helper is made for the pointer's store type: for ptr<workgroup,
                            // atomic<u32>> that is atomic<u32>, from which the maker sees that an
                            // atomicLoad is needed.
                            const core::type::Type* param_type = builtin->Parameters()[0]->Type();
                            LUMO_ASSERT(param_type->Is<core::type::Pointer>());
                            const core::type::Type* store =
                                param_type->As<core::type::Pointer>()->StoreType();
                            return Helper(builtin, [&] { return MakeWorkgroupUniformLoad(store); });
                        }
                        return {};
                    case wgsl::SynchronizationBuiltin::kStorageBarrier:
                    case wgsl::SynchronizationBuiltin::kWorkgroupBarrier:
                    case wgsl::SynchronizationBuiltin::kTextureBarrier:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kTexture:
                switch (*wgsl::AsTexture(builtin->Fn())) {
                    case wgsl::TextureBuiltin::kTextureSampleBaseClampToEdge:
                        if (On().sample_clamp_to_edge) {
                            const core::type::Type* tex =
                                ParamType(builtin, core::ParameterUsage::kTexture);
                            // An overload with another kind of texture, such as an external one,
                            // keeps the builtin, because the helper's parameter is a
                            // texture_2d<f32>.
                            auto* sampled =
                                tex == nullptr ? nullptr : tex->As<core::type::SampledTexture>();
                            if (sampled != nullptr && sampled->Type()->Is<core::type::F32>()) {
                                return Helper(builtin,
                                              [&] { return MakeTextureSampleBaseClampToEdge(); });
                            }
                        }
                        return {};
                    case wgsl::TextureBuiltin::kTextureLoad:
                        if (On().bgra8unorm && IsBgra8StorageTexture(builtin)) {
                            // Rewritten in place, as a swizzle needs no function. changed is set
                            // here because the caller returns early on the empty symbol.
                            ctx.ctx.Replace(expr,
                                            [this, expr] { return SwizzleTextureLoad(expr); });
                            changed = true;
                        }
                        return {};
                    case wgsl::TextureBuiltin::kTextureStore:
                        if (On().bgra8unorm && IsBgra8StorageTexture(builtin)) {
                            // The position depends on the overload: textureStore(t, coords, value)
                            // has the value at index 2, and the form with an array index has it at
                            // 3. It is found now and captured by value, because the lambda runs
                            // during the clone.
                            const int32_t value_index =
                                builtin->Signature().IndexOf(core::ParameterUsage::kValue);
                            ctx.ctx.Replace(expr, [this, expr, value_index] {
                                return SwizzleTextureStore(expr, value_index);
                            });
                            changed = true;
                        }
                        return {};
                    case wgsl::TextureBuiltin::kTextureDimensions:
                    case wgsl::TextureBuiltin::kTextureGather:
                    case wgsl::TextureBuiltin::kTextureGatherCompare:
                    case wgsl::TextureBuiltin::kTextureNumLayers:
                    case wgsl::TextureBuiltin::kTextureNumLevels:
                    case wgsl::TextureBuiltin::kTextureNumSamples:
                    case wgsl::TextureBuiltin::kTextureSample:
                    case wgsl::TextureBuiltin::kTextureSampleBias:
                    case wgsl::TextureBuiltin::kTextureSampleCompare:
                    case wgsl::TextureBuiltin::kTextureSampleCompareLevel:
                    case wgsl::TextureBuiltin::kTextureSampleGrad:
                    case wgsl::TextureBuiltin::kTextureSampleLevel:
                    case wgsl::TextureBuiltin::kInputAttachmentLoad:
                        return {};
                }
                break;
            case wgsl::BuiltinFamily::kLogical:
            case wgsl::BuiltinFamily::kArray:
            case wgsl::BuiltinFamily::kBitcast:
            case wgsl::BuiltinFamily::kAtomic:
            case wgsl::BuiltinFamily::kSubgroup:
            case wgsl::BuiltinFamily::kSubgroupMatrix:
            case wgsl::BuiltinFamily::kInternal:
            case wgsl::BuiltinFamily::kNone:
                break;
        }
        return {};
    }

    Symbol ConversionPolyfillFor(const sem::ValueConversion* conv) {
        if (!On().float_to_int_conversion) {
            return {};
        }
        const core::type::Type* from = conv->Parameters()[0]->Type();
        const core::type::Type* to = conv->ReturnType();
        // Only f32 to i32 or u32, or vectors of these, gets a helper. ElemOf lets one test cover
        // scalars and vectors; an f16 source or a bool target keeps the ordinary conversion.
        if (!ElemOf(from)->Is<core::type::F32>() ||
            !ElemOf(to)->IsAnyOf<core::type::I32, core::type::U32>()) {
            return {};
        }
        // The target alone is enough as the key: the source is f32 with the target's width, so
        // vec2<i32> can only come from vec2<f32>.
        auto it = conversion_helpers.find(to);
        if (it != conversion_helpers.end()) {
            return it->second;
        }
        const Symbol sym = MakeConvF32ToIU32(from, to);
        conversion_helpers.emplace(to, sym);
        return sym;
    }

    // Inline rewrites -----------------------------------------------------------------------------

    const ast::Expression* MaskShiftAmount(const ast::BinaryExpression* bin) {
        const core::type::Type* lhs_ty = TypeOf(bin->lhs);
        const core::type::Type* rhs_ty = TypeOf(bin->rhs);
        // The width comes from the shifted operand: a 4-byte i32 or u32 gives 32 bits and the mask
        // 31, so a shift by 33 becomes a shift by 1. The mask equals a modulo because the width is
        // a power of two.
        const int64_t bits = int64_t{lhs_ty->DeepestElement()->Size()} * 8;
        const ast::Expression* mask = AInt(bits - 1);
        // WGSL's & does not mix a vector with a scalar, so the mask is widened to the type of the
        // shift amount.
        if (rhs_ty->Is<core::type::Vector>()) {
            mask = Call(T(rhs_ty), Exprs{mask});
        }
        const ast::Expression* l = ctx.ctx.Clone(bin->lhs);
        const ast::Expression* r = ctx.ctx.Clone(bin->rhs);
        return b.Create<ast::BinaryExpression>(bin->source, bin->op, l,
                                               Bin(core::BinaryOp::kAnd, r, mask));
    }

    const ast::Expression* ReplaceIntegerDivision(const ast::BinaryExpression* bin) {
        const core::type::Type* lhs_ty = TypeOf(bin->lhs);
        const core::type::Type* rhs_ty = TypeOf(bin->rhs);
        // The lambda runs only when these types and this operator have no helper yet. The operands
        // become call arguments, so each is evaluated once although the helper's body names them
        // several times.
        const Symbol fn = OperatorHelper(lhs_ty, rhs_ty, bin->op,
                                         [&] { return MakeDivMod(bin->op, lhs_ty, rhs_ty); });
        const ast::Expression* l = ctx.ctx.Clone(bin->lhs);
        const ast::Expression* r = ctx.ctx.Clone(bin->rhs);
        return b.Call(fn, Exprs{l, r});
    }

    const ast::Expression* ReplaceFloatModulo(const ast::BinaryExpression* bin) {
        const core::type::Type* lhs_ty = TypeOf(bin->lhs);
        const core::type::Type* rhs_ty = TypeOf(bin->rhs);
        const Symbol fn =
            OperatorHelper(lhs_ty, rhs_ty, bin->op, [&] { return MakeFloatMod(lhs_ty, rhs_ty); });
        const ast::Expression* l = ctx.ctx.Clone(bin->lhs);
        const ast::Expression* r = ctx.ctx.Clone(bin->rhs);
        return b.Call(fn, Exprs{l, r});
    }

    template <typename F>
    Symbol OperatorHelper(const core::type::Type* l,
                          const core::type::Type* r,
                          core::BinaryOp op,
                          F&& make) {
        auto key = std::make_tuple(l, r, op);
        auto it = operator_helpers.find(key);
        if (it != operator_helpers.end()) {
            return it->second;
        }
        const Symbol sym = make();
        operator_helpers.emplace(key, sym);
        return sym;
    }

    // Integer division, modulo and conversions ----------------------------------------------------

    /// The parameters `lhs`, `rhs`, the result type and the widening lets shared by the operator
    /// helpers; @p lhs and @p rhs are left naming what later statements use.
    ast::Type OperatorPrologue(const core::type::Type* L,
                               const core::type::Type* R,
                               Params& params,
                               Stmts& body,
                               std::string_view& lhs,
                               std::string_view& rhs,
                               uint32_t& width) {
        // The result is as wide as the wider operand. For vec3<i32> / i32 the width is 3, the
        // result is vec3<i32>, and the body starts with a let r = vec3<i32>(rhs), which later
        // statements use in place of rhs. The widening is needed because comparisons take operands
        // of equal width.
        width = std::max(WidthOf(L), WidthOf(R));
        params.Push(b.Param("lhs", T(L)));
        params.Push(b.Param("rhs", T(R)));
        ast::Type ret = width == 1 ? T(L) : b.types.VectorType(T(ElemOf(L)), width);
        lhs = "lhs";
        rhs = "rhs";
        if (WidthOf(L) < width) {
            body.Push(Let("l", Call(b.types.VectorType(T(ElemOf(L)), width), Exprs{E("lhs")})));
            lhs = "l";
        }
        if (WidthOf(R) < width) {
            body.Push(Let("r", Call(b.types.VectorType(T(ElemOf(R)), width), Exprs{E("rhs")})));
            rhs = "r";
        }
        return ret;
    }

    Symbol MakeDivMod(core::BinaryOp op, const core::type::Type* L, const core::type::Type* R) {
        Params params;
        Stmts body;
        std::string_view lhs;
        std::string_view rhs;
        uint32_t width = 1;
        ast::Type ret = OperatorPrologue(L, R, params, body, lhs, rhs, width);
        const bool is_signed = L->IsSignedIntegerScalarOrVector();

        // True, per component, where the divisor has to be replaced by 1: for a zero divisor and,
        // with signed types, for the lowest value divided by -1, whose quotient does not fit.
        auto cond = [&]() -> const ast::Expression* {
            const ast::Expression* c0 =
                Bin(core::BinaryOp::kEqual, E(rhs), SplatUnsuffixedInt(width, 0));
            if (!is_signed) {
                return c0;
            }
            const uint32_t bits = ElemOf(L)->Size() * 8;
            // For i32 this is -(1 << 31) = -2147483648, computed in 64 bits because 2147483648
            // does not fit an int32_t.
            const int64_t min = -(int64_t{1} << (bits - 1));
            const ast::Expression* is_min =
                Bin(core::BinaryOp::kEqual, E(lhs), SplatUnsuffixedInt(width, min));
            const ast::Expression* is_neg_one =
                Bin(core::BinaryOp::kEqual, E(rhs), SplatUnsuffixedInt(width, -1));
            // The operators | and & also work on vectors of bool, while || and && take scalars
            // only.
            return Bin(core::BinaryOp::kOr, c0, Bin(core::BinaryOp::kAnd, is_min, is_neg_one));
        };

        std::string_view name;
        if (op == core::BinaryOp::kDivide) {
            name = "lumo_div";
            // Dividing by 1 gives lhs itself, so 7 / 0 is 7 and -2147483648 / -1 is -2147483648.
            body.Push(Return(Bin(core::BinaryOp::kDivide, E(lhs),
                                 Select(E(rhs), SplatUnsuffixedInt(width, 1), cond()))));
        } else if (!is_signed) {
            name = "lumo_mod";
            // With the same substitution a zero divisor gives lhs % 1 = 0.
            body.Push(Return(Bin(core::BinaryOp::kModulo, E(lhs),
                                 Select(E(rhs), SplatUnsuffixedInt(width, 1), cond()))));
        } else {
            name = "lumo_mod";
            body.Push(Let("rhs_or_one", Select(E(rhs), SplatUnsuffixedInt(width, 1), cond())));
            const uint32_t bits = ElemOf(L)->Size() * 8;
            const uint32_t sign_bit = uint32_t{1} << (bits - 1);
            ast::Type ut = width == 1 ? U32Type() : VecU32(width);
            // ORing the operands leaves the sign bit set when either is negative, so one test
            // covers both. any folds a vector to a single bool: one negative component sends all
            // of them down the subtraction branch, which is also right for the non-negative ones.
            const ast::Expression* either_negative = Call(
                "any",
                Exprs{Bin(core::BinaryOp::kNotEqual,
                          Bin(core::BinaryOp::kAnd,
                              Call(ut, Exprs{Bin(core::BinaryOp::kOr, E(lhs), E("rhs_or_one"))}),
                              SplatU32(width, sign_bit)),
                          SplatUnsuffixedInt(width, 0))});
            // The remainder of truncating division, with the sign of lhs: -7 % 3 is -7 - (-7 / 3)
            // * 3 = -7 - (-2 * 3) = -1. rhs_or_one has already removed the two special divisors.
            const ast::Expression* by_subtraction =
                Bin(core::BinaryOp::kSubtract, E(lhs),
                    Bin(core::BinaryOp::kMultiply,
                        Bin(core::BinaryOp::kDivide, E(lhs), E("rhs_or_one")), E("rhs_or_one")));
            const ast::Statement* native =
                Return(Bin(core::BinaryOp::kModulo, E(lhs), E("rhs_or_one")));
            body.Push(b.If(either_negative, b.Block(Return(by_subtraction)), b.Block(native)));
        }
        return Fn(name, std::move(params), ret, std::move(body));
    }

    Symbol MakeFloatMod(const core::type::Type* L, const core::type::Type* R) {
        Params params;
        Stmts body;
        std::string_view lhs;
        std::string_view rhs;
        uint32_t width = 1;
        ast::Type ret = OperatorPrologue(L, R, params, body, lhs, rhs, width);
        // The result takes the sign of lhs, because trunc rounds toward zero: 5.5 % 2 is 5.5 - 2 *
        // 2 = 1.5, and -5.5 % 2 is -1.5.
        body.Push(Return(
            Bin(core::BinaryOp::kSubtract, E(lhs),
                Bin(core::BinaryOp::kMultiply,
                    Call("trunc", Exprs{Bin(core::BinaryOp::kDivide, E(lhs), E(rhs))}), E(rhs)))));
        return Fn("lumo_float_mod", std::move(params), ret, std::move(body));
    }

    // The bounds are those of WGSL's conversion rule (and of the constant evaluator): an
    // out-of-range f32 gives the representable integer nearest to it that is also an f32.
    Symbol MakeConvF32ToIU32(const core::type::Type* from, const core::type::Type* to) {
        const uint32_t width = WidthOf(to);
        const bool to_signed = to->IsSignedIntegerScalarOrVector();
        const core::FloatToIntLimits limits =
            to_signed ? core::kF32ToI32Limits : core::kF32ToU32Limits;
        // The bounds serve as float literals in the comparisons and as integer literals in the
        // results, which works because each is exact in both types.
        const double low_f = double(limits.lowest);
        const double high_f = double(limits.highest);
        Params params;
        params.Push(b.Param("v", T(from)));
        const ast::Expression* below =
            Bin(core::BinaryOp::kLessThan, E("v"), SplatUnsuffixedFloat(width, low_f));
        const ast::Expression* low_i = SplatUnsuffixedInt(width, limits.lowest);
        const ast::Expression* converted = Call(T(to), Exprs{E("v")});
        const ast::Expression* inner = Select(converted, low_i, below);
        // The upper test needs a value that f32 holds exactly. 2147483647 is not one: as an f32 it
        // rounds to 2147483648, and a v of 2147483648 would then count as in range.
        const ast::Expression* in_range =
            Bin(core::BinaryOp::kLessThanEqual, E("v"), SplatUnsuffixedFloat(width, high_f));
        const ast::Expression* high_i = SplatUnsuffixedInt(width, limits.highest);
        Stmts body;
        // The outer select handles the upper bound and the inner one the lower. A v between the
        // bounds goes through the ordinary conversion, which drops the fraction.
        body.Push(Return(Select(high_i, inner, in_range)));
        return Fn(to_signed ? "lumo_ftoi" : "lumo_ftou", std::move(params), T(to), std::move(body));
    }

    // Packed 4x8 integers -------------------------------------------------------------------------

    const ast::Expression* VecU4(Exprs args) { return Call(Vec4(U32Type()), std::move(args)); }
    const ast::Expression* VecU4(int64_t v) { return VecU4(Exprs{AInt(v)}); }
    const ast::Expression* Shifts(int64_t a, int64_t b0, int64_t c, int64_t d) {
        return VecU4(Exprs{AInt(a), AInt(b0), AInt(c), AInt(d)});
    }
    const ast::Expression* Bitcast(ast::Type to, const ast::Expression* e) {
        return b.Call(b.Expr(b.TemplatedIdent(wgsl::BuiltinFn::kBitcast, to)), Exprs{e});
    }

    Symbol MakeDot4I8Packed() {
        // Moves a byte to the top of its lane and shifts it back as i32, which copies the sign
        // bit. For the low byte 0xff, 0xff << 24 is 0xff000000, and >> 24 gives -1. On u32 the
        // same shift would give 255, hence the bitcast before it.
        auto sign_extended = [&](std::string_view v) {
            return Bin(core::BinaryOp::kShiftRight,
                       Bitcast(Vec4(I32Type()),
                               Bin(core::BinaryOp::kShiftLeft, VecU4(Exprs{E(v)}), E("n"))),
                       VecU4(24));
        };
        Stmts body;
        // One shift per lane: 24 lifts the lowest byte to the top, 0 leaves the highest one there.
        // Later statements name n, so its declaration must come first in the body.
        body.Push(ConstDecl("n", Shifts(24, 16, 8, 0)));
        body.Push(Let("a_i8", sign_extended("a")));
        body.Push(Let("b_i8", sign_extended("b")));
        body.Push(Return(Call("dot", Exprs{E("a_i8"), E("b_i8")})));
        return Fn("lumo_dot4_i8_packed", Params{b.Param("a", U32Type()), b.Param("b", U32Type())},
                  I32Type(), std::move(body));
    }

    Symbol MakeDot4U8Packed() {
        // There is no sign to keep, so each byte is shifted down and masked. The highest byte
        // comes out in the first lane, which does not change the sum because both operands use the
        // same order.
        auto bytes = [&](std::string_view v) {
            return Bin(core::BinaryOp::kAnd,
                       Bin(core::BinaryOp::kShiftRight, VecU4(Exprs{E(v)}), E("n")), VecU4(255));
        };
        Stmts body;
        body.Push(ConstDecl("n", Shifts(24, 16, 8, 0)));
        body.Push(Let("a_u8", bytes("a")));
        body.Push(Let("b_u8", bytes("b")));
        body.Push(Return(Call("dot", Exprs{E("a_u8"), E("b_u8")})));
        return Fn("lumo_dot4_u8_packed", Params{b.Param("a", U32Type()), b.Param("b", U32Type())},
                  U32Type(), std::move(body));
    }

    /// `return dot(a_u8, vec4<u32>(1));`
    const ast::Statement* SumBytes() { return Return(Call("dot", Exprs{E("a_u8"), VecU4(1)})); }
    const ast::Expression* MaskAndShift(std::string_view v) {
        // Masks before shifting: for -1, 0xffffffff & 255 is 0xff, which then moves to its own
        // byte. Without the mask the upper bits of one lane would run into the bytes of the
        // others. The body must already declare n.
        return Bin(core::BinaryOp::kShiftLeft, Bin(core::BinaryOp::kAnd, E(v), VecU4(255)), E("n"));
    }

    Symbol MakePack4xI8() {
        Stmts body;
        body.Push(ConstDecl("n", Shifts(0, 8, 16, 24)));
        // The lanes are reinterpreted as u32 for the mask. Values outside the i8 range are cut to
        // their low eight bits, so 300 is packed as 44.
        body.Push(Let("a_u32", Bitcast(Vec4(U32Type()), E("a"))));
        body.Push(Let("a_u8", MaskAndShift("a_u32")));
        // The bytes occupy separate positions, so adding the lanes is the same as ORing them: (1,
        // 2, 3, 4) gives 0x01 + 0x0200 + 0x030000 + 0x04000000 = 0x04030201.
        body.Push(SumBytes());
        return Fn("lumo_pack_4xi8", Params{b.Param("a", Vec4(I32Type()))}, U32Type(),
                  std::move(body));
    }

    Symbol MakePack4xU8() {
        Stmts body;
        body.Push(ConstDecl("n", Shifts(0, 8, 16, 24)));
        body.Push(Let("a_u8", MaskAndShift("a")));
        body.Push(SumBytes());
        return Fn("lumo_pack_4xu8", Params{b.Param("a", Vec4(U32Type()))}, U32Type(),
                  std::move(body));
    }

    Symbol MakePack4xI8Clamp() {
        Stmts body;
        body.Push(ConstDecl("n", Shifts(0, 8, 16, 24)));
        // Values outside the i8 range stop at its ends and do not lose their upper bits: 200
        // becomes 127, and -200 becomes -128, packed as 0x80.
        body.Push(
            Let("a_clamp", Call("clamp", Exprs{E("a"), Call(Vec4(I32Type()), Exprs{AInt(-128)}),
                                               Call(Vec4(I32Type()), Exprs{AInt(127)})})));
        body.Push(Let("a_u32", Bitcast(Vec4(U32Type()), E("a_clamp"))));
        body.Push(Let("a_u8", MaskAndShift("a_u32")));
        body.Push(SumBytes());
        return Fn("lumo_pack_4xi8_clamp", Params{b.Param("a", Vec4(I32Type()))}, U32Type(),
                  std::move(body));
    }

    Symbol MakePack4xU8Clamp() {
        Stmts body;
        body.Push(ConstDecl("n", Shifts(0, 8, 16, 24)));
        body.Push(Let("a_clamp", Call("clamp", Exprs{E("a"), VecU4(0), VecU4(255)})));
        // After the clamp each lane is at most 255, so it is shifted without a mask: 300 is packed
        // as 255.
        body.Push(Let("a_u8", VecU4(Exprs{Bin(core::BinaryOp::kShiftLeft, E("a_clamp"), E("n"))})));
        body.Push(SumBytes());
        return Fn("lumo_pack_4xu8_clamp", Params{b.Param("a", Vec4(U32Type()))}, U32Type(),
                  std::move(body));
    }

    Symbol MakeUnpack4xI8() {
        Stmts body;
        // Lifts each byte to the top of its lane so that the shift back on i32 extends the sign.
        // Lane 0 comes from the lowest byte: 0x000000ff gives (-1, 0, 0, 0).
        body.Push(ConstDecl("n", Shifts(24, 16, 8, 0)));
        body.Push(Let("a_vec4u", VecU4(Exprs{E("a")})));
        body.Push(Let("a_vec4i", Bitcast(Vec4(I32Type()),
                                         Bin(core::BinaryOp::kShiftLeft, E("a_vec4u"), E("n")))));
        body.Push(Return(Bin(core::BinaryOp::kShiftRight, E("a_vec4i"), VecU4(24))));
        return Fn("lumo_unpack_4xi8", Params{b.Param("a", U32Type())}, Vec4(I32Type()),
                  std::move(body));
    }

    Symbol MakeUnpack4xU8() {
        Stmts body;
        // The bytes are brought down here, not up, so lane 0 has the shift 0. 0x04030201 gives (1,
        // 2, 3, 4), the inverse of MakePack4xU8.
        body.Push(ConstDecl("n", Shifts(0, 8, 16, 24)));
        body.Push(Let("a_vec4u", Bin(core::BinaryOp::kShiftRight, VecU4(Exprs{E("a")}), E("n"))));
        body.Push(Return(Bin(core::BinaryOp::kAnd, E("a_vec4u"), VecU4(255))));
        return Fn("lumo_unpack_4xu8", Params{b.Param("a", U32Type())}, Vec4(U32Type()),
                  std::move(body));
    }

    // Numeric builtins ----------------------------------------------------------------------------

    /// `k` for a scalar @p ty, `T(k)` for a vector.
    const ast::Expression* FloatConst(const core::type::Type* ty, double v) {
        // Comparisons do not accept a vector with a scalar, so a vector needs a constant of its
        // own type. For a scalar the abstract literal adapts by itself.
        if (ty->Is<core::type::Vector>()) {
            return Call(T(ty), Exprs{AFloat(v)});
        }
        return AFloat(v);
    }

    [[noreturn]] static void UnhandledLevel(Level level) {
        // Reached for a level that the option at hand has no form for. The abort upholds the
        // noreturn promise, so no maker goes on to emit a function with an empty body.
        LUMO_ICE() << "unhandled polyfill level: " << static_cast<uint32_t>(level);
        std::abort();
    }

    Symbol MakeAcosh(const core::type::Type* ty) {
        Stmts body;
        switch (On().acosh) {
            case Level::kRangeCheck:
                // Below 1 acosh has no real value and the helper gives 0: an x of 0.5 gives 0.
                // From 1 upward the builtin's result is returned.
                body.Push(
                    Return(Select(Call("acosh", Exprs{E("x")}), FloatConst(ty, 0.0),
                                  Bin(core::BinaryOp::kLessThan, E("x"), FloatConst(ty, 1.0)))));
                break;
            case Level::kFull:
                // acosh(x) = log(x + sqrt(x * x - 1)); for 1 that is log(1 + 0) = 0. The bare 1
                // works for vectors too, since WGSL's arithmetic operators, unlike its
                // comparisons, mix a vector with a scalar.
                body.Push(Return(Call(
                    "log",
                    Exprs{Bin(core::BinaryOp::kAdd, E("x"),
                              Call("sqrt", Exprs{Bin(core::BinaryOp::kSubtract,
                                                     Bin(core::BinaryOp::kMultiply, E("x"), E("x")),
                                                     AInt(1))}))})));
                break;
            case Level::kNone:
            case Level::kClampParameters:
                UnhandledLevel(On().acosh);
        }
        return Fn("lumo_acosh", Params{b.Param("x", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeAsinh(const core::type::Type* ty) {
        Stmts body;
        // asinh(x) = log(x + sqrt(x * x + 1)), so 0 gives log(1) = 0. There is a single form,
        // hence a flag and not a level.
        body.Push(Return(Call(
            "log", Exprs{Bin(core::BinaryOp::kAdd, E("x"),
                             Call("sqrt", Exprs{Bin(core::BinaryOp::kAdd,
                                                    Bin(core::BinaryOp::kMultiply, E("x"), E("x")),
                                                    AInt(1))}))})));
        return Fn("lumo_sinh", Params{b.Param("x", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeAtanh(const core::type::Type* ty) {
        Stmts body;
        switch (On().atanh) {
            case Level::kRangeCheck:
                body.Push(Return(
                    Select(Call("atanh", Exprs{E("x")}), FloatConst(ty, 0.0),
                           Bin(core::BinaryOp::kGreaterThanEqual, E("x"), FloatConst(ty, 1.0)))));
                break;
            case Level::kFull:
                // atanh(x) = log((1 + x) / (1 - x)) * 0.5: for 0.5 the quotient is 1.5 / 0.5 = 3,
                // and half of log(3) is about 0.549.
                body.Push(Return(
                    Bin(core::BinaryOp::kMultiply,
                        Call("log", Exprs{Bin(core::BinaryOp::kDivide,
                                              Bin(core::BinaryOp::kAdd, AInt(1), E("x")),
                                              Bin(core::BinaryOp::kSubtract, AInt(1), E("x")))}),
                        AFloat(0.5))));
                break;
            case Level::kNone:
            case Level::kClampParameters:
                UnhandledLevel(On().atanh);
        }
        return Fn("lumo_atanh", Params{b.Param("x", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeClampInteger(const core::type::Type* ty) {
        Stmts body;
        // The nesting decides the case low > high: the outer min wins, so e = 5, low = 10, high =
        // 3 gives min(max(5, 10), 3) = 3.
        body.Push(Return(Call("min", Exprs{Call("max", Exprs{E("e"), E("low")}), E("high")})));
        return Fn("lumo_clamp",
                  Params{b.Param("e", T(ty)), b.Param("low", T(ty)), b.Param("high", T(ty))}, T(ty),
                  std::move(body));
    }

    Symbol MakeSaturate(const core::type::Type* ty) {
        Stmts body;
        // The bounds are built as values of type ty, since clamp takes three arguments of one type
        // and does not widen a scalar.
        body.Push(Return(Call(
            "clamp", Exprs{E("v"), Call(T(ty), Exprs{AInt(0)}), Call(T(ty), Exprs{AInt(1)})})));
        return Fn("lumo_saturate", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeSign(const core::type::Type* ty) {
        const uint32_t w = WidthOf(ty);
        Stmts body;
        // The inner select tells 1 from -1, and the outer one puts 0 where v is 0. A v of -5 is
        // not above 0 and gives -1.
        const ast::Expression* positive_or_negative =
            Select(SplatUnsuffixedInt(w, -1), SplatUnsuffixedInt(w, 1),
                   Bin(core::BinaryOp::kGreaterThan, E("v"), SplatUnsuffixedInt(w, 0)));
        body.Push(Return(Select(positive_or_negative, SplatUnsuffixedInt(w, 0),
                                Bin(core::BinaryOp::kEqual, E("v"), SplatUnsuffixedInt(w, 0)))));
        return Fn("lumo_sign", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeReflect(const core::type::Type* ty) {
        Stmts body;
        // Computes e1 - 2 * dot(e1, e2) * e2 with the minus folded into the factor. For e1 = (1,
        // -1) and e2 = (0, 1) the dot is -1, the factor 2 and the result (1, 1).
        body.Push(Let("factor", Bin(core::BinaryOp::kMultiply, AFloat(-2.0),
                                    Call("dot", Exprs{E("e1"), E("e2")}))));
        body.Push(Return(Bin(core::BinaryOp::kAdd, E("e1"),
                             Bin(core::BinaryOp::kMultiply, E("factor"), E("e2")))));
        return Fn("lumo_reflect", Params{b.Param("e1", T(ty)), b.Param("e2", T(ty))}, T(ty),
                  std::move(body));
    }

    Symbol MakeFwidthFine(const core::type::Type* ty) {
        Stmts body;
        // Spells the builtin out as the sum of the absolute fine derivatives in x and y.
        body.Push(
            Return(Bin(core::BinaryOp::kAdd, Call("abs", Exprs{Call("dpdxFine", Exprs{E("v")})}),
                       Call("abs", Exprs{Call("dpdyFine", Exprs{E("v")})}))));
        return Fn("lumo_fwidth_fine", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    // Bit manipulation ----------------------------------------------------------------------------

    /// `u32(e)` or `vecN<u32>(e)`.
    const ast::Expression* U(uint32_t w, const ast::Expression* e) {
        // Converting i32 to u32 keeps the bits, so the searches below work on unsigned values
        // whatever the sign of the input.
        return Call(w == 1 ? U32Type() : VecU32(w), Exprs{e});
    }
    /// `bool(e)` or `vecN<bool>(e)`.
    const ast::Expression* B(uint32_t w, const ast::Expression* e) {
        ast::Type bool_ty = b.types.NamedType("bool");
        return Call(w == 1 ? bool_ty : b.types.VectorType(bool_ty, w), Exprs{e});
    }
    /// `(x & Un(mask))` tested as bool.
    const ast::Expression* Bit(uint32_t w, uint32_t mask) {
        // True in a component where at least one masked bit is set. The emitted text reads the
        // variable x, which the body must have declared.
        return B(w, Bin(core::BinaryOp::kAnd, E("x"), SplatU32(w, mask)));
    }

    /// The five search steps over 16, 8, 4, 2 and 1 bits and the zero test; @p step gives each
    /// step's select, @p shift the shift after it (none after the last).
    template <typename STEP>
    void BinarySearch(Stmts& body,
                      uint32_t w,
                      core::BinaryOp shift,
                      STEP&& step,
                      uint32_t zero_value) {
        // Each step halves the range still searched. Its result is 0 or its own power of two, so
        // the five can be joined with OR: 16, 4 and 1 give 21.
        const uint32_t sizes[] = {16, 8, 4, 2, 1};
        for (uint32_t i = 0; i < 5; ++i) {
            // Appended: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside "b" + a temporary.
            const std::string name = std::string("b").append(std::to_string(sizes[i]));
            // The step tests x before the shift moves it by that step's result, so the two
            // statements must stay in this order.
            body.Push(Let(name, step(i, sizes[i])));
            if (i < 4) {
                body.Push(Assign(E("x"), Bin(shift, E("x"), E(name))));
            }
        }
        // The shifts do not drop the bit that is searched for, so x is 0 here only if it was 0
        // before the first step.
        body.Push(Let("is_zero", Select(SplatU32(w, 0), SplatU32(w, zero_value),
                                        Bin(core::BinaryOp::kEqual, E("x"), SplatU32(w, 0)))));
    }

    /// `T(((((b16 | b8) | b4) | b2) | b1) op is_zero)`.
    const ast::Statement* ReturnSearch(const core::type::Type* ty, core::BinaryOp op) {
        // Uses the names BinarySearch declares, so it must follow it in the body. Counts add the
        // zero case, 31 + 1 = 32, where an OR would leave 31. The bit searches OR in all ones,
        // which overrides the other results and reads as -1 when ty is signed.
        const ast::Expression* all = E("b16");
        for (const char* name : {"b8", "b4", "b2", "b1"}) {
            all = Bin(core::BinaryOp::kOr, all, E(name));
        }
        return Return(Call(T(ty), Exprs{Bin(op, all, E("is_zero"))}));
    }

    Symbol MakeCountLeadingZeros(const core::type::Type* ty) {
        const uint32_t w = WidthOf(ty);
        // x is at most limit i exactly when its top 16, 8, 4, 2 or 1 bits are clear; the shift
        // left then brings up the next bits. For v = 1 every test holds: 16 + 8 + 4 + 2 + 1 = 31.
        const uint32_t limits[] = {0xffff, 0xffffff, 0xfffffff, 0x3fffffff, 0x7fffffff};
        Stmts body;
        // WGSL parameters cannot be assigned, so the search shifts a variable of its own.
        body.Push(VarDecl("x", U(w, E("v"))));
        BinarySearch(
            body, w, core::BinaryOp::kShiftLeft,
            [&](uint32_t i, uint32_t size) {
                return Select(SplatU32(w, 0), SplatU32(w, size),
                              Bin(core::BinaryOp::kLessThanEqual, E("x"), SplatU32(w, limits[i])));
            },
            1);
        body.Push(ReturnSearch(ty, core::BinaryOp::kAdd));
        return Fn("lumo_count_leading_zeros", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeCountTrailingZeros(const core::type::Type* ty) {
        const uint32_t w = WidthOf(ty);
        // Mask i covers the low 16, 8, 4, 2 or 1 bits; when they are all clear, their number is
        // counted and x moves right past them. For v = 8 the first three tests find a bit; 8 & 3
        // is 0, so b2 = 2 and x = 2; 2 & 1 is 0, so b1 = 1. The result is 3.
        const uint32_t masks[] = {0xffff, 0xff, 0xf, 0x3, 0x1};
        Stmts body;
        body.Push(VarDecl("x", U(w, E("v"))));
        BinarySearch(
            body, w, core::BinaryOp::kShiftRight,
            [&](uint32_t i, uint32_t size) {
                return Select(SplatU32(w, size), SplatU32(w, 0), Bit(w, masks[i]));
            },
            1);
        body.Push(ReturnSearch(ty, core::BinaryOp::kAdd));
        return Fn("lumo_count_trailing_zeros", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeFirstLeadingBit(const core::type::Type* ty) {
        const uint32_t w = WidthOf(ty);
        // Each mask is the upper half of the range still open; a bit there adds the size to the
        // index and moves that half down. For v = 20, 20 & 0xf0 is 16, so b4 = 4 and x = 1, which
        // fails the remaining tests: the index is 4.
        const uint32_t masks[] = {0xffff0000, 0xff00, 0xf0, 0xc, 0x2};
        Stmts body;
        if (ty->IsUnsignedIntegerScalarOrVector()) {
            body.Push(VarDecl("x", E("v")));
        } else {
            const ast::Expression* zero =
                w == 1 ? I32(0) : Call(b.types.VectorType(I32Type(), w), Exprs{I32(0)});
            // For a negative v the builtin looks for the highest bit that differs from the sign
            // bit, which is the highest set bit of ~v: -20 becomes 19 and gives 4. Both 0 and -1
            // give x = 0 and so end as -1.
            body.Push(
                VarDecl("x", Select(U(w, E("v")), U(w, b.Unary(core::UnaryOp::kComplement, E("v"))),
                                    Bin(core::BinaryOp::kLessThan, E("v"), zero))));
        }
        BinarySearch(
            body, w, core::BinaryOp::kShiftRight,
            [&](uint32_t i, uint32_t size) {
                return Select(SplatU32(w, 0), SplatU32(w, size), Bit(w, masks[i]));
            },
            0xffffffff);
        body.Push(ReturnSearch(ty, core::BinaryOp::kOr));
        return Fn("lumo_first_leading_bit", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    Symbol MakeFirstTrailingBit(const core::type::Type* ty) {
        const uint32_t w = WidthOf(ty);
        // The same descent as in MakeCountTrailingZeros; only the zero case differs. There the
        // five steps give 31, and the OR with 0xffffffff turns it into the not-found value.
        const uint32_t masks[] = {0xffff, 0xff, 0xf, 0x3, 0x1};
        Stmts body;
        body.Push(VarDecl("x", U(w, E("v"))));
        BinarySearch(
            body, w, core::BinaryOp::kShiftRight,
            [&](uint32_t i, uint32_t size) {
                return Select(SplatU32(w, size), SplatU32(w, 0), Bit(w, masks[i]));
            },
            0xffffffff);
        body.Push(ReturnSearch(ty, core::BinaryOp::kOr));
        return Fn("lumo_first_trailing_bit", Params{b.Param("v", T(ty))}, T(ty), std::move(body));
    }

    /// `e`, or `vecN<u32>(e)` for a vector @p ty.
    const ast::Expression* S(const core::type::Type* ty, const ast::Expression* e) {
        // A shift amount must be as wide as the shifted value, while offset and count stay scalars
        // even for a vector.
        const uint32_t w = WidthOf(ty);
        return w == 1 ? e : Call(VecU32(w), Exprs{e});
    }

    /// `let s = min(offset, 32u); let e = s + min(count, 32u - s);`: WGSL's clamping of the
    /// field (o = min(offset, w), c = min(count, w - o)), with no 32-bit wrap of offset + count.
    void ClampedField(Stmts& body) {
        // The body must have parameters called offset and count. An offset of 30 with a count of
        // 0xffffffff gives s = 30 and e = 30 + min(count, 2) = 32; a plain sum would have wrapped
        // to 29.
        body.Push(Let("s", Call("min", Exprs{E("offset"), U32(32)})));
        body.Push(Let(
            "e",
            Bin(core::BinaryOp::kAdd, E("s"),
                Call("min", Exprs{E("count"), Bin(core::BinaryOp::kSubtract, U32(32), E("s"))}))));
    }

    Symbol MakeExtractBits(const core::type::Type* ty) {
        Stmts body;
        // Declares s and e for both forms below. They keep s <= e <= 32, so e - s is the clamped
        // count and does not wrap.
        ClampedField(body);
        switch (On().extract_bits) {
            case Level::kClampParameters:
                // The builtin gets a field inside the 32 bits: offset 30 with count 10 becomes
                // extractBits(v, 30, 2).
                body.Push(Return(
                    Call("extractBits",
                         Exprs{E("v"), E("s"), Bin(core::BinaryOp::kSubtract, E("e"), E("s"))})));
                break;
            case Level::kFull:
                // shr = 32 - count: it is 32 only for an empty field, whose value is 0.
                body.Push(Let("shl", Bin(core::BinaryOp::kSubtract, U32(32), E("e"))));
                // The left shift by shl drops the bits above the field, and the right shift by shr
                // drops those below it, copying the sign for i32. With offset 8 and count 4, shl
                // is 20 and shr 28: 0xabcd becomes 0xbcd00000 and then, as u32, 0xb.
                body.Push(Let("shr", Bin(core::BinaryOp::kAdd, E("shl"), E("s"))));
                // shl is 32 only when e is 0, an empty field at offset 0. 32 is not a valid shift
                // amount for 32-bit values, so the result is taken as zero there.
                body.Push(Let("shl_result",
                              Select(Call(T(ty), Exprs{}),
                                     Bin(core::BinaryOp::kShiftLeft, E("v"), S(ty, E("shl"))),
                                     Bin(core::BinaryOp::kLessThan, E("shl"), U32(32)))));
                body.Push(Return(
                    Select(Call(T(ty), Exprs{}),
                           Bin(core::BinaryOp::kShiftRight, E("shl_result"), S(ty, E("shr"))),
                           Bin(core::BinaryOp::kLessThan, E("shr"), U32(32)))));
                break;
            case Level::kNone:
            case Level::kRangeCheck:
                UnhandledLevel(On().extract_bits);
        }
        return Fn(
            "lumo_extract_bits",
            Params{b.Param("v", T(ty)), b.Param("offset", U32Type()), b.Param("count", U32Type())},
            T(ty), std::move(body));
    }

    Symbol MakeInsertBits(const core::type::Type* ty) {
        // The masks below are built from 32-bit constants, so other element types stop here.
        // DeepestElement looks through a vector to its scalar.
        const core::type::Type* elem = ty->DeepestElement();
        if (!elem->IsAnyOf<core::type::I32, core::type::U32>()) {
            LUMO_ICE()
                << "insertBits polyfill only support i32, u32, and vector of i32 or u32, got "
                << ty->FriendlyName();
        }
        Stmts body;
        ClampedField(body);
        switch (On().insert_bits) {
            case Level::kClampParameters:
                body.Push(Return(
                    Call("insertBits", Exprs{E("v"), E("n"), E("s"),
                                             Bin(core::BinaryOp::kSubtract, E("e"), E("s"))})));
                break;
            case Level::kFull: {
                // For a bound of 32 the select gives 0, and 0 - 1 wraps to 0xffffffff on u32.
                auto low_bits = [&](const char* bound) {
                    // Ones below `bound`; all ones for a bound of 32.
                    return Bin(core::BinaryOp::kSubtract,
                               Select(U32(0), Bin(core::BinaryOp::kShiftLeft, U32(1), E(bound)),
                                      Bin(core::BinaryOp::kLessThan, E(bound), U32(32))),
                               U32(1));
                };
                // Ones below s XOR ones below e leaves ones from s to e - 1: for offset 8 and
                // count 4, 0xff ^ 0xfff = 0xf00. An empty field has s = e and the mask 0, which
                // leaves v unchanged.
                body.Push(Let("mask", Bin(core::BinaryOp::kXor, low_bits("s"), low_bits("e"))));
                // The mask is a u32 scalar, but & needs the type of v: for i32 it is converted,
                // which keeps the bits, and a vector repeats it in each component. A vec3<i32>
                // gets vec3<i32>(i32(mask)).
                auto m = [&](const ast::Expression* e) -> const ast::Expression* {
                    const bool is_signed = elem->Is<core::type::I32>();
                    if (!ty->Is<core::type::Vector>()) {
                        return is_signed ? Call(I32Type(), Exprs{e}) : e;
                    }
                    return Call(T(ty), Exprs{is_signed ? Call(I32Type(), Exprs{e}) : e});
                };
                const ast::Expression* inserted = Select(
                    Call(T(ty), Exprs{}), Bin(core::BinaryOp::kShiftLeft, E("n"), S(ty, E("s"))),
                    Bin(core::BinaryOp::kLessThan, E("s"), U32(32)));
                // Takes the field from n and the rest from v: v = 0xabcd, n = 5, offset 8 and
                // count 4 give (0x500 & 0xf00) | (0xabcd & ~0xf00) = 0x500 | 0xa0cd = 0xa5cd. The
                // mask also cuts off bits of n beyond the count.
                body.Push(Return(Bin(core::BinaryOp::kOr,
                                     Bin(core::BinaryOp::kAnd, inserted, m(E("mask"))),
                                     Bin(core::BinaryOp::kAnd, E("v"),
                                         m(b.Unary(core::UnaryOp::kComplement, E("mask")))))));
                break;
            }
            case Level::kNone:
            case Level::kRangeCheck:
                UnhandledLevel(On().insert_bits);
        }
        return Fn("lumo_insert_bits",
                  Params{b.Param("v", T(ty)), b.Param("n", T(ty)), b.Param("offset", U32Type()),
                         b.Param("count", U32Type())},
                  T(ty), std::move(body));
    }

    // Texture sampling, workgroup loads, bgra8unorm storage ---------------------------------------

    Symbol MakeTextureSampleBaseClampToEdge() {
        ast::Type vec2f = b.types.VectorType(b.types.TypeF32(), 2);
        Stmts body;
        body.Push(
            Let("dims", Call(vec2f, Exprs{Call("textureDimensions", Exprs{E("t"), AInt(0)})})));
        // Keeping the coordinate half a texel away from each edge stops linear filtering from
        // reaching past it. For a width of 4, half_texel is 0.5 / 4 = 0.125 and the allowed range
        // 0.125 to 0.875.
        body.Push(Let(
            "half_texel",
            Bin(core::BinaryOp::kDivide,
                Call(b.types.VectorType(b.types.TypeF32(), 2), Exprs{AFloat(0.5)}), E("dims"))));
        body.Push(Let("clamped", Call("clamp", Exprs{E("coord"), E("half_texel"),
                                                     Bin(core::BinaryOp::kSubtract, AInt(1),
                                                         E("half_texel"))})));
        // The explicit level 0 selects the base level and needs no derivatives.
        body.Push(Return(Call("textureSampleLevel", Exprs{E("t"), E("s"), E("clamped"), AInt(0)})));
        Params params;
        params.Push(
            b.Param("t", b.types.SampledTextureType(b.source, core::type::TextureDimension::k2d,
                                                    b.types.TypeF32())));
        params.Push(b.Param("s", b.types.NamedType("sampler")));
        params.Push(b.Param("coord", b.types.VectorType(b.types.TypeF32(), 2)));
        return Fn("lumo_textureSampleBaseClampToEdge", std::move(params),
                  b.types.VectorType(b.types.TypeF32(), 4), std::move(body));
    }

    Symbol MakeWorkgroupUniformLoad(const core::type::Type* store) {
        Stmts body;
        // The first barrier makes earlier writes by other invocations visible, and the second
        // keeps an invocation from going on to write before the others have read. The value is
        // held in result because a load in the return statement would come after the second
        // barrier.
        body.Push(b.CallStmt(b.Call("workgroupBarrier")));
        ast::Type ret;
        // An atomic cannot be read through *p or returned, so it is loaded with atomicLoad and the
        // helper returns the inner type, u32 for atomic<u32>.
        if (auto* atomic = store->As<core::type::Atomic>()) {
            body.Push(Let("result", Call("atomicLoad", Exprs{E("p")})));
            ret = T(atomic->Type());
        } else {
            body.Push(Let("result", b.Unary(core::UnaryOp::kIndirection, E("p"))));
            ret = T(store);
        }
        body.Push(b.CallStmt(b.Call("workgroupBarrier")));
        body.Push(Return(E("result")));
        ast::Type ptr = b.types.TemplatedTypeExpr("ptr", core::AddressSpace::kWorkgroup, T(store));
        return Fn("lumo_workgroupUniformLoad", Params{b.Param("p", ptr)}, ret, std::move(body));
    }

    const ast::Expression* Rgba8StorageTextureType(const core::type::StorageTexture* st) {
        std::string_view name;
        // Keeps the dimension and access of the source type and changes only the texel format.
        // WGSL has no cube storage textures, so those dimensions are an internal error.
        switch (st->Dim()) {
            case core::type::TextureDimension::k1d:
                name = "texture_storage_1d";
                break;
            case core::type::TextureDimension::k2d:
                name = "texture_storage_2d";
                break;
            case core::type::TextureDimension::k2dArray:
                name = "texture_storage_2d_array";
                break;
            case core::type::TextureDimension::k3d:
                name = "texture_storage_3d";
                break;
            case core::type::TextureDimension::kCube:
            case core::type::TextureDimension::kCubeArray:
            case core::type::TextureDimension::kNone:
                LUMO_ICE() << "invalid storage_texture  dimensions: "
                           << core::type::ToString(st->Dim());
        }
        return b.types.TemplatedTypeExpr(name, core::TexelFormat::kRgba8Unorm, st->Access()).expr;
    }

    /// `textureLoad(...).bgra`; the call cloned without its own replacement.
    const ast::Expression* SwizzleTextureLoad(const ast::CallExpression* call) {
        // A plain Clone would find the replacement registered for this call and come back here.
        // The swizzle exchanges red and blue, so (1, 2, 3, 4) becomes (3, 2, 1, 4); it is its own
        // inverse, which is why stores use it too.
        return b.MemberAccessor(ctx.ctx.CloneUntransformed(call), "bgra");
    }

    /// `textureStore(t, coords, [index,] value.bgra)`.
    const ast::Expression* SwizzleTextureStore(const ast::CallExpression* call,
                                               int32_t value_index) {
        Exprs args;
        // Every argument is cloned through ctx, so rewrites nested in it apply; only the one at
        // value_index is swizzled.
        for (size_t i = 0; i < call->args.Length(); ++i) {
            const ast::Expression* arg = ctx.ctx.Clone(call->args[i]);
            if (int32_t(i) == value_index) {
                arg = b.MemberAccessor(arg, "bgra");
            }
            args.Push(arg);
        }
        return b.Call("textureStore", std::move(args));
    }
};

ApplyResult BuiltinPolyfill::Apply(const Program& program, const DataMap& inputs, DataMap&) const {
    // The Config is optional: without one nothing is replaced and no error is raised.
    const Config* cfg = inputs.Get<Config>();
    if (cfg == nullptr) {
        return std::nullopt;
    }
    State state(program, *cfg);
    return state.Run();
}

}  // namespace lumo::ast::transform

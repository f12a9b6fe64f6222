// Test helpers for the constant evaluator: a compact description of constants (Val) that table
// rows can hold before any manager exists, and a fixture that builds them and renders results
// and diagnostics as text.
#ifndef SRC_LUMO_LANG_CORE_CONSTANT_EVAL_TEST_HELPER_H_
#define SRC_LUMO_LANG_CORE_CONSTANT_EVAL_TEST_HELPER_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/constant/eval.h"
#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/utils/text/string_stream.h"

namespace lumo::core::constant::test {

namespace ty = core::type;

// Bounds and texts the evaluator tests share.
inline constexpr int64_t kAIntMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kAIntMin = std::numeric_limits<int64_t>::min();
inline constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
inline constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
inline constexpr float kF32Max = std::numeric_limits<float>::max();
inline const std::string k3e38 = FloatToString(3e38f);

/// The diagnostic lines as the fixture renders them.
inline std::string Error(const std::string& message) {
    return "error: " + message;
}
inline std::string Warning(const std::string& message) {
    return "warning: " + message;
}
inline std::string Note(const std::string& message) {
    return "note: " + message;
}

/// A constant before it is made: a scalar of one number type, or a vector or matrix of Vals.
struct Val {
    enum class Kind { kAInt, kAFloat, kI32, kU32, kF32, kF16, kBool, kVec, kMat };
    Kind kind = Kind::kAInt;
    int64_t i = 0;
    double f = 0;
    std::vector<Val> elements;
};

inline Val AI(int64_t v) {
    return Val{Val::Kind::kAInt, v, 0, {}};
}
inline Val AF(double v) {
    return Val{Val::Kind::kAFloat, 0, v, {}};
}
inline Val I(int32_t v) {
    return Val{Val::Kind::kI32, v, 0, {}};
}
inline Val U(uint32_t v) {
    return Val{Val::Kind::kU32, static_cast<int64_t>(v), 0, {}};
}
inline Val F(float v) {
    return Val{Val::Kind::kF32, 0, static_cast<double>(v), {}};
}
/// An f16, quantized as every f16 constant is.
inline Val H(float v) {
    return Val{Val::Kind::kF16, 0, static_cast<double>(f16::Quantize(v)), {}};
}
inline Val B(bool v) {
    return Val{Val::Kind::kBool, v ? 1 : 0, 0, {}};
}
inline Val Vec(std::vector<Val> elements) {
    return Val{Val::Kind::kVec, 0, 0, std::move(elements)};
}
/// A matrix from its column vectors.
inline Val Mat(std::vector<Val> columns) {
    return Val{Val::Kind::kMat, 0, 0, std::move(columns)};
}

/// The member form shared by the evaluator's operator, constructor and builtin members.
using Member = Eval::Result (Eval::*)(const ty::Type*, Eval::Args, const Source&);

/// A member's expected outcome: a value (when it succeeds) and the diagnostics, one line each,
/// "error: ", "warning: " or "note: " then the plain message.
struct Expect {
    std::optional<Val> value;
    std::string diagnostics;
};
inline Expect Ok(Val v) {
    return Expect{std::move(v), ""};
}
inline Expect Fails(std::string diagnostics) {
    return Expect{std::nullopt, std::move(diagnostics)};
}
inline Expect Warns(Val v, std::string diagnostics) {
    return Expect{std::move(v), std::move(diagnostics)};
}

/// Owns a manager, a diagnostic list and an evaluator of each mode over them.
class EvalFixture {
  public:
    const ty::Type* TypeOf(const Val& v) {
        switch (v.kind) {
            case Val::Kind::kAInt:
                return mgr.types.Get<ty::AbstractInt>();
            case Val::Kind::kAFloat:
                return mgr.types.Get<ty::AbstractFloat>();
            case Val::Kind::kI32:
                return mgr.types.Get<ty::I32>();
            case Val::Kind::kU32:
                return mgr.types.Get<ty::U32>();
            case Val::Kind::kF32:
                return mgr.types.Get<ty::F32>();
            case Val::Kind::kF16:
                return mgr.types.Get<ty::F16>();
            case Val::Kind::kBool:
                return mgr.types.Get<ty::Bool>();
            case Val::Kind::kVec:
                return mgr.types.vec(TypeOf(v.elements[0]),
                                     static_cast<uint32_t>(v.elements.size()));
            case Val::Kind::kMat:
                return mgr.types.mat(TypeOf(v.elements[0])->As<ty::Vector>(),
                                     static_cast<uint32_t>(v.elements.size()));
        }
        return nullptr;
    }

    const Value* Make(const Val& v) {
        switch (v.kind) {
            case Val::Kind::kAInt:
                return mgr.Get(AInt(v.i));
            case Val::Kind::kAFloat:
                return mgr.Get(AFloat(v.f));
            case Val::Kind::kI32:
                return mgr.Get(i32(static_cast<int32_t>(v.i)));
            case Val::Kind::kU32:
                return mgr.Get(u32(static_cast<uint32_t>(v.i)));
            case Val::Kind::kF32:
                return mgr.Get(f32(static_cast<float>(v.f)));
            case Val::Kind::kF16:
                return mgr.Get(f16(static_cast<float>(v.f)));
            case Val::Kind::kBool:
                return mgr.Get(v.i != 0);
            case Val::Kind::kVec:
            case Val::Kind::kMat: {
                Vector<const Value*, 4> elements;
                for (const Val& el : v.elements) {
                    elements.Push(Make(el));
                }
                return mgr.Composite(TypeOf(v), elements);
            }
        }
        return nullptr;
    }

    /// The evaluator of the given mode.
    Eval& Evaluator(bool lenient) { return lenient ? lenient_eval : eval; }

    /// Runs @p member over @p args into @p result_ty.
    Eval::Result Run(Member member,
                     const ty::Type* result_ty,
                     const std::vector<Val>& args,
                     bool lenient) {
        Vector<const Value*, 4> values;
        for (const Val& arg : args) {
            values.Push(Make(arg));
        }
        return (Evaluator(lenient).*member)(result_ty, values, source);
    }

    /// The diagnostics so far, one line each.
    std::string Diagnostics() const {
        std::string out;
        for (const diag::Diagnostic& d : diags) {
            if (!out.empty()) {
                out += "\n";
            }
            switch (d.severity) {
                case diag::Severity::Error:
                    out += "error: ";
                    break;
                case diag::Severity::Warning:
                    out += "warning: ";
                    break;
                case diag::Severity::Note:
                    out += "note: ";
                    break;
            }
            out += d.message.Plain();
        }
        return out;
    }

    /// @p result rendered as text (see Str(const Value*)), or "<failure>".
    std::string Str(const Eval::Result& result) const {
        if (result != Success) {
            return "<failure>";
        }
        return Str(result.Get());
    }

    /// The type and elements of @p v with every float in round-trip precision and its sign, so
    /// that two renderings are equal exactly when the values are equal bit for bit.
    static std::string Str(const Value* v) {
        if (v == nullptr) {
            return "<null>";
        }
        StringStream out;
        out << v->Type()->FriendlyName();
        if (auto* s = v->As<Scalar<f32>>()) {
            out << "(" << s->value.value << ")";
        } else if (auto* h = v->As<Scalar<f16>>()) {
            out << "(" << h->value.value << ")";
        } else if (auto* a = v->As<Scalar<AFloat>>()) {
            out << "(" << a->value.value << ")";
        } else if (auto* b = v->As<Scalar<bool>>()) {
            out << (b->value ? "(true)" : "(false)");
        } else if (v->Is<ScalarBase>()) {
            out << "(" << v->ValueAs<AInt>().value << ")";
        } else {
            out << "(";
            for (size_t i = 0; i < v->NumElements(); i++) {
                out << (i ? ", " : "") << Str(v->Index(i));
            }
            out << ")";
        }
        return out.str();
    }

    /// Checks @p result and the diagnostics against @p expect, with the result type @p result_ty.
    void Check(const Eval::Result& result, const Expect& expect) {
        if (expect.value) {
            ASSERT_EQ(result, Success) << Diagnostics();
            EXPECT_EQ(Str(result), Str(Make(*expect.value)));
            // Interning makes an equal value the very same object.
            EXPECT_EQ(result.Get(), Make(*expect.value));
        } else {
            EXPECT_NE(result, Success) << Str(result);
        }
        EXPECT_EQ(Diagnostics(), expect.diagnostics);
    }

    Manager mgr;
    diag::List diags;
    Source source;
    Eval eval{mgr, diags, /* lenient */ false};
    Eval lenient_eval{mgr, diags, /* lenient */ true};
};

/// One row of a member table: the member, its arguments, the mode and the expected outcome. The
/// result type is the expected value's type, else `result` when given, else the type of the
/// argument with the most elements.
struct MemberCase {
    std::string name;
    Member member;
    std::vector<Val> args;
    Expect expect;
    bool lenient = false;
    std::optional<Val> result = std::nullopt;
};

inline std::ostream& operator<<(std::ostream& out, const MemberCase& c) {
    return out << c.name;
}

/// Runs one MemberCase.
inline void RunMemberCase(EvalFixture& fixture, const MemberCase& c) {
    const ty::Type* result_ty = nullptr;
    if (c.expect.value) {
        result_ty = fixture.TypeOf(*c.expect.value);
    } else if (c.result) {
        result_ty = fixture.TypeOf(*c.result);
    } else {
        size_t most = 0;
        for (const Val& arg : c.args) {
            size_t n = arg.elements.empty() ? 1 : arg.elements.size();
            if (result_ty == nullptr || n > most) {
                result_ty = fixture.TypeOf(arg);
                most = n;
            }
        }
    }
    Eval::Result result = fixture.Run(c.member, result_ty, c.args, c.lenient);
    fixture.Check(result, c.expect);
}

/// Runs @p c again in lenient mode when it folds without any report: leniency only turns errors
/// into warnings, so a clean fold must give the same value there. Other rows are not run.
inline void RunMemberCaseLenient(EvalFixture& fixture, MemberCase c) {
    if (c.lenient || !c.expect.diagnostics.empty()) {
        return;
    }
    c.lenient = true;
    RunMemberCase(fixture, c);
}

/// @p fn of @p x computed by the platform library at run time, as the evaluator does: the
/// compiler would fold a call on a constant with its own, correctly rounded arithmetic, which may
/// differ in the last bit.
template <typename T>
T AtRunTime(T (*fn)(T), T x) {
    volatile T v = x;
    return fn(v);
}

/// Names table rows after their `name` field.
struct CaseName {
    template <typename PARAM>
    std::string operator()(const testing::TestParamInfo<PARAM>& info) const {
        return info.param.name;
    }
};

}  // namespace lumo::core::constant::test

#endif  // SRC_LUMO_LANG_CORE_CONSTANT_EVAL_TEST_HELPER_H_

// The fixture of the hlsl.BuiltinPolyfill tests: handle variables, a function to fill, the run
// and the dump after it.
#ifndef SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_TEST_HELPER_H_
#define SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_TEST_HELPER_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lumo/lang/core/constant/manager.h"
#include "lumo/lang/core/ir/function_param.h"
#include "lumo/lang/core/intrinsic/dialect_calls_test_util.h"
#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/hlsl/writer/raise/builtin_polyfill.h"

namespace lumo::hlsl::writer::raise {

class BuiltinPolyfillHelper : public core::ir::IRTestHelper {
  public:
    const core::type::Type* f16() { return Ty().Get<core::type::F16>(); }
    const core::type::Type* vec(const core::type::Type* el, uint32_t n) { return Ty().vec(el, n); }
    const core::type::Type* Sampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
    }
    const core::type::Type* ComparisonSampler() {
        return Ty().Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
    }

    /// The constant of @p type made of @p elements (numbers of the element type).
    template <typename... T>
    core::ir::Constant* Composite(const core::type::Type* type, T... elements) {
        Vector<const core::constant::Value*, 4> values{mod.constant_values.Get(elements)...};
        return b.Constant(mod.constant_values.Composite(type, values));
    }

    /// A function "f" returning void with one parameter per entry of @p params (name, type);
    /// @p body fills it before its return.
    core::ir::Function* Fn(std::vector<std::pair<const char*, const core::type::Type*>> params,
                           const std::function<void(VectorRef<core::ir::FunctionParam*>)>& body,
                           const char* name = "f") {
        auto* fn = b.Function(name, void_());
        Vector<core::ir::FunctionParam*, 4> ps;
        for (const auto& [param_name, type] : params) {
            ps.Push(b.FunctionParam(param_name, type));
        }
        fn->SetParams(ps);
        b.Append(fn->Block(), [&] {
            body(ps);
            b.Return(fn);
        });
        return fn;
    }

    /// Runs the pass, which must succeed, leave every use set exact and make only calls that fit
    /// the HLSL intrinsic table. @returns the dump.
    std::string RunPass() {
        EXPECT_EQ(BuiltinPolyfill(mod), Success);
        core::ir::ExpectUsesExact(mod);
        for (const std::string& unfit : core::intrinsic::test::UnfitDialectCalls(mod)) {
            ADD_FAILURE() << unfit;
        }
        return Str();
    }
};

class BuiltinPolyfillTest : public testing::Test, public BuiltinPolyfillHelper {};

template <typename PARAM>
class BuiltinPolyfillTestWithParam : public testing::TestWithParam<PARAM>,
                                     public BuiltinPolyfillHelper {};

}  // namespace lumo::hlsl::writer::raise

#endif  // SRC_LUMO_LANG_HLSL_WRITER_RAISE_BUILTIN_POLYFILL_TEST_HELPER_H_

// Tests of core.DirectVariableAccess: module in, dump out.
#include "lumo/lang/core/ir/transform/direct_variable_access.h"

#include <string>

#include "lumo/lang/core/ir/ir_test_helper.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/texture.h"

namespace lumo::core::ir::transform {
namespace {

using Stage = Function::PipelineStage;

// Each test builds a module with the helpers below, calls Run, and compares the whole printed
// module with a literal. The numbers in the dumps follow the order in which instructions were
// created, so an expectation pins down the order in which the pass makes its instructions as well
// as the result. Callees are built before Main, which puts them ahead of main in the function
// list.
class DirectVariableAccessTest : public IRTest {
  protected:
    /// struct S { a: array<vec4<f32>, 4>, b: f32 }
    const core::type::Struct* S() {
        // Built once and cached, so that the variables, parameters and accesses of one test all
        // use the same struct type.
        if (s_ == nullptr) {
            Vector<core::type::Manager::StructMemberDesc, 2> members;
            members.Push({mod.symbols.Register("a"), Ty().array(vec4f(), 4)});
            members.Push({mod.symbols.Register("b"), f32()});
            s_ = Ty().Struct(mod.symbols.Register("S"), members, /*internal=*/false);
        }
        return s_;
    }

    /// A module-scope storage variable of S at (0, @p binding).
    Var* Buffer(const char* name, uint32_t binding) {
        Var* v = nullptr;
        // Appending to the root block is what makes the variable module-scope.
        b.Append(mod.root_block, [&] {
            v = b.Var(name, ptr(AddressSpace::kStorage, S()));
            v->SetBindingPoint(0, binding);
        });
        return v;
    }

    /// fn get(p: @p param_ty) -> void { let x = load(p); }
    Function* Getter(const char* name, const core::type::Type* param_ty) {
        Function* fn = b.Function(name, void_());
        FunctionParam* p = b.FunctionParam("p", param_ty);
        fn->SetParams({p});
        // The load is the one use of the parameter, and the let named x makes it easy to find in
        // the dump.
        b.Append(fn->Block(), [&] {
            b.Let("x", b.Load(p));
            b.Return(fn);
        });
        return fn;
    }

    /// A compute entry point "main" with an i32 parameter-free body built by @p body.
    Function* Main(const std::function<void()>& body) {
        Function* fn = b.Function("main", void_(), Stage::kCompute);
        fn->SetWorkgroupSize(U(1), U(1), U(1));
        // The body runs with main's block as the insertion point, and the return is added after
        // it, so a body must not add its own terminator.
        b.Append(fn->Block(), [&] {
            body();
            b.Return(fn);
        });
        return fn;
    }

    Result<SuccessType> Run(const DirectVariableAccessOptions& options = {}) {
        auto result = DirectVariableAccess(mod, options);
        // Checked after the pass whatever it returned, so each test that calls Run covers the use
        // lists too.
        ExpectUsesExact(mod);
        return result;
    }

    // GoogleTest makes a new fixture object for each test, so this starts out null along with a
    // fresh module.
    const core::type::Struct* s_ = nullptr;
};

// Both chains have the shape "buf, member 0, one dynamic index". The index values, a loaded i32
// and the constant 3, travel in the array argument, so one variant serves both calls.
TEST_F(DirectVariableAccessTest, CallsThatDifferInIndexValuesShareAVariant) {
    Var* buf = Buffer("buf", 0);
    Function* get = Getter("get", ptr(AddressSpace::kStorage, vec4f()));
    Main([&] {
        Var* iv = b.Var("iv", fn_ptr(i32()));
        auto* i = b.Load(iv);
        b.Call(void_(), get, b.Access(ptr(AddressSpace::kStorage, vec4f()), buf, U(0), i));
        b.Call(void_(), get, b.Access(ptr(AddressSpace::kStorage, vec4f()), buf, U(0), U(3)));
    });
    ASSERT_EQ(Run(), Success);
    // Instructions #0 to #10 were built by the test; later numbers come from the pass. The i32
    // index needs a convert (#11) before it goes into the array, while 3u is already u32 and is
    // used as it is.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
function @get(%p_indices:array<u32, 1>) -> void:
  #17 access %p_indices, 0u -> %17:u32
  #18 access %buf, 0u, %17 -> %18:ptr<storage, vec4<f32>, read_write>
  #13 load %18 -> %13:vec4<f32>
  #14 let %13 -> %x:vec4<f32>
  #15 return @get
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #4 var null -> %iv:ptr<function, i32, read_write>
  #5 load %iv -> %5:i32
  #11 convert %5 -> %11:u32
  #12 construct %11 -> %12:array<u32, 1>
  #7 call @get, %12 -> %7:void
  #16 construct 3u -> %16:array<u32, 1>
  #9 call @get, %16 -> %9:void
  #10 return @main
)");
}

// Both calls take member 1 and differ just in the variable. With no dynamic index and a
// module-scope root, the variants need no parameters and the calls pass no arguments.
TEST_F(DirectVariableAccessTest, DifferentRootsGetVariantsOfOneName) {
    Var* buf = Buffer("buf", 0);
    Var* other = Buffer("other", 1);
    Function* get = Getter("get", ptr(AddressSpace::kStorage, f32()));
    UserCall* first = nullptr;
    UserCall* second = nullptr;
    Main([&] {
        first = b.Call(void_(), get, b.Access(ptr(AddressSpace::kStorage, f32()), buf, U(1)));
        second = b.Call(void_(), get, b.Access(ptr(AddressSpace::kStorage, f32()), other, U(1)));
    });
    ASSERT_EQ(Run(), Success);
    // The variants replace get in the order they were made.
    ASSERT_EQ(mod.functions.Length(), 3u);
    // The targets are compared by pointer because both variants print as @get, so the dump alone
    // cannot show which call goes to which.
    EXPECT_EQ(first->Target(), mod.functions[0]);
    EXPECT_EQ(second->Target(), mod.functions[1]);
    // The access in the second variant (#16) has a lower number than the one in the first (#17):
    // bodies are cloned in creation order, but these accesses are made in the reverse order.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
  #1 var[@binding(0, 1)] null -> %other:ptr<storage, S, read_write>
function @get() -> void:
  #17 access %buf, 1u -> %17:ptr<storage, f32, read_write>
  #10 load %17 -> %10:f32
  #11 let %10 -> %x:f32
  #12 return @get
function @get() -> void:
  #16 access %other, 1u -> %16:ptr<storage, f32, read_write>
  #13 load %16 -> %13:f32
  #14 let %13 -> %x:f32
  #15 return @get
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #6 call @get -> %6:void
  #8 call @get -> %8:void
  #9 return @main
)");
}

// Another function cannot name the local variable, so it is passed as %p_root. The chain is
// followed through the let, and both the let and its access are gone from main afterwards. The
// constant 2i still counts as a dynamic index, since it selects an array element and not a
// structure member.
TEST_F(DirectVariableAccessTest, FunctionPointerRootIsPassedAsRootParameter) {
    Function* get = Getter("get", fn_ptr(vec4f()));
    Main([&] {
        Var* local = b.Var("local", fn_ptr(S()));
        b.Call(void_(), get, b.Let("l", b.Access(fn_ptr(vec4f()), local, U(0), I(2))));
    });
    DirectVariableAccessOptions options;
    options.function_pointers = true;
    ASSERT_EQ(Run(options), Success);
    EXPECT_EQ(Str(), R"(root:
  <empty>
function @get(%p_root:ptr<function, S, read_write>, %p_indices:array<u32, 1>) -> void:
  #13 access %p_indices, 0u -> %13:u32
  #14 access %p_root, 0u, %13 -> %14:ptr<function, vec4<f32>, read_write>
  #10 load %14 -> %10:vec4<f32>
  #11 let %10 -> %x:vec4<f32>
  #12 return @get
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #3 var null -> %local:ptr<function, S, read_write>
  #8 convert 2i -> %8:u32
  #9 construct %8 -> %9:array<u32, 1>
  #6 call @get, %local, %9 -> %6:void
  #7 return @main
)");
}

// The pointer given to inner starts at outer's own parameter, so its root is known only once outer
// has been forked for buf: main passes buf, outer adds member 1, and inner ends up with "buf, 1".
TEST_F(DirectVariableAccessTest, VariantCallsReachBackToTheOuterRoot) {
    Var* buf = Buffer("buf", 0);
    Function* inner = Getter("inner", ptr(AddressSpace::kStorage, f32()));
    Function* outer = b.Function("outer", void_());
    FunctionParam* q = b.FunctionParam("q", ptr(AddressSpace::kStorage, S()));
    outer->SetParams({q});
    b.Append(outer->Block(), [&] {
        b.Call(void_(), inner, b.Access(ptr(AddressSpace::kStorage, f32()), q, U(1)));
        b.Return(outer);
    });
    // Never called: removed.
    Getter("unused", ptr(AddressSpace::kStorage, f32()));
    Main([&] { b.Call(void_(), outer, buf); });
    ASSERT_EQ(Run(), Success);
    // The body of outer is cloned first (#13, #14) and that of inner after it (#15 to #17), yet
    // inner is printed first because a variant takes the list position of the function it
    // replaces.
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %buf:ptr<storage, S, read_write>
function @inner() -> void:
  #18 access %buf, 1u -> %18:ptr<storage, f32, read_write>
  #15 load %18 -> %15:f32
  #16 let %15 -> %x:f32
  #17 return @inner
function @outer() -> void:
  #13 call @inner -> %13:void
  #14 return @outer
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #10 call @outer -> %10:void
  #11 return @main
)");
}

// The pass runs twice on one module, first with default options and then with handle parameters
// enabled. The load moves from main into dims, so the call has nothing left to pass.
TEST_F(DirectVariableAccessTest, HandleParametersReadTheirVariable) {
    auto* tex_ty = Ty().sampled_texture(core::type::TextureDimension::k2d, f32());
    Var* tex = nullptr;
    b.Append(mod.root_block, [&] {
        tex = b.Var("tex", ptr(AddressSpace::kHandle, tex_ty));
        tex->SetBindingPoint(0, 0);
    });
    Function* dims = b.Function("dims", void_());
    FunctionParam* t = b.FunctionParam("t", tex_ty);
    dims->SetParams({t});
    b.Append(dims->Block(), [&] {
        b.Let("d", b.Call(Ty().vec2(u32()), core::BuiltinFn::kTextureDimensions, t));
        b.Return(dims);
    });
    Main([&] { b.Call(void_(), dims, b.Load(tex)); });
    const std::string before = Str();
    // Without the handle mode the texture stays a parameter.
    ASSERT_EQ(Run(), Success);
    // Equal dumps mean that the first run changed no instruction, name or number.
    EXPECT_EQ(Str(), before);
    DirectVariableAccessOptions options;
    options.handle_parameters = true;
    ASSERT_EQ(Run(options), Success);
    EXPECT_EQ(Str(), R"(root:
  #0 var[@binding(0, 0)] null -> %tex:ptr<handle, texture_2d<f32>, read>
function @dims() -> void:
  #10 load %tex -> %10:texture_2d<f32>
  #7 textureDimensions %10 -> %7:vec2<u32>
  #8 let %7 -> %d:vec2<u32>
  #9 return @dims
function @main() -> void [compute, workgroup_size(1u, 1u, 1u)]:
  #5 call @dims -> %5:void
  #6 return @main
)");
}

}  // namespace
}  // namespace lumo::core::ir::transform

// Tests of the builtin type names that need an extension, a language feature or an AST transform:
// binding arrays, input attachments, subgroup matrices and the builtin result structures.

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/type/binding_array.h"
#include "lumo/lang/core/type/struct.h"
#include "lumo/lang/core/type/subgroup_matrix.h"
#include "lumo/lang/wgsl/ast/block_statement.h"
#include "lumo/lang/wgsl/ast/builder.h"
#include "lumo/lang/wgsl/ast/function.h"
#include "lumo/lang/wgsl/ast/let.h"
#include "lumo/lang/wgsl/ast/module.h"
#include "lumo/lang/wgsl/ast/variable_decl_statement.h"
#include "lumo/lang/wgsl/program/program_builder.h"
#include "lumo/lang/wgsl/resolver/resolver.h"
#include "lumo/lang/wgsl/resolver/resolver_test_helper.h"
#include "lumo/lang/wgsl/sem/function.h"
#include "lumo/lang/wgsl/sem/variable.h"

namespace lumo::resolver {
namespace {

using test::ResolveWgsl;

constexpr const char* kMatrixEnable = "enable quorvex_experimental_subgroup_matrix;\n";
// A plain character pointer, so a row has to wrap it in std::string before it can append the
// snippet with +.
constexpr const char* kAttachmentEnable = "enable quorvex_internal_input_attachments;\n";

// The two texts are std::string because many rows join them from an enable line and a snippet when
// the table is built; the name can stay a literal.
struct BuiltinTypeCase {
    const char* name;
    std::string wgsl;
    std::string diagnostics;  // empty: resolves without diagnostics
};

// GoogleTest looks this function up by the namespace of its argument, so it has to stay in the
// same namespace as the struct. It keeps failure output down to the row name.
void PrintTo(const BuiltinTypeCase& c, std::ostream* out) {
    *out << c.name;
}

class ResolverBuiltinTypeTest : public testing::TestWithParam<BuiltinTypeCase> {};

TEST_P(ResolverBuiltinTypeTest, Diagnostics) {
    auto r = ResolveWgsl(GetParam().wgsl);
    // The whole text is compared, with positions, notes and the newline at the end of each
    // message, so an extra or missing note fails the row too. The snippet is printed on a
    // mismatch.
    EXPECT_EQ(r.Diagnostics(), GetParam().diagnostics) << GetParam().wgsl;
    // Validity follows from the expected text: a row whose text lacks the word "error" has to give
    // a valid program.
    EXPECT_EQ(r.program.IsValid(), GetParam().diagnostics.find("error") == std::string::npos);
}

// The column tells which part is blamed. For the binding_array rows that begin with group and
// binding attributes, 23 is the var keyword, 32 the type name, 45 the place right after that name
// where '<' was expected, and 63 the count argument. In the subgroup matrix rows of the form 'fn
// f() { var m : subgroup_matrix_left<...', 18 is the type name, 44 the column count and 47 the row
// count. A row count of 0.5 is refused because it truncates to 0, which is below 1.
const std::vector<BuiltinTypeCase> kBuiltinTypeCases = {
    // Binding arrays: a sampled-texture element, a constant positive count, the handle space.
    {"BindingArray",
     "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 4>;\n"
     "@group(0) @binding(1) var s : sampler;\n"
     "@fragment fn main() -> @location(0) vec4f { return textureSample(ts[3], s, vec2f()); }",
     ""},
    {"BindingArrayWithoutArguments", "@group(0) @binding(0) var ts : binding_array;",
     "1:45 error: expected '<' for 'binding_array'\n"},
    {"BindingArrayOneArgument", "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>>;",
     "1:32 error: 'binding_array' requires 2 template arguments\n"},
    {"BindingArrayCountZero", "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 0>;",
     "1:63 error: array count (0) must be greater than 0\n"},
    {"BindingArrayCountNotInteger",
     "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 2.0>;",
     "1:63 error: array count must evaluate to a constant integer expression, but is type "
     "'f32'\n"},
    {"BindingArrayOverrideCount",
     "override n = 4;\n@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, n>;",
     "2:32 error: binding_array count must be a constant expression\n"},
    {"BindingArrayOfSamplers", "@group(0) @binding(0) var ss : binding_array<sampler, 2>;",
     "1:32 error: binding_array element type must be a sampled texture type\n"},
    {"BindingArrayOfStorageTextures",
     "@group(0) @binding(0) var ts : binding_array<texture_storage_2d<r32uint, write>, 2>;",
     "1:32 error: binding_array element type must be a sampled texture type\n"},
    {"BindingArrayWithAddressSpace",
     "@group(0) @binding(0) var<private> ts : binding_array<texture_2d<f32>, 4>;",
     "1:23 error: variables of type 'binding_array<texture_2d<f32>, 4>' must not specify an "
     "address space\n"},
    {"BindingArrayPointer", "fn f(p : ptr<function, binding_array<texture_2d<f32>, 4>>) {}",
     "1:10 error: pointer can not be formed to handle type binding_array<texture_2d<f32>, 4>\n"},
    {"BindingArrayLet",
     "@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 4>;\n"
     "fn f() { let t = ts; }",
     "2:14 error: binding_array<texture_2d<f32>, 4> cannot be used as the type of a 'let'\n"},

    // Input attachments: the extension, an f32, i32 or u32 type, an index, fragment only.
    {"InputAttachment",
     std::string(kAttachmentEnable) +
         "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment<f32>;\n"
         "@fragment fn main() -> @location(0) vec4f { return inputAttachmentLoad(ia); }",
     ""},
    {"InputAttachmentWithoutExtension",
     "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment<f32>;",
     "1:59 error: use of 'input_attachment' requires enabling extension "
     "'quorvex_internal_input_attachments'\n"},
    {"InputAttachmentWithoutArguments",
     std::string(kAttachmentEnable) +
         "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment;",
     "2:75 error: expected '<' for 'input_attachment'\n"},
    {"InputAttachmentTwoArguments",
     std::string(kAttachmentEnable) +
         "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment<f32, i32>;",
     "2:59 error: 'input_attachment' requires 1 template arguments\n"},
    {"InputAttachmentOfBool",
     std::string(kAttachmentEnable) +
         "@group(0) @binding(0) @input_attachment_index(1) var ia : input_attachment<bool>;",
     "2:59 error: input_attachment<type>: type must be f32, i32 or u32\n"},
    {"InputAttachmentWithoutIndex",
     std::string(kAttachmentEnable) + "@group(0) @binding(0) var ia : input_attachment<i32>;",
     "2:23 error: 'input_attachment' variables require '@input_attachment_index' attribute\n"},
    {"InputAttachmentLoadInCompute",
     std::string(kAttachmentEnable) +
         "@group(0) @binding(0) @input_attachment_index(0) var ia : input_attachment<u32>;\n"
         "@compute @workgroup_size(1) fn main() { _ = inputAttachmentLoad(ia); }",
     "3:45 error: built-in cannot be used by compute pipeline stage\n"},

    // Subgroup matrices.
    {"SubgroupMatrix",
     std::string(kMatrixEnable) + "@compute @workgroup_size(64) fn main() {\n"
                                  "  var l : subgroup_matrix_left<f32, 8, 8>;\n"
                                  "  var r = subgroup_matrix_right<f32, 8, 8>(2.0);\n"
                                  "  var acc : subgroup_matrix_result<f32, 8, 8>;\n"
                                  "  acc = subgroupMatrixMultiplyAccumulate(l, r, acc);\n"
                                  "}",
     ""},
    {"SubgroupMatrixWithoutExtension",
     "@compute @workgroup_size(64) fn main() { var m : subgroup_matrix_left<f32, 8, 8>; }",
     "1:50 error: use of 'subgroup_matrix_*' requires enabling extension "
     "'quorvex_experimental_subgroup_matrix'\n"},
    {"SubgroupMatrixWithoutArguments",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left; }",
     "2:38 error: expected '<' for 'subgroup_matrix_left'\n"},
    {"SubgroupMatrixTwoArguments",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_right<f32, 8>; }",
     "2:18 error: 'subgroup_matrix_right' requires 3 template arguments\n"},
    {"SubgroupMatrixColumnCountZero",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<f32, 0, 8>; }",
     "2:44 error: subgroup matrix column count must be a constant positive integer\n"},
    {"SubgroupMatrixRowCountBelowOne",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<f32, 8, 0.5>; }",
     "2:47 error: subgroup matrix row count must be a constant positive integer\n"},
    {"SubgroupMatrixRowCountNegative",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<f32, 8, -8>; }",
     "2:47 error: subgroup matrix row count must be a constant positive integer\n"},
    // Beyond the range of i64: no undefined conversion, still below 1.
    {"SubgroupMatrixRowCountHugeNegative",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<f32, 8, -1e30>; }",
     "2:47 error: subgroup matrix row count must be a constant positive integer\n"},
    {"SubgroupMatrixOverrideCount",
     std::string(kMatrixEnable) +
         "override n = 8;\nfn f() { var m : subgroup_matrix_result<f32, n, 8>; }",
     "3:46 error: subgroup matrix column count must be a constant positive integer\n"},
    {"SubgroupMatrixCountIsType",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<f32, i32, 8>; }",
     "2:44 error: cannot use type 'i32' as value\n"
     "2:47 note: are you missing '()'?\n"},
    {"SubgroupMatrixOfBool",
     std::string(kMatrixEnable) + "fn f() { var m : subgroup_matrix_left<bool, 8, 8>; }",
     "2:18 error: subgroup_matrix element type must be f32, f16, i32, or u32\n"},
    {"SubgroupMatrixInPrivate",
     std::string(kMatrixEnable) + "var<private> m : subgroup_matrix_left<f32, 8, 8>;",
     "2:18 error: subgroup matrix types cannot be declared in the 'private' address space\n"},
    {"SubgroupMatrixArrayInWorkgroup",
     std::string(kMatrixEnable) + "var<workgroup> m : array<subgroup_matrix_left<f32, 8, 8>, 2>;",
     "2:20 error: subgroup matrix types cannot be declared in the 'workgroup' address space\n"},
    {"SubgroupMatrixPointerToPrivate",
     std::string(kMatrixEnable) + "fn f(p : ptr<private, subgroup_matrix_left<f32, 8, 8>>) {}",
     "2:23 error: subgroup matrix types cannot be declared in the 'private' address space\n"
     "2:10 note: while instantiating 'ptr<private, subgroup_matrix_left<f32, 8, 8>, "
     "read_write>'\n"},
    {"SubgroupMatrixPointerToFunction",
     std::string(kMatrixEnable) + "fn f(p : ptr<function, subgroup_matrix_left<f32, 8, 8>>) {}",
     ""},
    {"SubgroupMatrixInFragment",
     std::string(kMatrixEnable) + "fn helper() { var m : subgroup_matrix_left<f32, 8, 8>; }\n"
                                  "@fragment fn main() { helper(); }",
     "2:23 error: subgroup matrix type cannot be used in fragment pipeline stage\n"
     "2:1 note: called by function 'helper'\n"
     "3:11 note: called by entry point 'main'\n"},
    // A structure holding a subgroup matrix is recorded where a function names it.
    {"SubgroupMatrixStructureInVertex",
     std::string(kMatrixEnable) +
         "struct S { m : subgroup_matrix_result<u32, 8, 8> }\n"
         "@vertex fn main() -> @builtin(position) vec4f { var s : S; return vec4f(); }",
     "3:57 error: subgroup matrix type cannot be used in vertex pipeline stage\n"},
    // Now that the types resolve, the uniformity analysis sees their declarations.
    {"SubgroupMatrixDeclaredInNonUniformControlFlow",
     std::string(kMatrixEnable) +
         "@compute @workgroup_size(64) fn main(@builtin(local_invocation_index) i : u32) {\n"
         "  if (i > 3) { var m : subgroup_matrix_left<f32, 8, 8>; }\n"
         "}",
     "3:16 error: variables that contain subgroup matrix types cannot be declared in "
     "non-uniform control flow\n"
     "3:3 note: control flow depends on possibly non-uniform value\n"
     "3:7 note: builtin 'i' of 'main' may be non-uniform\n"},
    {"SubgroupMatrixDeclaredInUniformControlFlow",
     std::string(kMatrixEnable) +
         "@compute @workgroup_size(64) fn main(@builtin(workgroup_id) w : vec3u) {\n"
         "  if (w.x > 3) { var m : subgroup_matrix_left<f32, 8, 8>; }\n"
         "}",
     ""},
    {"SubgroupMatrixConstructorTooManyArguments",
     std::string(kMatrixEnable) + "fn f() { let m = subgroup_matrix_left<f32, 8, 8>(1.0, 2.0); }",
     "2:18 error: subgroup_matrix constructor can only have zero or one elements\n"},
    {"SubgroupMatrixConstructorWrongElement",
     std::string(kMatrixEnable) + "fn f() { let m = subgroup_matrix_left<u32, 8, 8>(true); }",
     "2:50 error: 'bool' cannot be used to construct a subgroup matrix of 'u32'\n"},
};

// Test names are taken from the rows instead of their indices, so adding a row in the middle
// leaves the other names alone. Two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(Resolver,
                         ResolverBuiltinTypeTest,
                         testing::ValuesIn(kBuiltinTypeCases),
                         [](const testing::TestParamInfo<BuiltinTypeCase>& info) {
                             // The name generator has to return a std::string, and the row holds a
                             // character pointer.
                             return std::string(info.param.name);
                         });

TEST(ResolverBindingArrayTest, CountAndElement) {
    // The count is an expression over a module constant, n * 3 with n = 2, so the test covers
    // evaluation of the argument and not just a literal.
    auto r = ResolveWgsl(
        "const n = 2;\n"
        "@group(0) @binding(0) var ts : binding_array<texture_2d<u32>, n * 3>;");
    // Stops the test here when resolving failed; the lines below look into semantic information
    // that needs a resolved program.
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    // As gives null when the store type is something else, hence the assertion before the pointer
    // is used.
    auto* array = r.GlobalStoreType("ts")->As<core::type::BindingArray>();
    ASSERT_NE(array, nullptr);
    // The friendly name shows both results at once: the element type with its u32 and the
    // evaluated count, 2 * 3 = 6.
    EXPECT_EQ(array->FriendlyName(), "binding_array<texture_2d<u32>, 6>");
}

TEST(ResolverBindingArrayTest, NeedsTheLanguageFeature) {
    wgsl::AllowedFeatures allowed = wgsl::AllowedFeatures::AllowAll();
    // Everything else stays allowed, so the one expected error can come only from the feature
    // taken out here.
    allowed.features.Remove(wgsl::LanguageFeature::kSizedBindingArray);
    auto r =
        ResolveWgsl("@group(0) @binding(0) var ts : binding_array<texture_2d<f32>, 4>;", allowed);
    // The message has no blank before "language".
    EXPECT_EQ(r.Diagnostics(),
              "1:32 error: use of 'binding_array' requires the 'sized_binding_array'language "
              "feature, which is not allowed in the current environment\n");
}

// A float dimension counts by its truncation toward zero, before the positivity test.
TEST(ResolverSubgroupMatrixTest, FloatDimensionsAreTruncated) {
    // The assignment m = n is the real check. It resolves only if both variables have the same
    // type, so 8.5 has to become 8 in one declaration and 8.0 has to become 8 in the other.
    auto r = ResolveWgsl(std::string(kMatrixEnable) +
                         "@compute @workgroup_size(64) fn main() {\n"
                         "  var m : subgroup_matrix_left<f32, 8, 8.5>;\n"
                         "  var n : subgroup_matrix_left<f32, 8.0, 8>;\n"
                         "  m = n;\n"
                         "}");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
}

// The function records its first direct use of a subgroup matrix type only: through a type, a
// structure naming one, or a module-scope variable of such a type.
TEST(ResolverSubgroupMatrixTest, FunctionsRecordTheirFirstUse) {
    auto r = ResolveWgsl(std::string(kMatrixEnable) +
                         "alias M = subgroup_matrix_left<f32, 8, 8>;\n"
                         "struct S { m : array<M, 2> }\n"
                         "fn by_type() { var a : M; var b : M; }\n"
                         "fn by_structure() { var s : S; }\n"
                         "fn calls() { by_type(); }\n"
                         "fn none() { var x : f32; }\n");
    ASSERT_TRUE(r.program.IsValid()) << r.Diagnostics();
    // Gives the recorded place as line:column, "none" when the function exists but has no record,
    // and "missing" when no function has that name. The two words are kept apart so that a
    // misspelt name cannot pass as a function without a use.
    auto use = [&](std::string_view name) -> std::string {
        for (auto* fn : r.program.AST().Functions()) {
            if (fn->name->symbol.NameView() == name) {
                auto* sem = r.program.Sem().Get<sem::Function>(fn);
                const Source* source = sem->DirectlyUsedSubgroupMatrix();
                // A null pointer is how a function without a direct use shows itself.
                if (source == nullptr) {
                    return "none";
                }
                return std::to_string(source->range.begin.line) + ":" +
                       std::to_string(source->range.begin.column);
            }
        }
        return "missing";
    };
    // The function names M twice, at columns 24 and 35; the earlier place is the one kept.
    EXPECT_EQ(use("by_type"), "4:24");
    EXPECT_EQ(use("by_structure"), "5:29");
    // Calling by_type does not copy its record to the caller, so code that needs indirect uses has
    // to follow the calls.
    EXPECT_EQ(use("calls"), "none");
    EXPECT_EQ(use("none"), "none");
}

/// A program made with the builder: `fn f() { let r : <type_name> = <init>; }`.
Program ResultStructureProgram(std::string_view type_name,
                               const ast::Expression* (*init)(ProgramBuilder&),
                               bool templated) {
    // Built by hand because a WGSL identifier must not start with two underscores, so the parser
    // route of ResolveWgsl is closed to these names.
    ProgramBuilder b;
    // With templated set, the type name gets the single template argument 1, an i32 value that
    // would make no sense as a type. It is there to show that the argument makes no difference.
    const ast::Identifier* ident =
        templated ? b.TemplatedIdent(b.source, b.Sym(type_name),
                                     Vector<const ast::Expression*, 1>{b.Expr(core::i32(1))})
                  : b.Ident(type_name);
    // The initializer is made through the same builder, so its nodes belong to the tree they are
    // put into. The declared type and the type of the initializer have to agree, which is what
    // lets the callers compare the two.
    const ast::Let* let = b.Let("r", ast::Type{b.Expr(ident)}, init(b));
    b.Func("f", {}, ast::Type{}, Vector<const ast::Statement*, 1>{b.Decl(let)});
    // The expected texts for these programs have no line:column in front and no newline at the
    // end, unlike those of the WGSL snippets.
    return Resolve(b, wgsl::AllowedFeatures::AllowAll());
}

// Relies on the shape ResultStructureProgram builds: the first function of the module, with a
// variable declaration as its first statement. A program of another shape must not be passed in.
const core::type::Type* LetType(const Program& program) {
    const ast::Function* fn = program.AST().Functions()[0];
    auto* decl = fn->body->statements[0]->As<ast::VariableDeclStatement>();
    return program.Sem().Get<sem::Variable>(decl->variable)->Type();
}

// AST transforms name the result structures; the names match what the builtins return, and any
// template arguments are never examined.
TEST(ResolverResultStructureTest, NamesDenoteTheBuiltinsResults) {
    struct Case {
        const char* type_name;
        // A plain function pointer is enough because the lambdas below capture nothing. Their
        // written return type keeps the signature equal to this one.
        const ast::Expression* (*init)(ProgramBuilder&);
    };
    // One row has a scalar result and one a vector result, so both forms of the structure names
    // are covered.
    const Case cases[] = {
        {"__frexp_result_f32",
         [](ProgramBuilder& b) -> const ast::Expression* {
             return b.Call(wgsl::BuiltinFn::kFrexp, b.Expr(b.source, core::f32(1.5f)));
         }},
        {"__modf_result_vec3_f32",
         [](ProgramBuilder& b) -> const ast::Expression* {
             // The single f32 is spread over the three components, which makes the argument a
             // vec3<f32> and the result the structure named in this row.
             return b.Call(wgsl::BuiltinFn::kModf,
                           b.Call("vec3f", Vector<const ast::Expression*, 1>{
                                               b.Expr(b.source, core::f32(2.25f))}));
         }},
    };
    for (const Case& c : cases) {
        // A fresh program is built for the plain and for the templated form, so neither run can
        // lean on the other.
        for (bool templated : {false, true}) {
            Program program = ResultStructureProgram(c.type_name, c.init, templated);
            // Validity already proves the main point: the let is accepted only when the named
            // structure is the type that the builtin call returns.
            ASSERT_TRUE(program.IsValid()) << c.type_name << "\n" << program.Diagnostics().Str();
            auto* str = LetType(program)->As<core::type::Struct>();
            ASSERT_NE(str, nullptr) << c.type_name;
            // Checks the name as well, so the type of the let is the structure asked for and not
            // merely some structure.
            EXPECT_EQ(str->Name().Name(), c.type_name);
        }
    }
}

TEST(ResolverResultStructureTest, F16ResultsNeedTheExtension) {
    // Allowing an extension is not the same as enabling it: the program is resolved with
    // everything allowed but holds no enable directive for f16. The initializer 1 does not fit the
    // type, yet the expected text has just the f16 error.
    Program program = ResultStructureProgram(
        "__frexp_result_vec2_f16",
        [](ProgramBuilder& b) -> const ast::Expression* { return b.Expr(core::i32(1)); },
        /*templated=*/false);
    EXPECT_FALSE(program.IsValid());
    EXPECT_EQ(program.Diagnostics().Str(),
              "error: 'f16' type used without 'f16' extension enabled");
}

TEST(ResolverResultStructureTest, AtomicCompareExchangeResult) {
    // The i32 initializer is a mismatch on purpose. The message quotes the structure by name, and
    // that is the evidence that the name was resolved to a type.
    Program program = ResultStructureProgram(
        "__atomic_compare_exchange_result_u32",
        [](ProgramBuilder& b) -> const ast::Expression* { return b.Expr(core::i32(1)); },
        /*templated=*/false);
    // The structure resolves; the initializer's type does not match it.
    EXPECT_EQ(program.Diagnostics().Str(),
              "error: cannot initialize 'let' of type '__atomic_compare_exchange_result_u32' "
              "with value of type 'i32'");
}

}  // namespace
}  // namespace lumo::resolver

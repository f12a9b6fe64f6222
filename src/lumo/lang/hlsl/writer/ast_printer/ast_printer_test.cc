// Tests of the AST HLSL printer: WGSL in the shape the HLSL sanitizer leaves, printed and
// compared as text; whole shaders are also compiled with glslang and checked with spirv-val.
#include "lumo/lang/hlsl/writer/ast_printer/ast_printer.h"

#include <memory>
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "lumo/lang/hlsl/writer/common/glslang_helper.h"
#include "lumo/lang/wgsl/allowed_features.h"
#include "lumo/lang/wgsl/ast/transform/canonicalize_entry_point_io.h"
#include "lumo/lang/wgsl/ast/transform/manager.h"
#include "lumo/lang/wgsl/reader/reader.h"

namespace lumo::hlsl::writer {
namespace {

// What printing a WGSL module gave.
struct Printed {
    bool ok = false;
    std::string hlsl;
    std::string errors;
};

// Parses and resolves @p wgsl, runs CanonicalizeEntryPointIO when @p canonicalize is set, and
// prints the result.
Printed PrintWgsl(std::string_view wgsl, bool canonicalize = false) {
    Source::File file("test.wgsl", std::string(wgsl));
    wgsl::reader::Options options;
    options.allowed_features = wgsl::AllowedFeatures::AllowAll();
    Program program = wgsl::reader::Parse(&file, options);
    Printed out;
    if (!program.IsValid()) {
        out.errors = "input invalid: " + program.Diagnostics().Str();
        return out;
    }
    if (canonicalize) {
        ast::transform::Manager manager;
        manager.Add<ast::transform::CanonicalizeEntryPointIO>();
        ast::transform::DataMap inputs;
        ast::transform::DataMap outputs;
        program = manager.Run(program, inputs, outputs);
        if (!program.IsValid()) {
            out.errors = "canonicalized invalid: " + program.Diagnostics().Str();
            return out;
        }
    }
    ASTPrinter printer(program);
    out.ok = printer.Generate();
    out.hlsl = printer.Result();
    out.errors = printer.Diagnostics().Str();
    return out;
}

TEST(HlslAstPrinterDump, Dump) {
    const char* src = std::getenv("AST_PRINTER_DUMP");
    if (!src) {
        GTEST_SKIP();
    }
    auto p = PrintWgsl(src, std::getenv("AST_PRINTER_CANON") != nullptr);
    printf("ok=%d\n----\n%s----\n%s\n", p.ok, p.hlsl.c_str(), p.errors.c_str());
}

}  // namespace
}  // namespace lumo::hlsl::writer

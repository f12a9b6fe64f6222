// Test-only access to the WGSL programs that tests run over whole: the sample's shader, the
// examples of the WGSL specification and the conformance cases, read from ../shared next to the
// checkout at test time, and the typical shaders the checkout keeps in bench/corpus.
#ifndef SRC_LUMO_LANG_WGSL_READER_TEST_CORPUS_H_
#define SRC_LUMO_LANG_WGSL_READER_TEST_CORPUS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::wgsl::reader::test {

/// The shader the sample application draws its triangle with.
extern const char* const kSampleShaderWgsl;

/// The checkout's root, from the VELT_SOURCE_DIR the test runner sets; empty when unknown.
std::string SourceDir();

/// Reads the whole file at @p path into @p out; false when it cannot be read.
bool ReadFile(const std::string& path, std::string& out);

/// One example program of the WGSL specification.
struct SpecExample {
    /// The line of the example in wgsl-spec.bs.
    size_t line = 0;
    std::string wgsl;
};

/// The example programs of the WGSL specification (../shared/reference/wgsl-spec.bs): the first
/// WGSL block of every example not marked `expect-error`, function-scope examples wrapped in a
/// function and type-scope examples made an alias. Empty when the WGSL specification is absent.
std::vector<SpecExample> SpecExamples();

/// One case of the conformance suite.
struct ConformanceCase {
    std::string id;
    std::string wgsl;
    /// "pass", "fail" or "warn".
    std::string expect;
};

/// Reads one line of a conformance area's file, a JSON object, into @p out: true when the line is
/// an object whose members "id", "wgsl" and "expect" are strings (other members are stepped over);
/// else false, leaving @p out as it was.
bool ReadConformanceLine(std::string_view line, ConformanceCase& out);

/// Every case of every area of ../shared/conformance/wgsl (read once per process and shared);
/// empty when the suite is absent.
const std::vector<ConformanceCase>& ConformanceCases();

/// One shader of the checkout's own corpus of typical shaders.
struct CorpusShader {
    /// The file's name, without its folder.
    std::string name;
    std::string wgsl;
};

/// The shaders of bench/corpus in the checkout (every *.wgsl file, by name), the benchmarks'
/// corpus of typical programs; empty when the checkout's root is unknown.
std::vector<CorpusShader> BenchCorpus();

}  // namespace lumo::wgsl::reader::test

#endif  // SRC_LUMO_LANG_WGSL_READER_TEST_CORPUS_H_

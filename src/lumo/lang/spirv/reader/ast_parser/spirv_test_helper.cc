// SPIR-V assembly, validation and disassembly for the reader tests.

#include "lumo/lang/spirv/reader/ast_parser/spirv_test_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lumo/lang/spirv/reader/ast_parser/spirv_module.h"
#include "spirv-tools/libspirv.hpp"

namespace lumo::spirv::reader::test {

// Turns test input into SPIR-V words and checks what the reader makes of them. Words come from
// assembly text, through the SPIRV-Tools library, or from GLSL and HLSL source, through the
// glslangValidator program; they can then be validated, disassembled with spirv-dis, or parsed by
// both the reader's own walk and SPIRV-Tools for comparison. The external programs are run by a
// shell over files in a temporary directory that lasts for one call. Functions that return words
// or lines report failure as an empty result with a message in the string passed in.
const char kPreamble[] = R"(OpCapability Shader
%1 = OpExtInstImport "GLSL.std.450"
OpMemoryModel Logical GLSL450
)";

// Meant to come right after kPreamble: entry points and execution modes must follow OpMemoryModel
// and precede the types. The ids 10 and 11 are fixed by being numeric, while the assembler picks
// numbers for %void and %fn.
const char kEmptyComputeMain[] = R"(OpEntryPoint GLCompute %10 "main"
OpExecutionMode %10 LocalSize 1 1 1
%void = OpTypeVoid
%fn = OpTypeFunction %void
%10 = OpFunction %void None %fn
%11 = OpLabel
OpReturn
OpFunctionEnd
)";

std::string WalkDifference(const std::vector<uint32_t>& words) {
    using ast_parser::SpirvModule;
    using ast_parser::SpirvParser;
    std::string error;
    // SPIRV-Tools' result is the reference, so words it rejects count as a difference too; ""
    // needs both parsers to succeed.
    const auto tools =
        SpirvModule::Build(ast_parser::kReaderTargetEnv, words, &error, SpirvParser::kSpirvToolsOnly);
    if (tools == nullptr) {
        return "SPIRV-Tools' parser rejects the words: " + error;
    }
    // Parsed by the walk alone: if words it cannot read were handed to SPIRV-Tools instead, the
    // comparison would match without testing anything.
    const auto walk =
        SpirvModule::Build(ast_parser::kReaderTargetEnv, words, &error, SpirvParser::kWalkOnly);
    if (walk == nullptr) {
        return error;
    }
    if (walk->id_bound() != tools->id_bound()) {
        return "id bound " + std::to_string(walk->id_bound()) + ", SPIRV-Tools " +
               std::to_string(tools->id_bound());
    }
    // Equal counts must be settled first, since the loop uses one index for both lists.
    if (walk->instructions().size() != tools->instructions().size()) {
        return std::to_string(walk->instructions().size()) + " instructions, SPIRV-Tools " +
               std::to_string(tools->instructions().size());
    }
    for (size_t i = 0; i < walk->instructions().size(); ++i) {
        const ast_parser::SpirvInstruction& a = *walk->instructions()[i];
        const ast_parser::SpirvInstruction& b = *tools->instructions()[i];
        const std::string where = "instruction " + std::to_string(i) + " (" + tools->Text(&b) + "): ";
        if (a.opcode() != b.opcode() || a.type_id() != b.type_id() ||
            a.result_id() != b.result_id() || a.index() != b.index()) {
            return where + "opcode, type, result or index";
        }
        // With both end iterators given, std::equal also compares the lengths.
        if (!std::equal(a.words().begin(), a.words().end(), b.words().begin(), b.words().end())) {
            return where + "words";
        }
        // The operand loop below indexes b by a's count, so unequal counts have to return here.
        if (a.NumInOperands() != b.NumInOperands() || a.operands().size() != b.operands().size()) {
            return where + std::to_string(a.operands().size()) + " operands, SPIRV-Tools " +
                   std::to_string(b.operands().size());
        }
        for (size_t o = 0; o < a.operands().size(); ++o) {
            const ast_parser::SpirvOperand& x = a.operands()[o];
            const ast_parser::SpirvOperand& y = b.operands()[o];
            if (x.type != y.type || x.offset != y.offset || x.num_words != y.num_words) {
                return where + "operand " + std::to_string(o) + ": type " +
                       std::to_string(x.type) + " at " + std::to_string(x.offset) + " of " +
                       std::to_string(x.num_words) + " words, SPIRV-Tools type " +
                       std::to_string(y.type) + " at " + std::to_string(y.offset) + " of " +
                       std::to_string(y.num_words);
            }
        }
    }
    return "";
}

std::vector<uint32_t> AssembleValid(const std::string& text, std::string* why) {
    std::vector<uint32_t> words = Assemble(text, why);
    if (words.empty()) {
        return words;
    }
    // Words that assemble but break a validation rule are dropped, so a caller need only test for
    // empty words. @p why is written without a null check, unlike the error of Assemble().
    if (std::string messages = Validate(words); !messages.empty()) {
        *why = messages;
        return {};
    }
    return words;
}

std::vector<uint32_t> Assemble(const std::string& text, std::string* error) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*,
                                         const spv_position_t& position, const char* message) {
        messages += std::to_string(position.line) + ":" + std::to_string(position.column) + ": " +
                    message + "\n";
    });
    std::vector<uint32_t> words;
    // Without this option the assembler may renumber ids, and a test that looks up %10 by number
    // would find something else.
    if (!tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) {
        if (error != nullptr) {
            *error = messages.empty() ? "assembly failed" : messages;
        }
        return {};
    }
    return words;
}

std::string Validate(const std::vector<uint32_t>& words) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*,
                                         const spv_position_t& position, const char* message) {
        messages += "line:" + std::to_string(position.index) + ": " + message + "\n";
    });
    // The "(invalid)" suffix keeps a failure non-empty even when the validator sends no message.
    // Messages sent for accepted words, such as warnings, are discarded.
    return tools.Validate(words) ? std::string() : messages + "(invalid)";
}

namespace {

// A file in a fresh temporary directory, removed with it.
class TempDir {
  public:
    TempDir() {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char name[] = "/tmp/lumo_spirv_reader_XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    ~TempDir() {
        // An empty path means no directory was made, so there is nothing to remove.
        if (!path_.empty()) {
            std::filesystem::remove_all(path_);
        }
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs @p command; its standard output and error, and whether it exited with 0.
bool RunCommand(const std::string& command, std::string* output) {
    // popen captures standard output only; the redirection adds the error stream, where a tool may
    // explain its failure.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        *output = "cannot run " + command;
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output->append(buffer, n);
    }
    // pclose gives the wait status, which is 0 only for a normal exit with code 0; a signal or a
    // failed wait counts as failure.
    return pclose(pipe) == 0;
}

}  // namespace

std::vector<std::string> RunSpirvDis(const std::vector<uint32_t>& words, std::string* error) {
    TempDir dir;
    const std::string path = dir.File("module.spv");
    {
        // The inner scope closes the stream, and so flushes it, before the tool opens the file.
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(words.data()),
                   static_cast<std::streamsize>(words.size() * sizeof(uint32_t)));
    }
    std::string text;
    std::vector<std::string> lines;
    if (!RunCommand("spirv-dis --raw-id --no-header --no-indent " + path, &text)) {
        *error = text;
        return lines;
    }
    size_t start = 0;
    // A final newline adds no empty line: "a\nb\n" has size 4, gives "a" and "b", and leaves start
    // at 4. A last line without a newline runs to the end of the text.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// Runs glslangValidator with @p options over @p source written to a file named "shader." +
// @p extension; the SPIR-V words it writes.
std::vector<uint32_t> RunGlslangOn(const std::string& options,
                                   const std::string& extension,
                                   const std::string& source,
                                   std::string* error) {
    TempDir dir;
    const std::string in = dir.File("shader." + extension);
    const std::string out = dir.File("shader.spv");
    {
        std::ofstream file(in);
        file << source;
    }
    std::string text;
    if (!RunCommand("glslangValidator " + options + " -o " + out + " " + in, &text)) {
        *error = text;
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Only whole words are kept: 22 bytes would give 5 words and drop the last 2 bytes.
    std::vector<uint32_t> words(bytes.size() / sizeof(uint32_t));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
    return words;
}

}  // namespace

std::vector<uint32_t> RunGlslang(const std::string& stage,
                                 const std::string& source,
                                 std::string* error) {
    // No stage option is passed, because glslangValidator takes the stage from the file extension.
    return RunGlslangOn("-V", stage, source, error);
}

std::vector<uint32_t> RunGlslangHlsl(const std::string& stage,
                                     const std::string& entry,
                                     const std::string& source,
                                     std::string* error) {
    // Here the extension is "hlsl" and names no stage, so -S has to give it.
    return RunGlslangOn("-D -V -S " + stage + " -e " + entry, "hlsl", source, error);
}

}  // namespace lumo::spirv::reader::test

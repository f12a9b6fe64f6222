// Benchmark of lumo::wgsl::reader::Parse (lex, parse, resolve) over the valid programs next to
// the checkout: the conformance cases expected to compile and the example programs of the WGSL
// specification. Reports microseconds per program and the bytes of WGSL read per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/lang/wgsl/reader/reader.h"

namespace {

std::string SourceDir() {
    const char* dir = std::getenv("VELT_SOURCE_DIR");
    return dir ? dir : VELT_SOURCE_DIR;
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The JSON string value of @p key in one line of a .jsonl file; false when absent.
bool JsonString(const std::string& line, const std::string& key, std::string& out) {
    const std::string marker = "\"" + key + "\":\"";
    size_t i = line.find(marker);
    if (i == std::string::npos) {
        return false;
    }
    out.clear();
    for (i += marker.size(); i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
            out += line[i];
            continue;
        }
        if (++i >= line.size()) {
            return false;
        }
        switch (line[i]) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                if (i + 4 >= line.size()) {
                    return false;
                }
                AppendUtf8(out,
                           static_cast<unsigned>(std::stoul(line.substr(i + 1, 4), nullptr, 16)));
                i += 4;
                break;
            default:
                out += line[i];
                break;
        }
    }
    return true;
}

std::string DecodeHtml(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (auto [entity, ch] : {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                  std::pair{"&amp;", '&'}, std::pair{"&quot;", '"'}}) {
            std::string_view e(entity);
            if (text.substr(i, e.size()) == e) {
                out += ch;
                i += e.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i];
        }
    }
    return out;
}

// Every candidate program: conformance cases expected to compile and the first WGSL block of each
// specification example not marked as an error (function-scope examples wrapped in a function).
std::vector<std::string> Candidates() {
    std::vector<std::string> out;
    const std::string dir = SourceDir() + "/../shared/conformance/wgsl/";
    for (const char* area :
         {"parse", "types", "decl", "statement", "expression", "expression_builtin", "functions",
          "shader_io", "const_assert", "extension", "uniformity", "parse_warnings"}) {
        std::string text;
        if (!ReadFile(dir + area + ".jsonl", text)) {
            continue;
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::string wgsl, expect;
            if (JsonString(line, "wgsl", wgsl) && JsonString(line, "expect", expect) &&
                expect != "fail") {
                out.push_back(wgsl);
            }
        }
    }
    std::string spec;
    if (ReadFile(SourceDir() + "/../shared/reference/wgsl-spec.bs", spec)) {
        const std::string kDiv = "<div class='example";
        const std::string kXmp = "<xmp highlight=wgsl>";
        for (size_t pos = spec.find(kDiv); pos != std::string::npos;
             pos = spec.find(kDiv, pos + 1)) {
            const size_t class_end = spec.find('\'', pos + kDiv.size());
            const size_t xmp = spec.find(kXmp, class_end);
            const size_t next_div = spec.find("<div class=", class_end);
            const std::string classes = spec.substr(pos, class_end - pos);
            if (xmp == std::string::npos || (next_div != std::string::npos && next_div < xmp) ||
                classes.find("wgsl") == std::string::npos ||
                classes.find("expect-error") != std::string::npos) {
                continue;
            }
            const size_t body = xmp + kXmp.size();
            const size_t end = spec.find("</xmp>", body);
            if (end == std::string::npos) {
                break;
            }
            std::string wgsl = DecodeHtml(std::string_view(spec).substr(body, end - body));
            if (classes.find("function-scope") != std::string::npos) {
                wgsl = "fn example() {\n" + wgsl + "\n}\n";
            }
            out.push_back(wgsl);
        }
    }
    return out;
}

// The candidates that Parse accepts, each with its file, built once.
const std::vector<std::unique_ptr<lumo::Source::File>>& Programs() {
    static const auto* programs = [] {
        auto* files = new std::vector<std::unique_ptr<lumo::Source::File>>();
        lumo::wgsl::reader::Options options;
        options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
        // The tests' smoke run (VELT_BENCH_SMOKE set) takes one program in fifty.
        const size_t step = std::getenv("VELT_BENCH_SMOKE") != nullptr ? 50 : 1;
        std::vector<std::string> candidates = Candidates();
        for (size_t i = 0; i < candidates.size(); i += step) {
            std::string& wgsl = candidates[i];
            auto file = std::make_unique<lumo::Source::File>("bench.wgsl", std::move(wgsl));
            if (lumo::wgsl::reader::Parse(file.get(), options).IsValid()) {
                files->push_back(std::move(file));
            }
        }
        return files;
    }();
    return *programs;
}

void BM_Parse(benchmark::State& state) {
    const auto& programs = Programs();
    if (programs.empty()) {
        state.SkipWithError("no programs: ../shared is not next to the checkout");
        return;
    }
    lumo::wgsl::reader::Options options;
    options.allowed_features = lumo::wgsl::AllowedFeatures::AllowAll();
    size_t bytes = 0;
    for (const auto& file : programs) {
        bytes += file->content.data.size();
    }
    for (auto _ : state) {
        for (const auto& file : programs) {
            lumo::Program program = lumo::wgsl::reader::Parse(file.get(), options);
            benchmark::DoNotOptimize(program.IsValid());
        }
    }
    const double count = static_cast<double>(programs.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["programs"] = count;
    // Seconds per program, printed with an SI prefix (u: microseconds).
    state.counters["time_per_program"] =
        benchmark::Counter(count * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

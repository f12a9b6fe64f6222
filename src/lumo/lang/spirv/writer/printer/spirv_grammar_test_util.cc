// Test-only lookups in the SPIR-V grammar files of the installed SPIR-V headers.
#include "lumo/lang/spirv/writer/printer/spirv_grammar_test_util.h"

#include <fstream>
#include <string>
#include <unordered_map>

#include "nlohmann/json.hpp"

namespace lumo::spirv::writer::test {
namespace {

// @returns the parsed grammar file @p name, read once per test binary (null when unreadable).
const nlohmann::json& Load(const std::string& name) {
    static std::unordered_map<std::string, nlohmann::json> grammars;
    // try_emplace() adds a null value only for a name not seen before, so each file is opened once
    // and a failed read is kept rather than retried. References to elements of an unordered_map
    // survive later insertions, so a grammar returned earlier stays valid when the other one is
    // loaded.
    auto [it, added] = grammars.try_emplace(name);
    if (added) {
        std::ifstream in(std::string(LUMO_SPIRV_GRAMMAR_DIR) + "/" + name);
        // With exceptions off, a missing or malformed file gives a discarded value. That is no
        // object, so the is_object() tests of the lookups turn it into nullopt.
        it->second = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    }
    return it->second;
}

const char kCoreGrammar[] = "spirv.core.grammar.json";
const char kGlslGrammar[] = "extinst.glsl.std.450.grammar.json";

std::optional<uint32_t> FindInstruction(const nlohmann::json& grammar, std::string_view opname) {
    if (!grammar.is_object() || !grammar.contains("instructions")) {
        return std::nullopt;
    }
    for (const auto& inst : grammar["instructions"]) {
        // value() supplies a default for an entry without the key; operator[] on a const object
        // needs the key to exist, as "opcode" must in a matching entry.
        if (inst.value("opname", "") == opname) {
            return inst["opcode"].get<uint32_t>();
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> GrammarOpcode(std::string_view opname) {
    return FindInstruction(Load(kCoreGrammar), opname);
}

std::optional<uint32_t> GrammarGlslInstruction(std::string_view opname) {
    return FindInstruction(Load(kGlslGrammar), opname);
}

std::optional<uint32_t> GrammarEnumerant(std::string_view kind, std::string_view name) {
    const nlohmann::json& grammar = Load(kCoreGrammar);
    if (!grammar.is_object() || !grammar.contains("operand_kinds")) {
        return std::nullopt;
    }
    for (const auto& k : grammar["operand_kinds"]) {
        // Kinds without a list of enumerants have nothing to search.
        if (k.value("kind", "") != kind || !k.contains("enumerants")) {
            continue;
        }
        for (const auto& e : k["enumerants"]) {
            if (e.value("enumerant", "") != name) {
                continue;
            }
            const auto& value = e["value"];
            // Both spellings give the same kind of result: the number 8 and the string "0x0008"
            // each return 8, as stoul() with base 16 accepts the 0x prefix.
            if (value.is_number()) {
                return value.get<uint32_t>();
            }
            // Bit enums write their values as hexadecimal strings ("0x0008").
            return static_cast<uint32_t>(std::stoul(value.get<std::string>(), nullptr, 16));
        }
    }
    return std::nullopt;
}

}  // namespace lumo::spirv::writer::test

// Tests of the WGSL intrinsic table against the builtin-function declarations of the WGSL
// specification (../shared/reference/wgsl-spec.bs beside the checkout; skipped when absent).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/core_table.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
#include "lumo/lang/core/type/matrix.h"
#include "lumo/lang/core/type/sampler.h"
#include "lumo/lang/core/type/scalar.h"
#include "lumo/lang/core/type/texture.h"
#include "lumo/lang/core/type/vector.h"
#include "lumo/lang/wgsl/intrinsic/table.h"
#include "lumo/utils/symbol/symbol_table.h"

namespace lumo::wgsl::intrinsic {
namespace {

using core::intrinsic::OverloadEntry;
using core::type::TextureDimension;
using core::type::Type;

/// One builtin-function declaration of the WGSL specification: `[@attrs] fn name(params) -> ret`,
/// with the text of the table row it stands in (where its type parameters are described).
struct Declaration {
    std::string name;
    bool is_const = false;
    bool must_use = false;
    std::vector<std::string> param_types;
    std::string return_type;
    std::string row;
    /// Where the declaration ends in the WGSL specification.
    size_t end = 0;
    /// The declaration's own template list, as written (`fn bitcast<vecN<T>>(e : vecN<S>)`).
    std::vector<std::string> template_args;
};

bool IsIdent(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string Collapse(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

/// @p text split at the commas outside angle brackets, each part trimmed.
std::vector<std::string> SplitTopLevel(const std::string& text) {
    std::vector<std::string> out;
    int angle = 0;
    std::string current;
    for (char c : text + ",") {
        angle += c == '<' ? 1 : c == '>' ? -1 : 0;
        if (c == ',' && angle == 0) {
            out.push_back(Collapse(current));
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

/// Every function declaration of the WGSL specification that has no body (examples have one).
std::vector<Declaration> ReadDeclarations(const std::string& spec) {
    std::vector<Declaration> out;
    for (size_t pos = spec.find("fn "); pos != std::string::npos; pos = spec.find("fn ", pos + 3)) {
        if (pos > 0 && IsIdent(spec[pos - 1])) {
            continue;
        }
        size_t end = pos + 3;
        while (end < spec.size() && IsIdent(spec[end])) {
            end++;
        }
        if (end == pos + 3 || end == spec.size() || (spec[end] != '(' && spec[end] != '<')) {
            continue;
        }
        const size_t declaration_end =
            std::min({spec.find("</xmp>", end), spec.find("```", end), spec.find("\n\n", end)});
        if (spec.find('{', end) < declaration_end) {
            continue;
        }
        Declaration d;
        d.name = spec.substr(pos + 3, end - pos - 3);
        d.end = declaration_end;
        const size_t line = spec.rfind('\n', pos) + 1;
        const std::string head = spec.substr(line, pos - line);
        d.is_const = head.find("@const ") != std::string::npos;
        d.must_use = head.find("@must_use ") != std::string::npos;
        const size_t row = spec.rfind("<tr", pos);
        if (row != std::string::npos) {
            d.row = spec.substr(row, pos - row);
        }
        size_t open = end;
        if (spec[end] == '<') {
            int angle = 0;
            size_t close = end;
            for (; close < declaration_end; close++) {
                angle += spec[close] == '<' ? 1 : spec[close] == '>' ? -1 : 0;
                if (angle == 0) {
                    break;
                }
            }
            d.template_args = SplitTopLevel(spec.substr(end + 1, close - end - 1));
            open = close + 1;
        }
        if (open < declaration_end && spec[open] == '(') {
            size_t depth = 1;
            size_t close = open + 1;
            for (; close < declaration_end && depth > 0; close++) {
                depth += spec[close] == '(' ? 1 : spec[close] == ')' ? -1 : 0;
            }
            const std::string params = Collapse(spec.substr(open + 1, close - open - 2));
            // "e1 : T, ..., e6 : T" stands for six parameters of type T.
            bool ellipsis = false;
            std::string last_name;
            for (const std::string& param : SplitTopLevel(params)) {
                const size_t colon = param.find(':');
                if (colon != std::string::npos) {
                    d.param_types.push_back(Collapse(param.substr(colon + 1)));
                    last_name = Collapse(param.substr(0, colon));
                } else if (param == "...") {
                    ellipsis = true;
                }
            }
            const size_t digits = last_name.find_first_of("0123456789");
            if (ellipsis && digits != std::string::npos) {
                const size_t count = std::stoul(last_name.substr(digits));
                while (d.param_types.size() < count) {
                    d.param_types.push_back(d.param_types.back());
                }
            }
            // The return type ends with its line: a block may declare several overloads.
            const size_t arrow = spec.find("->", close);
            const size_t line_end = std::min(spec.find('\n', close), declaration_end);
            if (arrow < line_end) {
                d.return_type = Collapse(spec.substr(arrow + 2, line_end - arrow - 2));
            }
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<std::string> ReadSpecification() {
    const char* root = std::getenv("VELT_SOURCE_DIR");
    if (root == nullptr) {
        return std::nullopt;
    }
    std::ifstream file(std::string(root) + "/../shared/reference/wgsl-spec.bs");
    if (!file) {
        return std::nullopt;
    }
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

/// Replaces every whole-word occurrence of @p from in @p text by @p to.
std::string Substitute(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos;) {
        const bool alone = (pos == 0 || !IsIdent(text[pos - 1])) &&
                           (pos + from.size() == text.size() || !IsIdent(text[pos + from.size()]));
        if (alone) {
            text.replace(pos, from.size(), to);
            pos += to.size();
        } else {
            pos += from.size();
        }
    }
    return text;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

/// The WGSL specification's text macros ("Text Macro: NAME text"), by "[NAME]".
std::map<std::string, std::string> TextMacros(const std::string& spec) {
    std::map<std::string, std::string> out;
    const std::string kPrefix = "Text Macro: ";
    for (size_t pos = spec.find(kPrefix); pos != std::string::npos;
         pos = spec.find(kPrefix, pos + 1)) {
        const size_t name_begin = pos + kPrefix.size();
        const size_t name_end = spec.find(' ', name_begin);
        const size_t line_end = spec.find('\n', name_begin);
        if (name_end < line_end) {
            out["[" + spec.substr(name_begin, name_end - name_begin) + "]"] =
                spec.substr(name_end + 1, line_end - name_end - 1);
        }
    }
    return out;
}

/// The text of the table cells around a declaration with macros expanded and markup removed:
/// the cells before it in its row (texture tables) and those after it up to the next overload.
std::string TypeDescription(const std::string& spec,
                            const std::map<std::string, std::string>& macros,
                            const Declaration& d,
                            size_t decl_end) {
    size_t end = std::min({spec.find("<tr algorithm", decl_end), spec.find("</table>", decl_end),
                           spec.find("Description", decl_end)});
    std::string text = d.row + " <br> " + spec.substr(decl_end, end - decl_end);
    for (auto& [name, value] : macros) {
        text = ReplaceAll(text, name, value);
    }
    for (auto [from, to] :
         {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"<var ignore>", ""},
          std::pair{"</var>", ""}, std::pair{"`", ""}, std::pair{"|", ""}, std::pair{"[=", ""},
          std::pair{"=]", ""}, std::pair{"<td", "<br><td"}, std::pair{"<tr", "<br><tr"},
          std::pair{"\n\n", "<br>"}}) {
        text = ReplaceAll(text, from, to);
    }
    return text;
}

bool IsTemplateName(std::string_view word) {
    return !word.empty() && word.size() <= 2 &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

/// The identifiers that may appear in a type alternative, besides template names.
bool IsTypeWord(const std::string& word) {
    static const char* const kWords[] = {"AbstractInt",
                                         "AbstractFloat",
                                         "bool",
                                         "i32",
                                         "u32",
                                         "f32",
                                         "f16",
                                         "vecN",
                                         "vec2",
                                         "vec3",
                                         "vec4",
                                         "sampler",
                                         "sampler_comparison",
                                         "texture_external",
                                         "texture_multisampled_2d",
                                         "texture_depth_multisampled_2d",
                                         "texture_storage_1d",
                                         "texture_storage_2d",
                                         "texture_storage_2d_array",
                                         "texture_storage_3d"};
    for (const char* w : kWords) {
        if (word == w) {
            return true;
        }
    }
    if (word.rfind("texture_", 0) == 0) {
        return true;
    }
    return word.size() == 6 && word.rfind("mat", 0) == 0 && word[4] == 'x';
}

/// Template name -> the type alternatives the description gives it. Fails (nothing) when a
/// clause of a name that already has alternatives cannot be read: such a clause ties names
/// together ("I is a vector if and only if T is a vector"), which this test does not model.
std::optional<std::map<std::string, std::vector<std::string>>> ReadAlternatives(
    const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find("<br>", begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string clause = Collapse(text.substr(begin, end - begin));
        begin = end + 4;
        if (clause.rfind("<td", 0) == 0 || clause.rfind("<tr", 0) == 0) {
            clause = Collapse(clause.substr(clause.find('>') + 1));
        }
        const size_t is = clause.find(" is ");
        if (is == std::string::npos || !IsTemplateName(clause.substr(0, is))) {
            continue;
        }
        const std::string name = clause.substr(0, is);
        std::string rest = clause.substr(is + 4);
        // The scalar kinds the constructors name in words.
        if (rest == "a type/concrete scalar") {
            rest = "bool, i32, u32, f32, or f16";
        } else if (rest == "scalar") {
            rest = "AbstractInt, AbstractFloat, bool, i32, u32, f32, or f16";
        }
        rest = ReplaceAll(rest, ", or ", ",");
        rest = ReplaceAll(rest, " or ", ",");
        std::vector<std::string> alternatives;
        bool readable = !rest.empty();
        int angle = 0;
        std::string current;
        for (char c : rest + ",") {
            angle += c == '<' ? 1 : c == '>' ? -1 : 0;
            if (c == ',' && angle == 0) {
                alternatives.push_back(Collapse(current));
                current.clear();
            } else {
                current += c;
            }
        }
        for (auto& alternative : alternatives) {
            std::string word;
            for (char c : alternative + " ") {
                if (IsIdent(c)) {
                    word += c;
                    continue;
                }
                if (!word.empty() && !IsTypeWord(word) && !IsTemplateName(word)) {
                    readable = false;
                }
                word.clear();
                if (c != '<' && c != '>' && c != ',' && c != ' ') {
                    readable = false;
                }
            }
        }
        if (!readable) {
            if (out.count(name)) {
                return std::nullopt;
            }
            continue;
        }
        auto& list = out[name];
        list.insert(list.end(), alternatives.begin(), alternatives.end());
    }
    return out;
}

class WgslSpecificationTest : public testing::Test {
  protected:
    void SetUp() override {
        auto text = ReadSpecification();
        if (!text) {
            GTEST_SKIP() << "the WGSL specification is not next to the checkout";
        }
        spec = std::move(*text);
        declarations = ReadDeclarations(spec);
    }

    /// The builtin's index in the table, or nothing.
    static std::optional<size_t> BuiltinIndex(std::string_view name) {
        for (size_t i = 0; i < kIntrinsicNameCount; i++) {
            if (name == kIntrinsicNames[i]) {
                return i;
            }
        }
        return std::nullopt;
    }

    /// The builtin's index in the core table, or nothing.
    static std::optional<size_t> CoreBuiltinIndex(std::string_view name) {
        for (size_t i = 0; i < core::intrinsic::dialect::kIntrinsicNameCount; i++) {
            if (name == core::intrinsic::dialect::kIntrinsicNames[i]) {
                return i;
            }
        }
        return std::nullopt;
    }

    static std::optional<size_t> NoIndex(std::string_view) { return std::nullopt; }

    /// The constructor's index in the table, or nothing.
    static std::optional<size_t> CtorConvIndex(std::string_view name) {
        for (size_t i = 0; i < kData.ctor_conv.Length(); i++) {
            if (name == ToString(static_cast<CtorConv>(i))) {
                return i;
            }
        }
        return std::nullopt;
    }

    /// The type that a spelled-out WGSL type names, or null for one this test does not build.
    const Type* Build(std::string_view text) {
        std::string name(text.substr(0, text.find('<')));
        const Type* element = nullptr;
        if (name.size() < text.size()) {
            std::string_view inner = text.substr(name.size() + 1, text.size() - name.size() - 2);
            element = Build(inner);
            if (element == nullptr) {
                return nullptr;
            }
        }
        static const std::map<std::string, TextureDimension> kSampled = {
            {"texture_1d", TextureDimension::k1d},
            {"texture_2d", TextureDimension::k2d},
            {"texture_2d_array", TextureDimension::k2dArray},
            {"texture_3d", TextureDimension::k3d},
            {"texture_cube", TextureDimension::kCube},
            {"texture_cube_array", TextureDimension::kCubeArray},
        };
        static const std::map<std::string, TextureDimension> kDepth = {
            {"texture_depth_2d", TextureDimension::k2d},
            {"texture_depth_2d_array", TextureDimension::k2dArray},
            {"texture_depth_cube", TextureDimension::kCube},
            {"texture_depth_cube_array", TextureDimension::kCubeArray},
        };
        if (element != nullptr) {
            if (name.size() == 4 && name.rfind("vec", 0) == 0 && name[3] >= '2' && name[3] <= '4') {
                return types.vec(element, static_cast<uint32_t>(name[3] - '0'));
            }
            if (name.size() == 6 && name.rfind("mat", 0) == 0 && name[4] == 'x' && name[3] >= '2' &&
                name[3] <= '4' && name[5] >= '2' && name[5] <= '4') {
                return types.mat(element, static_cast<uint32_t>(name[3] - '0'),
                                 static_cast<uint32_t>(name[5] - '0'));
            }
            if (kSampled.count(name)) {
                return types.sampled_texture(kSampled.at(name), element);
            }
            if (name == "texture_multisampled_2d") {
                return types.multisampled_texture(TextureDimension::k2d, element);
            }
            return nullptr;
        }
        if (name == "f32") {
            return types.Get<core::type::F32>();
        }
        if (name == "f16") {
            return types.Get<core::type::F16>();
        }
        if (name == "bool") {
            return types.Get<core::type::Bool>();
        }
        if (name == "AbstractInt") {
            return types.Get<core::type::AbstractInt>();
        }
        if (name == "AbstractFloat") {
            return types.Get<core::type::AbstractFloat>();
        }
        if (name == "i32") {
            return types.Get<core::type::I32>();
        }
        if (name == "u32") {
            return types.Get<core::type::U32>();
        }
        if (name == "sampler") {
            return types.Get<core::type::Sampler>(core::type::SamplerKind::kSampler);
        }
        if (name == "sampler_comparison") {
            return types.Get<core::type::Sampler>(core::type::SamplerKind::kComparisonSampler);
        }
        if (kDepth.count(name)) {
            return types.depth_texture(kDepth.at(name));
        }
        if (name == "texture_depth_multisampled_2d") {
            return types.depth_multisampled_texture(TextureDimension::k2d);
        }
        if (name == "texture_external") {
            return types.Get<core::type::ExternalTexture>();
        }
        return nullptr;
    }

    using IndexOf = std::optional<size_t> (*)(std::string_view name);

    /// Resolves, in @p table, every declaration of the WGSL specification whose name @p
    /// find_builtin or @p find_ctor knows (see BuiltinsResolveAsDeclared). Calls with abstract
    /// arguments are made only when @p abstract_allowed. @returns the number of calls and the names
    /// checked.
    std::pair<size_t, std::set<std::string>> ResolveDeclarations(core::intrinsic::Context& table,
                                                                 IndexOf find_builtin,
                                                                 IndexOf find_ctor,
                                                                 bool abstract_allowed) {
        const auto macros = TextMacros(spec);
        size_t calls = 0;
        std::set<std::string> checked;
        for (const Declaration& d : declarations) {
            const auto builtin = find_builtin(d.name);
            const auto ctor = find_ctor(d.name);
            if (!builtin && !ctor) {
                continue;
            }
            auto alternatives = ReadAlternatives(TypeDescription(spec, macros, d, d.end));
            if (!alternatives) {
                continue;
            }
            // Every combination: one alternative per template name, then vector widths and matrix
            // shapes.
            std::vector<std::pair<std::string, std::vector<std::string>>> names(
                alternatives->begin(), alternatives->end());
            std::vector<size_t> pick(names.size(), 0);
            std::string all_text = d.return_type;
            for (auto& p : d.param_types) {
                all_text += " " + p;
            }
            for (auto& [name, list] : names) {
                for (auto& alternative : list) {
                    all_text += " " + alternative;
                }
            }
            const uint32_t n_max = all_text.find("vecN") != std::string::npos ||
                                           all_text.find("matC") != std::string::npos ||
                                           all_text.find("matR") != std::string::npos ||
                                           all_text.find("matK") != std::string::npos
                                       ? 4
                                       : 2;
            const uint32_t m_max = all_text.find("xR") != std::string::npos ||
                                           all_text.find("matR") != std::string::npos
                                       ? 4
                                       : 2;
            for (bool more = true; more;) {
                for (uint32_t n = 2; n <= n_max; n++) {
                    for (uint32_t m = 2; m <= m_max; m++) {
                        auto spell = [&](std::string text) {
                            for (int pass = 0; pass < 3; pass++) {
                                for (size_t k = 0; k < names.size(); k++) {
                                    if (!names[k].second.empty()) {
                                        text = Substitute(text, names[k].first,
                                                          names[k].second[pick[k]]);
                                    }
                                }
                            }
                            const std::string sn = std::to_string(n), sm = std::to_string(m);
                            text = Substitute(text, "vecN", "vec" + sn);
                            text = Substitute(text, "matCxC", "mat" + sn + "x" + sn);
                            text = Substitute(text, "matCxR", "mat" + sn + "x" + sm);
                            text = Substitute(text, "matRxC", "mat" + sm + "x" + sn);
                            text = Substitute(text, "matKxR", "mat" + sn + "x" + sm);
                            return text;
                        };
                        Vector<const Type*, 1> template_args;
                        Vector<const Type*, 6> args;
                        bool buildable = true;
                        bool abstract = false;
                        std::string signature = d.name;
                        for (auto& t : d.template_args) {
                            const std::string spelled = spell(t);
                            const Type* type = Build(spelled);
                            // A template argument is written in the program: never abstract.
                            buildable = buildable && type != nullptr &&
                                        spelled.find("Abstract") == std::string::npos;
                            template_args.Push(type);
                            signature += (template_args.Length() > 1 ? ", " : "<") + spelled;
                        }
                        signature += template_args.IsEmpty() ? "(" : ">(";
                        for (auto& p : d.param_types) {
                            const std::string spelled = spell(p);
                            const Type* type = Build(spelled);
                            buildable = buildable && type != nullptr;
                            abstract = abstract || spelled.find("Abstract") != std::string::npos;
                            args.Push(type);
                            signature += (args.Length() > 1 ? ", " : "") + spelled;
                        }
                        signature += ")";
                        if (!buildable) {
                            continue;
                        }
                        if (abstract && !abstract_allowed) {
                            continue;
                        }
                        calls++;
                        checked.insert(d.name);
                        // Abstract arguments, or none at all, make a constant expression.
                        const auto stage = abstract || args.IsEmpty()
                                               ? core::EvaluationStage::kConstant
                                               : core::EvaluationStage::kRuntime;
                        auto result = builtin
                                          ? core::intrinsic::LookupFn(table, d.name, *builtin,
                                                                      template_args, args, stage)
                                          : core::intrinsic::LookupCtorConv(
                                                table, d.name, *ctor, template_args, args, stage);
                        if (result != Success) {
                            ADD_FAILURE() << signature << "\n" << result.Failure().Plain();
                            continue;
                        }
                        if (const Type* ret = Build(spell(d.return_type))) {
                            EXPECT_TRUE(result->return_type == ret)
                                << signature << " returns " << result->return_type->FriendlyName()
                                << ", not " << ret->FriendlyName();
                        }
                    }
                }
                // Next combination.
                more = false;
                for (size_t k = 0; k < names.size() && !more; k++) {
                    if (++pick[k] < std::max<size_t>(names[k].second.size(), 1)) {
                        more = true;
                    } else {
                        pick[k] = 0;
                    }
                }
            }
        }
        return {calls, checked};
    }

    std::string spec;
    std::vector<Declaration> declarations;
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    core::intrinsic::Context context{kData, types, symbols};
};

// Every builtin the WGSL specification declares has the same attributes here: must-use on exactly
// the overloads it marks @must_use, and a folding function on exactly the ones it marks @const.
TEST_F(WgslSpecificationTest, MustUseAndFoldingAgree) {
    std::map<std::string, int> seen;  // bit 0 not const, 1 const, 2 not must-use, 3 must-use
    for (const Declaration& d : declarations) {
        seen[d.name] |= (d.is_const ? 2 : 1) | (d.must_use ? 8 : 4);
    }
    size_t compared = 0;
    for (size_t i = 0; i < kIntrinsicNameCount; i++) {
        auto it = seen.find(kIntrinsicNames[i]);
        if (it == seen.end()) {
            continue;
        }
        int ours = 0;
        const auto& entry = kData.builtins[i];
        for (size_t k = 0; k < entry.num_overloads; k++) {
            const OverloadEntry& o = kData.overloads[entry.overloads + k];
            ours |= (o.const_eval_fn != core::intrinsic::kNoConstEvalFn ? 2 : 1) |
                    ((o.flags & core::intrinsic::kMustUse) ? 8 : 4);
        }
        EXPECT_EQ(ours, it->second) << kIntrinsicNames[i];
        compared++;
    }
    EXPECT_GT(compared, 140u);
}

// Every builtin function, value constructor and conversion overload the WGSL specification declares
// with types this test can spell resolves here with the declared return type, for every combination
// of the alternatives its description gives the type parameters (the scalar and vector element
// types, texture types, index types and vector widths), abstract ones at constant stage.
// Declarations whose description ties type parameters together, and alternatives it cannot spell
// (pointers, storage textures, "concrete numeric scalar or vector"), are left out.
TEST_F(WgslSpecificationTest, BuiltinsResolveAsDeclared) {
    auto [calls, checked] =
        ResolveDeclarations(context, &BuiltinIndex, &CtorConvIndex, /* abstract_allowed */ true);
    EXPECT_GT(checked.size(), 120u);
    EXPECT_GT(calls, 2000u);
}

// The core table serves the same builtin functions to the core IR, where every value is concrete:
// each declaration resolves there too with concrete arguments. (Its constructors take the element
// type explicitly, so the WGSL specification's inferred forms do not apply to them.)
TEST_F(WgslSpecificationTest, CoreBuiltinsResolveAsDeclared) {
    core::intrinsic::Context core_table{core::intrinsic::dialect::kData, types, symbols};
    auto [calls, checked] = ResolveDeclarations(core_table, &CoreBuiltinIndex, &NoIndex,
                                                /* abstract_allowed */ false);
    EXPECT_GT(checked.size(), 100u);
    EXPECT_GT(calls, 1000u);
}

/// A call written as a specification declaration, "name(T1, T2) -> R", and whether the
/// specification declares it.
struct CallCase {
    std::string signature;
    bool declared;
};

// The same type spelling, without the WGSL specification text: these calls are fixed here.
class WgslDeclaredCallTest : public WgslSpecificationTest {
  protected:
    void SetUp() override {}
};

// A declared call resolves to an overload taking exactly its argument types and returning the
// declared type. A call the WGSL specification does not declare is refused: it matches no overload,
// or only one whose parameter types differ (a declared form its arguments convert to, as
// ldexp(AbstractFloat, i32) converts to ldexp(f32, i32)).
TEST_F(WgslDeclaredCallTest, UndeclaredCallsAreRefused) {
    const CallCase kCases[] = {
        // ldexp's mantissa is abstract exactly when its exponent is.
        {"ldexp(AbstractFloat, AbstractInt) -> AbstractFloat", true},
        {"ldexp(f32, i32) -> f32", true},
        {"ldexp(f16, i32) -> f16", true},
        {"ldexp(vec3<AbstractFloat>, vec3<AbstractInt>) -> vec3<AbstractFloat>", true},
        {"ldexp(vec2<f32>, vec2<i32>) -> vec2<f32>", true},
        {"ldexp(AbstractFloat, i32) -> AbstractFloat", false},
        {"ldexp(f32, AbstractInt) -> f32", false},
        {"ldexp(f16, AbstractInt) -> f16", false},
        {"ldexp(vec2<AbstractFloat>, vec2<i32>) -> vec2<AbstractFloat>", false},
        {"ldexp(vec4<f32>, vec4<AbstractInt>) -> vec4<f32>", false},
        {"ldexp(f32, u32) -> f32", false},
        {"ldexp(vec2<f32>, i32) -> vec2<f32>", false},
        // select's vector condition has the width of its operands.
        {"select(vec2<f32>, vec2<f32>, vec2<bool>) -> vec2<f32>", true},
        {"select(vec3<i32>, vec3<i32>, bool) -> vec3<i32>", true},
        {"select(vec2<f32>, vec2<f32>, vec3<bool>) -> vec2<f32>", false},
        {"select(vec4<u32>, vec4<u32>, vec2<bool>) -> vec4<u32>", false},
        {"select(f32, f32, vec2<bool>) -> f32", false},
        // dot takes two vectors of one width.
        {"dot(vec3<f32>, vec3<f32>) -> f32", true},
        {"dot(vec2<f32>, vec3<f32>) -> f32", false},
        {"dot(vec4<i32>, vec2<i32>) -> i32", false},
        {"dot(vec3<AbstractFloat>, vec2<AbstractFloat>) -> AbstractFloat", false},
    };
    for (const CallCase& c : kCases) {
        SCOPED_TRACE(c.signature);
        const size_t open = c.signature.find('(');
        const size_t close = c.signature.rfind(')');
        const size_t arrow = c.signature.find("->", close);
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos &&
                    arrow != std::string::npos);
        const std::string name = c.signature.substr(0, open);
        const auto builtin = BuiltinIndex(name);
        ASSERT_TRUE(builtin.has_value());
        Vector<const Type*, 3> args;
        bool abstract = false;
        for (const std::string& param :
             SplitTopLevel(c.signature.substr(open + 1, close - open - 1))) {
            const Type* type = Build(param);
            ASSERT_NE(type, nullptr) << param;
            abstract = abstract || param.find("Abstract") != std::string::npos;
            args.Push(type);
        }
        const Type* ret = Build(Collapse(c.signature.substr(arrow + 2)));
        ASSERT_NE(ret, nullptr);
        const auto stage =
            abstract ? core::EvaluationStage::kConstant : core::EvaluationStage::kRuntime;
        auto result = core::intrinsic::LookupFn(context, name, *builtin, {}, args, stage);
        bool exact = result == Success && result->parameters.Length() == args.Length();
        for (size_t i = 0; exact && i < args.Length(); i++) {
            exact = result->parameters[i].type == args[i];
        }
        if (c.declared) {
            ASSERT_EQ(result, Success) << result.Failure().Plain();
            EXPECT_TRUE(exact);
            EXPECT_EQ(result->return_type, ret) << result->return_type->FriendlyName();
        } else {
            EXPECT_FALSE(exact) << "resolves as declared, returning "
                                << result->return_type->FriendlyName();
        }
    }
}

}  // namespace
}  // namespace lumo::wgsl::intrinsic

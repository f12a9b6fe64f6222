// Tests of the WGSL intrinsic table against the builtin-function declarations of the WGSL
// specification (../shared/reference/wgsl-spec.bs beside the checkout; skipped when absent).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/lang/core/intrinsic/table.h"
#include "lumo/lang/core/type/manager.h"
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

/// One builtin-function declaration of the specification: `[@attrs] fn name(params) -> ret`,
/// with the text of the table row it stands in (where its type parameters are described).
struct Declaration {
    std::string name;
    bool is_const = false;
    bool must_use = false;
    std::vector<std::string> param_types;
    std::string return_type;
    std::string row;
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

/// Every function declaration of the specification that has no body (examples have one).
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
        const size_t line = spec.rfind('\n', pos) + 1;
        const std::string head = spec.substr(line, pos - line);
        d.is_const = head.find("@const ") != std::string::npos;
        d.must_use = head.find("@must_use ") != std::string::npos;
        const size_t row = spec.rfind("<tr", pos);
        if (row != std::string::npos && row > line - std::min<size_t>(line, 4000)) {
            d.row = spec.substr(row, pos - row);
        }
        // Parameters (only for declarations without a template list of their own).
        if (spec[end] == '(') {
            size_t depth = 1;
            size_t close = end + 1;
            for (; close < declaration_end && depth > 0; close++) {
                depth += spec[close] == '(' ? 1 : spec[close] == ')' ? -1 : 0;
            }
            const std::string params = Collapse(spec.substr(end + 1, close - end - 2));
            int angle = 0;
            std::string current;
            for (char c : params + ",") {
                angle += c == '<' ? 1 : c == '>' ? -1 : 0;
                if (c == ',' && angle == 0) {
                    size_t colon = current.find(':');
                    if (colon != std::string::npos) {
                        d.param_types.push_back(Collapse(current.substr(colon + 1)));
                    }
                    current.clear();
                } else {
                    current += c;
                }
            }
            const size_t arrow = spec.find("->", close);
            if (arrow != std::string::npos && arrow < declaration_end) {
                d.return_type = Collapse(spec.substr(arrow + 2, declaration_end - arrow - 2));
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

class WgslSpecificationTest : public testing::Test {
  protected:
    void SetUp() override {
        auto spec = ReadSpecification();
        if (!spec) {
            GTEST_SKIP() << "the WGSL specification is not available";
        }
        declarations = ReadDeclarations(*spec);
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

    std::vector<Declaration> declarations;
    core::type::Manager types;
    SymbolTable symbols{GenerationID::New()};
    core::intrinsic::Context context{kData, types, symbols};
};

// Every builtin the specification declares has the same attributes here: must-use on exactly the
// overloads it marks @must_use, and a folding function on exactly the ones it marks @const.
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

/// The types that the row's description lists for the texture parameter T ("T is `a`, or `b`").
std::vector<std::string> TextureChoices(const std::string& row) {
    size_t at = row.find(">T</var> is");
    if (at == std::string::npos) {
        at = row.find("|T| is");
    }
    if (at == std::string::npos) {
        return {};
    }
    const size_t end = std::min(
        {row.find("<var", at + 6), row.find("<br><br>", at), row.find("<td", at), row.size()});
    std::vector<std::string> out;
    for (size_t open = row.find('`', at); open < end; open = row.find('`', open)) {
        const size_t close = row.find('`', open + 1);
        if (close == std::string::npos || close > end) {
            break;
        }
        out.push_back(row.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return out;
}

// Every texture builtin overload the specification declares resolves here with the declared
// return type, for each sampled type (ST: f32, i32, u32), index type (the coordinate, level,
// array-index and sample-index parameters C, L, A and S: i32, u32) and texture type T its row
// lists. Storage textures (texel format F, access AM, channel type CF) are left out: they need
// texel formats this test does not spell.
TEST_F(WgslSpecificationTest, TextureBuiltinsResolveAsDeclared) {
    size_t calls = 0;
    for (const Declaration& d : declarations) {
        if (d.name.rfind("texture", 0) != 0 || d.name == "textureBarrier") {
            continue;
        }
        auto index = BuiltinIndex(d.name);
        ASSERT_TRUE(index.has_value()) << d.name;
        std::vector<std::string> textures = {"T"};
        bool uses_t = false;
        for (auto& p : d.param_types) {
            uses_t = uses_t || p == "T";
        }
        if (uses_t) {
            textures = TextureChoices(d.row);
            EXPECT_FALSE(textures.empty()) << d.name << ": no choices for T";
        }
        for (const std::string& texture : textures) {
            for (const char* sampled : {"f32", "i32", "u32"}) {
                for (const char* index_type : {"i32", "u32"}) {
                    auto spell = [&](std::string text) {
                        text = Substitute(text, "T", texture);
                        text = Substitute(text, "ST", sampled);
                        for (const char* p : {"C", "L", "A", "S"}) {
                            text = Substitute(text, p, index_type);
                        }
                        return text;
                    };
                    Vector<const Type*, 6> args;
                    bool buildable = true;
                    std::string signature = d.name + "(";
                    for (auto& p : d.param_types) {
                        const std::string spelled = spell(p);
                        const Type* type = Build(spelled);
                        buildable = buildable && type != nullptr;
                        args.Push(type);
                        signature += (args.Length() > 1 ? ", " : "") + spelled;
                    }
                    signature += ")";
                    if (!buildable) {
                        continue;  // a storage texture or another type left out above
                    }
                    calls++;
                    auto result = core::intrinsic::LookupFn(context, d.name, *index, {}, args,
                                                            core::EvaluationStage::kRuntime);
                    if (result != Success) {
                        ADD_FAILURE() << signature << "\n" << result.Failure().Plain();
                        continue;
                    }
                    EXPECT_EQ(result->return_type->FriendlyName(), spell(d.return_type))
                        << signature;
                }
            }
        }
    }
    EXPECT_GT(calls, 300u);
}

}  // namespace
}  // namespace lumo::wgsl::intrinsic

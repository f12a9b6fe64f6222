// Template-list discovery over the token list.

#include "lumo/lang/wgsl/reader/parser/classify_template_args.h"

#include <cstdint>

#include "lumo/utils/containers/vector.h"
#include "lumo/utils/ice/ice.h"

namespace lumo::wgsl::reader {
namespace {

using Type = Token::Type;

// A '<' that may open a template list, and the parenthesis and bracket depth it was seen at.
struct Candidate {
    Token* token;
    uint64_t expr_depth;
};

}  // namespace

void ClassifyTemplateArguments(TokenList& tokens) {
    if (tokens.size() < 2) {
        return;
    }
    // Walked by pointer: the list does not change size here, and the candidates' pushes could
    // otherwise make the compiler reload the list's storage for every token.
    Token* const last = tokens.data() + tokens.size() - 1;
    Vector<Candidate, 16> stack;
    uint64_t expr_depth = 0;

    auto pop_at_depth = [&] {
        while (!stack.IsEmpty() && stack.Back().expr_depth == expr_depth) {
            stack.Pop();
        }
    };

    for (Token* at = tokens.data(); at < last; ++at) {
        Token& cur = *at;
        Token* next = at + 1;
        switch (cur.type()) {
            case Type::kIdentifier:
            case Type::kVar:
                if (next->type() == Type::kLess) {
                    stack.Push(Candidate{next, expr_depth});
                    ++at;  // the '<' itself is consumed with its candidate
                }
                break;
            case Type::kParenOpen:
            case Type::kBracketOpen:
                ++expr_depth;
                break;
            case Type::kParenClose:
            case Type::kBracketClose:
                pop_at_depth();
                if (expr_depth > 0) {
                    --expr_depth;
                }
                break;
            case Type::kAmpAmp:
            case Type::kBarBar:
                // A short-circuit operator cannot sit inside a template list at this depth, so
                // '<' candidates before it were comparisons.
                pop_at_depth();
                break;
            case Type::kBraceOpen:
            case Type::kColon:
            case Type::kEqual:
            case Type::kSemicolon:
                stack.Clear();
                expr_depth = 0;
                break;
            case Type::kGreater:
            case Type::kGreaterEqual:
            case Type::kShiftRight:
            case Type::kShiftRightEqual:
                if (!stack.IsEmpty() && stack.Back().expr_depth == expr_depth) {
                    if (cur.type() != Type::kGreater) {
                        // Split off the first '>' by re-kinding the placeholder behind it; the
                        // remainder is visited next in its turn.
                        LUMO_ASSERT(next->type() == Token::Type::kPlaceholder);
                        if (cur.type() == Type::kGreaterEqual) {
                            next->SetType(Type::kEqual);
                        } else if (cur.type() == Type::kShiftRight) {
                            next->SetType(Type::kGreater);
                        } else {
                            next->SetType(Type::kGreaterEqual);
                        }
                    }
                    stack.Pop().token->SetType(Type::kTemplateArgsLeft);
                    cur.SetType(Type::kTemplateArgsRight);
                }
                break;
            // No other token opens, closes or cancels a candidate.
            case Type::kError:
            case Type::kUninitialized:
            case Type::kPlaceholder:
            case Type::kEndOfFile:
            case Type::kFloatLiteral:
            case Type::kFloatLiteralF:
            case Type::kFloatLiteralH:
            case Type::kIntLiteral:
            case Type::kIntLiteralI:
            case Type::kIntLiteralU:
            case Type::kAmp:
            case Type::kArrow:
            case Type::kAt:
            case Type::kSlash:
            case Type::kBang:
            case Type::kBraceClose:
            case Type::kComma:
            case Type::kEqualEqual:
            case Type::kTemplateArgsRight:
            case Type::kTemplateArgsLeft:
            case Type::kLess:
            case Type::kLessEqual:
            case Type::kShiftLeft:
            case Type::kPercent:
            case Type::kMinus:
            case Type::kMinusMinus:
            case Type::kBangEqual:
            case Type::kDot:
            case Type::kPlus:
            case Type::kPlusPlus:
            case Type::kBar:
            case Type::kStar:
            case Type::kTilde:
            case Type::kUnderscore:
            case Type::kCaret:
            case Type::kPlusEqual:
            case Type::kMinusEqual:
            case Type::kStarEqual:
            case Type::kSlashEqual:
            case Type::kPercentEqual:
            case Type::kAmpEqual:
            case Type::kBarEqual:
            case Type::kCaretEqual:
            case Type::kShiftLeftEqual:
            case Type::kAlias:
            case Type::kBreak:
            case Type::kCase:
            case Type::kConst:
            case Type::kConstAssert:
            case Type::kContinue:
            case Type::kContinuing:
            case Type::kDefault:
            case Type::kDiagnostic:
            case Type::kDiscard:
            case Type::kElse:
            case Type::kEnable:
            case Type::kFallthrough:
            case Type::kFalse:
            case Type::kFn:
            case Type::kFor:
            case Type::kIf:
            case Type::kLet:
            case Type::kLoop:
            case Type::kOverride:
            case Type::kRequires:
            case Type::kReturn:
            case Type::kStruct:
            case Type::kSwitch:
            case Type::kTrue:
            case Type::kWhile:
                break;
        }
    }
}

}  // namespace lumo::wgsl::reader

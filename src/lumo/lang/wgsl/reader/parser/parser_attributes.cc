// The parser's attributes: the run of `@name(...)` in front of declarations and statements.

#include "lumo/lang/wgsl/reader/parser/parser.h"

#include <string>
#include <utility>

#include "lumo/lang/wgsl/ast/binding_attribute.h"
#include "lumo/lang/wgsl/ast/blend_src_attribute.h"
#include "lumo/lang/wgsl/ast/builtin_attribute.h"
#include "lumo/lang/wgsl/ast/color_attribute.h"
#include "lumo/lang/wgsl/ast/diagnostic_attribute.h"
#include "lumo/lang/wgsl/ast/group_attribute.h"
#include "lumo/lang/wgsl/ast/id_attribute.h"
#include "lumo/lang/wgsl/ast/input_attachment_index_attribute.h"
#include "lumo/lang/wgsl/ast/interpolate_attribute.h"
#include "lumo/lang/wgsl/ast/invariant_attribute.h"
#include "lumo/lang/wgsl/ast/location_attribute.h"
#include "lumo/lang/wgsl/ast/must_use_attribute.h"
#include "lumo/lang/wgsl/ast/pipeline_stage.h"
#include "lumo/lang/wgsl/ast/stage_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_align_attribute.h"
#include "lumo/lang/wgsl/ast/struct_member_size_attribute.h"
#include "lumo/lang/wgsl/ast/workgroup_attribute.h"

namespace lumo::wgsl::reader {

using Type = Token::Type;

// Reads a run of attributes from the token stream and turns each into an AST node made through
// builder_. AttributeList() takes each `@` and calls Attribute(), which reads the name and either
// builds the node itself or hands the name token to AttributeWithExpressions() for attributes
// whose arguments are expressions. Results travel as matched, not matched or errored, and one
// errored attribute fails the whole run. TakeAttributes() turns such a result into a plain vector,
// and ExpectAttributesConsumed() reports attributes that are left over where none may remain.
Attempt<Parser::AttributeVector> Parser::AttributeList() {
    // Asked before every statement and declaration, which mostly have no attribute: then no list
    // is made (the loop below would read nothing either).
    if (!PeekIs(Type::kAt)) {
        return NoMatch::kNoMatch;
    }
    // An error is remembered instead of returned at once, so that attributes further along the run
    // are still read and can report errors of their own.
    bool errored = false;
    AttributeVector attrs;
    // ContinueParsing() is asked first because Match() consumes the `@`: when parsing is to stop,
    // the token stays unread.
    while (ContinueParsing() && Match(Type::kAt)) {
        auto attr = Attribute();
        if (attr.errored) {
            errored = true;
        } else if (attr.matched) {
            attrs.Push(attr.value);
        }
    }
    // The error outweighs whatever was collected. Attributes that did parse are dropped with the
    // list, so a caller never takes a partial run for a complete one.
    if (errored) {
        return Failure::kErrored;
    }
    // An `@` was seen on entry, yet the list can still be empty without an error, for instance
    // when ContinueParsing() is false at the first test. That counts as no match, so a matched
    // list holds at least one attribute.
    if (attrs.IsEmpty()) {
        return NoMatch::kNoMatch;
    }
    return attrs;
}

// Moves the vector out of a matched list, so the caller must not read list.value afterwards. No
// match and an error both give an empty vector, so a caller that has to tell them apart must test
// list.errored itself.
Parser::AttributeVector Parser::TakeAttributes(Attempt<AttributeVector>& list) {
    if (list.matched) {
        return std::move(list.value);
    }
    return {};
}

// Expects the `@` to be consumed already and starts at the name. The two keywords are tried first,
// as they arrive as token types of their own; any other name is looked up as an enum value and
// dispatched on.
Attempt<const ast::Attribute*> Parser::Attribute() {
    // `const` is a keyword, so it never reaches the name lookup below.
    if (PeekIs(Type::kConst)) {
        // The keyword is consumed before the error is added, which leaves the parser behind it. In
        // `@const @vertex` the loop in AttributeList() can thus go on to the second `@`, though
        // the list as a whole still fails.
        const Token& t = Next();
        return AddError(t, "const attribute may not appear in shaders");
    }

    Source source;
    // Match() also stores the keyword's location in source, which the node needs. No parentheses
    // are read here; everything after the keyword is left to ExpectDiagnosticControl().
    if (Match(Type::kDiagnostic, &source)) {
        auto control = ExpectDiagnosticControl();
        if (control.errored) {
            return Failure::kErrored;
        }
        return builder_.Create<ast::DiagnosticAttribute>(source, control.value);
    }

    // Taken before ExpectEnum() moves past the name, since that call returns only the enum value.
    // The location and the spelling are read through this reference later, so it must stay valid
    // while further tokens are consumed.
    const Token& name_token = Peek();
    auto attr = ExpectEnum("attribute", &core::ParseAttribute,
                           std::span<const std::string_view>(core::kAttributeStrings));
    if (attr.errored) {
        return Failure::kErrored;
    }
    // Must be set before the switch: the lambdas below capture source by reference and give it to
    // the nodes they create.
    source = name_token.source();

    switch (attr.value) {
        case core::Attribute::kBuiltin:
            return ExpectParenBlock("builtin attribute", [&]() -> Attempt<const ast::Attribute*> {
                auto builtin =
                    ExpectEnum("builtin value name", &core::ParseBuiltinValue,
                               std::span<const std::string_view>(core::kBuiltinValueStrings));
                if (builtin.errored) {
                    return Failure::kErrored;
                }
                // The result is ignored because a trailing comma is optional: `@builtin(position)`
                // and `@builtin(position,)` give the same node.
                Match(Type::kComma);
                return builder_.Create<ast::BuiltinAttribute>(source, builtin.value);
            });

        case core::Attribute::kInterpolate:
            return ExpectParenBlock(
                "interpolate attribute", [&]() -> Attempt<const ast::Attribute*> {
                    auto type = ExpectEnum(
                        "interpolation type name", &core::ParseInterpolationType,
                        std::span<const std::string_view>(core::kInterpolationTypeStrings));
                    if (type.errored) {
                        return Failure::kErrored;
                    }
                    // Stays undefined when no sampling is written, as in `@interpolate(flat)`.
                    auto sampling = core::InterpolationSampling::kUndefined;
                    // Match() takes the comma first, so the peek looks at the token behind it. In
                    // `@interpolate(flat,)` that is the closing parenthesis, and the comma counts
                    // as a trailing one instead of announcing a sampling name.
                    if (Match(Type::kComma) && !PeekIs(Type::kParenClose)) {
                        auto s = ExpectEnum(
                            "interpolation sampling name", &core::ParseInterpolationSampling,
                            std::span<const std::string_view>(core::kInterpolationSamplingStrings));
                        if (s.errored) {
                            return Failure::kErrored;
                        }
                        sampling = s.value;
                        // The optional trailing comma after the second argument, as in
                        // `@interpolate(linear, center,)`.
                        Match(Type::kComma);
                    }
                    return builder_.Interpolate(source, type.value, sampling);
                });

        case core::Attribute::kCompute:
        case core::Attribute::kFragment:
        case core::Attribute::kInvariant:
        case core::Attribute::kMustUse:
        case core::Attribute::kVertex: {
            Source paren;
            // Even empty parentheses are refused: `@vertex()` reports "vertex attribute doesn't
            // take parenthesis" at the opening one.
            if (Match(Type::kParenOpen, &paren)) {
                std::string message(name_token.IdentifierText());
                message += " attribute doesn't take parenthesis";
                return AddError(paren, message);
            }
            // Only the five values of the enclosing case label get here. The switch has no default
            // and names the remaining values too, but of the group that ends in MustUseAttribute
            // only kMustUse can occur.
            switch (attr.value) {
                case core::Attribute::kCompute:
                    return builder_.Create<ast::StageAttribute>(source,
                                                                ast::PipelineStage::kCompute);
                case core::Attribute::kFragment:
                    return builder_.Create<ast::StageAttribute>(source,
                                                                ast::PipelineStage::kFragment);
                case core::Attribute::kVertex:
                    return builder_.Create<ast::StageAttribute>(source,
                                                                ast::PipelineStage::kVertex);
                case core::Attribute::kInvariant:
                    return builder_.Create<ast::InvariantAttribute>(source);
                case core::Attribute::kUndefined:
                case core::Attribute::kAlign:
                case core::Attribute::kBinding:
                case core::Attribute::kBlendSrc:
                case core::Attribute::kBuiltin:
                case core::Attribute::kColor:
                case core::Attribute::kDiagnostic:
                case core::Attribute::kGroup:
                case core::Attribute::kId:
                case core::Attribute::kInputAttachmentIndex:
                case core::Attribute::kInterpolate:
                case core::Attribute::kLocation:
                case core::Attribute::kMustUse:
                case core::Attribute::kSize:
                case core::Attribute::kWorkgroupSize:
                    return builder_.Create<ast::MustUseAttribute>(source);
            }
            // Each of the five values has returned above. Without this return, the code would run
            // on into the workgroup_size case as far as the language is concerned.
            return builder_.Create<ast::MustUseAttribute>(source);
        }

        case core::Attribute::kWorkgroupSize:
            // The bounds are inclusive: one to three arguments.
            return AttributeWithExpressions(name_token, attr.value, 1, 3);

        case core::Attribute::kAlign:
        case core::Attribute::kBinding:
        case core::Attribute::kBlendSrc:
        case core::Attribute::kColor:
        case core::Attribute::kGroup:
        case core::Attribute::kId:
        case core::Attribute::kInputAttachmentIndex:
        case core::Attribute::kLocation:
        case core::Attribute::kSize:
            // Equal bounds mean exactly one argument, and they also select the wording without "at
            // least" or "at most" in the count errors.
            return AttributeWithExpressions(name_token, attr.value, 1, 1);

        case core::Attribute::kUndefined:
        case core::Attribute::kDiagnostic:
            break;
    }
    // ExpectEnum never yields the undefined value, and `diagnostic` is a keyword handled above.
    LUMO_UNREACHABLE() << "attribute " << static_cast<int>(attr.value);
    return Failure::kErrored;
}

namespace {

// "<name> attribute", the use text of the messages about an attribute with expression arguments.
std::string_view AttributeUse(core::Attribute attr) {
    // The returned views point at string literals, so they remain valid however long a caller
    // keeps them.
    switch (attr) {
        case core::Attribute::kAlign:
            return "align attribute";
        case core::Attribute::kBinding:
            return "binding attribute";
        case core::Attribute::kBlendSrc:
            return "blend_src attribute";
        case core::Attribute::kColor:
            return "color attribute";
        case core::Attribute::kGroup:
            return "group attribute";
        case core::Attribute::kId:
            return "id attribute";
        case core::Attribute::kInputAttachmentIndex:
            return "input_attachment_index attribute";
        case core::Attribute::kLocation:
            return "location attribute";
        case core::Attribute::kSize:
            return "size attribute";
        case core::Attribute::kWorkgroupSize:
            return "workgroup_size attribute";
        case core::Attribute::kUndefined:
        case core::Attribute::kBuiltin:
        case core::Attribute::kCompute:
        case core::Attribute::kDiagnostic:
        case core::Attribute::kFragment:
        case core::Attribute::kInterpolate:
        case core::Attribute::kInvariant:
        case core::Attribute::kMustUse:
        case core::Attribute::kVertex:
            // These attributes do not go through AttributeWithExpressions(), so they get only the
            // bare word below.
            break;
    }
    return "attribute";
}

}  // namespace

// Reads the whole parenthesised list first, then checks the count against min and max, and only
// then builds the node. A new attribute with expression arguments needs a case here, one in
// AttributeUse() and one in Attribute().
Attempt<const ast::Attribute*> Parser::AttributeWithExpressions(const Token& name_token,
                                                                core::Attribute attr,
                                                                uint32_t min,
                                                                uint32_t max) {
    const Source source = name_token.source();
    // The token's text is the attribute's own spelling (it named `attr`), so the use text is
    // the constant AttributeUse() gives: no string is built unless a message needs one.
    const std::string_view name = name_token.IdentifierText();
    const std::string_view use = AttributeUse(attr);

    // Filled in place rather than returned through the block and Sync wrappers.
    Vector<const ast::Expression*, 2> args;
    auto parsed = ExpectParenBlock(use, [&]() -> Required<Void> {
        // Testing for the closing parenthesis before each argument admits both an empty list and a
        // trailing comma: `@align(4,)` yields one argument, `@align()` none. The loop does not
        // stop at max, so that the error below can state how many arguments were written.
        while (ContinueParsing() && !PeekIs(Type::kParenClose)) {
            auto arg = ExpectExpression(name);
            if (arg.errored) {
                return Failure::kErrored;
            }
            args.Push(arg.value);
            // Without a comma the list is over, and the next token is left to ExpectParenBlock().
            if (!Match(Type::kComma)) {
                break;
            }
        }
        return Void{};
    });
    if (parsed.errored) {
        return Failure::kErrored;
    }

    const auto n = static_cast<uint32_t>(args.Length());
    // Zero is tested apart from min because args[0] is read below whatever min is. `@align()`
    // gives "align expects 1 argument", while `@workgroup_size()`, with bounds 1 and 3, gives
    // "workgroup_size expects at least 1 argument".
    if (n == 0 || n < min) {
        std::string message = std::string(name) + " expects" + (min == max ? " " : " at least ") +
                              std::to_string(min) + " argument" + (min == 1 ? "" : "s");
        return AddError(source, message);
    }
    // `@location(1, 2, 3)` gives "location expects 1 argument, got 3", and four arguments to
    // workgroup_size give "workgroup_size expects at most 3 arguments, got 4".
    if (n > max) {
        std::string message = std::string(name) + " expects" + (min == max ? " " : " at most ") +
                              std::to_string(max) + " argument" + (max == 1 ? "" : "s") + ", got " +
                              std::to_string(n);
        return AddError(source, message);
    }

    const ast::Expression* arg0 = args[0];
    // The expressions go into the nodes as parsed. Only their number has been checked here, not
    // their type or value.
    switch (attr) {
        case core::Attribute::kAlign:
            return builder_.Create<ast::StructMemberAlignAttribute>(source, arg0);
        case core::Attribute::kBinding:
            return builder_.Create<ast::BindingAttribute>(source, arg0);
        case core::Attribute::kBlendSrc:
            return builder_.Create<ast::BlendSrcAttribute>(source, arg0);
        case core::Attribute::kColor:
            return builder_.Create<ast::ColorAttribute>(source, arg0);
        case core::Attribute::kGroup:
            return builder_.Create<ast::GroupAttribute>(source, arg0);
        case core::Attribute::kId:
            return builder_.Create<ast::IdAttribute>(source, arg0);
        case core::Attribute::kInputAttachmentIndex:
            return builder_.Create<ast::InputAttachmentIndexAttribute>(source, arg0);
        case core::Attribute::kLocation:
            return builder_.Create<ast::LocationAttribute>(source, arg0);
        case core::Attribute::kSize:
            return builder_.Create<ast::StructMemberSizeAttribute>(source, arg0);
        case core::Attribute::kWorkgroupSize:
            // n guards each index, so args[1] and args[2] are read only if they exist.
            // `@workgroup_size(8, 4)` passes null for the third dimension, which keeps an omitted
            // dimension distinct from a written one.
            return builder_.Create<ast::WorkgroupAttribute>(source, arg0, n > 1 ? args[1] : nullptr,
                                                            n > 2 ? args[2] : nullptr);
        case core::Attribute::kUndefined:
        case core::Attribute::kBuiltin:
        case core::Attribute::kCompute:
        case core::Attribute::kDiagnostic:
        case core::Attribute::kFragment:
        case core::Attribute::kInterpolate:
        case core::Attribute::kInvariant:
        case core::Attribute::kMustUse:
        case core::Attribute::kVertex:
            break;
    }
    // Reached only if a caller passes an attribute that this switch does not build.
    LUMO_UNREACHABLE() << "attribute without expression arguments: " << static_cast<int>(attr);
    return Failure::kErrored;
}

// Called with the attributes no one has used; an empty list is the good case. However many are
// left, one error is added, at the first of them.
Required<Void> Parser::ExpectAttributesConsumed(VectorRef<const ast::Attribute*> attrs) {
    if (attrs.IsEmpty()) {
        return Void{};
    }
    return AddError(attrs[0]->source, "unexpected attributes");
}

}  // namespace lumo::wgsl::reader

// Candidate lists of failed overload resolution.
#include "lumo/lang/core/intrinsic/overload_diagnostics.h"

#include <string>

#include "lumo/lang/core/type/type.h"

namespace lumo::core::intrinsic {
namespace {

// Builds the styled text that explains why an overload lookup failed or tied. Each of the three
// functions that return a StyledText writes an introduction and the call's signature, then hands
// candidates to PrintCandidate, directly or through PrintCandidateGroup. PrintCandidate runs the
// table's matchers again over the call to decide between ✓ and ✗, starting from the template
// bindings stored in the candidate. Nothing is sorted here: candidates, or those of one group,
// come out in the order the caller passed them.
constexpr TextStyle kStyleCodeSuccess = kStyleCode | kStyleSuccess;
constexpr TextStyle kStyleCodeError = kStyleCode | kStyleError;

void PrintTypeList(StyledText& out, VectorRef<const type::Type*> types) {
    for (size_t i = 0; i < types.Length(); i++) {
        if (i > 0) {
            out << kStyleCode << ", ";
        }
        // A null entry is allowed and prints as "undef" instead of being dereferenced.
        out << kStyleType << (types[i] ? types[i]->FriendlyName() : std::string("undef"));
    }
}

// The style in force is taken to be that of the last span, so the text must already have one.
TextStyle CurrentStyle(const StyledText& out) {
    return out.Spans().Back().style;
}

void PrintMark(StyledText& out, bool ok) {
    if (ok) {
        out << kStyleCodeSuccess << " ✓ ";
    } else {
        out << kStyleCodeError << " ✗ ";
    }
}

/// Starts one note or constraint of a candidate.
void Separator(StyledText& out, bool& first) {
    // The caller keeps one flag per candidate and passes it for count notes and template
    // constraints alike, so " where:" appears at most once, before whichever comes first.
    out << style::kPlain << (first ? " where:\n     " : "\n     ");
    first = false;
}

}  // namespace

// Writes the call as the user made it: two abstract-int arguments to f give "f(abstract-int,
// abstract-int)". The angle brackets are left out without template arguments, while the
// parentheses are always written.
void PrintCallSignature(StyledText& out,
                        std::string_view name,
                        VectorRef<const type::Type*> template_args,
                        VectorRef<const type::Type*> args) {
    out << kStyleCode;
    out << kStyleFunction << name;
    if (!template_args.IsEmpty()) {
        out << kStyleCode << "<";
        PrintTypeList(out, template_args);
        out << kStyleCode << ">";
    }
    out << kStyleCode << "(";
    PrintTypeList(out, args);
    out << kStyleCode << ")";
}

// Prints one overload with a mark after each explicit template and parameter, then the return
// type, count notes and template constraints. The order matters: the checks share one set of
// bindings, so a template bound by an earlier check is seen by later ones, and the constraints at
// the end are tested against the result.
void PrintCandidate(StyledText& out,
                    Context& context,
                    const Candidate& candidate,
                    std::string_view name,
                    VectorRef<const type::Type*> template_args,
                    VectorRef<const type::Type*> args,
                    EvaluationStage stage) {
    const OverloadEntry& overload = *candidate.overload;
    // Matching binds templates: every check below works on a copy, so printing changes nothing.
    TemplateBindings templates = candidate.templates;
    // Makes a fresh state at the start of the given matcher indices. Printing and matching both
    // step through those indices, so each use below asks for its own state.
    auto state_at = [&](uint16_t stream) {
        return MatchState{context.types,
                          context.symbols,
                          templates,
                          context.data,
                          overload,
                          stage,
                          context.data.MatcherIndices(stream)};
    };

    const TextStyle previous = CurrentStyle(out);
    out << kStyleCode;
    out << kStyleFunction << name;

    if (overload.num_explicit_templates > 0) {
        out << kStyleCode << "<";
        for (size_t j = 0; j < overload.num_explicit_templates; j++) {
            const TemplateEntry& t = context.data.templates[overload.templates + j];
            if (j > 0) {
                out << kStyleCode << ", ";
            }
            out << kStyleType << t.name << kStyleCode << " ";
            // A template the call gave no argument for is marked ✗. One without a matcher accepts
            // whatever type was given.
            bool ok = j < template_args.Length();
            if (ok && t.matcher_indices != kNoMatcher) {
                ok = state_at(t.matcher_indices).MatchNextType(template_args[j]) != nullptr;
            }
            PrintMark(out, ok);
        }
        out << kStyleCode << ">";
    }

    out << kStyleCode << "(";
    bool all_params_matched = true;
    for (size_t i = 0; i < overload.num_parameters; i++) {
        const ParamEntry& p = context.data.parameters[overload.parameters + i];
        if (i > 0) {
            out << kStyleCode << ", ";
        }
        if (p.usage != core::ParameterUsage::kNone) {
            out << kStyleVariable << core::ToString(p.usage) << ": ";
        }
        auto print_state = state_at(p.matcher_indices);
        print_state.PrintNextType(out);
        out << kStyleCode << " ";
        // The bounds test comes first, so a parameter beyond the last argument is marked ✗ without
        // reading args. With two parameters and one argument, the second gets ✗ and
        // all_params_matched turns false.
        bool ok = i < args.Length() && state_at(p.matcher_indices).MatchNextType(args[i]);
        all_params_matched = all_params_matched && ok;
        PrintMark(out, ok);
    }
    out << kStyleCode << ")";

    if (overload.return_matcher_indices != kNoMatcher) {
        out << kStyleCode << " -> ";
        auto print_state = state_at(overload.return_matcher_indices);
        print_state.PrintNextType(out);
    }

    bool first = true;
    // Only surplus arguments need a note, since a missing one already shows as ✗ on its parameter.
    // An overload without parameters leaves all_params_matched true, so calling it with one
    // argument gives "overload expects 0 arguments, call passed 1 argument".
    if (all_params_matched) {
        auto count_note = [&](const char* what, size_t expected, size_t passed) {
            Separator(out, first);
            out << kStyleError << " ✗ " << style::kPlain << " overload expects " << expected << what
                << (expected == 1 ? "" : "s") << ", call passed " << passed << what
                << (passed == 1 ? "" : "s");
        };
        if (overload.num_parameters < args.Length()) {
            count_note(" argument", overload.num_parameters, args.Length());
        }
        if (overload.num_explicit_templates < template_args.Length()) {
            count_note(" template argument", overload.num_explicit_templates,
                       template_args.Length());
        }
    }

    for (size_t i = 0; i < overload.num_templates; i++) {
        const TemplateEntry& t = context.data.templates[overload.templates + i];
        // A template without a matcher has no constraint to show.
        if (t.matcher_indices == kNoMatcher) {
            continue;
        }
        bool ok = false;
        if (t.kind == TemplateEntry::kType) {
            const type::Type* bound = templates.Type(i);
            // A type template that nothing bound fails its constraint here, without running the
            // matcher on null.
            ok = bound != nullptr && state_at(t.matcher_indices).MatchNextType(bound) != nullptr;
        } else {
            ok = state_at(t.matcher_indices).MatchNextNumber(templates.Number(i)).IsValid();
        }
        Separator(out, first);
        out << (ok ? kStyleSuccess : kStyleError) << (ok ? " ✓ " : " ✗ ");
        out << style::kPlain << " " << kStyleType << t.name << style::kPlain << " is ";
        auto print_state = state_at(t.matcher_indices);
        if (t.kind == TemplateEntry::kType) {
            print_state.PrintNextType(out);
        } else {
            print_state.PrintNextNumber(out);
        }
    }

    // Puts back the style that was in force on entry, so the caller's text continues unchanged.
    out << previous;
}

namespace {

// Writes a count heading, "1 candidate function:" or "2 candidate functions:", then one bulleted
// line or block per candidate. Callers skip empty groups, so no heading with a count of 0 appears.
void PrintCandidateGroup(StyledText& out,
                         Context& context,
                         VectorRef<const Candidate*> group,
                         std::string_view kind_word,
                         std::string_view name,
                         VectorRef<const type::Type*> template_args,
                         VectorRef<const type::Type*> args,
                         EvaluationStage stage) {
    out << style::kPlain << "\n"
        << group.Length() << " candidate " << kind_word << (group.Length() < 2 ? ":" : "s:")
        << "\n";
    for (const Candidate* candidate : group) {
        out << style::kPlain << " • ";
        PrintCandidate(out, context, *candidate, name, template_args, args, stage);
        out << style::kPlain << "\n";
    }
}

}  // namespace

// Without candidates the text ends after the signature line. The group holds pointers into the
// caller's candidates, not copies, and they are used only during this call.
StyledText NoMatchText(Context& context,
                       std::string_view intro,
                       std::string_view kind_word,
                       VectorRef<Candidate> candidates,
                       std::string_view name,
                       VectorRef<const type::Type*> template_args,
                       VectorRef<const type::Type*> args,
                       EvaluationStage stage) {
    StyledText out;
    out << style::kPlain << intro;
    PrintCallSignature(out, name, template_args, args);
    out << style::kPlain << "\n";
    if (!candidates.IsEmpty()) {
        Vector<const Candidate*, 8> all;
        for (auto& candidate : candidates) {
            all.Push(&candidate);
        }
        PrintCandidateGroup(out, context, all, kind_word, name, template_args, args, stage);
    }
    return out;
}

// Splits the candidates by the kConstructor flag, treating those without it as conversions.
// Constructors are listed first, each group has its own count, and an empty group is left out
// entirely.
StyledText NoMatchCtorConvText(Context& context,
                               VectorRef<Candidate> candidates,
                               std::string_view name,
                               VectorRef<const type::Type*> template_args,
                               VectorRef<const type::Type*> args,
                               EvaluationStage stage) {
    StyledText out;
    out << style::kPlain << "no matching constructor for ";
    PrintCallSignature(out, name, template_args, args);
    out << style::kPlain << "\n";
    Vector<const Candidate*, 8> ctors;
    Vector<const Candidate*, 8> convs;
    for (auto& candidate : candidates) {
        if ((candidate.overload->flags & kConstructor) != 0) {
            ctors.Push(&candidate);
        } else {
            convs.Push(&candidate);
        }
    }
    if (!ctors.IsEmpty()) {
        PrintCandidateGroup(out, context, ctors, "constructor", name, template_args, args, stage);
    }
    if (!convs.IsEmpty()) {
        PrintCandidateGroup(out, context, convs, "conversion", name, template_args, args, stage);
    }
    return out;
}

StyledText AmbiguityText(Context& context,
                         VectorRef<Candidate> candidates,
                         std::string_view name,
                         VectorRef<const type::Type*> template_args,
                         VectorRef<const type::Type*> args,
                         EvaluationStage stage) {
    StyledText out;
    out << "ambiguous overload while attempting to match ";
    PrintCallSignature(out, name, template_args, args);
    out << style::kPlain << "\n";
    for (auto& candidate : candidates) {
        // Candidates with a non-zero score are passed over. For f(f32, i32) and f(i32, f32) called
        // with two abstract-ints, both overloads are listed, with ✓ on every parameter.
        if (candidate.score == 0) {
            out << style::kPlain << "  ";
            PrintCandidate(out, context, candidate, name, template_args, args, stage);
            out << style::kPlain << "\n";
        }
    }
    return out;
}

}  // namespace lumo::core::intrinsic

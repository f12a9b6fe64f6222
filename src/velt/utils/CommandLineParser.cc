// Parsing of the command line into typed options, and the help listing.
#include "velt/utils/CommandLineParser.h"

#include <algorithm>
#include <ostream>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"

namespace velt::utils {
namespace {

using OptionParseResult = CommandLineParser::OptionParseResult;

OptionParseResult Consumed(std::span<const std::string_view> args, size_t count) {
    OptionParseResult result;
    result.remainingArgs = args.subspan(count);
    return result;
}

// Leaves remainingArgs empty, so a caller must check `success` first: an empty remainder alone
// also looks like full consumption.
OptionParseResult Failed(std::string message) {
    OptionParseResult result;
    result.success = false;
    result.errorMessage = std::move(message);
    return result;
}

ParseOutcome Failure(std::string message) {
    return {false, std::move(message)};
}

}  // namespace

CommandLineParser::OptionBase::OptionBase(std::string_view name, std::string_view description)
    : mName(name), mDescription(description) {}

CommandLineParser::OptionBase::~OptionBase() = default;

std::string CommandLineParser::OptionBase::GetParameterText() const {
    return mParameterText;
}

CommandLineParser::OptionParseResult CommandLineParser::OptionBase::Parse(
    std::span<const std::string_view> args) {
    OptionParseResult result = ParseValues(args);
    if (result.success) {
        // Set after ParseValues, so that ParseValues still sees whether an earlier occurrence
        // succeeded. A later failure does not clear it.
        mSet = true;
    }
    return result;
}

CommandLineParser::BoolOption::~BoolOption() = default;

std::string CommandLineParser::BoolOption::GetParameterText() const {
    return {};
}

CommandLineParser::OptionParseResult CommandLineParser::BoolOption::ParseValues(
    std::span<const std::string_view> args) {
    // Takes the next argument only if it is exactly "true" or "false"; any other word, such as
    // "yes", stays in place and the flag counts as bare.
    if (!args.empty() && (args[0] == "true" || args[0] == "false")) {
        // Any earlier occurrence blocks an explicit value, so "--help --help true" fails even
        // though the values agree.
        if (mSet) {
            return Failed("cannot set multiple times with explicit true/false arguments");
        }
        mValue = args[0] == "true";
        return Consumed(args, 1);
    }
    // A bare flag may repeat, but must not contradict an explicit false.
    if (mSet && !mValue) {
        return Failed("cannot be set to both true and false");
    }
    mValue = true;
    return Consumed(args, 0);
}

CommandLineParser::StringListOption::~StringListOption() = default;

CommandLineParser::OptionParseResult CommandLineParser::StringListOption::ParseValues(
    std::span<const std::string_view> args) {
    // Only a missing argument fails; an empty one is a value and adds one empty entry. The next
    // argument is taken as is, even if it begins with a dash.
    if (args.empty()) {
        return Failed("expected a value");
    }
    // Empty pieces are kept: "a,,b" names three entries.
    for (absl::string_view piece :
         absl::StrSplit(absl::string_view(args[0].data(), args[0].size()), ',')) {
        mValue.emplace_back(piece);
    }
    return Consumed(args, 1);
}

std::string CommandLineParser::JoinEnumNames(const std::vector<std::string_view>& names,
                                             std::string_view separator) {
    return absl::StrJoin(names, absl::string_view(separator.data(), separator.size()),
                         [](std::string* out, std::string_view name) { out->append(name); });
}

// EnumOption passes its own state and names in and turns the index into a value itself, which
// keeps E out of this code. `matchedIndex` is written only on a match.
CommandLineParser::OptionParseResult CommandLineParser::ParseEnumValue(
    bool alreadySet,
    const std::vector<std::string_view>& names,
    std::span<const std::string_view> args,
    size_t* matchedIndex) {
    // Comes before the check for a value, so "-b null -b" reports the repeat and not the missing
    // value.
    if (alreadySet) {
        return Failed("cannot be set multiple times");
    }
    if (args.empty()) {
        return Failed("expected a value");
    }
    for (size_t i = 0; i < names.size(); ++i) {
        // Compares whole strings: "d3d1" matches neither "d3d11" nor "d3d12".
        if (names[i] == args[0]) {
            *matchedIndex = i;
            return Consumed(args, 1);
        }
    }
    return Failed(absl::StrFormat("unknown value \"%s\". Expected one of %s.", args[0],
                                  JoinEnumNames(names, ", ")));
}

CommandLineParser::CommandLineParser() = default;

CommandLineParser::~CommandLineParser() = default;

CommandLineParser::BoolOption& CommandLineParser::AddBool(std::string_view name,
                                                          std::string_view description) {
    auto option = std::make_unique<BoolOption>(name, description);
    // Taken before the move empties `option`. The reference stays valid while the vector grows,
    // because the option itself lives on the heap.
    BoolOption& result = *option;
    mOptions.push_back(std::move(option));
    return result;
}

CommandLineParser::StringListOption& CommandLineParser::AddStringList(
    std::string_view name,
    std::string_view description) {
    auto option = std::make_unique<StringListOption>(name, description);
    StringListOption& result = *option;
    mOptions.push_back(std::move(option));
    return result;
}

// Parse gives this option no special treatment; the caller has to read its value and call
// PrintHelp.
CommandLineParser::BoolOption& CommandLineParser::AddHelpOption() {
    return AddBool("help", "Shows the help").SetShortName("h");
}

ParseOutcome CommandLineParser::Parse(int argc,
                                      const char* const* argv,
                                      const ParseSettings& settings) {
    std::vector<std::string_view> args;
    // argv needs no closing null, since only argc bounds the loop; with an argc of 0 or 1 the list
    // is empty.
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return Parse(args, settings);
}

// Builds the name table first, so a clash fails before any option changes. Then each round takes
// one argument off the front and lets the named option consume what follows. Options keep their
// state between calls: a second parse appends to lists and refuses an enum that is already set.
ParseOutcome CommandLineParser::Parse(std::span<const std::string_view> args,
                                      const ParseSettings& settings) {
    // Names and short names share one table, so a short name may not repeat
    // another option's name either.
    absl::flat_hash_map<std::string_view, OptionBase*> optionsByName;
    for (const auto& option : mOptions) {
        if (!optionsByName.emplace(option->GetName(), option.get()).second) {
            return Failure(
                absl::StrFormat("Duplicate options with name \"%s\"", option->GetName()));
        }
        // An option whose short name equals its own name is rejected here as well.
        if (!option->GetShortName().empty() &&
            !optionsByName.emplace(option->GetShortName(), option.get()).second) {
            return Failure(
                absl::StrFormat("Duplicate options with name \"%s\"", option->GetShortName()));
        }
    }

    while (!args.empty()) {
        std::string_view arg = args[0];
        args = args.subspan(1);

        if (!arg.starts_with('-')) {
            if (settings.rejectUnknown) {
                return Failure(absl::StrFormat("Unknown option \"%s\"", arg));
            }
            // A value after a skipped option ends up here too: with "--nope 1", the "1" is skipped
            // as a plain word.
            continue;
        }

        // One or two dashes; a lone "-" or "--" leaves the empty name.
        arg.remove_prefix(1);
        // At most two dashes are removed, so "---backend" is looked up as "-backend".
        if (arg.starts_with('-')) {
            arg.remove_prefix(1);
        }

        // Splits at the first "=", so "-e=a=b" gives the name "e" and the value "a=b".
        if (size_t equals = arg.find('='); equals != std::string_view::npos) {
            std::string_view name = arg.substr(0, equals);
            std::string_view value = arg.substr(equals + 1);
            auto found = optionsByName.find(name);
            if (found == optionsByName.end()) {
                if (settings.rejectUnknown) {
                    return Failure(absl::StrFormat("Unknown option \"%s\"", name));
                }
                continue;
            }
            OptionBase* option = found->second;
            // The option sees just this one value, so it cannot reach into the next argument. The
            // span views the local `value`; its remainder must not outlive this block.
            OptionParseResult result = option->Parse(std::span<const std::string_view>(&value, 1));
            if (!result.success) {
                return Failure(absl::StrFormat("Failure while parsing \"%s\": %s",
                                               option->GetName(), result.errorMessage));
            }
            // A flag leaves a word it does not know: "--help=yes" fails here, though the flag has
            // already been set to true.
            if (!result.remainingArgs.empty()) {
                return Failure(absl::StrFormat("Argument \"%s\" was not valid for option \"%s\"",
                                               value, option->GetName()));
            }
            continue;
        }

        auto found = optionsByName.find(arg);
        if (found == optionsByName.end()) {
            if (settings.rejectUnknown) {
                return Failure(absl::StrFormat("Unknown option \"%s\"", arg));
            }
            continue;
        }
        OptionBase* option = found->second;
        OptionParseResult result = option->Parse(args);
        if (!result.success) {
            return Failure(absl::StrFormat("Failure while parsing \"%s\": %s", option->GetName(),
                                           result.errorMessage));
        }
        // The rest may be unchanged: in "-h -b null" the flag takes nothing, and the loop goes on
        // with "-b".
        args = result.remainingArgs;
    }
    return {};
}

void CommandLineParser::PrintHelp(std::ostream& stream) const {
    // Sorts a list of pointers, which leaves mOptions in the order of adding; options with equal
    // names also keep that order.
    std::vector<const OptionBase*> sorted;
    sorted.reserve(mOptions.size());
    for (const auto& option : mOptions) {
        sorted.push_back(option.get());
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const OptionBase* a, const OptionBase* b) {
        return a->GetName() < b->GetName();
    });

    for (const OptionBase* option : sorted) {
        stream << "--" << option->GetName();
        std::string parameterText = option->GetParameterText();
        if (!parameterText.empty()) {
            stream << " <" << parameterText << ">";
        }
        if (!option->GetDescription().empty()) {
            stream << "  " << option->GetDescription();
        }
        stream << "\n";
        if (!option->GetShortName().empty()) {
            stream << "-" << option->GetShortName() << "  alias for --" << option->GetName()
                   << "\n";
        }
    }
}

}  // namespace velt::utils

// Typed command-line options: boolean flags, comma-separated string lists
// and one name out of a fixed set, with a help listing.
#ifndef VELT_UTILS_COMMANDLINEPARSER_H_
#define VELT_UTILS_COMMANDLINEPARSER_H_

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velt::utils {

struct ParseSettings {
    // Whether an argument that names no option is an error (otherwise it is skipped).
    bool rejectUnknown = false;
};

// Outcome of a whole parse: the first failure's message, or success.
struct ParseOutcome {
    bool success = true;
    std::string errorMessage;
};

class CommandLineParser {
  public:
    // Outcome of one option consuming its values.
    struct OptionParseResult {
        bool success = true;
        // The arguments the option did not consume.
        std::span<const std::string_view> remainingArgs;
        std::string errorMessage;
    };

    class OptionBase {
      public:
        OptionBase(std::string_view name, std::string_view description);
        virtual ~OptionBase();

        const std::string& GetName() const { return mName; }
        const std::string& GetShortName() const { return mShortName; }
        const std::string& GetDescription() const { return mDescription; }
        // The text the help shows between " <" and ">" after the name; none when empty.
        virtual std::string GetParameterText() const;
        // True once any parse of this option succeeded.
        bool WasSet() const { return mSet; }

        // Consumes this option's values from the front of `args`, marking the
        // option as set on success.
        OptionParseResult Parse(std::span<const std::string_view> args);

      protected:
        virtual OptionParseResult ParseValues(std::span<const std::string_view> args) = 0;

        bool mSet = false;
        std::string mName;
        std::string mShortName;
        std::string mDescription;
        std::string mParameterText = "value";
    };

    // Chainable setters shared by every option kind.
    template <typename T>
    class Option : public OptionBase {
      public:
        using OptionBase::OptionBase;

        T& SetShortName(std::string_view shortName) {
            // A moved string: g++ 12 at -O3 warns falsely (-Wstringop-overflow) inside the
            // assignment of a view.
            mShortName = std::string(shortName);
            return static_cast<T&>(*this);
        }
        T& SetParameterText(std::string_view parameterText) {
            mParameterText = parameterText;
            return static_cast<T&>(*this);
        }
    };

    // A flag: bare it means true; "true" or "false" as the next argument (or
    // after '=') sets it explicitly.
    class BoolOption : public Option<BoolOption> {
      public:
        using Option<BoolOption>::Option;
        ~BoolOption() override;

        bool GetParsedValue() const { return mValue; }
        std::string GetParameterText() const override;

      protected:
        OptionParseResult ParseValues(std::span<const std::string_view> args) override;

      private:
        bool mValue = false;
    };

    // Comma-separated strings; each occurrence appends its pieces, empty ones included.
    class StringListOption : public Option<StringListOption> {
      public:
        using Option<StringListOption>::Option;
        ~StringListOption() override;

        const std::vector<std::string>& GetParsedValue() const { return mValue; }

      protected:
        OptionParseResult ParseValues(std::span<const std::string_view> args) override;

      private:
        std::vector<std::string> mValue;
    };

    // One value of E chosen by its exact, case-sensitive name; may be given once.
    template <typename E>
    class EnumOption : public Option<EnumOption<E>> {
      public:
        EnumOption(std::vector<std::pair<std::string_view, E>> values,
                   std::string_view name,
                   std::string_view description)
            : Option<EnumOption<E>>(name, description), mValues(std::move(values)) {}
        ~EnumOption() override = default;

        E GetParsedValue() const { return mValue; }
        // The value kept when the option is not given.
        EnumOption& SetParsedValue(E value) {
            mValue = value;
            return *this;
        }
        // The accepted names joined by "|".
        std::string GetParameterText() const override { return JoinEnumNames(Names(), "|"); }

      protected:
        OptionParseResult ParseValues(std::span<const std::string_view> args) override {
            size_t index = 0;
            OptionParseResult result = ParseEnumValue(this->mSet, Names(), args, &index);
            if (result.success) {
                mValue = mValues[index].second;
            }
            return result;
        }

      private:
        std::vector<std::string_view> Names() const {
            std::vector<std::string_view> names;
            names.reserve(mValues.size());
            for (const auto& entry : mValues) {
                names.push_back(entry.first);
            }
            return names;
        }

        E mValue{};
        std::vector<std::pair<std::string_view, E>> mValues;
    };

    CommandLineParser();
    ~CommandLineParser();

    BoolOption& AddBool(std::string_view name, std::string_view description = {});
    StringListOption& AddStringList(std::string_view name, std::string_view description = {});
    // `values` pairs each accepted name with its value; the names must
    // outlive the parser.
    template <typename E>
    EnumOption<E>& AddEnum(std::vector<std::pair<std::string_view, E>> values,
                           std::string_view name,
                           std::string_view description = {}) {
        auto option = std::make_unique<EnumOption<E>>(std::move(values), name, description);
        EnumOption<E>& result = *option;
        mOptions.push_back(std::move(option));
        return result;
    }
    // The bool option "help" ("-h"), described as "Shows the help".
    BoolOption& AddHelpOption();

    // Parses argv[1] to argv[argc - 1]; argv[0] is the program.
    ParseOutcome Parse(int argc, const char* const* argv, const ParseSettings& settings = {});
    // Stops at the first failure; options parsed before it keep their values.
    ParseOutcome Parse(std::span<const std::string_view> args, const ParseSettings& settings = {});

    // Lists the options sorted by name, each with its alias line.
    void PrintHelp(std::ostream& stream) const;

  private:
    // Non-template halves of EnumOption, kept out of line.
    static std::string JoinEnumNames(const std::vector<std::string_view>& names,
                                     std::string_view separator);
    static OptionParseResult ParseEnumValue(bool alreadySet,
                                            const std::vector<std::string_view>& names,
                                            std::span<const std::string_view> args,
                                            size_t* matchedIndex);

    std::vector<std::unique_ptr<OptionBase>> mOptions;
};

}  // namespace velt::utils

#endif  // VELT_UTILS_COMMANDLINEPARSER_H_

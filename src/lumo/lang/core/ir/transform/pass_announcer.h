// lumo::core::ir::transform::PassAnnouncer: tells a pass pipeline's observer about each pass as it
// starts, with the configuration it was given as "name=value" pairs.
#ifndef SRC_LUMO_LANG_CORE_IR_TRANSFORM_PASS_ANNOUNCER_H_
#define SRC_LUMO_LANG_CORE_IR_TRANSFORM_PASS_ANNOUNCER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lumo/lang/core/ir/binding_point.h"

namespace lumo::core::ir::transform {

/// Builds the configuration text of the next pass and hands it, with the pass's name, to the
/// observer when the pass starts. Nothing is built when no observer listens.
class PassAnnouncer {
  public:
    /// Called with the pass's name and its configuration ("" when it takes none).
    using Observer = std::function<void(std::string_view pass, std::string_view config)>;

    /// @p observer (possibly empty) must outlive the announcer.
    explicit PassAnnouncer(const Observer& observer) : observer_(observer) {}

    PassAnnouncer& Add(const char* name, bool value) {
        return observer_ ? Add(name, std::string(value ? "1" : "0")) : *this;
    }
    PassAnnouncer& Add(const char* name, uint32_t value) {
        return observer_ ? Add(name, std::to_string(value)) : *this;
    }
    /// Adds "group,binding".
    PassAnnouncer& Add(const char* name, const BindingPoint& value) {
        return observer_
                   ? Add(name, std::to_string(value.group) + "," + std::to_string(value.binding))
                   : *this;
    }
    /// Adds "group,binding", or "none".
    PassAnnouncer& Add(const char* name, const std::optional<BindingPoint>& value) {
        return value ? Add(name, *value) : Add(name, std::string("none"));
    }
    PassAnnouncer& Add(const char* name, const std::string& value) {
        if (observer_) {
            text_ += text_.empty() ? "" : " ";
            text_ += name;
            text_ += "=";
            text_ += value;
        }
        return *this;
    }

    /// Tells the observer that @p pass is about to run, with the configuration added since the
    /// last pass, and starts a new configuration.
    void Announce(const char* pass) {
        // Without an observer nothing was added: a pipeline announces each of its passes for
        // every entry point, and building an empty text each time cost about 1% of it.
        if (observer_) {
            std::string text = std::exchange(text_, std::string());
            observer_(pass, text);
        }
    }

  private:
    const Observer& observer_;
    std::string text_;
};

}  // namespace lumo::core::ir::transform

/// Announces pass @p name through the PassAnnouncer @p announcer, runs the pass (the call in the
/// remaining arguments) and returns its failure from the enclosing function if it fails.
#define LUMO_RUN_ANNOUNCED_PASS(announcer, name, ...) \
    do {                                              \
        (announcer).Announce(name);                   \
        auto result = __VA_ARGS__;                    \
        if (result != Success) {                      \
            return result.Failure();                  \
        }                                             \
    } while (false)

#endif  // SRC_LUMO_LANG_CORE_IR_TRANSFORM_PASS_ANNOUNCER_H_

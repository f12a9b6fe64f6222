// lumo::sem::BehaviorName.

#include "lumo/lang/wgsl/sem/behavior.h"

namespace lumo::sem {

// Gives the display name of a behaviour. The switch has no default, so a compiler can warn about
// an enumerator without a case.
std::string_view BehaviorName(Behavior behavior) {
    switch (behavior) {
        case Behavior::kReturn:
            return "Return";
        case Behavior::kBreak:
            return "Break";
        case Behavior::kContinue:
            return "Continue";
        case Behavior::kNext:
            return "Next";
    }
    return "<unknown>";
}

}  // namespace lumo::sem

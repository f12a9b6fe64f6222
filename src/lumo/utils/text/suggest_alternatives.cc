// "Did you mean" suggestions by Levenshtein distance.
#include "lumo/utils/text/suggest_alternatives.h"

#include <algorithm>

namespace lumo {

// Cell (x, y) holds the distance between the first x characters of a and the first y of b. Row 0
// and column 0 are the costs against an empty string, and the last cell is the answer. For "ab"
// and "ba", cells (1, 1), (2, 1) and (1, 2) are all 1, so the result is 2.
size_t EditDistance(std::string_view a, std::string_view b) {
    const size_t width = a.size() + 1;
    const size_t height = b.size() + 1;
    // 64 cells fit inline, enough for two 7-character strings (8 * 8).
    Vector<size_t, 64> table;
    table.Resize(width * height);
    auto at = [&](size_t x, size_t y) -> size_t& { return table[y * width + x]; };
    for (size_t x = 0; x < width; x++) {
        at(x, 0) = x;
    }
    for (size_t y = 0; y < height; y++) {
        at(0, y) = y;
    }
    for (size_t y = 1; y < height; y++) {
        for (size_t x = 1; x < width; x++) {
            size_t substitute = at(x - 1, y - 1) + (a[x - 1] == b[y - 1] ? 0 : 1);
            at(x, y) = std::min({at(x - 1, y) + 1, at(x, y - 1) + 1, substitute});
        }
    }
    return at(width - 1, height - 1);
}

void SuggestAlternatives(std::string_view received,
                         VectorRef<std::string_view> names,
                         StyledText& out,
                         const SuggestAlternativeOptions& options) {
    // Read before anything is written, because the names switch the style and each switch back
    // needs the original one.
    const TextStyle current = out.Spans().Back().style;

    // Long inputs would make the distance table large and the suggestion meaningless.
    if (!received.empty() && received.size() < 64) {
        std::string_view best;
        // 5 serves both as the exclusive limit and as the mark for "nothing found".
        size_t best_distance = 5;
        for (std::string_view name : names) {
            size_t distance = EditDistance(received, name);
            // Strictly less, so the earlier of two equally close names is kept.
            if (distance < best_distance) {
                best = name;
                best_distance = distance;
            }
        }
        if (best_distance < 5) {
            out << "Did you mean " << options.alternatives_style << options.prefix << best
                << current << "?";
            if (options.list_possible_values) {
                out << "\n";
            }
        }
    }

    if (options.list_possible_values) {
        out << "Possible values: ";
        bool first = true;
        for (std::string_view name : names) {
            if (!first) {
                out << ", ";
            }
            first = false;
            // Going back to the current style before the comma ends the code span, which gives
            // every name its own quotes when the surrounding style is not code.
            out << options.alternatives_style << options.prefix << name << current;
        }
    }
}

}  // namespace lumo

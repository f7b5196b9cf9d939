// SPDX-License-Identifier: Apache-2.0
#include "check/nearest_name.h"

#include <algorithm>

namespace qxl::check {
namespace {

// Finds the candidate closest to a misspelt name by counting edits. NearestName runs EditDistance
// against each candidate and keeps the smallest result within a limit that grows with the name's
// length. Lower folds ASCII letters only, so results do not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the optimal-string-alignment table.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = Lower(a[i - 1]) == Lower(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            // Swapped neighbours cost one edit instead of two: for "prot" and "port", at i = j =
            // 3, before[1] + 1 gives 1.
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) &&
                Lower(a[i - 2]) == Lower(b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        // Afterwards last is the row just filled, before the one above it, and row an old buffer
        // to overwrite.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& candidates) {
    // Eight letters allow 2 edits, two letters still 1.
    const std::size_t allowed = std::max<std::size_t>(1, name.size() / 3);
    std::optional<std::string> best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t d = EditDistance(name, candidate);
        // Strictly less, so the earlier candidate wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

}  // namespace qxl::check

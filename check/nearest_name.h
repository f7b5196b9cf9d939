// SPDX-License-Identifier: Apache-2.0
// The known name closest to a misspelt one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxl::check {

// Edits (insert, delete, replace, swap of neighbours) between two names,
// without regard to ASCII case.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to name when it is near enough to be a slip (at
// most a third of its letters, and at least one, changed); nullopt otherwise.
std::optional<std::string> NearestName(std::string_view name,
                                       const std::vector<std::string>& candidates);

}  // namespace qxl::check

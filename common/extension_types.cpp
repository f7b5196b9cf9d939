// SPDX-License-Identifier: Apache-2.0
#include "common/extension_types.h"

namespace qxl {

// Walks an extension list from dot to dot, keeping each dot with the type characters behind it and
// skipping everything between.
bool IsTypeCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           c == '_' || c == '-';
}

std::vector<std::string> TypesIn(std::string_view list) {
    std::vector<std::string> types;
    for (std::size_t dot = list.find('.'); dot != std::string_view::npos;) {
        std::size_t end = dot + 1;
        while (end < list.size() && IsTypeCharacter(list[end])) ++end;
        // A dot with no type character after it is dropped: "..A" yields just ".A".
        if (end > dot + 1) types.emplace_back(list.substr(dot, end - dot));
        dot = list.find('.', end);
    }
    return types;
}

}  // namespace qxl

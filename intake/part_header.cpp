// SPDX-License-Identifier: Apache-2.0
#include "intake/part_header.h"

namespace qxl {
namespace {

std::optional<std::string_view> ExtractAfter(std::string_view text, std::string_view marker,
                                             std::string_view stops) {
    std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    // Leading stops are skipped before the end is sought, so the opening quote of name="a" does
    // not end the name.
    std::size_t start = rest.find_first_not_of(stops);
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    return rest.substr(0, rest.find_first_of(stops));
}

}  // namespace

std::string_view LineText(std::string_view line) { return line.substr(0, line.find('\0')); }

std::optional<std::string_view> ExtractFileName(std::string_view text) {
    std::optional<std::string_view> name = ExtractAfter(text, "filename=", "\"");
    // An empty file input comes as filename="" with nothing after it but the
    // line end: that is no name, and the part is a plain field.
    if (name && name->find_first_not_of("\r\n") == std::string_view::npos) return std::nullopt;
    return name;
}

// This marker also matches inside "filename=", so FormParse::Run tries ExtractFileName first.
std::optional<std::string_view> ExtractFieldName(std::string_view text) {
    return ExtractAfter(text, "name=", " \"");
}

std::string_view RemoteBaseName(std::string_view name) {
    // Without a separator, npos + 1 wraps to 0 and the whole name stays; "dir/" gives an empty
    // one.
    return name.substr(name.find_last_of("/\\") + 1);
}

std::string_view BoundaryText(std::string_view firstLine) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return firstLine.substr(0, firstLine.find_first_of(std::string_view("\r\n\0", 3)));
}

bool IsDelimiterLine(std::string_view text, std::string_view boundary) {
    // As a prefix test, boundary "--b" also matches a closing "--b--".
    return text.starts_with(boundary);
}

}  // namespace qxl

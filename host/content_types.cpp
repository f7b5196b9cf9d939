// SPDX-License-Identifier: Apache-2.0
#include "host/content_types.h"

#include <array>
#include <utility>

#include "kit/ascii.h"

namespace qxhost {
using qxkit::IEquals;



// Picks a Content-Type by comparing the text after a name's last dot, through IEquals, with a
// fixed table searched from the top; a name without a match or without a dot falls through to the
// general binary type.
std::string_view ContentTypeOf(std::string_view fileName) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"ini", "text/plain; charset=utf-8"},
        {"log", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"pdf", "application/pdf"},
        {"wasm", "application/wasm"},
        {"woff2", "font/woff2"},
        {"zip", "application/zip"},
    }};
    // Directories are cut off first, so that a dot in one of them is not taken for an extension:
    // "v1.2/README" leaves "README", which has no dot.
    const auto slash = fileName.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot != std::string_view::npos) {
        // Only the last dot counts: "a.tar.zip" gives "zip", and "notes." gives an empty text that
        // equals no entry.
        const std::string_view ext = base.substr(dot + 1);
        for (const auto& [known, type] : kTypes)
            if (IEquals(ext, known)) return type;
    }
    return "application/octet-stream";
}

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
#include "host/static_files.h"

#include <filesystem>

#include "bridge/header_fields.h"
#include "host/content_types.h"
#include "kit/mount_path.h"

namespace qxhost {
using qxkit::PathIsUnder;

namespace {

namespace fs = std::filesystem;

// Resolves symbolic links and "..", which requires the path to exist. Any failure gives an empty
// string, which Resolve answers with 404.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto canonical = fs::canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

bool IsInside(const std::string& path, const std::string& directory) {
    return directory == "/" || PathIsUnder(path, directory);
}

// Also matches "/..", so a path that climbs is refused before it reaches the file system.
bool HasHiddenSegment(const std::string& path) { return path.find("/.") != std::string::npos; }

StaticAnswer Text(unsigned status, std::string text, std::vector<HeaderField> fields = {}) {
    return {status, std::move(text), std::move(fields), {}, 0};
}

StaticAnswer NotFound() { return Text(404, "Not Found\n"); }

}  // namespace

std::string EncodePath(std::string_view path) {
    static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/";
    return qxkit::PercentEncode(path, [](unsigned char c) {
        // Setting bit 0x20 turns an ASCII capital into its small letter ('A', 0x41, becomes 0x61),
        // so one range covers both cases. '%', '?' and '#' are not kept: "/a b?" becomes
        // "/a%20b%3F".
        const bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
        return alnum || kKeep.find(char(c)) != std::string_view::npos;
    });
}

// The root goes in last because AreaOf takes the first match and the root's empty prefix matches
// every path. Directories are resolved once, here: one that does not exist yet keeps an empty name
// and answers 404 even if it is created later.
StaticFiles::StaticFiles(const std::string& root, const std::vector<ProgressOption>& progress) {
    for (const auto& option : progress) {
        progressPaths_.push_back(option.urlPath);
        if (!option.directory.empty()) areas_.push_back({option.urlPath, Canonical(option.directory), true});
    }
    if (!root.empty()) areas_.push_back({"", Canonical(root), false});
}

// The flag and the area are found separately: a progress path without a directory of its own is
// served from the root, yet still sets progress.
const StaticFiles::Area* StaticFiles::AreaOf(const std::string& path, bool& progress) const {
    progress = false;
    for (const auto& prefix : progressPaths_)
        if (PathIsUnder(path, prefix)) progress = true;
    for (const auto& area : areas_)
        if (area.urlPath.empty() || PathIsUnder(path, area.urlPath)) return &area;
    return nullptr;
}

StaticAnswer StaticFiles::Resolve(const RequestTarget& target, http::verb method) const {
    if (method != http::verb::get && method != http::verb::head)
        return Text(405, "Method Not Allowed\n", {{"Allow", "GET, HEAD"}});
    const std::string& path = target.path;
    bool progress = false;
    const Area* area = AreaOf(path, progress);
    if (area == nullptr || area->directory.empty() || HasHiddenSegment(path)) return NotFound();

    // The area's URL prefix is replaced by its directory: with "/p" mounted on "/srv/p",
    // "/p/x.html" becomes "/srv/p/x.html". The containment check runs on the resolved name, so it
    // judges where a link really leads.
    std::string file = Canonical(area->directory + path.substr(area->urlPath.size()));
    if (file.empty() || !IsInside(file, area->directory)) return NotFound();

    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    if (fs::is_directory(status)) {
        // Without the final slash, a browser would resolve relative links in index.html against
        // the parent directory.
        if (!path.ends_with('/')) {
            // The normalised path (slashes merged, so never "//host"), encoded.
            std::string location = EncodePath(path) + "/";
            if (!target.query.empty()) location += "?" + target.query;
            return Text(301, "Moved Permanently\n", {{"Location", location}});
        }
        // index.html can itself be a link leading elsewhere, so it is resolved and checked again.
        file = Canonical(file + "/index.html");
        if (file.empty() || !IsInside(file, area->directory)) return NotFound();
        status = fs::status(file, ec);
    }
    // Keeps out pipes, devices and a directory named index.html. A failed status call ends here as
    // well, since it reports no regular file.
    if (!fs::is_regular_file(status)) return NotFound();
    const auto size = fs::file_size(file, ec);
    if (ec) return NotFound();

    StaticAnswer answer{200, {}, {{"Content-Type", std::string(ContentTypeOf(file))}}, file, size};
    // A progress page is rewritten while the browser reloads it: a cached
    // copy would show a stale percentage.
    if (progress && file.ends_with(".html")) answer.fields.push_back({"Cache-Control", "no-store"});
    return answer;
}

}  // namespace qxhost

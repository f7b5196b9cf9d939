// SPDX-License-Identifier: Apache-2.0
// Files under the document root (and under progress directories mounted
// elsewhere), for every request that no extension takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/request.h"
#include "host/response_writer.h"

namespace qxhost {

// What to answer a static request: a short text answer, or a file.
struct StaticAnswer {
    unsigned status = 404;
    std::string text;                // body of a short answer
    std::vector<HeaderField> fields; // extra fields (Location, Allow, Content-Type, Cache-Control)
    std::string file;                // canonical path; empty for a short answer
    std::uint64_t size = 0;          // the file's size
};

class StaticFiles {
public:
    // root: absolute, empty for none. progress: URL paths whose .html files
    // are served with Cache-Control: no-store, some with a directory of
    // their own.
    StaticFiles(const std::string& root, const std::vector<ProgressOption>& progress);

    // GET and HEAD of a regular file or of a directory's index.html; 301 to
    // add the slash of a directory (Location built from the normalised,
    // re-encoded path, so it never names another host); 404 for anything
    // missing, hidden (a segment beginning with '.') or resolving outside
    // its directory (symbolic links included); 405 for other methods. No
    // listings.
    StaticAnswer Resolve(const RequestTarget& target, http::verb method) const;

private:
    struct Area {
        std::string urlPath;   // "" for the root
        std::string directory; // canonical; empty when it does not exist
        bool progress = false;
    };
    const Area* AreaOf(const std::string& path, bool& progress) const;

    std::vector<Area> areas_;  // progress areas with a directory, then the root
    std::vector<std::string> progressPaths_;
};

// The path with every byte outside the unreserved and sub-delimiter set (and
// '/', ':', '@') percent-encoded: '\' among them, so that a browser cannot
// read "/\host" as another host.
std::string EncodePath(std::string_view path);

}  // namespace qxhost

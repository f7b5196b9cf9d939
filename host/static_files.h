// Files under the document root (and under progress directories mounted
// elsewhere), for every request that no extension takes.
#pragma once

#include <string>
#include <vector>

#include "host/options.h"
#include "host/request.h"
#include "host/response_writer.h"

namespace qxhost {

class StaticFiles {
public:
    // root: absolute, empty for none. progress: URL paths whose .html files
    // are served with Cache-Control: no-store, some with a directory of
    // their own.
    StaticFiles(const std::string& root, const std::vector<ProgressOption>& progress);

    // GET and HEAD of a regular file or of a directory's index.html; 301 to
    // add the slash of a directory; 404 for anything missing, hidden (a
    // segment beginning with '.') or resolving outside its directory
    // (symbolic links included); 405 for other methods. No listings.
    void Serve(const Request& request, ResponseWriter& response) const;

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

}  // namespace qxhost

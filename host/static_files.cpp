#include "host/static_files.h"

#include <boost/beast/core/file.hpp>

#include <algorithm>
#include <filesystem>

#include "host/content_types.h"
#include "host/url_path.h"

namespace qxhost {
namespace {

namespace fs = std::filesystem;

std::string Canonical(const std::string& path) {
    std::error_code ec;
    const auto canonical = fs::canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

bool IsInside(const std::string& path, const std::string& directory) {
    return directory == "/" || PathIsUnder(path, directory);
}

bool HasHiddenSegment(const std::string& path) { return path.find("/.") != std::string::npos; }

void NotFound(ResponseWriter& response) { response.SendSimple(404, "Not Found\n"); }

}  // namespace

StaticFiles::StaticFiles(const std::string& root, const std::vector<ProgressOption>& progress) {
    for (const auto& option : progress) {
        progressPaths_.push_back(option.urlPath);
        if (!option.directory.empty()) areas_.push_back({option.urlPath, Canonical(option.directory), true});
    }
    if (!root.empty()) areas_.push_back({"", Canonical(root), false});
}

const StaticFiles::Area* StaticFiles::AreaOf(const std::string& path, bool& progress) const {
    progress = false;
    for (const auto& prefix : progressPaths_)
        if (PathIsUnder(path, prefix)) progress = true;
    for (const auto& area : areas_)
        if (area.urlPath.empty() || PathIsUnder(path, area.urlPath)) return &area;
    return nullptr;
}

void StaticFiles::Serve(const Request& request, ResponseWriter& response) const {
    const auto method = request.message.method();
    if (method != http::verb::get && method != http::verb::head) {
        response.SendSimple(405, "Method Not Allowed\n", {{"Allow", "GET, HEAD"}});
        return;
    }
    const std::string& path = request.target.path;
    bool progress = false;
    const Area* area = AreaOf(path, progress);
    if (area == nullptr || area->directory.empty() || HasHiddenSegment(path)) return NotFound(response);

    std::string file = Canonical(area->directory + path.substr(area->urlPath.size()));
    if (file.empty() || !IsInside(file, area->directory)) return NotFound(response);

    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    if (fs::is_directory(status)) {
        if (!path.ends_with('/')) {
            std::string location = request.target.rawPath + "/";
            if (!request.target.query.empty()) location += "?" + request.target.query;
            response.SendSimple(301, "Moved Permanently\n", {{"Location", location}});
            return;
        }
        file = Canonical(file + "/index.html");
        if (file.empty() || !IsInside(file, area->directory)) return NotFound(response);
        status = fs::status(file, ec);
    }
    if (!fs::is_regular_file(status)) return NotFound(response);

    beast::file body;
    beast::error_code fec;
    body.open(file.c_str(), beast::file_mode::scan, fec);
    const std::uint64_t size = fec ? 0 : body.size(fec);
    if (fec) return NotFound(response);

    std::vector<HeaderField> fields = {{"Content-Type", std::string(ContentTypeOf(file))}};
    // A progress page is rewritten while the browser reloads it: a cached
    // copy would show a stale percentage.
    if (progress && file.ends_with(".html")) fields.push_back({"Cache-Control", "no-store"});
    if (!response.SendHeader(200, {}, fields, size)) return;
    if (request.IsHead()) {
        response.Finish();
        return;
    }
    std::string block(std::size_t(std::min<std::uint64_t>(size, kIoBlock)), '\0');
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = body.read(block.data(), std::size_t(std::min<std::uint64_t>(left, block.size())), fec);
        if (fec || n == 0) break;
        if (!response.WriteBody(std::string_view(block.data(), n))) break;
        left -= n;
    }
    response.Finish();
}

}  // namespace qxhost

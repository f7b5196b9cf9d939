#include "intake/query_directives.h"

#include <system_error>

#include "common/text.h"
#include "common/widths.h"
#include "config/config_keys.h"
#include "platform/directory.h"

namespace qxl {
namespace {

constexpr std::string_view kSubDirectoryDirective = "!QXL_TARGET_SUBDIRECTORY";
constexpr std::string_view kDumpNameDirective = "!QXL_DUMP_FILENAME";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void CreateLevel(const Request& req, const std::string& directory) {
    const std::error_code error = platform::MakeDirectory(directory);
    if (!error)
        req.Trace("Directory %s successfuly created.", directory);
    else if (error == std::errc::permission_denied)
        req.Trace("Unable to access %s.", directory);
    else if (error == std::errc::no_such_file_or_directory)
        req.Trace("Path not found in: %s", directory);
    else
        req.Trace("Directory %s already exists.", directory);
}

void ApplySubDirectory(const Request& req, std::string_view value, std::string& targetDirectory) {
    if (!AdmissibleSubDirectory(value)) return;
    std::string level(value);
    for (char& c : level)
        if (c == '\\') c = '/';
    std::string extended = Format("%s/%s", targetDirectory.c_str(), level.c_str());
    // A path cut to fit could end inside a component (even in "..") and name
    // another directory, so a level that does not fit is not admitted.
    if (extended.size() >= width::kTargetDirectory) return;
    targetDirectory = std::move(extended);
    if (req.Read(key::CreateSubDir).starts_with('1')) CreateLevel(req, targetDirectory);
}

}  // namespace

bool AdmissibleSubDirectory(std::string_view value) {
    if (value.find(':') != std::string_view::npos) return false;
    if (!value.empty() && IsSeparator(value.front())) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < value.size() && !IsSeparator(value[end])) ++end;
        if (value.substr(start, end - start) == "..") return false;
        if (end == value.size()) return true;
        start = end + 1;
    }
}

bool AdmissibleDumpName(std::string_view value) {
    return !value.empty() && value.find_first_of("\\/:") == std::string_view::npos &&
           value != "." && value != "..";
}

void ApplyQueryDirectives(const Request& req, const char* query, std::string& targetDirectory,
                          std::string& dumpName) {
    if (query == nullptr || *query == '\0') return;
    ForEachQueryPair(query, [&](std::string_view name, std::string_view value) {
        if (IEquals(name, kDumpNameDirective)) {
            if (AdmissibleDumpName(value)) dumpName = CutToWidth(value, width::kDumpName);
        } else if (IEquals(name, kSubDirectoryDirective)) {
            ApplySubDirectory(req, value, targetDirectory);
        }
    });
}

}  // namespace qxl

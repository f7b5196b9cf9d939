// SPDX-License-Identifier: Apache-2.0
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

// One name inside a directory, naming neither it nor its parent, in either
// separator's reading, and no drive.
bool IsOnePlainName(std::string_view value) {
    return !value.empty() && value.find_first_of("\\/:") == std::string_view::npos &&
           value != "." && value != "..";
}

// The trace line for the directive's creation of a level, as mkdir's
// error reads (the error of opening the target directory when that failed).
void TraceCreation(const Request& req, const std::string& directory, std::error_code error) {
    if (!error)
        req.Trace("Directory %s successfuly created.", directory);
    else if (error == std::errc::permission_denied)
        req.Trace("Unable to access %s.", directory);
    else if (error == std::errc::no_such_file_or_directory)
        req.Trace("Path not found in: %s", directory);
    else
        req.Trace("Directory %s already exists.", directory);
}

bool IsLink(const platform::OpenedFile& level) {
    return level.error == std::errc::too_many_symbolic_link_levels;
}

// One level below the target directory, never outside it: the level is
// looked up and created relative to the opened target directory, and is
// held open for the files this request makes in it, so a symbolic link put
// in its place, now or later, never leads them elsewhere. A level that is a
// link is refused; a missing one (with CreateSubDir off) or one that is no
// directory is kept, and making files in it fails as before.
void ApplySubDirectory(Request& req, std::string_view value, std::string& targetDirectory,
                       bool& levelTaken) {
    if (levelTaken || !AdmissibleSubDirectory(value)) return;
    const std::string name(value);
    std::string extended = Format("%s/%s", targetDirectory.c_str(), name.c_str());
    if (extended.size() >= width::kTargetDirectory) return;

    const platform::OpenedFile target = platform::OpenDirectory(targetDirectory);
    auto openLevel = [&] {
        return target.fd ? platform::OpenSubDirectory(target.fd.Get(), name)
                         : platform::OpenedFile{platform::Fd(), target.error};
    };
    platform::OpenedFile level = openLevel();
    if (IsLink(level)) return;
    if (req.Read(key::CreateSubDir).starts_with('1')) {
        const std::error_code made =
            target.fd ? platform::MakeDirectoryIn(target.fd.Get(), name) : target.error;
        TraceCreation(req, extended, made);
        if (!made) level = openLevel();
        if (IsLink(level)) return;  // swapped for a link as soon as it was made
    }
    levelTaken = true;
    targetDirectory = extended;
    req.subDirectory = {std::move(extended), std::move(level.fd), level.error};
}

}  // namespace

bool AdmissibleSubDirectory(std::string_view value) { return IsOnePlainName(value); }

bool AdmissibleDumpName(std::string_view value) { return IsOnePlainName(value); }

void ApplyQueryDirectives(Request& req, const char* query, std::string& targetDirectory,
                          std::string& dumpName) {
    if (query == nullptr || *query == '\0') return;
    bool levelTaken = false;
    ForEachQueryPair(query, [&](std::string_view name, std::string_view value) {
        if (IEquals(name, kDumpNameDirective)) {
            if (AdmissibleDumpName(value)) dumpName = CutToWidth(value, width::kDumpName);
        } else if (IEquals(name, kSubDirectoryDirective)) {
            ApplySubDirectory(req, value, targetDirectory, levelTaken);
        }
    });
}

}  // namespace qxl

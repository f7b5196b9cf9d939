// SPDX-License-Identifier: Apache-2.0
#include "intake/query_directives.h"

#include <system_error>
#include <vector>

#include "common/text.h"
#include "common/widths.h"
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

// The levels of a sub-directory value, '\\' and '/' both separating them.
std::vector<std::string> LevelsOf(std::string_view value) {
    std::vector<std::string> levels;
    for (;;) {
        const size_t cut = value.find_first_of("\\/");
        levels.emplace_back(value.substr(0, cut));
        if (cut == std::string_view::npos) return levels;
        value.remove_prefix(cut + 1);
    }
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

// Levels below the target directory, never outside it: each level is looked
// up relative to the one above it, starting at the opened target directory
// or at the level an earlier directive reached, and the last one is held
// open for the files this request makes in it, so a symbolic link put in
// the place of any level, now or later, never leads them elsewhere. A value
// with a level that is a link is refused whole; a missing level (with
// CreateSubDir off, or above the last) or one that is no directory is kept,
// and making files in it fails then, as for any missing folder. CreateSubDir creates the last
// level only: the ones above it must exist.
void ApplySubDirectory(Request& req, std::string_view value, std::string& targetDirectory) {
    if (!AdmissibleSubDirectory(value)) return;
    const std::vector<std::string> levels = LevelsOf(value);
    std::string extended = targetDirectory;
    for (const std::string& level : levels) extended += "/" + level;
    if (extended.size() >= width::kTargetDirectory) return;

    platform::OpenedFile above;  // the directory being walked, when this value opened it
    int aboveFd = -1;
    std::error_code aboveError;
    auto descend = [&](platform::OpenedFile next) {
        above = std::move(next);
        aboveFd = above.fd ? above.fd.Get() : -1;
        aboveError = above.error;
    };
    // On from the level an earlier directive of this request reached, held
    // open since; else from the target directory.
    if (req.subDirectory.path.empty() || req.subDirectory.path != targetDirectory) {
        descend(platform::OpenDirectory(targetDirectory));
    } else {
        aboveFd = req.subDirectory.fd ? req.subDirectory.fd.Get() : -1;
        aboveError = req.subDirectory.error;
    }
    auto openLevel = [&](const std::string& name) {
        return aboveFd >= 0 ? platform::OpenSubDirectory(aboveFd, name)
                            : platform::OpenedFile{platform::Fd(), aboveError};
    };
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        platform::OpenedFile next = openLevel(levels[i]);
        if (IsLink(next)) return;
        descend(std::move(next));
    }

    const std::string& name = levels.back();
    platform::OpenedFile level = openLevel(name);
    if (IsLink(level)) return;
    if (req.policy().createSubDir) {
        const std::error_code made =
            aboveFd >= 0 ? platform::MakeDirectoryIn(aboveFd, name) : aboveError;
        TraceCreation(req, extended, made);
        if (!made) level = openLevel(name);
        if (IsLink(level)) return;  // swapped for a link as soon as it was made
    }
    targetDirectory = extended;
    req.subDirectory = {std::move(extended), std::move(level.fd), level.error};
}

}  // namespace

bool AdmissibleSubDirectory(std::string_view value) {
    if (value.empty() || value.find(':') != std::string_view::npos) return false;
    for (const std::string& level : LevelsOf(value))
        if (!IsOnePlainName(level)) return false;
    return true;
}

bool AdmissibleDumpName(std::string_view value) { return IsOnePlainName(value); }

void ApplyQueryDirectives(Request& req, const char* query, std::string& targetDirectory,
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

// SPDX-License-Identifier: Apache-2.0
#include "readiness/mount_notice.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "readiness/state_places.h"
#include "readiness/user_access.h"
#include "readiness/storage_check.h"
#include "common/text.h"
#include "config/policy.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/system.h"

namespace qxl::readiness {
namespace {

// The other configuration files in the directory: one of them may be the
// file meant for this mount, named after another mount path.
std::vector<std::string> OtherIniFiles(const std::string& dir, const std::string& except) {
    std::vector<std::string> names;
    // Closes the listing on every return; unique_ptr does not call closedir for a null pointer.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    // A folder that cannot be opened counts as holding no other files, so the caller's warning
    // merely loses its second sentence.
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // The length test leaves out a file called just ".ini", while "a.ini" with its five
        // characters passes. The match is case-sensitive.
        if (name.size() > 4 && name.ends_with(".ini") && name != except) names.push_back(name);
    }
    // readdir promises no order; sorting keeps the warning's text the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Spliced in after a colon, hence no capital at the start and no full stop at the end.
const char* const kDefaults =
    "the extension runs with its defaults (uploads stored in /tmp, no size limit, no refused "
    "types, redirects to placeholder addresses)";

}  // namespace

MountNotice NoticeForMount(const std::string& mountPath) {
    MountNotice notice;
    const std::string dir = platform::ConfigurationDirectory();
    notice.path = ConfigurationPathFor(mountPath, dir);
    // Relies on the path starting with dir, slash included: with "/etc/quaxel/" the first 12
    // characters go, and "/etc/quaxel/x.ini" leaves "x.ini".
    const std::string name = notice.path.substr(dir.size());

    const platform::FileText text = platform::ReadWholeFile(notice.path);
    if (!text) {
        // Only a missing file means defaults; every other read error takes the branch that reports
        // refused requests.
        if (text.error == std::errc::no_such_file_or_directory) {
            std::string warning = notice.path + " does not exist: " + kDefaults + ".";
            const std::vector<std::string> others = OtherIniFiles(dir, name);
            if (!others.empty()) {
                std::string list;
                for (const std::string& other : others) list += (list.empty() ? "" : ", ") + other;
                warning += " The folder holds " + list + ": the file for the mount " + mountPath +
                           " must be named " + name + ".";
            }
            notice.warnings.push_back(warning);
        } else {
            // The extension refuses to run on defaults in place of a file
            // that is there: its extension lists would be off.
            notice.warnings.push_back(
                notice.path + " cannot be read (" +
                platform::DescribeReadError(
                    text.error ? text.error : std::make_error_code(std::errc::io_error)) +
                "): the extension answers every request with error 603 "
                "until it can.");
        }
        // Without the file's text there are no settings to parse, so the checks below are skipped.
        return notice;
    }

    // Does not end the function: a storage warning and a counter warning can both be reported, in
    // this order.
    if (std::optional<std::string> storage = StorageProblem(notice.path)) notice.warnings.push_back(*storage);
    // Parses the text read above instead of opening the file again. With PrefixFiles off, whether
    // the counter can be saved does not matter.
    if (!ParsePolicy(platform::ParseProfileEntries(*text)).prefixFiles) return notice;
    if (auto why = WhyCounterCannotBeSaved(CurrentIdentity(), notice.path))
        notice.warnings.push_back("With PrefixFiles on, " + *why + ": " + kCounterNotSaved);
    return notice;
}

// Takes no mount path: the answer depends on the process's identity and the two directories, which
// are looked up afresh in the environment at each call.
std::optional<std::string> UploadIdNotice() {
    return WhyUploadIdsCannotBeKept(CurrentIdentity(), platform::ConfigurationDirectory(),
                                    platform::StateDirectory());
}

}  // namespace qxl::readiness

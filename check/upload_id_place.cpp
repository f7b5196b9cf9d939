// SPDX-License-Identifier: Apache-2.0
#include "check/upload_id_place.h"

#include "kit/extension_environment.h"

namespace qxl::check {

// Tries the two places in order and stops at the first where CannotAppendTo finds no obstacle, so
// one usable folder is enough for nullopt. Otherwise the reason for each place tried is collected,
// and they are joined into one sentence that ends with the consequence and the remedy.
std::optional<std::string> WhyUploadIdsCannotBeKept(const Identity& who, const std::string& configDir,
                                                    const std::string& stateDir) {
    std::string reasons;
    // The extension keeps the file beside its configuration file, so an
    // empty configuration directory is the working directory.
    for (const std::string& dir : {configDir.empty() ? std::string(".") : configDir, stateDir}) {
        // Only stateDir can be empty here, since an empty configDir has already become ".".
        if (dir.empty()) continue;
        const std::string file = dir + (dir.back() == '/' ? "" : "/") + qxkit::kUploadIdFile;
        const std::optional<std::string> why = CannotAppendTo(who, file);
        if (!why) return std::nullopt;
        reasons += (reasons.empty() ? "" : "; ") + file + " " + *why;
    }
    return "Upload identifiers cannot be kept (" + reasons +
           "): each process counts them from its own start, so a server started again within "
           "the same second hands out the same identifiers again. Give the server's user a state "
           "folder it may write (quaxel-host --state-dir, Apache's QuaxelStateDir).";
}

}  // namespace qxl::check

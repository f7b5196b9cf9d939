// SPDX-License-Identifier: Apache-2.0
#include "readiness/state_places.h"

#include "kit/extension_environment.h"

namespace qxl::readiness {

const char* const kCounterNotSaved =
    "the file counter cannot be saved, so a second upload of the same name gets the same number "
    "and is refused (940).";

std::optional<std::string> WhyCounterCannotBeSaved(const Identity& who, const std::string& configPath) {
    // The counter writes the file itself in place; without a lock file
    // beside it (a folder the server may not write) it locks the file.
    if (auto why = CannotRewrite(who, configPath)) return "this file " + *why;
    return std::nullopt;
}

std::optional<std::string> WhyUploadIdsCannotBeKept(const Identity& who, const std::string& configDir,
                                                    const std::string& stateDir) {
    std::string reasons;
    // The extension keeps the file beside its configuration file, so an
    // empty configuration directory is the working directory.
    for (const std::string& dir : {configDir.empty() ? std::string(".") : configDir, stateDir}) {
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

}  // namespace qxl::readiness

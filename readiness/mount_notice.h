// SPDX-License-Identifier: Apache-2.0
// What a host says at start-up about the configuration file that the
// extension mounted at a URL path will read, so that an operator learns of a
// missing, unreadable or read-only file before the first upload does.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qxl::readiness {

struct MountNotice {
    std::string path;                   // the file the extension will read
    std::vector<std::string> warnings;  // sentences; empty when all is well
};

// For the extension mounted at mountPath (its SCRIPT_NAME), with the
// configuration directory as the extension finds it ($QUAXEL_CONFIG_DIR,
// else /etc/quaxel/), judged for the user this process runs as.
MountNotice NoticeForMount(const std::string& mountPath);

// Said once for the whole process, whatever is mounted: the warning when the
// upload identifiers cannot be kept in the configuration directory nor in
// the state directory (as the extension finds them: $QUAXEL_CONFIG_DIR,
// $QUAXEL_STATE_DIR and their defaults) by the user this process runs as.
std::optional<std::string> UploadIdNotice();

}  // namespace qxl::readiness

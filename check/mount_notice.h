// What a host says at start-up about the configuration file that the
// extension mounted at a URL path will read, so that an operator learns of a
// missing, unreadable or read-only file before the first upload does.
#pragma once

#include <string>
#include <vector>

namespace qxl::check {

struct MountNotice {
    std::string path;                   // the file the extension will read
    std::vector<std::string> warnings;  // sentences; empty when all is well
};

// For the extension mounted at mountPath (its SCRIPT_NAME), with the
// configuration directory as the extension finds it ($QUAXEL_CONFIG_DIR,
// else /etc/quaxel/), judged for the user this process runs as.
MountNotice NoticeForMount(const std::string& mountPath);

}  // namespace qxl::check

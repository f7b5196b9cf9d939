// SPDX-License-Identifier: Apache-2.0
// Reads a configuration file as the extension will and says, in plain
// sentences, where it will not do what its author probably meant.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "readiness/user_access.h"

namespace qxl::check {

struct CheckOptions {
    readiness::Identity user;  // the account the server runs as
    // How the web server maps URL paths to folders, to tell whether the
    // progress folder is served: its document root and any folder served
    // at a path of its own (URL path, directory). Both empty: not checked.
    std::string docroot;
    std::vector<std::pair<std::string, std::string>> served;
    // The server's state folder, the second place of the upload identifier
    // file (platform::StateDirectory() as the server sees it); empty: none.
    std::string stateDir;
};

struct Finding {
    int line = 0;  // 0: the file as a whole (a key that is not set)
    std::string text;
};

struct CheckReport {
    std::optional<std::string> unreadable;  // why the file could not be read
    bool missing = false;  // unreadable because it is not there (the extension runs on defaults)
    std::vector<Finding> findings;
};

CheckReport CheckConfiguration(const std::string& path, const CheckOptions& options);

// The report as the command prints it: "FILE:LINE: sentence" per finding,
// in line order.
std::string FormatReport(const std::string& path, const CheckReport& report);

}  // namespace qxl::check

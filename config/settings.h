// SPDX-License-Identifier: Apache-2.0
// The configuration file: its location and the per-request settings. The
// keys' values, typed, are the request's policy (config/policy.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config_key.h"
#include "platform/file_lock.h"
#include "platform/profile_cache.h"

namespace qxl {

// The request's own copy of the values loaded at its start.
struct Settings {
    std::string ConfigurationPath;
    std::string ConfigurationDirectory;  // the folder that holds ConfigurationPath; ends with '/'
    std::string LogFile;
    std::string TraceFile;
    std::string UploadStatus;
    std::string PageBgcolor;
    std::string PageTitle;
    std::string PageRefreshRate;
    std::string PageHeaderText;
    std::string PageBottomText;
    std::string TableBorder;
    std::string TableCaption;
    std::string TablePercentCaption;
    std::string TableReceiveCaption;

    // The request's version of the configuration file: looked at once, at
    // the request's first read, and read by every key of the request.
    // (Its typed reading is config/policy.h PolicyOf.)
    mutable platform::ProfileSnapshot profile;
    // The file counter's lock file, opened at the first stored file and kept
    // for the rest of the request.
    mutable platform::LockFile counterLock;
};

// Sets ConfigurationPath and ConfigurationDirectory from the script name (the
// server's SCRIPT_NAME, else the environment's). False without one, or
// without a configuration directory.
bool LocateConfigurationFile(const std::optional<std::string>& scriptName, Settings& settings);

// The configuration file's name for a script name: its base name without
// extension, plus ".ini", inside dir (which ends with '/').
std::string ConfigurationPathFor(std::string_view scriptName, const std::string& dir);

// Fills the settings that every request loads. Cannot fail.
void LoadSettings(Settings& settings);

// The configuration file exists but cannot be read (the request's version).
bool ConfigurationUnreadable(const Settings& settings);

// The upload status feature (the UploadStatus switch of the request's policy).
bool StatusFeatureOn(const Settings& settings);

}  // namespace qxl

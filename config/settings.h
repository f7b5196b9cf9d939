// SPDX-License-Identifier: Apache-2.0
// The configuration file: its location, the per-request settings, and the
// keys read at their point of use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/profile_cache.h"

namespace qxl {

// The request's own copy of the values loaded at its start.
struct Settings {
    std::string ConfigurationPath;
    std::string WindowsDirectory;  // the configuration directory, ends with '/'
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
    mutable platform::ProfileSnapshot profile;
    // The file counter's lock file, opened at the first stored file and kept
    // for the rest of the request.
    mutable platform::LockFile counterLock;
};

// One key of the configuration file: section, name, default and width (the
// read limit counting the terminating byte). Every key the extension knows
// is listed once, in config/config_keys.h.
struct ConfigKey {
    const char* section;
    const char* name;
    const char* defaultValue;
    std::size_t width;
};

// Sets ConfigurationPath and WindowsDirectory from the script name (the
// server's SCRIPT_NAME, else the environment's). False without one, or
// without a configuration directory.
bool LocateConfigurationFile(const std::optional<std::string>& scriptName, Settings& settings);

// The configuration file's name for a script name: its base name without
// extension, plus ".ini", inside dir (which ends with '/').
std::string ConfigurationPathFor(std::string_view scriptName, const std::string& dir);

// Fills the settings that every request loads. Cannot fail.
void LoadSettings(Settings& settings);

// Reads one key from the request's configuration file, as the request's
// first read found it: an edit shows from the next request on.
std::string ReadProfileString(const Settings& settings, const ConfigKey& key);

// The configuration file exists but cannot be read (the request's version).
bool ConfigurationUnreadable(const Settings& settings);

// The upload status feature: UploadStatus equals "1" without regard to case.
bool StatusFeatureOn(const Settings& settings);

}  // namespace qxl

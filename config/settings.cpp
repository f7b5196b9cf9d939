// SPDX-License-Identifier: Apache-2.0
#include "config/settings.h"

#include "common/text.h"
#include "common/widths.h"
#include "config/config_keys.h"
#include "platform/profile.h"
#include "platform/system.h"

namespace qxl {

// Derives the configuration file's path from the script name and reads settings through the
// profile object held in Settings. LocateConfigurationFile has to succeed first, because it fills
// in the ConfigurationPath that the later reads use. LoadSettings then copies the log, trace and
// status-page values into their fields; a further key can be read singly with ReadProfileString.
std::string ConfigurationPathFor(std::string_view scriptName, const std::string& dir) {
    std::size_t sep = scriptName.find_last_of("/\\");
    std::string_view last;
    if (sep != std::string_view::npos) {
        last = scriptName.substr(sep + 1);
    } else if (scriptName.size() >= 2 && scriptName[1] == ':') {
        // A drive prefix without a directory is dropped: "C:upl.dll" leaves "upl.dll".
        last = scriptName.substr(2);
    } else {
        last = scriptName;
    }
    std::size_t dot = last.rfind('.');
    // Only the last ending goes: "up.v2.so" becomes "up.v2", and a name without a dot stays whole.
    if (dot != std::string_view::npos) last = last.substr(0, dot);
    // No separator is inserted, so dir must already end in one.
    return dir + CutToWidth(last, width::kScriptBaseName) + ".ini";
}

bool LocateConfigurationFile(const std::optional<std::string>& script, Settings& settings) {
    // Both refusals come before the first assignment, so a false result leaves settings unchanged.
    if (!script) return false;
    std::string dir = platform::ConfigurationDirectory();
    if (dir.empty()) return false;
    settings.WindowsDirectory = dir;
    settings.ConfigurationPath = ConfigurationPathFor(*script, dir);
    return true;
}

std::string ReadProfileString(const Settings& settings, const ConfigKey& key) {
    return settings.profile.Read(settings.ConfigurationPath, key.section, key.name,
                                 key.defaultValue, key.width);
}

bool ConfigurationUnreadable(const Settings& settings) {
    return settings.profile.Unreadable(settings.ConfigurationPath);
}

void LoadSettings(Settings& s) {
    s.LogFile = ReadProfileString(s, key::LogFile);
    s.TraceFile = ReadProfileString(s, key::TraceFile);
    s.UploadStatus = ReadProfileString(s, key::UploadStatus);
    s.PageBgcolor = ReadProfileString(s, key::PageBgcolor);
    s.PageTitle = ReadProfileString(s, key::PageTitle);
    s.PageRefreshRate = ReadProfileString(s, key::PageRefreshRate);
    s.PageHeaderText = ReadProfileString(s, key::PageHeaderText);
    s.PageBottomText = ReadProfileString(s, key::PageBottomText);
    s.TableBorder = ReadProfileString(s, key::TableBorder);
    s.TableCaption = ReadProfileString(s, key::TableCaption);
    s.TablePercentCaption = ReadProfileString(s, key::TablePercentCaption);
    s.TableReceiveCaption = ReadProfileString(s, key::TableReceiveCaption);
}

// Just the text "1" turns the feature on; "yes" or "01" counts as off.
bool StatusFeatureOn(const Settings& settings) { return IEquals(settings.UploadStatus, "1"); }

}  // namespace qxl

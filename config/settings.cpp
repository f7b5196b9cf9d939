// SPDX-License-Identifier: Apache-2.0
#include "config/settings.h"

#include "common/text.h"
#include "common/widths.h"
#include "config/policy.h"
#include "platform/profile.h"
#include "platform/system.h"

namespace qxl {

// For "/cgi/up.v2.dll" the last part is "up.v2.dll"; cutting at its last dot leaves "up.v2", and
// the result is dir plus "up.v2.ini".
std::string ConfigurationPathFor(std::string_view scriptName, const std::string& dir) {
    std::size_t sep = scriptName.find_last_of("/\\");
    std::string_view last;
    if (sep != std::string_view::npos) {
        last = scriptName.substr(sep + 1);
    } else if (scriptName.size() >= 2 && scriptName[1] == ':') {
        last = scriptName.substr(2);
    } else {
        last = scriptName;
    }
    std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos) last = last.substr(0, dot);
    // The width limits the base name alone, so a long name still ends in ".ini".
    return dir + CutToWidth(last, width::kScriptBaseName) + ".ini";
}

// Settings are written only once both checks have passed, so a false return leaves them unchanged.
bool LocateConfigurationFile(const std::optional<std::string>& script, Settings& settings) {
    if (!script) return false;
    std::string dir = platform::ConfigurationDirectory();
    if (dir.empty()) return false;
    settings.ConfigurationDirectory = dir;
    settings.ConfigurationPath = ConfigurationPathFor(*script, dir);
    return true;
}

bool ConfigurationUnreadable(const Settings& settings) {
    return settings.profile.Unreadable(settings.ConfigurationPath);
}

// Needs the path from LocateConfigurationFile. The values are copied, so later changes to the
// settings do not reach the policy, which other requests may share.
void LoadSettings(Settings& s) {
    const Policy& p = PolicyOf(s);
    s.LogFile = p.logFile;
    s.TraceFile = p.traceFile;
    s.UploadStatus = p.uploadStatus;
    s.PageBgcolor = p.pageBgcolor;
    s.PageTitle = p.pageTitle;
    s.PageRefreshRate = p.pageRefreshRate;
    s.PageHeaderText = p.pageHeaderText;
    s.PageBottomText = p.pageBottomText;
    s.TableBorder = p.tableBorder;
    s.TableCaption = p.tableCaption;
    s.TablePercentCaption = p.tablePercentCaption;
    s.TableReceiveCaption = p.tableReceiveCaption;
}

bool StatusFeatureOn(const Settings& settings) { return PolicyOf(settings).progressPage; }

}  // namespace qxl

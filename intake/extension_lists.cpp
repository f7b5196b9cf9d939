// SPDX-License-Identifier: Apache-2.0
#include "intake/extension_lists.h"

#include <array>

#include "common/text.h"
#include "config/config_keys.h"

namespace qxl {
namespace {

constexpr std::string_view kEntrySeparators = " \t,;";

// Files that a web server reads from the folder it serves and that change
// what it does there: Apache's .htaccess (handlers, script execution,
// rewrites), the .user.ini of PHP's CGI and FastCGI modes (a file to prepend
// to every script) and IIS's web.config. Stored into a served target
// directory, an upload of that name would reconfigure the server. Compared
// without regard to case, as a case-blind file system or server reads them.
constexpr std::array<std::string_view, 3> kServerConfigurationNames = {
    ".htaccess", ".user.ini", "web.config"};

// The name without its trailing dots and blanks.
std::string_view Judged(std::string_view name) {
    const std::size_t last = name.find_last_not_of(". ");
    return last == std::string_view::npos ? std::string_view() : name.substr(0, last + 1);
}

}  // namespace

bool RefusedWhateverTheLists(std::string_view name) {
    const std::string_view judged = Judged(name);
    if (judged.size() != name.size()) return true;
    for (std::string_view configuration : kServerConfigurationNames)
        if (IEquals(judged, configuration)) return true;
    return false;
}

bool ListMatchesName(std::string_view list, std::string_view name) {
    const std::string_view judged = Judged(name);
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find_first_of(kEntrySeparators, start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        if (entry.starts_with('.') && entry.size() <= judged.size() &&
            IEquals(judged.substr(judged.size() - entry.size()), entry))
            return true;
        start = end + 1;
    }
    return false;
}

bool ExtensionRejected(const Request& req, const std::string& name) {
    if (RefusedWhateverTheLists(name)) return true;
    const std::string list = req.Read(key::RejectExt);
    if (IEquals(list, "none")) return false;
    return ListMatchesName(list, name);
}

bool ExtensionAccepted(const Request& req, const std::string& name) {
    const std::string list = req.Read(key::AcceptExt);
    if (IEquals(list, "all")) return true;
    return ListMatchesName(list, name);
}

bool ExtensionAllowed(const Request& req, const std::string& name) {
    return !ExtensionRejected(req, name) && ExtensionAccepted(req, name);
}

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "intake/extension_lists.h"

#include <array>

#include "common/extension_types.h"
#include "common/text.h"

namespace qxl {
namespace {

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

// Calls found with each of the name's dot-suffixes, upper-cased: from every
// dot of the name (trailing dots and blanks aside) to its end, so a later
// extension counts as well as the one from the first dot. Stops at true.
template <typename Found>
bool AnyDotSuffix(std::string_view name, Found found) {
    const std::string judged = qxkit::ToUpperAscii(Judged(name));
    for (std::size_t dot = judged.find('.'); dot != std::string::npos;
         dot = judged.find('.', dot + 1))
        if (found(std::string_view(judged).substr(dot))) return true;
    return false;
}

}  // namespace

bool RefusedWhateverTheLists(std::string_view name) {
    const std::string_view judged = Judged(name);
    if (judged.size() != name.size()) return true;
    for (std::string_view configuration : kServerConfigurationNames)
        if (IEquals(judged, configuration)) return true;
    return false;
}

bool RejectListMatches(std::string_view list, std::string_view name) {
    const std::string upper = qxkit::ToUpperAscii(list);
    return AnyDotSuffix(name, [&](std::string_view suffix) {
        return upper.find(suffix) != std::string::npos;
    });
}

bool AcceptListMatches(std::string_view list, std::string_view name) {
    const std::string upper = qxkit::ToUpperAscii(list);
    return AnyDotSuffix(name, [&](std::string_view suffix) {
        for (std::size_t at = upper.find(suffix); at != std::string::npos;
             at = upper.find(suffix, at + 1)) {
            const std::size_t end = at + suffix.size();
            if (end == upper.size() || !IsTypeCharacter(upper[end])) return true;
        }
        return false;
    });
}

bool ExtensionRejected(const Request& req, const std::string& name) {
    if (RefusedWhateverTheLists(name)) return true;
    const TypeList& list = req.policy().rejectExt;
    return !list.off && RejectListMatches(list.text, name);
}

bool ExtensionAccepted(const Request& req, const std::string& name) {
    const TypeList& list = req.policy().acceptExt;
    return list.off || AcceptListMatches(list.text, name);
}

bool ExtensionAllowed(const Request& req, const std::string& name) {
    return !ExtensionRejected(req, name) && ExtensionAccepted(req, name);
}

}  // namespace qxl

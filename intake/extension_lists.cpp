#include "intake/extension_lists.h"

#include "common/text.h"
#include "config/config_keys.h"

namespace qxl {
namespace {

constexpr std::string_view kEntrySeparators = " \t,;";

}  // namespace

std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

bool ListHasExtension(std::string_view list, std::string_view extension) {
    if (extension.empty()) return false;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find_first_of(kEntrySeparators, start), list.size());
        if (IEquals(list.substr(start, end - start), extension)) return true;
        start = end + 1;
    }
    return false;
}

bool ExtensionRejected(const Request& req, const std::string& name) {
    const std::string list = req.Read(key::RejectExt);
    if (IEquals(list, "none")) return false;
    return ListHasExtension(list, ExtensionOf(name));
}

bool ExtensionAccepted(const Request& req, const std::string& name) {
    const std::string list = req.Read(key::AcceptExt);
    if (IEquals(list, "all")) return true;
    return ListHasExtension(list, ExtensionOf(name));
}

bool ExtensionAllowed(const Request& req, const std::string& name) {
    return !ExtensionRejected(req, name) && ExtensionAccepted(req, name);
}

}  // namespace qxl

#include "intake/extension_lists.h"

#include "common/text.h"
#include "config/config_keys.h"

namespace qxl {
namespace {

// The name's extension (from its first dot) occurs in the list, both
// upper-cased; only copies are changed, so the caller's names keep their case.
bool ListedExtension(std::string list, const std::string& name) {
    std::size_t dot = name.find('.');
    std::string extension = name.substr(dot);
    MakeUpper(list);
    MakeUpper(extension);
    return list.find(extension) != std::string::npos;
}

}  // namespace

bool ExtensionRejected(const Request& req, const std::string& name) {
    std::string list = req.Read(key::RejectExt);
    if (IEquals(list, "none") || name.find('.') == std::string::npos) return false;
    return ListedExtension(std::move(list), name);
}

bool ExtensionAccepted(const Request& req, const std::string& name) {
    std::string list = req.Read(key::AcceptExt);
    if (IEquals(list, "all") || name.find('.') == std::string::npos) return true;
    return ListedExtension(std::move(list), name);
}

}  // namespace qxl

#include "check/limits_json.h"

#include <vector>

#include "common/text.h"
#include "core/config_keys.h"
#include "platform/profile.h"

namespace qxl::check {
namespace {

std::string Read(const std::string& path, const ConfigKey& k) {
    return platform::ReadProfileString(path, k.section, k.name, k.defaultValue, k.width);
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += Format("\\u%04x", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The list's words as a JSON array; [] when the list is switched off.
std::string JsonList(const std::string& value, const char* off) {
    std::string out = "[";
    if (!IEquals(value, off)) {
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t end = std::min(value.find_first_of(" \t,;", start), value.size());
            if (end > start) out += (out.size() > 1 ? "," : "") + JsonString(value.substr(start, end - start));
            start = end + 1;
        }
    }
    return out + "]";
}

}  // namespace

std::string LimitsJson(const std::string& configPath) {
    const std::string maxsize = Read(configPath, key::Maxsize);
    const long long limit = IEquals(maxsize, "0") ? 0 : LeadingInt(maxsize);
    return Format("{\"maxsize\":%lld,", limit) + "\"reject\":" +
           JsonList(Read(configPath, key::RejectExt), "none") + ",\"accept\":" +
           JsonList(Read(configPath, key::AcceptExt), "all") + "}\n";
}

}  // namespace qxl::check

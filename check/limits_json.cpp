// SPDX-License-Identifier: Apache-2.0
#include "check/limits_json.h"

#include "common/json_writer.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "config/settings.h"
#include "platform/profile.h"

namespace qxl::check {
namespace {

std::string Read(const std::string& path, const ConfigKey& k) {
    return platform::ReadProfileString(path, k.section, k.name, k.defaultValue, k.width);
}

// The list's words as an array member; [] when the list is switched off.
void ListMember(JsonWriter& json, std::string_view name, const std::string& value, const char* off) {
    json.Key(name).BeginArray();
    if (!IEquals(value, off)) {
        std::size_t start = 0;
        while (start <= value.size()) {
            const std::size_t end = std::min(value.find_first_of(" \t,;", start), value.size());
            if (end > start) json.String(std::string_view(value).substr(start, end - start));
            start = end + 1;
        }
    }
    json.EndArray();
}

}  // namespace

std::string LimitsJson(const std::string& configPath) {
    const std::string maxsize = Read(configPath, key::Maxsize);
    JsonWriter json;
    json.BeginObject().Member("maxsize", int64_t(IEquals(maxsize, "0") ? 0 : LeadingInt(maxsize)));
    ListMember(json, "reject", Read(configPath, key::RejectExt), "none");
    ListMember(json, "accept", Read(configPath, key::AcceptExt), "all");
    // Whether /initstatus starts a progress page: a form offers the progress
    // window only then.
    Settings settings;
    settings.ConfigurationPath = configPath;
    settings.UploadStatus = ReadProfileString(settings, key::UploadStatus);
    json.Key("progress_page").Bool(StatusFeatureOn(settings));
    json.EndObject();
    return json.Text() + "\n";
}

}  // namespace qxl::check

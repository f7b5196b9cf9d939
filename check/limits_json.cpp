// SPDX-License-Identifier: Apache-2.0
#include "check/limits_json.h"

#include "common/extension_types.h"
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

// The types the list names as an array member, each on its own whatever
// stands between them (".TAR.GZ" gives ".TAR" and ".GZ", as the lists are
// judged); [] when the list is switched off.
void ListMember(JsonWriter& json, std::string_view name, const std::string& value, const char* off) {
    json.Key(name).BeginArray();
    if (!IEquals(value, off)) {
        for (const std::string& type : TypesIn(value)) json.String(type);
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
    // Whether <mount>/files/ takes resumable uploads: a site offers its
    // resumable page only then.
    json.Key("resumable").Bool(IEquals(Read(configPath, key::ResumableEnable), "yes"));
    json.EndObject();
    return json.Text() + "\n";
}

}  // namespace qxl::check

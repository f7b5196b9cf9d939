// SPDX-License-Identifier: Apache-2.0
#include "check/limits_json.h"

#include "common/extension_types.h"
#include "common/json_writer.h"
#include "config/policy.h"

namespace qxl::check {
namespace {

// The types the list names as an array member, each on its own whatever
// stands between them (".TAR.GZ" gives ".TAR" and ".GZ", as the lists are
// judged); [] when the list is switched off.
void ListMember(JsonWriter& json, std::string_view name, const TypeList& list) {
    json.Key(name).BeginArray();
    if (!list.off) {
        for (const std::string& type : TypesIn(list.text)) json.String(type);
    }
    json.EndArray();
}

}  // namespace

std::string LimitsJson(const std::string& configPath) {
    const std::shared_ptr<const Policy> policy = CurrentPolicy(configPath);
    JsonWriter json;
    json.BeginObject().Member("maxsize", int64_t(policy->maxsize));
    ListMember(json, "reject", policy->rejectExt);
    ListMember(json, "accept", policy->acceptExt);
    // Whether /initstatus starts a progress page: a form offers the progress
    // window only then.
    json.Key("progress_page").Bool(policy->progressPage);
    // Whether <mount>/files/ takes resumable uploads: a site offers its
    // resumable page only then.
    json.Key("resumable").Bool(policy->resumable);
    json.EndObject();
    return json.Text() + "\n";
}

}  // namespace qxl::check

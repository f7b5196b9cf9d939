// SPDX-License-Identifier: Apache-2.0
#include "apache/state_folder.h"

// httpd.h first: the other server headers rely on its types.
#include <http_config.h>
#include <http_log.h>
#include <unixd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "apache/module.h"
#include "kit/extension_environment.h"
#include "readiness/state_places.h"

extern "C" {
APLOG_USE_MODULE(quaxel);
}

namespace qxapache {
namespace {

constexpr const char* kRuntimeFolder = "quaxel";

bool AnythingMounted(const server_rec* main) {
    for (const server_rec* server = main; server != nullptr; server = server->next)
        if (!ConfigOf(server).mounts.empty()) return true;
    return false;
}

// The account the children run as, with the group Apache gives them first.
qxl::readiness::Identity ChildIdentity() {
    if (::geteuid() != 0) return qxl::readiness::CurrentIdentity();
    qxl::readiness::Identity who;
    if (auto known = qxl::readiness::IdentityOf(ap_unixd_config.user_name)) who = *known;
    who.name = ap_unixd_config.user_name;
    who.uid = ap_unixd_config.user_id;
    who.groups.insert(who.groups.begin(), ap_unixd_config.group_id);
    return who;
}

// The configuration folder as the extension in a child will find it.
std::string ChildConfigDir(const ServerConfig& config) {
    if (!config.configDir.empty()) return config.configDir;
    const char* inherited = std::getenv(qxkit::kConfigDirVariable);
    return inherited != nullptr ? inherited : qxkit::kDefaultConfigDir;
}

// Makes the default folder, owned by the children's user when Apache starts
// as root; an existing one is taken over. Logs what fails.
void MakeRuntimeFolder(server_rec* main, const std::string& dir) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, APR_FROM_OS_ERROR(errno), main,
                     "cannot make the state folder %s", dir.c_str());
        return;
    }
    if (::geteuid() == 0 && ::chown(dir.c_str(), ap_unixd_config.user_id, ap_unixd_config.group_id) != 0)
        ap_log_error(APLOG_MARK, APLOG_WARNING, APR_FROM_OS_ERROR(errno), main,
                     "cannot give the state folder %s to %s", dir.c_str(), ap_unixd_config.user_name);
}

}  // namespace

void PrepareStateFolder(apr_pool_t* temp, server_rec* main) {
    if (!AnythingMounted(main)) return;
    ServerConfig& config = ConfigOf(main);
    if (config.stateDir.empty()) {
        config.stateDir = std::string(ap_runtime_dir_relative(temp, kRuntimeFolder)) + "/";
        MakeRuntimeFolder(main, config.stateDir);
    }
    if (auto warning = qxl::readiness::WhyUploadIdsCannotBeKept(ChildIdentity(), ChildConfigDir(config),
                                                            config.stateDir))
        ap_log_error(APLOG_MARK, APLOG_WARNING, 0, main, "%s", warning->c_str());
}

}  // namespace qxapache

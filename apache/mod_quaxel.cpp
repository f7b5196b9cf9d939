// SPDX-License-Identifier: Apache-2.0
// The module record and its hooks: which requests go to an extension, and
// each child's extensions from its start to its end.
#include <httpd.h>
// httpd.h first: the other server headers rely on its types.
#include <apr_strings.h>
#include <http_config.h>
#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include <cstdlib>
#include <cstring>

#include "apache/child_extensions.h"
#include "apache/module.h"
#include "apache/pool_object.h"
#include "apache/request_handler.h"
#include "apache/state_folder.h"
#include "kit/extension_environment.h"
#include "webhook/deliverer.h"

extern "C" {
APLOG_USE_MODULE(quaxel);
}

namespace qxapache {
namespace {

// This child's extensions; set by child_init, cleared when the child ends.
ChildExtensions* gExtensions = nullptr;

const ExtensionMount* MountOf(const request_rec* r) {
    return static_cast<const ExtensionMount*>(ap_get_module_config(r->request_config, &quaxel_module));
}

// Claims the requests under a mount before aliases and the document root
// can map them to files.
int TranslateName(request_rec* r) {
    if (r->uri == nullptr || r->uri[0] != '/') return DECLINED;
    const ExtensionMount* mount = ConfigOf(r->server).Find(r->uri);
    if (mount == nullptr) return DECLINED;
    ap_set_module_config(r->request_config, &quaxel_module, const_cast<ExtensionMount*>(mount));
    r->handler = kHandlerName;
    r->filename = apr_pstrcat(r->pool, "quaxel:", mount->library.c_str(), nullptr);
    return OK;
}

// A request for an extension names no file: no directory walk for it
// (<Location> sections still apply).
int MapToStorage(request_rec* r) { return MountOf(r) != nullptr ? OK : DECLINED; }

int Handler(request_rec* r) {
    if (r->handler == nullptr || std::strcmp(r->handler, kHandlerName) != 0) return DECLINED;
    const ExtensionMount* mount = MountOf(r);
    if (mount == nullptr) return DECLINED;  // SetHandler outside any mount
    const qxbridge::ExtensionModule* extension =
        gExtensions != nullptr ? gExtensions->Find(mount->library) : nullptr;
    if (extension == nullptr) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, "the extension %s for %s is not loaded in this "
                      "process (see the error at its start)", mount->library.c_str(), mount->urlPath.c_str());
        return HTTP_INTERNAL_SERVER_ERROR;
    }
    return HandleRequest(r, *mount, *extension, ConfigOf(r->server).ReadAhead());
}

// Runs in each child once Apache dropped its privileges: the extensions'
// configuration and state folders, then every library mounted in any
// virtual host.
void ChildInit(apr_pool_t* pool, server_rec* main) {
    const std::string& configDir = ConfigOf(main).configDir;
    if (!configDir.empty()) setenv(qxkit::kConfigDirVariable, configDir.c_str(), 1);
    const std::string& stateDir = ConfigOf(main).stateDir;
    if (!stateDir.empty()) setenv(qxkit::kStateDirVariable, stateDir.c_str(), 1);

    gExtensions = MakeInPool<ChildExtensions>(pool);
    // Registered after the object, so it runs first: no request sees a
    // half-terminated set.
    apr_pool_cleanup_register(
        pool, nullptr,
        [](void*) -> apr_status_t {
            gExtensions = nullptr;
            return APR_SUCCESS;
        },
        apr_pool_cleanup_null);

    std::vector<std::string> mountPaths;
    for (server_rec* server = main; server != nullptr; server = server->next) {
        for (const auto& mount : ConfigOf(server).mounts) {
            mountPaths.push_back(mount.urlPath);
            const bool fresh = gExtensions->Find(mount.library) == nullptr;
            if (const auto error = gExtensions->Load(mount.library)) {
                ap_log_error(APLOG_MARK, APLOG_ERR, 0, server,
                             "QuaxelExtension %s: %s cannot be used: %s; its requests are answered 500",
                             mount.urlPath.c_str(), mount.library.c_str(), error->c_str());
            } else if (fresh) {
                ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, server, "loaded %s (%s)", mount.library.c_str(),
                             gExtensions->Find(mount.library)->Description().c_str());
            }
        }
    }
    // Each child offers to deliver the webhook events its extensions queue;
    // one process at a time delivers each outbox, so the others only look
    // for it to fall free. Few workers: prefork has many children.
    if (!mountPaths.empty()) {
        (void)MakeInPool<qxl::webhook::Deliverer>(
            pool, qxl::webhook::ConfigurationsOf(mountPaths),
            [main](const std::string& line) { ap_log_error(APLOG_MARK, APLOG_WARNING, 0, main, "%s", line.c_str()); },
            2);
    }
}

// Once the configuration is complete, in the parent, before any child.
int PostConfig(apr_pool_t*, apr_pool_t*, apr_pool_t* temp, server_rec* main) {
    // The first of the two passes at start only reads the configuration.
    if (ap_state_query(AP_SQ_MAIN_STATE) == AP_SQ_MS_CREATE_PRE_CONFIG) return OK;
    PrepareStateFolder(temp, main);
    return OK;
}

void RegisterHooks(apr_pool_t*) {
    // Before mod_alias, so a mount wins over an Alias of the same path.
    static const char* const kBeforeAlias[] = {"mod_alias.c", nullptr};
    ap_hook_translate_name(TranslateName, nullptr, kBeforeAlias, APR_HOOK_MIDDLE);
    ap_hook_map_to_storage(MapToStorage, nullptr, nullptr, APR_HOOK_FIRST);
    ap_hook_handler(Handler, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_config(PostConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_child_init(ChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
}

}  // namespace
}  // namespace qxapache

extern "C" {
__attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA quaxel_module = {
    STANDARD20_MODULE_STUFF,
    nullptr,  // per-directory configuration: none
    nullptr,
    qxapache::CreateServerConfig,
    qxapache::MergeServerConfig,
    qxapache::kDirectives,
    qxapache::RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
}

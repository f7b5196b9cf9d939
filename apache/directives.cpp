// SPDX-License-Identifier: Apache-2.0
// QuaxelExtension URL_PATH LIBRARY, QuaxelConfigDir DIR, QuaxelStateDir DIR,
// QuaxelReadAhead BYTES.
#include <httpd.h>
// httpd.h first: the other server headers rely on its types.
#include <apr_file_info.h>
#include <apr_strings.h>
#include <http_core.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "apache/module.h"
#include "apache/pool_object.h"
#include "kit/mount_path.h"

namespace qxapache {
namespace {

// An error message in the configuration's pool, as directives return them.
const char* Refuse(cmd_parms* cmd, const std::string& message) {
    return apr_pstrcat(cmd->pool, cmd->cmd->name, ": ", message.c_str(), nullptr);
}

// Relative paths are taken from ServerRoot, as Apache's own directives do.
std::string ServerPath(cmd_parms* cmd, const char* path) {
    const char* absolute = ap_server_root_relative(cmd->temp_pool, path);
    return absolute != nullptr ? absolute : path;
}

// The reason path is not an entry of the wanted type, empty when it is one.
std::string CheckEntry(cmd_parms* cmd, const std::string& path, apr_filetype_e wanted) {
    apr_finfo_t info;
    const apr_status_t status = apr_stat(&info, path.c_str(), APR_FINFO_TYPE, cmd->temp_pool);
    if (status != APR_SUCCESS) {
        char reason[256];
        return path + ": " + apr_strerror(status, reason, sizeof reason);
    }
    if (info.filetype != wanted)
        return path + (wanted == APR_DIR ? " is not a directory" : " is not a regular file");
    return {};
}

const char* SetExtension(cmd_parms* cmd, void*, const char* urlPath, const char* library) {
    if (const char* error = ap_check_cmd_context(cmd, NOT_IN_DIR_LOC_FILE)) return error;
    const auto path = qxkit::NormalizeMountPath(urlPath);
    if (!path)
        return Refuse(cmd, std::string("URL_PATH must be an absolute path below / without '.', "
                                       "'..', empty segments, '%', '?' or '#': ") + urlPath);
    const std::string file = ServerPath(cmd, library);
    // The library is loaded by each child; a typo is found here, at start.
    if (const std::string why = CheckEntry(cmd, file, APR_REG); !why.empty())
        return Refuse(cmd, "cannot use the extension " + why);
    ServerConfig& config = ConfigOf(cmd->server);
    for (const auto& mount : config.mounts)
        if (mount.urlPath == *path) return Refuse(cmd, *path + " is mounted twice");
    config.mounts.push_back({*path, file});
    return nullptr;
}

// A folder the extensions find through an environment variable of the whole
// process: one for all hosts.
const char* SetFolder(cmd_parms* cmd, const char* dir, std::string ServerConfig::*field) {
    if (const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY)) return error;
    std::string path = ServerPath(cmd, dir);
    if (const std::string why = CheckEntry(cmd, path, APR_DIR); !why.empty()) return Refuse(cmd, why);
    if (path.back() != '/') path += '/';
    ConfigOf(cmd->server).*field = path;
    return nullptr;
}

const char* SetConfigDir(cmd_parms* cmd, void*, const char* dir) {
    return SetFolder(cmd, dir, &ServerConfig::configDir);
}

const char* SetStateDir(cmd_parms* cmd, void*, const char* dir) {
    return SetFolder(cmd, dir, &ServerConfig::stateDir);
}

const char* SetReadAhead(cmd_parms* cmd, void*, const char* text) {
    if (const char* error = ap_check_cmd_context(cmd, NOT_IN_DIR_LOC_FILE)) return error;
    std::uint32_t bytes = 0;  // cbAvailable is 32 bits wide
    const std::string_view value(text);
    const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), bytes);
    if (value.empty() || err != std::errc() || end != value.data() + value.size())
        return Refuse(cmd, std::string("BYTES must be a number from 0 to 4294967295: ") + text);
    ConfigOf(cmd->server).readAhead = bytes;
    return nullptr;
}

// In C++ the table's function slot is declared without parameters; Apache
// calls it with the parameters the directive's kind implies. The detour
// through void (*)() is the compilers' agreed spelling of such a cast.
template <typename Fn>
cmd_func Directive(Fn fn) {
    return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

const command_rec kDirectives[] = {
    AP_INIT_TAKE2("QuaxelExtension", Directive(SetExtension), nullptr, RSRC_CONF,
                  "URL_PATH LIBRARY: requests for URL_PATH and below go to the extension LIBRARY"),
    AP_INIT_TAKE1("QuaxelConfigDir", Directive(SetConfigDir), nullptr, RSRC_CONF,
                  "DIR: the extensions' configuration folder (QUAXEL_CONFIG_DIR)"),
    AP_INIT_TAKE1("QuaxelStateDir", Directive(SetStateDir), nullptr, RSRC_CONF,
                  "DIR: where the extensions keep state the configuration folder cannot hold "
                  "(QUAXEL_STATE_DIR; default: the runtime folder's quaxel/)"),
    AP_INIT_TAKE1("QuaxelReadAhead", Directive(SetReadAhead), nullptr, RSRC_CONF,
                  "BYTES: body bytes read before the extension is called (default 49152)"),
    {nullptr, nullptr, nullptr, 0, RAW_ARGS, nullptr},
};

void* CreateServerConfig(apr_pool_t* pool, server_rec*) { return MakeInPool<ServerConfig>(pool); }

void* MergeServerConfig(apr_pool_t* pool, void* base, void* own) {
    return MakeInPool<ServerConfig>(pool, ServerConfig::Merge(*static_cast<ServerConfig*>(base),
                                                              *static_cast<ServerConfig*>(own)));
}

}  // namespace qxapache

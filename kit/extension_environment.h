// SPDX-License-Identifier: Apache-2.0
// What a host and the extension agree on outside the ISAPI interface: the
// environment variables a host sets before it loads the extension, their
// defaults, and the state file the extension keeps there.
#pragma once

namespace qxkit {

// The folder of the configuration files (quaxel-host --config-dir, Apache's
// QuaxelConfigDir); it always ends with '/' when the extension composes it.
inline constexpr const char* kConfigDirVariable = "QUAXEL_CONFIG_DIR";
inline constexpr const char* kDefaultConfigDir = "/etc/quaxel/";

// The server's state folder (quaxel-host --state-dir, Apache's
// QuaxelStateDir), where the identifier file goes when the configuration
// folder cannot hold it.
inline constexpr const char* kStateDirVariable = "QUAXEL_STATE_DIR";
inline constexpr const char* kDefaultStateDir = "/var/lib/quaxel/";

// The sign-in headers (Cookie, Authorization, Proxy-Authorization) are in no
// HTTP_ variable: a query value of an upload can name any variable and send
// it on in a redirect. A host gives them under this prefix instead
// ("CREDENTIAL_HTTP_COOKIE"), names the extension never substitutes, for the
// one use that needs them: the site's own authorization call.
inline constexpr const char* kCredentialVariablePrefix = "CREDENTIAL_";

// The last upload identifier handed out on this machine.
inline constexpr const char* kUploadIdFile = "quaxel-upload-id";

}  // namespace qxkit

// The server variables an extension asks for with GetServerVariable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/request.h"

namespace qxhost {

// Where the request meets its extension.
struct ScriptPaths {
    std::string scriptName;      // the mount path
    std::string pathInfo;        // the rest of the path; empty when none
    std::string pathTranslated;  // pathInfo under the document root; empty when none
};

class ServerVariables {
public:
    ServerVariables(const Request& request, const ScriptPaths& paths);

    // The value of a variable (names compared without regard to case), or
    // nullopt when the host does not supply it. Authorization,
    // Proxy-Authorization and Cookie are in no variable, ALL_HTTP included:
    // a query value of an upload can name any variable and send it on in a
    // redirect. Header names with '_' are left out as well, so that no
    // header can pose as another ("X_Forwarded_For" as X-Forwarded-For).
    std::optional<std::string> Find(std::string_view name) const;

private:
    std::string AllHttp() const;
    std::string ServerName() const;

    const Request& request_;
    const ScriptPaths& paths_;
};

// "HTTP_" and the header name in capitals with '-' as '_'; empty for a
// header that no variable carries.
std::string VariableNameOfHeader(std::string_view headerName);

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
// The server variables an extension asks for with GetServerVariable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/request_info.h"

namespace qxbridge {

class ServerVariables {
public:
    explicit ServerVariables(const RequestInfo& request) : request_(request) {}

    // The value of a variable (names compared without regard to case), or
    // nullopt when the host does not supply it. Authorization,
    // Proxy-Authorization and Cookie are in no variable, ALL_HTTP included:
    // a query value of an upload can name any variable and send it on in a
    // redirect. Header names with '_' are left out as well, so that no
    // header can pose as another ("X_Forwarded_For" as X-Forwarded-For).
    // Every header, those included, is under kCredentialVariablePrefix and
    // its HTTP_ name ("CREDENTIAL_HTTP_COOKIE"), which the extension never
    // lets a query value name.
    std::optional<std::string> Find(std::string_view name) const;

private:
    std::string AllHttp() const;
    std::string ServerName() const;
    std::string PathTranslated() const;

    const RequestInfo& request_;
};

// "HTTP_" and the header name in capitals with '-' as '_'; empty for a
// header that no variable carries.
std::string VariableNameOfHeader(std::string_view headerName);

// The host part of a Host field when it is a plain name or address
// ("example.org:8080" -> "example.org", "[::1]:80" -> "[::1]"); nullopt
// for anything else.
std::optional<std::string> HostOfField(std::string_view host);

}  // namespace qxbridge

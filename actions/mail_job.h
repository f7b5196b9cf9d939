// SPDX-License-Identifier: Apache-2.0
// The working record of one notice mail, filled by PrepareMail and used by
// TransferMail; it belongs to one call of SendNoticeMail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "actions/smtp_client.h"
#include "platform/socket.h"

namespace qxl {

// How the session with the mail server is kept private (MailSecurity).
enum class MailSecurityMode { None, StartTls, ImplicitTls };

struct MailJob {
    std::vector<platform::NetAddress> serverAddresses;  // MailHost's, tried in turn
    std::string serverName;           // MailHost: the name its certificate must carry
    uint16_t serverPort = 0;          // 0 when MailPort is not a port: no connection
    MailSecurityMode security = MailSecurityMode::None;
    std::string user, password;       // AUTH, over TLS only; empty user: none
    std::string caFile;               // empty: the system's authorities
    std::vector<std::string> commands;  // HELO (EHLO over TLS), MAIL FROM, RCPT TO, DATA; no line ends
    std::string messageHeader;        // To, Subject and X-Mailer lines, each ending in "\n"
    std::string mailFileName;         // MailFile: sent when no attachment is made
    std::string attachmentSwitch;     // MailUUAttFile: "no" sends MailFile
    std::string attachmentType;       // MailUUAttType: "standard" is uuencode
    SmtpTimeouts timeouts;
};

}  // namespace qxl

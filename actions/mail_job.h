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

struct MailJob {
    platform::Ipv4Address serverAddress;
    uint16_t serverPort = 0;          // 0 when MailPort is not a port: no connection
    std::vector<std::string> commands;  // HELO, MAIL FROM, RCPT TO, DATA; no line ends
    std::string messageHeader;        // To, Subject and X-Mailer lines, each ending in "\n"
    std::string mailFileName;         // MailFile: sent when no attachment is made
    std::string attachmentSwitch;     // MailUUAttFile: "no" sends MailFile
    std::string attachmentType;       // MailUUAttType: "standard" is uuencode
    SmtpTimeouts timeouts;
};

}  // namespace qxl

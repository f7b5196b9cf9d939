// SPDX-License-Identifier: Apache-2.0
// The notice mail: announces a stored upload over SMTP, with a prepared text
// file or the upload itself (encoded) as the message content.
#pragma once

#include <string>

#include "actions/mail_job.h"
#include "actions/mail_result.h"
#include "config/settings.h"

namespace qxl {

// Reads Security/SendMail now; "no" in any case gives SwitchedOff and nothing
// else happens. Otherwise runs StartSockets, PrepareMail and TransferMail.
// Returns Sent, SwitchedOff, or the failing step's result.
MailResult SendNoticeMail(const Settings& settings, const std::string& storedPath);

// Sockets need no start on this platform: always SocketsStarted.
MailResult StartSockets();

// Reads the mail keys of Security and fills job: Prepared, NoAtInRecipient
// (checked before any lookup) or UnknownHost.
MailResult PrepareMail(MailJob& job, const Settings& settings);

// Encodes the attachment when it is switched on (into a new file beside the
// upload, left in place: actions/attachment_file.h), opens the mail file, then holds the SMTP dialogue: greeting, HELO,
// MAIL FROM, RCPT TO, DATA, the header and the file's lines with CR LF line
// ends and periods doubled, "\r\n.\r\n", QUIT. Returns Transferred or the
// failure; the socket and the file are closed on every path.
MailResult TransferMail(const MailJob& job, const std::string& storedPath);

}  // namespace qxl

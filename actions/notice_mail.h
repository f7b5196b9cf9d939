// The notice mail: announces a stored upload over SMTP, with a prepared text
// file or the upload itself (encoded) as the message content.
#pragma once

#include <string>

#include "actions/mail_codes.h"
#include "actions/mail_job.h"
#include "core/settings.h"

namespace qxl {

// Reads Security/SendMail now; "no" in any case gives mail::kSwitchedOff and
// nothing else happens. Otherwise runs StartSockets, PrepareMail and
// TransferMail. Returns mail::kSent, kSwitchedOff, or the failing step's code
// (actions/mail_codes.h, or 1900/1901/1905 of the encoder).
int SendNoticeMail(const Settings& settings, const std::string& storedPath);

// Sockets need no start on this platform: always mail::kSocketsStarted.
int StartSockets();

// Reads the mail keys of Security and fills job: kPrepared, kNoAtInRecipient
// (checked before any lookup) or kUnknownHost.
int PrepareMail(MailJob& job, const Settings& settings);

// Encodes the attachment when it is switched on (storedPath + ".uu", left in
// place), opens the mail file, then holds the SMTP dialogue: greeting, HELO,
// MAIL FROM, RCPT TO, DATA, the header and the file's lines with CR LF line
// ends and periods doubled, "\r\n.\r\n", QUIT. Returns kTransferred or the
// failure's code; the socket and the file are closed on every path.
int TransferMail(const MailJob& job, const std::string& storedPath);

}  // namespace qxl

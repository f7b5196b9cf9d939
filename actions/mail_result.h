// SPDX-License-Identifier: Apache-2.0
// Results of the notice mail and of its steps. Each value is the number the
// access log records; every result other than Sent and SwitchedOff is a
// failure.
#pragma once

namespace qxl {

enum class MailResult : int {
    Sent = 1,          // the mail was accepted and the session closed
    SwitchedOff = 18,  // SendMail is "no": nothing was done

    // Step results that let the sequence go on.
    SocketsStarted = 800,
    Prepared = 810,
    Transferred = 820,
    StepOk = 0,  // one exchange inside the transfer

    NoAtInRecipient = 1314,
    UnknownHost = 1316,
    NoConnection = 1317,
    SendFailed = 1318,
    CloseFailed = 1319,
    ReadFailed = 1320,  // no reply, a broken reply, or the server went away
    MailFileOpenFailed = 1321,
    Refused = 1322,  // the server answered 4xx or 5xx
    MailFileReadFailed = 1323,
    // MailSecurity on (never a mail, nor a password, sent in the clear):
    TlsFailed = 1324,        // the TLS handshake failed or the certificate is not trusted
    NoStartTls = 1325,       // MailSecurity=starttls, and the server does not offer it
    NoAuthMethod = 1326,     // MailUser set, and the server offers neither AUTH PLAIN nor LOGIN

    // The attachment could not be made (actions/attachment_encoder.h).
    AttachmentOutputFailed = 1900,
    AttachmentSourceOpenFailed = 1901,
    AttachmentSourceReadFailed = 1905,
};

}  // namespace qxl

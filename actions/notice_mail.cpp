// SPDX-License-Identifier: Apache-2.0
#include "actions/notice_mail.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "actions/attachment_file.h"
#include "actions/smtp_text.h"
#include "common/text.h"
#include "common/upload_info.h"
#include "config/config_keys.h"
#include "config/policy.h"
#include "kit/base64.h"
#include "platform/stdio_file.h"

namespace qxl {
namespace {

constexpr const char* kMailerDescription = "HTTP File Upload Extension";
constexpr std::string_view kEndOfData = "\r\n.\r\n";
constexpr std::string_view kQuit = "QUIT\r\n";

// The mail file is read and sent in pieces, so a large attachment never sits
// in memory whole.
constexpr std::size_t kFileChunk = 8192;
constexpr std::size_t kSendThreshold = 16384;

// Whether an EHLO reply's lines name the extension (a keyword, then
// parameters): "STARTTLS", or "AUTH" with method among its parameters.
bool Offers(const std::vector<std::string>& lines, std::string_view keyword, std::string_view method = {}) {
    for (const std::string& line : lines) {
        std::string_view rest = line;
        const std::size_t blank = rest.find(' ');
        if (!IEquals(rest.substr(0, blank), keyword)) continue;
        if (method.empty()) return true;
        bool found = false;
        ForEachListEntry(blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1),
                         [&](std::string_view offered) { found = found || IEquals(offered, method); });
        if (found) return true;
    }
    return false;
}

// Signs in with AUTH PLAIN, else LOGIN, as the EHLO reply offers them: a
// wrong password is the server's refusal (Refused).
MailResult SignIn(SmtpClient& smtp, const MailJob& job, const std::vector<std::string>& offered) {
    if (Offers(offered, "AUTH", "PLAIN")) {
        const std::string credentials = std::string(1, '\0') + job.user + std::string(1, '\0') + job.password;
        return smtp.Command("AUTH PLAIN " + qxkit::EncodeBase64(credentials));
    }
    if (!Offers(offered, "AUTH", "LOGIN")) return MailResult::NoAuthMethod;
    if (MailResult r = smtp.Command("AUTH LOGIN"); r != MailResult::StepOk) return r;
    if (MailResult r = smtp.Command(qxkit::EncodeBase64(job.user)); r != MailResult::StepOk) return r;
    return smtp.Command(qxkit::EncodeBase64(job.password));
}

// Connects and reads the greeting; over TLS also says EHLO (again after
// STARTTLS) and signs in. StepOk leaves the session at MAIL FROM.
MailResult OpenSession(SmtpClient& smtp, const MailJob& job) {
    if (MailResult r = smtp.Connect(job.serverAddresses, job.serverPort); r != MailResult::StepOk) return r;
    if (job.security == MailSecurityMode::ImplicitTls) {
        if (MailResult r = smtp.StartTls(job.serverName, job.caFile); r != MailResult::StepOk) return r;
    }
    if (MailResult r = smtp.ReadReply(); r != MailResult::StepOk) return r;
    if (job.security == MailSecurityMode::None) return smtp.Command(job.commands.front());
    std::vector<std::string> offered;
    if (MailResult r = smtp.Command(job.commands.front(), &offered); r != MailResult::StepOk) return r;
    if (job.security == MailSecurityMode::StartTls) {
        // Never on in the clear: without STARTTLS the mail is not sent.
        if (!Offers(offered, "STARTTLS")) return MailResult::NoStartTls;
        if (MailResult r = smtp.Command("STARTTLS"); r != MailResult::StepOk) return r;
        if (MailResult r = smtp.StartTls(job.serverName, job.caFile); r != MailResult::StepOk) return r;
        offered.clear();
        if (MailResult r = smtp.Command(job.commands.front(), &offered); r != MailResult::StepOk) return r;
    }
    return job.user.empty() ? MailResult::StepOk : SignIn(smtp, job, offered);
}

// The message after DATA's reply: the header lines, the mail file, the end
// of data. Returns StepOk, SendFailed or MailFileReadFailed.
MailResult SendMessage(SmtpClient& smtp, std::string_view header, std::FILE* file) {
    SmtpTextEncoder encoder;
    std::string wire;
    encoder.Append(header, wire);
    std::string chunk(kFileChunk, '\0');
    for (;;) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (std::ferror(file)) return MailResult::MailFileReadFailed;
        if (n == 0) break;
        encoder.Append(std::string_view(chunk.data(), n), wire);
        if (wire.size() >= kSendThreshold) {
            if (MailResult sent = smtp.Send(wire); sent != MailResult::StepOk) return sent;
            wire.clear();
        }
    }
    // Its first CR LF ends a last line that has none of its own.
    wire += kEndOfData;
    return smtp.Send(wire);
}

}  // namespace

MailResult StartSockets() { return MailResult::SocketsStarted; }

MailResult PrepareMail(MailJob& job, const Settings& settings) {
    const Policy& policy = PolicyOf(settings);
    const std::string& host = policy.mailHost;
    const std::string& to = policy.mailTo;
    const std::string& from = policy.mailFrom;
    const std::string& subject = policy.mailSubject;
    const std::string& file = policy.mailFile;

    if (to.find('@') == std::string::npos) return MailResult::NoAtInRecipient;
    std::vector<platform::NetAddress> addresses = platform::LookupAddresses(host);
    if (addresses.empty()) return MailResult::UnknownHost;

    job.serverAddresses = std::move(addresses);
    job.serverName = host;
    job.serverPort = policy.mailPort;
    job.security = policy.mailSecurity == MailSecurity::StartTls ? MailSecurityMode::StartTls
                   : policy.mailSecurity == MailSecurity::Tls    ? MailSecurityMode::ImplicitTls
                                                                 : MailSecurityMode::None;
    job.user = policy.mailUser;
    job.password = policy.mailPassword;
    job.caFile = policy.mailCAFile;
    // Over TLS the session starts with EHLO, which tells what the server offers.
    const char* greeting = job.security == MailSecurityMode::None ? "HELO" : "EHLO";
    job.commands = {Format("%s %s", greeting, host.c_str()), Format("MAIL FROM:<%s>", from.c_str()),
                    Format("RCPT TO:<%s>", to.c_str()), "DATA"};
    job.messageHeader = Format("To: <%s>\n", to.c_str());
    job.messageHeader += Format("Subject: %s\n", subject.c_str());
    job.messageHeader +=
        Format("X-Mailer: %s %s %s\n", kProductName, kMailerDescription, kProductVersion);
    job.mailFileName = file;
    job.attachmentSwitch = PolicyOf(settings).mailAttach ? "yes" : "no";
    job.attachmentType = PolicyOf(settings).mailUuencode ? "standard" : "base64";
    return MailResult::Prepared;
}

MailResult TransferMail(const MailJob& job, const std::string& storedPath) {
    std::string mailFile = job.mailFileName;
    if (SwitchOn(key::MailUUAttFile.rule.switchRule, job.attachmentSwitch)) {
        // No file was stored (a form without a file part): there is nothing to
        // attach, and "" + ".uu" would land in the server's working directory.
        if (storedPath.empty()) return MailResult::AttachmentSourceOpenFailed;
        const AttachmentStyle style = SwitchOn(key::MailUUAttType.rule.switchRule, job.attachmentType)
                                          ? AttachmentStyle::Uuencode
                                          : AttachmentStyle::Base64;
        // "<name>.uu" may be another client's stored upload: a free name is
        // taken instead, and the mail names the upload itself.
        AttachmentFile attachment = EncodeBesideUpload(storedPath, style);
        switch (attachment.result) {
            case EncodeResult::Done: break;
            case EncodeResult::OutputFailed:
            case EncodeResult::OutputExists: return MailResult::AttachmentOutputFailed;
            case EncodeResult::SourceOpenFailed: return MailResult::AttachmentSourceOpenFailed;
            case EncodeResult::SourceReadFailed: return MailResult::AttachmentSourceReadFailed;
        }
        mailFile = std::move(attachment.path);
    }

    platform::StdioFile file = platform::OpenStdioFile(mailFile, "rb");
    if (!file) return MailResult::MailFileOpenFailed;

    SmtpClient smtp(job.timeouts);
    if (MailResult r = OpenSession(smtp, job); r != MailResult::StepOk) return r;
    for (std::size_t i = 1; i < job.commands.size(); ++i) {
        if (MailResult r = smtp.Command(job.commands[i]); r != MailResult::StepOk) return r;
    }
    if (MailResult r = SendMessage(smtp, job.messageHeader, file.get()); r != MailResult::StepOk) return r;
    if (MailResult r = smtp.ReadReply(); r != MailResult::StepOk) return r;
    if (MailResult r = smtp.Send(kQuit); r != MailResult::StepOk) return r;
    // A server may close as soon as it has QUIT, without a word.
    if (MailResult r = smtp.ReadReply(/*closedIsOk=*/true); r != MailResult::StepOk) return r;
    if (MailResult r = smtp.Close(); r != MailResult::StepOk) return r;
    return MailResult::Transferred;
}

MailResult SendNoticeMail(const Settings& settings, const std::string& storedPath) {
    if (!PolicyOf(settings).sendMail) return MailResult::SwitchedOff;
    MailResult result = StartSockets();
    if (result != MailResult::SocketsStarted) return result;
    MailJob job;
    result = PrepareMail(job, settings);
    if (result != MailResult::Prepared) return result;
    result = TransferMail(job, storedPath);
    return result == MailResult::Transferred ? MailResult::Sent : result;
}

}  // namespace qxl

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
#include "platform/stdio_file.h"

namespace qxl {
namespace {

constexpr const char* kSwitchOff = "no";
constexpr const char* kUuencodeType = "standard";
constexpr const char* kMailerDescription = "HTTP File Upload Extension";
constexpr std::string_view kEndOfData = "\r\n.\r\n";
constexpr std::string_view kQuit = "QUIT\r\n";

// The mail file is read and sent in pieces, so a large attachment never sits
// in memory whole.
constexpr std::size_t kFileChunk = 8192;
constexpr std::size_t kSendThreshold = 16384;

// MailPort's leading number; 0 (no connection) when it is not a TCP port,
// rather than wrapping into some other port.
uint16_t PortFrom(std::string_view text) {
    int32_t value = LeadingInt(text);
    return value > 0 && value <= 65535 ? uint16_t(value) : 0;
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
    std::string host = ReadProfileString(settings, key::MailHost);
    std::string port = ReadProfileString(settings, key::MailPort);
    std::string to = ReadProfileString(settings, key::MailTo);
    std::string from = ReadProfileString(settings, key::MailFrom);
    std::string subject = ReadProfileString(settings, key::MailSubject);
    std::string file = ReadProfileString(settings, key::MailFile);
    std::string attach = ReadProfileString(settings, key::MailUUAttFile);
    std::string type = ReadProfileString(settings, key::MailUUAttType);

    if (to.find('@') == std::string::npos) return MailResult::NoAtInRecipient;
    std::optional<platform::Ipv4Address> address = platform::LookupIpv4(host);
    if (!address) return MailResult::UnknownHost;

    job.serverAddress = *address;
    job.serverPort = PortFrom(port);
    job.commands = {Format("HELO %s", host.c_str()), Format("MAIL FROM:<%s>", from.c_str()),
                    Format("RCPT TO:<%s>", to.c_str()), "DATA"};
    job.messageHeader = Format("To: <%s>\n", to.c_str());
    job.messageHeader += Format("Subject: %s\n", subject.c_str());
    job.messageHeader +=
        Format("X-Mailer: %s %s %s\n", kProductName, kMailerDescription, kProductVersion);
    job.mailFileName = file;
    job.attachmentSwitch = attach;
    job.attachmentType = type;
    return MailResult::Prepared;
}

MailResult TransferMail(const MailJob& job, const std::string& storedPath) {
    std::string mailFile = job.mailFileName;
    if (!IEquals(job.attachmentSwitch, kSwitchOff)) {
        // No file was stored (a form without a file part): there is nothing to
        // attach, and "" + ".uu" would land in the server's working directory.
        if (storedPath.empty()) return MailResult::AttachmentSourceOpenFailed;
        const AttachmentStyle style = IEquals(job.attachmentType, kUuencodeType)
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
    if (MailResult r = smtp.Open(job.serverAddress, job.serverPort); r != MailResult::StepOk) return r;
    for (const std::string& command : job.commands) {
        if (MailResult r = smtp.Command(command); r != MailResult::StepOk) return r;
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
    if (IEquals(ReadProfileString(settings, key::SendMail), kSwitchOff)) return MailResult::SwitchedOff;
    MailResult result = StartSockets();
    if (result != MailResult::SocketsStarted) return result;
    MailJob job;
    result = PrepareMail(job, settings);
    if (result != MailResult::Prepared) return result;
    result = TransferMail(job, storedPath);
    return result == MailResult::Transferred ? MailResult::Sent : result;
}

}  // namespace qxl

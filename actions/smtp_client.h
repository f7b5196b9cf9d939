// SPDX-License-Identifier: Apache-2.0
// One SMTP session, client side: connect, read the greeting, send commands
// and read each reply before the next (RFC 5321, no pipelining).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "actions/mail_result.h"
#include "platform/socket.h"

namespace qxl {

// How long the mail waits for the server, so that a silent server cannot
// hold the request for ever. Each reply and each send has its own allowance;
// RFC 5321 allows servers minutes, but a request is waiting on this.
inline constexpr std::chrono::milliseconds kSmtpConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kSmtpReplyTimeout{30'000};
inline constexpr std::chrono::milliseconds kSmtpSendTimeout{30'000};
inline constexpr std::chrono::milliseconds kSmtpDialogueDeadline{60'000};

struct SmtpTimeouts {
    std::chrono::milliseconds connect = kSmtpConnectTimeout;
    std::chrono::milliseconds reply = kSmtpReplyTimeout;
    std::chrono::milliseconds send = kSmtpSendTimeout;
    std::chrono::milliseconds dialogue = kSmtpDialogueDeadline;
};

// Results are StepOk, or the failure. The dialogue's deadline runs from
// construction; once it has passed, every wait fails as its own timeout would.
class SmtpClient {
public:
    explicit SmtpClient(const SmtpTimeouts& timeouts)
        : timeouts_(timeouts), end_(std::chrono::steady_clock::now() + timeouts.dialogue) {}

    // Connects to the first of addresses that takes the connection, in turn:
    // NoConnection when none does.
    MailResult Connect(const std::vector<platform::NetAddress>& addresses, uint16_t port);

    // Speaks TLS from here on, the server's certificate verified for
    // serverName: TlsFailed when it cannot.
    MailResult StartTls(const std::string& serverName, const std::string& caFile);

    // Sends one command line (CR LF added) and reads its reply: SendFailed,
    // ReadFailed, Refused. With lines, the reply's lines (their text after
    // the code) are kept there.
    MailResult Command(std::string_view line, std::vector<std::string>* lines = nullptr);

    // Sends text exactly as given: SendFailed.
    MailResult Send(std::string_view wire);

    // Reads one reply, multi-line replies whole. 4xx and 5xx are Refused;
    // no reply within the timeout, a broken one or a closed stream are
    // ReadFailed, except that closedIsOk accepts a stream the server closed
    // before replying (after QUIT).
    MailResult ReadReply(bool closedIsOk = false, std::vector<std::string>* lines = nullptr);

    // Closes the connection: CloseFailed when close reports an error.
    MailResult Close();

private:
    enum class LineRead { kLine, kClosed, kFailed };

    // One reply line without its line end. kClosed only when the stream ended
    // before any byte of the line.
    LineRead ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    // The allowance capped by what is left of the dialogue.
    std::chrono::milliseconds Within(std::chrono::milliseconds allowance) const;

    SmtpTimeouts timeouts_;
    std::chrono::steady_clock::time_point end_;
    platform::Socket socket_;
    std::string received_;  // bytes read but not yet taken as a line
};

}  // namespace qxl

// One SMTP session, client side: connect, read the greeting, send commands
// and read each reply before the next (RFC 5321, no pipelining).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace qxl {

// How long the mail waits for the server, so that a silent server cannot
// hold the request for ever. Each reply and each send has its own allowance;
// RFC 5321 allows servers minutes, but a request is waiting on this.
inline constexpr std::chrono::milliseconds kSmtpConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kSmtpReplyTimeout{30'000};
inline constexpr std::chrono::milliseconds kSmtpSendTimeout{30'000};

struct SmtpTimeouts {
    std::chrono::milliseconds connect = kSmtpConnectTimeout;
    std::chrono::milliseconds reply = kSmtpReplyTimeout;
    std::chrono::milliseconds send = kSmtpSendTimeout;
};

// Results are the codes of actions/mail_codes.h: kStepOk, or the failure.
class SmtpClient {
public:
    explicit SmtpClient(const SmtpTimeouts& timeouts) : timeouts_(timeouts) {}

    // Connects and reads the greeting: kNoConnection, kReadFailed, kRefused.
    int Open(platform::Ipv4Address address, uint16_t port);

    // Sends one command line (CR LF added) and reads its reply: kSendFailed,
    // kReadFailed, kRefused.
    int Command(std::string_view line);

    // Sends text exactly as given: kSendFailed.
    int Send(std::string_view wire);

    // Reads one reply, multi-line replies whole. 4xx and 5xx are kRefused;
    // no reply within the timeout, a broken one or a closed stream are
    // kReadFailed, except that closedIsOk accepts a stream the server closed
    // before replying (after QUIT).
    int ReadReply(bool closedIsOk = false);

    // Closes the connection: kCloseFailed when close reports an error.
    int Close();

private:
    enum class LineRead { kLine, kClosed, kFailed };

    // One reply line without its line end. kClosed only when the stream ended
    // before any byte of the line.
    LineRead ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    SmtpTimeouts timeouts_;
    platform::Socket socket_;
    std::string received_;  // bytes read but not yet taken as a line
};

}  // namespace qxl

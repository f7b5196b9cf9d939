// SPDX-License-Identifier: Apache-2.0
#include "actions/smtp_client.h"

#include <algorithm>


namespace qxl {
namespace {

using Clock = std::chrono::steady_clock;

// Reply lines are at most 512 bytes by RFC 5321; anything far longer is not
// an SMTP server talking, and must not grow without bound.
constexpr std::size_t kReplyLineLimit = 9999;
constexpr std::size_t kReceiveChunk = 4096;

// Rounds up, so 0.3 ms left is still a wait of 1 ms and zero means the deadline has really come; a
// deadline already past gives 0, not a negative wait.
std::chrono::milliseconds Left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// With 50 s of a 60 s dialogue gone, a 30 s allowance shrinks to 10 s.
std::chrono::milliseconds SmtpClient::Within(std::chrono::milliseconds allowance) const {
    return std::min(allowance, Left(end_));
}

MailResult SmtpClient::Connect(const std::vector<platform::NetAddress>& addresses, uint16_t port) {
    for (const platform::NetAddress& address : addresses) {
        // Worked out anew for each address: two that each use up 10 s leave 40 s of a 60 s
        // dialogue for the rest.
        socket_ = platform::Socket::Connect(address, port, Within(timeouts_.connect));
        if (socket_) return MailResult::StepOk;
    }
    return MailResult::NoConnection;
}

MailResult SmtpClient::StartTls(const std::string& serverName, const std::string& caFile) {
    // Nothing the server sent before the handshake may be taken as its word
    // after it.
    received_.clear();
    return socket_.StartTls(serverName, caFile, Within(timeouts_.reply)) ? MailResult::TlsFailed : MailResult::StepOk;
}

MailResult SmtpClient::Command(std::string_view line, std::vector<std::string>* lines) {
    std::string wire(line);
    wire += "\r\n";
    MailResult result = Send(wire);
    return result != MailResult::StepOk ? result : ReadReply(false, lines);
}

MailResult SmtpClient::Send(std::string_view wire) {
    return socket_.SendAll(wire, Within(timeouts_.send)) ? MailResult::SendFailed
                                                         : MailResult::StepOk;
}

SmtpClient::LineRead SmtpClient::ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        // Looks at the bytes already held before asking the socket: one receive can bring several
        // lines, and later calls take the others from here.
        std::size_t lf = received_.find('\n');
        if (lf != std::string::npos) {
            line.assign(received_, 0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            received_.erase(0, lf + 1);
            return LineRead::kLine;
        }
        // Tested only when no line feed is held, so received_ can reach 9999 + 4096 = 14095 bytes
        // before this stops it.
        if (received_.size() > kReplyLineLimit) return LineRead::kFailed;
        // Checked here as well: a byte that is always just arriving would
        // pass every zero-length wait.
        if (Clock::now() >= deadline) return LineRead::kFailed;
        std::size_t had = received_.size();
        received_.resize(had + kReceiveChunk);
        const platform::IoResult got =
            socket_.Receive(received_.data() + had, kReceiveChunk, Left(deadline));
        // Cut back to the bytes that came before the error is looked at; otherwise the zero bytes
        // added by the first resize would be taken as part of a line.
        received_.resize(had + got.bytes);
        if (got.error) return LineRead::kFailed;
        if (got.bytes == 0) return received_.empty() ? LineRead::kClosed : LineRead::kFailed;
    }
}

MailResult SmtpClient::ReadReply(bool closedIsOk, std::vector<std::string>* lines) {
    // One deadline for the whole reply: continuation lines do not each get a fresh allowance.
    const auto deadline = Clock::now() + Within(timeouts_.reply);
    bool first = true;
    std::string line;
    for (;;) {
        LineRead read = ReadLine(line, deadline);
        if (read == LineRead::kClosed && first && closedIsOk) return MailResult::StepOk;
        if (read != LineRead::kLine) return MailResult::ReadFailed;
        first = false;
        if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) {
            return MailResult::ReadFailed;
        }
        // "250-SIZE 1000" keeps "SIZE 1000" and a bare "250" keeps an empty string, so each
        // accepted line has its entry. Entries are added after whatever the vector already holds.
        if (lines != nullptr) lines->push_back(line.size() > 4 ? line.substr(4) : std::string());
        // "250-..." continues the reply; "250 ..." or a bare "250" ends it.
        if (line.size() > 3 && line[3] == '-') continue;
        // The first digit of the last line decides: "354 ..." is StepOk, "550 ..." is Refused.
        return line[0] == '4' || line[0] == '5' ? MailResult::Refused : MailResult::StepOk;
    }
}

MailResult SmtpClient::Close() { return socket_.Close() ? MailResult::StepOk : MailResult::CloseFailed; }

}  // namespace qxl

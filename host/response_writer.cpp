// SPDX-License-Identifier: Apache-2.0
#include "host/response_writer.h"

#include <boost/beast/http/status.hpp>

#include <array>
#include <charconv>
#include <ctime>

#include "host/host_limits.h"
#include "kit/http_fields.h"

namespace qxhost {
namespace {

// Turns one answer into bytes and keeps track of whether the connection can be used again. The
// calls go in order: an optional 100 Continue or interim answers, SendHeader once, WriteBody any
// number of times, then Finish. SendHeader picks the framing, which WriteBody and Finish then
// follow. Output passes through the private Send, where one failed write makes later ones fail
// without reaching the output, and KeepAlive gives its verdict only after Finish.
bool StatusHasNoBody(unsigned status) { return status < 200 || status == 204 || status == 304; }

// The chunk-size line: lowercase hex and CR LF.
std::string ChunkSizeLine(std::size_t n) {
    // Two hex digits per byte hold the largest value, so the conversion cannot run out of space.
    // For n = 4096 the line is "1000" and CR LF.
    char digits[2 * sizeof n];
    const auto end = std::to_chars(digits, digits + sizeof digits, n, 16).ptr;
    return std::string(digits, end) + "\r\n";
}

}  // namespace

bool TextOutput::Send(std::span<const net::const_buffer> buffers) {
    for (const auto& b : buffers) text.append(static_cast<const char*>(b.data()), b.size());
    return true;
}

ResponseWriter::ResponseWriter(ResponseOutput& output, unsigned httpVersion, bool head,
                               bool keepAlive)
    : output_(&output),
      httpVersion_(httpVersion),
      head_(head),
      keepAlive_(keepAlive && httpVersion >= 11) {}

// Empty parts add no bytes. After a failure nothing more is sent, since the client may hold a
// partial message that later bytes could not continue.
bool ResponseWriter::Send(std::string_view first, std::string_view second, std::string_view third) {
    if (failed_) return false;
    const std::array<net::const_buffer, 3> buffers = {net::buffer(first), net::buffer(second),
                                                      net::buffer(third)};
    if (!output_->Send(buffers)) failed_ = true;
    return !failed_;
}

bool ResponseWriter::SendContinue() {
    if (continue_ != Continue::Offered || headerSent_) return !failed_;
    continue_ = Continue::Sent;
    return Send("HTTP/1.1 100 Continue\r\n\r\n");
}

bool ResponseWriter::SendInterim(unsigned status, const std::vector<HeaderField>& fields) {
    // 100 has its own path in SendContinue, and 101 would switch protocols, so both are excluded
    // here.
    if (headerSent_ || failed_ || httpVersion_ < 11 || status < 102 || status > 199) return false;
    std::string_view reason = http::obsolete_reason(http::int_to_status(status));
    if (status == 104) reason = "Upload Resumption Supported";
    if (reason == "<unknown-status>") reason = "Informational";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const HeaderField& field : fields) text += field.name + ": " + field.value + "\r\n";
    text += "\r\n";
    return Send(text);
}

bool ResponseWriter::SendHeader(unsigned status, std::string_view reason,
                                const std::vector<HeaderField>& fields,
                                std::optional<std::uint64_t> contentLength) {
    if (headerSent_) return false;
    // Set before the write, so a header that failed to go out is not tried a second time.
    headerSent_ = true;
    status_ = status;
    // The client still waits to be asked for its body: it may send it or
    // the next request.
    if (continue_ == Continue::Offered) keepAlive_ = false;
    if (reason.empty()) reason = http::obsolete_reason(http::int_to_status(status));
    if (reason == "<unknown-status>") reason = "Unknown";

    // The order of the cases matters: for 204 and 304 a given contentLength is ignored and no
    // framing field is sent.
    if (StatusHasNoBody(status)) {
        framing_ = Framing::None;
    } else if (contentLength) {
        framing_ = Framing::Length;
        declaredLength_ = *contentLength;
    } else if (httpVersion_ >= 11) {
        // A HEAD answer of unknown length announces no framing at all. One of known length took
        // the branch above and still sends its Content-Length, though no body follows.
        framing_ = head_ ? Framing::None : Framing::Chunked;
    } else {
        framing_ = Framing::UntilClose;
        keepAlive_ = false;
    }

    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& field : fields) text += field.name + ": " + field.value + "\r\n";
    text += "Date: " + qxkit::HttpDate(std::time(nullptr)) + "\r\n";
    text += "Server: " + std::string(kServerSoftware) + "\r\n";
    if (framing_ == Framing::Length) text += "Content-Length: " + std::to_string(declaredLength_) + "\r\n";
    if (framing_ == Framing::Chunked) text += "Transfer-Encoding: chunked\r\n";
    if (!keepAlive_) text += "Connection: close\r\n";
    text += "\r\n";
    return Send(text);
}

bool ResponseWriter::WriteBody(std::string_view bytes) {
    if (!headerSent_ || finished_ || failed_) return false;
    // An empty write must not become a chunk: a chunk of size 0 would end the body early.
    if (head_ || framing_ == Framing::None || bytes.empty()) return true;
    if (framing_ == Framing::Length) {
        // bodyBytes_ never passes declaredLength_, so this cannot wrap. With 10 declared and 8
        // sent, a write of 5 has room for 2: two bytes go out, three are dropped and the
        // connection is not kept.
        const std::uint64_t room = declaredLength_ - bodyBytes_;
        if (bytes.size() > room) {
            bytes = bytes.substr(0, std::size_t(room));
            keepAlive_ = false;
        }
        bodyBytes_ += bytes.size();
        return bytes.empty() || Send(bytes);
    }
    bodyBytes_ += bytes.size();
    if (framing_ == Framing::Chunked) return Send(ChunkSizeLine(bytes.size()), bytes, "\r\n");
    return Send(bytes);
}

bool ResponseWriter::Finish() {
    if (finished_) return !failed_;
    // Set before the checks, so WriteBody refuses further bytes and a second Finish cannot send
    // the last chunk again.
    finished_ = true;
    if (!headerSent_ || failed_) return false;
    if (framing_ == Framing::Chunked && !head_) return Send("0\r\n\r\n");
    if (framing_ == Framing::Length && !head_ && bodyBytes_ < declaredLength_) {
        // The client would take the start of the next answer for the missing bytes, so the
        // connection cannot be used again.
        keepAlive_ = false;
        return false;
    }
    return true;
}

bool ResponseWriter::SendSimple(unsigned status, std::string_view text,
                                const std::vector<HeaderField>& extra) {
    std::vector<HeaderField> fields = extra;
    fields.push_back({"Content-Type", "text/plain; charset=utf-8"});
    // Stops at the first step that fails. If a header has already gone out, SendHeader returns
    // false and nothing of this answer is sent. For HEAD, Content-Length still gives the size of
    // text.
    return SendHeader(status, {}, fields, text.size()) && WriteBody(text) && Finish();
}

bool ResponseWriter::KeepAlive() const {
    return keepAlive_ && finished_ && !failed_ && framing_ != Framing::UntilClose;
}

}  // namespace qxhost

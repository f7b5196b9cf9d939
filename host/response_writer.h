// SPDX-License-Identifier: Apache-2.0
// Writes one response: status line and header, then the body framed by
// Content-Length, chunks (HTTP/1.1, length unknown) or the end of the
// connection (HTTP/1.0, length unknown). The bytes go to an output: the
// socket itself on an extension's thread, or a text the event loop sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/header_fields.h"
#include "host/blocking_socket.h"

namespace qxhost {

using qxbridge::HeaderField;

// Where a response's bytes go.
class ResponseOutput {
public:
    virtual ~ResponseOutput() = default;
    // False when the bytes could not be sent.
    virtual bool Send(std::span<const net::const_buffer> buffers) = 0;
};

// Collects the bytes for the event loop to send.
class TextOutput final : public ResponseOutput {
public:
    bool Send(std::span<const net::const_buffer> buffers) override;
    std::string text;
};

// Sends at once on an extension's thread.
class SocketOutput final : public ResponseOutput {
public:
    SocketOutput(BlockingSocket& socket, Seconds timeout) : socket_(socket), timeout_(timeout) {}
    bool Send(std::span<const net::const_buffer> buffers) override {
        const ErrorCode ec = socket_.Write(buffers, timeout_);
        if (ec == beast::error::timeout) timedOut_ = true;
        return !ec;
    }
    // A write failed because the client did not take the bytes in time.
    bool TimedOut() const { return timedOut_; }

private:
    BlockingSocket& socket_;
    Seconds timeout_;
    bool timedOut_ = false;
};

class ResponseWriter {
public:
    // head: the request was HEAD, so no body goes out. keepAlive: the
    // client allows another request on this connection.
    ResponseWriter(ResponseOutput& output, unsigned httpVersion, bool head, bool keepAlive);

    // Where later bytes go (the connection moves between loop and thread).
    void SetOutput(ResponseOutput& output) { output_ = &output; }

    // The client waits for "100 Continue" before it sends its body
    // (Expect: 100-continue). SendContinue sends it when the body is first
    // asked for; an answer that goes out first closes the connection after
    // it, since whether the body follows it then cannot be told.
    void OfferContinue() { continue_ = Continue::Offered; }
    // Sends "100 Continue" when it is offered and neither it nor the answer
    // has gone out. False when that write failed.
    bool SendContinue();

    // Sends an informational answer (102 to 199) before the header, to an
    // HTTP/1.1 client only. False when it was not sent.
    bool SendInterim(unsigned status, const std::vector<HeaderField>& fields);

    // Sends status line and header: fields, then Date, Server, the framing
    // and "Connection: close" when the connection will not be kept. reason
    // empty: the standard phrase. False when a header went out already or
    // the write failed.
    bool SendHeader(unsigned status, std::string_view reason, const std::vector<HeaderField>& fields,
                    std::optional<std::uint64_t> contentLength);

    // Sends body bytes (discarded for HEAD, 204 and 304). Bytes beyond a
    // declared length are dropped and close the connection afterwards.
    // False on a failed write or without a header.
    bool WriteBody(std::string_view bytes);

    // Ends the body. False when it fell short of its declared length or a
    // write failed; the connection is then not kept.
    bool Finish();

    // A complete short answer with a text/plain body.
    bool SendSimple(unsigned status, std::string_view text,
                    const std::vector<HeaderField>& extra = {});

    // No further request on this connection; announced in the header when it
    // has not gone out yet.
    void DisableKeepAlive() { keepAlive_ = false; }

    // Whether the connection can carry another request after Finish.
    bool KeepAlive() const;

    unsigned Status() const { return status_; }
    std::uint64_t BodyBytes() const { return bodyBytes_; }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Continue { None, Offered, Sent };

    bool Send(std::string_view first, std::string_view second = {}, std::string_view third = {});

    ResponseOutput* output_;
    unsigned httpVersion_;
    bool head_;
    bool keepAlive_;
    bool headerSent_ = false;
    bool finished_ = false;
    bool failed_ = false;
    Framing framing_ = Framing::None;
    Continue continue_ = Continue::None;
    std::uint64_t declaredLength_ = 0;
    std::uint64_t bodyBytes_ = 0;
    unsigned status_ = 0;
};

}  // namespace qxhost

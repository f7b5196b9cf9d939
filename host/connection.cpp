// SPDX-License-Identifier: Apache-2.0
#include "host/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

#include "bridge/extension_call.h"
#include "host/blocking_socket.h"
#include "host/client_address.h"
#include "host/extension_io.h"
#include "host/metrics_answer.h"
#include "host/request_head.h"

namespace qxhost {
namespace {

// Relies on Seconds having a floating-point count, for which std::to_string writes six decimals:
// 2.5 gives "2.500000" and then "2.5 s", 30 gives "30.000000", then "30." and "30 s".
std::string FormatSeconds(Seconds s) {
    std::string text = std::to_string(s.count());
    // The decimal point stops the search at the latest, so the zeros of a whole number such as 30
    // are kept.
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text + " s";
}

// An aborted operation counts as an end too: Stop cancels a waiting connection, which is then
// closed without an answer. A deadline does not end up here, since Timed turns its abort into
// beast::error::timeout first.
bool IsEndOfStream(const ErrorCode& ec) {
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::operation_aborted;
}

// Reads tried at once, before waiting for the socket, one after another: a
// client that keeps the socket full cannot keep the loop to itself.
constexpr unsigned kEagerReadsInARow = 8;

bool WouldBlock(const ErrorCode& ec) { return ec == net::error::would_block || ec == net::error::try_again; }

// A read's take for bytes that are read only to be dropped (draining,
// lingering): they stay in the loop's scratch.
void DropBytes(const char*, std::size_t) {}

// Whether the client waits for "100 Continue" before it sends its body: it
// asked, and none of the body came with the head.
bool AwaitsContinue(const Request& request, const beast::flat_buffer& buffer) {
    // Body bytes already in the buffer show that the client did not wait. The version is 11 for
    // HTTP/1.1; an HTTP/1.0 client does not know the interim answer.
    const auto expect = request.message.find(http::field::expect);
    return expect != request.message.end() && request.message.version() >= 11 && request.HasBody() &&
           buffer.size() == 0;
}

}  // namespace

Connection::Exchange::Exchange(const RequestMessage& message, RequestTarget target,
                               std::uint64_t contentLength, const HostOptions& options, bool keepAlive,
                               BodyBudget& budget, std::atomic<std::uint64_t>& bodyBytes)
    : request(message, std::move(target)),
      response(text, message.version(), message.method() == http::verb::head, keepAlive),
      body(contentLength, BodyPace(options.minBodyRate, kBodyRateGrace, options.bodyTimeout), budget,
           &bodyBytes, BodyLag::ForCalls(options.maxCalls)) {}

Connection::Connection(HostContext& context, tcp::socket socket, const tcp::endpoint& remote,
                       const std::optional<tcp::endpoint>& local, std::function<void()> onClose)
    : context_(context),
      socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      onClose_(std::move(onClose)),
      remote_(remote) {
    ErrorCode ignored;
    // If the socket cannot name its local endpoint, the error is dropped and local_ is a
    // default-constructed endpoint; the connection is served all the same.
    local_ = local ? *local : socket_.local_endpoint(ignored);
    peer_ = NumericAddress(remote_.address());
    // The extension's thread reads and writes without blocking and waits
    // with poll, under its own deadlines (BlockingSocket).
    socket_.non_blocking(true, ignored);
}

Connection::~Connection() { Close(); }

// Passing true marks the connection as waiting until its first head is complete, so Stop ends it
// even with half a head read. A kept-alive connection counts as waiting just until its next
// request's first bytes.
void Connection::Start() { ReadHead(true); }

// Ends a connection that waits for a request: the cancelled wait reports operation_aborted and its
// handler closes. An exchange under way is left to finish; AwaitRequest closes the connection
// after it.
void Connection::Stop() {
    if (!waitingForRequest_) return;
    ErrorCode ignored;
    socket_.cancel(ignored);
}

// Runs one asynchronous operation under a deadline. The completion holds a shared pointer to the
// connection, which is what keeps it alive while handlers that capture a bare this are pending.
// One operation at a time: the count, the flag and the deadline are shared by them all.
template <typename Operation, typename Handler>
void Connection::Timed(std::chrono::steady_clock::time_point deadline, Operation&& operation,
                       Handler&& handler) {
    // Odd from here until the completion counts again, which is how OnTimer tells a running
    // operation from a finished one. The timer itself is left armed when an operation ends.
    ++operation_;
    timedOut_ = false;
    ArmTimer(deadline);
    operation([self = shared_from_this(), handler = std::forward<Handler>(handler)](
              ErrorCode ec, std::size_t n) mutable {
        ++self->operation_;
        // Both are needed: an operation that succeeded just as the timer went off keeps its
        // success, and an abort without the flag came from Stop or Close, not from the deadline.
        if (self->timedOut_ && ec) ec = beast::error::timeout;
        handler(ec, n);
    });
}

// Sets the deadline of the operation under way and makes sure the timer goes off no later. With
// the timer set for second 5, a deadline at 30 leaves it alone, and OnTimer arms it again at 5; a
// deadline at 3 moves it.
void Connection::ArmTimer(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    // A timer that goes off before the deadline looks again then: moving a
    // timer costs a system call, so it is moved only to an earlier time.
    if (timerArmed_ && timer_.expiry() <= deadline) return;
    timerArmed_ = true;
    // Setting a new expiry cancels the wait still pending; that wait's handler sees the error and
    // returns, leaving timerArmed_ set for the new one.
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this()](const ErrorCode& ec) {
        if (ec) return;  // moved, or the connection closed
        self->timerArmed_ = false;
        self->OnTimer();
    });
}

// Going off between operations does nothing: timerArmed_ is already false, so the next Timed arms
// the timer afresh.
void Connection::OnTimer() {
    // Only an operation under way has a deadline (the count is odd while it
    // runs); a later one than this timer's is waited for anew.
    if (closed_ || operation_ % 2 == 0) return;
    if (std::chrono::steady_clock::now() < deadline_) return ArmTimer(deadline_);
    // Tells the completion handler that the abort caused by the cancel below is a timeout.
    timedOut_ = true;
    ErrorCode ignored;
    socket_.cancel(ignored);
}

// Makes one non-blocking read into the scratch that the loop's connections share. take must use or
// copy the bytes before it returns, as the next read overwrites them; it is not called when the
// read fails.
template <typename Take>
std::size_t Connection::ReadNow(std::size_t limit, Take& take, ErrorCode& ec) {
    std::vector<char>& scratch = context_.readScratch;
    const std::size_t n = socket_.read_some(net::buffer(scratch.data(), std::min(limit, scratch.size())), ec);
    if (!ec) take(scratch.data(), n);
    return n;
}

// Reads once and calls handler with the result, take having had the bytes before. It waits for
// readiness instead of starting a read, so a waiting connection ties up no read buffer. An eager
// read calls handler directly, inside the caller's frame, so callers return right after this call.
// limit is asked just before each read, so it sees the state of that moment.
template <typename Limit, typename Take, typename Handler>
void Connection::ReadWhenReady(std::chrono::steady_clock::time_point deadline, Eager eager, Limit limit,
                               Take take, Handler handler) {
    // The deadline is not looked at on this path. Callers that loop check their own time left
    // before they come back here.
    if (eager == Eager::Yes && eagerReads_ < kEagerReadsInARow) {
        ++eagerReads_;
        ErrorCode ec;
        const std::size_t n = ReadNow(limit(), take, ec);
        if (!WouldBlock(ec)) return handler(ec, n);
    }
    // After eight eager reads in a row the ninth comes here and goes through the event loop,
    // giving other connections their turn; the count then starts again.
    eagerReads_ = 0;
    Timed(
        deadline,
        [this](auto done) {
            socket_.async_wait(tcp::socket::wait_read,
                               [done = std::move(done)](const ErrorCode& ec) mutable { done(ec, 0); });
        },
        [this, deadline, limit = std::move(limit), take = std::move(take),
         handler = std::move(handler)](const ErrorCode& ec, std::size_t) mutable {
            if (ec) return handler(ec, std::size_t(0));
            ErrorCode readError;
            const std::size_t n = ReadNow(limit(), take, readError);
            // A socket reported as readable may still have nothing to read. The wait starts again
            // under the same deadline, so this cannot lengthen it.
            if (WouldBlock(readError))
                return ReadWhenReady(deadline, Eager::No, std::move(limit), std::move(take), std::move(handler));
            handler(readError, n);
        });
}

// Copies bytes out of the shared scratch. data must not point into buffer_ itself, since prepare
// may move its memory.
void Connection::AppendToBuffer(const char* data, std::size_t n) {
    net::buffer_copy(buffer_.prepare(n), net::buffer(data, n));
    buffer_.commit(n);
}

void Connection::MarkIdle(bool idle) {
    if (context_.shares == nullptr || share_ == 0) return;
    if (idle)
        context_.shares->Idle(share_);
    else
        context_.shares->Busy(share_);
}

void Connection::AwaitRequest() {
    if (context_.stopping) return Close();
    MarkIdle(true);
    if (buffer_.size() > 0) return ReadHead(false);  // pipelined: it is here already
    waitingForRequest_ = true;
    // The client reads the answer before it sends again: waiting first
    // saves a read that would find nothing.
    ReadWhenReady(
        std::chrono::steady_clock::now() + ToClock(context_.options.keepAliveTimeout), Eager::No,
        [] { return kIoBlock; }, [this](const char* data, std::size_t n) { AppendToBuffer(data, n); },
        [this](const ErrorCode& ec, std::size_t) {
            waitingForRequest_ = false;
            if (ec) return Close();  // idle too long, closed by the client or by the stop
            ReadHead(false);
        });
}

void Connection::ReadHead(bool first) {
    parser_.emplace();
    parser_->header_limit(std::uint32_t(context_.options.maxHeaderBytes));
    // Bodies are read by the host itself. (A maximum, not boost::none: Boost
    // 1.74 compares a length with an empty limit as greater.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    folded_ = false;
    emptyLineBytes_ = 0;
    // A new connection has the header timeout from its accept; a kept-alive
    // one from its next request's first byte.
    waitingForRequest_ = first;
    headDeadline_ = std::chrono::steady_clock::now() + ToClock(context_.options.headerTimeout);
    ContinueHead();
}

void Connection::ContinueHead() {
    // Empty lines before the request line are skipped, within the head's
    // size; a CR that may begin one waits for its LF.
    bool lineEndPending = false;
    if (!parser_->got_some()) {
        const auto empty = EmptyLinesBefore({static_cast<const char*>(buffer_.data().data()), buffer_.size()});
        lineEndPending = !empty;
        emptyLineBytes_ += empty.value_or(0);
        buffer_.consume(empty.value_or(0));
        if (emptyLineBytes_ > context_.options.maxHeaderBytes) {
            waitingForRequest_ = false;
            return OnHead(http::error::header_limit);
        }
    }
    if (buffer_.size() > 0 && !lineEndPending) {
        ErrorCode ec;
        const std::size_t used = parser_->put(buffer_.data(), ec);
        // The parser takes the request line, then the fields once all have
        // come: a line that begins with a blank inside what it took is a
        // folded continuation of the line before.
        folded_ = folded_ || HasFoldedLine({static_cast<const char*>(buffer_.data().data()), used});
        buffer_.consume(used);
        if (ec != http::error::need_more) {
            waitingForRequest_ = false;
            return OnHead(ec);
        }
    }
    // Bytes go through the loop's scratch: the buffer grows by what came,
    // not by what a read could have taken. A small body often comes with
    // its head in the same read.
    ReadWhenReady(
        headDeadline_, Eager::Yes, [] { return kIoBlock; },
        [this](const char* data, std::size_t n) { AppendToBuffer(data, n); },
        [this](const ErrorCode& ec, std::size_t) {
            if (ec) {
                waitingForRequest_ = false;
                return OnHead(ec);
            }
            ContinueHead();
        });
}

// Sends text and then calls next; on failure next is dropped and the connection ends here. The
// shared pointer is held by the completion handler, so the bytes outlive the asynchronous write.
// The write timeout covers the whole text, not each piece the socket takes.
void Connection::WriteText(std::shared_ptr<std::string> text, std::function<void()> next) {
    if (text->empty()) return next();
    Timed(
        std::chrono::steady_clock::now() + ToClock(context_.options.writeTimeout),
        [this, text](auto handler) {
            writeDelay_.BeforeWrite(socket_);
            net::async_write(socket_, net::buffer(*text), std::move(handler));
        },
        [this, text, next = std::move(next)](const ErrorCode& ec, std::size_t) {
            if (ec) {
                if (exchange_) exchange_->response.DisableKeepAlive();
                if (ec == beast::error::timeout) {
                    context_.metrics.Slow(Slowness::Answer);
                    LogFault("answer not taken within " + FormatSeconds(context_.options.writeTimeout));
                }
                // With an exchange, Finish writes the access-log line before closing. Without one,
                // as when a head was refused, there is no request to log.
                return exchange_ ? Finish(After::Close) : Close();
            }
            next();
        });
}

// Answers a head that could not be read with 431, 408 or 400. A client that left, or that sent
// nothing before the timeout, gets no answer. No exchange exists yet, so the text is built and
// sent without one.
void Connection::RefuseHead(const ErrorCode& ec) {
    const bool partial = parser_->got_some() || buffer_.size() > 0;
    unsigned status = 400;
    std::string_view text = "Bad Request\n";
    if (ec == http::error::header_limit) {
        LogFault("header block over " + std::to_string(context_.options.maxHeaderBytes) + " bytes: 431");
        status = 431;
        text = "Request Header Fields Too Large\n";
    } else if (ec == beast::error::timeout) {
        if (!partial) return Close();  // an idle connection, nothing to answer
        context_.metrics.Slow(Slowness::Head);
        LogFault("header block not complete within " + FormatSeconds(context_.options.headerTimeout) +
                 ": 408");
        status = 408;
        text = "Request Timeout\n";
    } else if (IsEndOfStream(ec)) {
        return Close();
    } else {
        LogFault("malformed request (" + ec.message() + "): 400");
    }
    // No access-log line without a head, but the answer counts.
    context_.metrics.Answered(status);
    TextOutput output;
    // Written as HTTP/1.1, with a body and without keep-alive, since no complete head says
    // otherwise. After a broken head the start of a next request could not be found.
    ResponseWriter(output, 11, false, false).SendSimple(status, text);
    WriteText(std::make_shared<std::string>(std::move(output.text)), [this] { LingeringClose(); });
}

void Connection::OnHead(const ErrorCode& ec) {
    MarkIdle(false);
    if (ec) return RefuseHead(ec);
    const auto& message = parser_->get();
    auto target = ParseRequestTarget(message.target());
    const std::string raw(message.target());
    const std::uint64_t contentLength = parser_->content_length().value_or(0);
    exchange_ = std::make_unique<Exchange>(message, target ? std::move(*target) : RequestTarget{raw, raw, {}},
                                           contentLength, context_.options,
                                           message.keep_alive() && !context_.stopping, context_.heldBodies,
                                           context_.metrics.BodyBytes());
    Request& request = exchange_->request;
    const auto& proxies = context_.options.proxies;
    request.clientAddress = EffectiveClientAddress(remote_.address(), message, proxies);
    request.user = ForwardedUser(remote_.address(), message, proxies);
    request.clientPort = remote_.port();
    request.localAddress = NumericAddress(local_.address());
    request.localPort = local_.port();
    request.contentLength = contentLength;
    request.chunked = parser_->chunked();
    request.id = context_.ids.Next();
    // Once: a front without the secret line (an nginx file of an earlier
    // version) makes every request so, and its clients all look alike.
    if (!context_.unprovenProxyNoted && RoleOf(remote_.address(), message, proxies) == PeerRole::Unproven) {
        context_.unprovenProxyNoted = true;
        LogFault("forwards a client without the proxy secret (" + std::string(kProxySecretField) +
                 "): its X-Forwarded-For and " + std::string(kForwardedUserField) +
                 " are ignored, here and on every such request");
    }

    if (const auto refusal = CheckRequestHead(*parser_, folded_)) {
        LogFault(std::string(refusal->why) + ": " + std::to_string(refusal->status));
        return Answer(refusal->status, refusal->text, After::LingerClose);
    }
    if (AwaitsContinue(request, buffer_)) exchange_->response.OfferContinue();
    if (!target) return Answer(400, "Bad Request\n", request.HasBody() ? After::LingerClose : After::Close);
    if (!context_.options.healthPath.empty() && request.target.path == context_.options.healthPath)
        return ServeHealth();
    if (lateInStop_) {
        LogFault("request while stopping: 503");
        return Answer(503, "Service Unavailable: the server is stopping\n",
                      request.HasBody() ? After::LingerClose : After::Close,
                      {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
    }
    if (!context_.options.metricsPath.empty() && request.target.path == context_.options.metricsPath)
        return ServeMetrics();
    exchange_->mount = context_.mounts.Find(request.target.path);
    if (exchange_->mount != nullptr) return ServeExtension();
    ServeStatic();
}

void Connection::Answer(unsigned status, std::string_view text, After after,
                        const std::vector<HeaderField>& extra) {
    auto& response = exchange_->response;
    // Has to come before SendSimple, so that the answer is written for a connection that will
    // close.
    if (after != After::NextRequest) response.DisableKeepAlive();
    response.SendSimple(status, text, extra);
    Flush([this, after] { Finish(after); });
}

// Sends what the response has written so far, then calls next. With nothing written, next runs at
// once and no write is made.
void Connection::Flush(std::function<void()> next) {
    auto text = std::make_shared<std::string>(std::move(exchange_->text.text));
    // A moved-from string may hold anything, and the response goes on writing into this one;
    // cleared, the next block cannot start with old bytes.
    exchange_->text.text.clear();
    WriteText(std::move(text), std::move(next));
}

void Connection::ServeStatic() {
    Exchange& ex = *exchange_;
    // False means that no file blocks follow: what is in the text is the whole answer. Otherwise
    // the text so far goes out first and the blocks after it.
    if (!ex.files.Start(context_.files, ex.request, ex.response)) return Flush([this] { AfterBody(); });
    Flush([this] { SendFileBlock(); });
}

// Asks for the next block once the one before is written, so a slow client holds one block in
// memory, not the file. Each block gets a write timeout of its own. When NextBlock returns false
// nothing more is flushed.
void Connection::SendFileBlock() {
    Exchange& ex = *exchange_;
    if (ex.files.NextBlock(ex.response)) return Flush([this] { SendFileBlock(); });
    AfterBody();
}

void Connection::ServeMetrics() {
    Exchange& ex = *exchange_;
    // AnswerMetrics writes the answer in both cases; false adds just the log line.
    if (!AnswerMetrics(context_, ex.request, remote_.address(), ex.response))
        LogFault("metrics not for this client (--metrics-from): 403");
    Flush([this] { AfterBody(); });
}

void Connection::ServeHealth() {
    Exchange& ex = *exchange_;
    ex.quiet = true;
    const After after = ex.request.HasBody() ? After::LingerClose
                        : context_.stopping  ? After::Close
                                             : After::NextRequest;
    if (context_.stopping)
        return Answer(503, "stopping\n", after, {{"Cache-Control", "no-store"}});
    Answer(200, "serving\n", after, {{"Cache-Control", "no-store"}});
}

void Connection::ServeExtension() {
    Exchange& ex = *exchange_;
    const Request& request = ex.request;
    const std::string& mountPath = ex.mount->urlPath;
    if (request.chunked) return TakeChunkedBody();
    if (request.contentLength > qxbridge::kMaxExtensionBody) {
        LogFault("body of " + std::to_string(request.contentLength) + " bytes for " + mountPath + ": 413");
        return Answer(413, "Content Too Large: at most 9007199254740991 bytes\n", After::LingerClose);
    }
    // A client that waits to be asked for its body is asked when the
    // extension first reads it (ExtensionIo): one that answers from the head
    // alone refuses before any body is sent.
    // So is one that may wait for the extension's 104 before it sends its
    // body (the resumable protocol allows it).
    if (AwaitsContinue(request, buffer_) || AwaitsInterim(request)) {
        ex.body.PlanLoopRead(0, 0);
        return AskForCall();
    }
    ex.body.PlanLoopRead(context_.options.readAhead, kWholeBodyOnLoop);
    ReadBodyAhead();
}

bool Connection::AwaitsInterim(const Request& request) const {
    return request.message.find(qxbridge::kInterimVersionField) != request.message.end() &&
           InterimReaches(remote_.address(), context_.options.proxies);
}

void Connection::TakeChunkedBody() {
    Exchange& ex = *exchange_;
    if (!OnlyChunked(ex.request.message)) {
        LogFault("transfer coding other than chunked for " + ex.mount->urlPath + ": 501");
        return Answer(501, "Not Implemented: chunked is the only transfer coding taken\n", After::LingerClose);
    }
    // Decoded as it comes: what the loop holds before the call, the rest
    // while the extension reads, so that it judges the head (Maxsize, free
    // space, the upload named) before the body is taken.
    ex.body.DecodeChunks(context_.options.maxChunkedBody);
    // A client that waits to be asked for its body is asked when the
    // extension first reads it, as one with a length is.
    if (AwaitsContinue(ex.request, buffer_) || AwaitsInterim(ex.request)) {
        ex.body.PlanLoopRead(0, 0);
        return AskForCall();
    }
    ex.body.PlanLoopRead(context_.options.readAhead, kWholeBodyOnLoop);
    ReadBodyAhead();
}

bool Connection::RefuseBrokenCoding() {
    const ChunkedDecoder::State state = exchange_->body.Coding();
    if (state == ChunkedDecoder::State::More || state == ChunkedDecoder::State::Done) return false;
    const std::string& mountPath = exchange_->mount->urlPath;
    if (state == ChunkedDecoder::State::Bad) {
        LogFault("malformed chunked body for " + mountPath + ": 400");
        Answer(400, "Bad Request: malformed chunked body\n", After::LingerClose);
        return true;
    }
    const std::string most = std::to_string(context_.options.maxChunkedBody);
    LogFault("body without a length over " + most + " bytes for " + mountPath + ": 413");
    Answer(413, "Content Too Large: at most " + most + " bytes without a Content-Length\n", After::LingerClose);
    return true;
}

// Ends a body that was too slow in either form. No call has started yet, so nothing of an answer
// is out and a 408 can still be sent. The pace tells which limit was hit, the least rate or the
// time without data.
void Connection::RefuseSlowBody() {
    context_.metrics.Slow(Slowness::Body);
    if (exchange_->body.Pace().RateLimited())
        LogFault("body slower than " + std::to_string(std::uint64_t(context_.options.minBodyRate)) +
                 " bytes/s: 408");
    else
        LogFault("body stalled for " + FormatSeconds(context_.options.bodyTimeout) + ": 408");
    Answer(408, "Request Timeout\n", After::LingerClose);
}

void Connection::ReadBodyAhead() {
    BodyStream& body = exchange_->body;
    body.HoldFrom(buffer_);
    if (RefuseBrokenCoding()) return;
    // The head's read may have brought much of the body: once the body holds
    // it, the buffer keeps no copy's worth of memory while the rest comes.
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    // Ready also when memory for held bodies is spent: the call reads on.
    if (body.ReadyForCall()) return AskForCall();
    const Seconds wait = body.Pace().NextWait();
    const auto started = std::chrono::steady_clock::now();
    const auto onRead = [this, started](const ErrorCode& ec, std::size_t) {
        BodyStream& body = exchange_->body;
        body.Waited(std::chrono::steady_clock::now() - started);
        if (!ec) return ReadBodyAhead();
        if (ec != beast::error::timeout) {
            if (body.Chunked())
                LogFault("client gone during a body without a length for " + exchange_->mount->urlPath);
            else
                LogFault("client gone before the first " + std::to_string(body.LoopTarget()) +
                         " body bytes arrived");
            return Finish(After::Close);
        }
        RefuseSlowBody();
    };
    if (wait <= Seconds::zero()) return onRead(beast::error::timeout, 0);
    // The body's room is made for the bytes that came: a head whose body
    // has not started holds no buffer for it. Bytes the budget has no room
    // for wait in the buffer for the call.
    ReadWhenReady(
        started + ToClock(wait), Eager::Yes,
        [this] {
            // Coded bytes beyond what the plan holds wait in the buffer.
            const BodyStream& body = exchange_->body;
            return body.Chunked() ? kIoBlock : std::min(body.LoopWant(), kIoBlock);
        },
        [this](const char* data, std::size_t n) {
            const std::size_t held = exchange_->body.Hold(data, n);
            if (held < n) AppendToBuffer(data + held, n - held);
        },
        onRead);
}

void Connection::AskForCall() {
    if (context_.metrics.PendingCalls() >= context_.options.maxPendingCalls) {
        // Their memory and descriptors are the bound, not threads: a
        // request that would add one more is refused at once.
        context_.metrics.Unavailable(Busy::PendingCalls);
        LogFault("extension calls going on without a thread at their cap of " +
                 std::to_string(context_.options.maxPendingCalls) + " (--max-pending-calls): 503");
        exchange_->response.SendSimple(503, "Service Unavailable: busy, try again\n",
                                       {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
        return Flush([this] { AfterBody(); });
    }
    auto self = shared_from_this();
    const std::weak_ptr<Connection> weak = self;
    // Asked only while the call runs, so the exchange is there.
    CallGate::Body body{
        [weak](CallAdmission::Clock::time_point now) {
            const auto connection = weak.lock();
            return connection ? connection->exchange_->body.Behind(now) : 0.0;
        },
        [weak] {
            if (const auto connection = weak.lock()) connection->exchange_->body.GiveWay();
        }};
    exchange_->call = context_.calls.NextId();
    context_.calls.Ask(exchange_->call, CallShareOf(exchange_->request.clientAddress),
                       exchange_->body.Owed() == 0, std::move(body), [self] { self->StartCall(); },
                       [self] { self->RefuseCall(); });
}

void Connection::StartCall() {
    exchange_->body.ArmForCall();
    selfWhileCalled_ = shared_from_this();
    try {
        context_.pool.Run([self = shared_from_this()] { self->RunCall(); });
    } catch (const std::exception& e) {
        selfWhileCalled_.reset();
        exchange_->body.DisarmAfterCall();
        context_.calls.Leave(exchange_->call);
        context_.metrics.Unavailable(Busy::Calls);
        LogFault(std::string("no thread for the extension call (") + e.what() + "): 503");
        Answer(503, "Service Unavailable: try again\n", After::LingerClose,
               {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
    }
}

// Unlike the refusals made through Answer, this one does not turn keep-alive off; AfterBody
// decides from what is left of the body whether the connection can go on.
void Connection::RefuseCall() {
    context_.metrics.Unavailable(Busy::Calls);
    LogFault("no extension call free within " + FormatSeconds(kCallQueueWait) + ": 503");
    exchange_->response.SendSimple(503, "Service Unavailable: busy, try again\n",
                                   {{"Retry-After", std::to_string(kRetryAfterSeconds)}});
    Flush([this] { AfterBody(); });
}

void Connection::RunCall() {
    // On a pool thread: the loop does not touch this connection until
    // OnCallDone, so the socket and the exchange are this thread's (the
    // loop's only while an asynchronous read of the call is under way).
    Exchange& ex = *exchange_;
    ex.callState = std::make_unique<CallState>(socket_, writeDelay_, context_.options.writeTimeout);
    CallState& state = *ex.callState;
    ex.response.SetOutput(state.output);
    try {
        qxbridge::RequestInfo info = DescribeRequest(ex.request, *ex.mount, context_.options.root);
        info.requestId = ex.request.id;
        if (ex.body.EndedBeforeCall())
            qxbridge::DescribeWholeBody(info, ex.body.Length());
        else
            info.lengthUnknown = ex.body.Chunked();
        // Like the loop's fault lines: peer and request id, then the path.
        state.io.emplace(ex.body, state.socket, buffer_, ex.response, context_.log,
                         peer_ + " " + ex.request.id + " \"" + EscapeForLog(ex.request.target.rawPath) + "\" ",
                         InterimReaches(remote_.address(), context_.options.proxies),
                         static_cast<CallOwner&>(*this));
        state.call.emplace(ex.mount->module->Proc(), std::move(info), *state.io);
        state.call->TakeReadAhead(ex.body.TakeReadAhead());
        // Pending: the call may end on another thread from here on, so
        // nothing of it is touched (CallPending gave its place up).
        if (!state.call->Run()) return;
        ex.logData = state.call->LogData();
    } catch (const std::exception& e) {
        ex.response.DisableKeepAlive();
        LogFault(std::string("extension call failed: ") + e.what());
    }
    EndCall();
}

void Connection::EndCall() {
    Exchange& ex = *exchange_;
    ex.response.SetOutput(ex.text);
    ex.answerTimedOut = ex.callState->output.TimedOut();
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->OnCallDone(); });
}

void Connection::CallPending() {
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->OnCallPending(); });
}

void Connection::OnCallPending() {
    // The session holds a socket and its buffers, never a thread: another
    // request may have the thread (the call was counted against its client
    // while it ran, and is no longer).
    context_.calls.Leave(exchange_->call);
    // Told before the call's end, which is posted after this.
    exchange_->pending = true;
    context_.metrics.CallPending();
}

void Connection::CallEnded() {
    Exchange& ex = *exchange_;
    ex.logData = ex.callState->call->LogData();
    EndCall();
}

void Connection::CloseNow() {
    closedByCall_.store(true);
    // Both directions at once: a read waiting on a thread or on the loop
    // sees the end, writes fail, the client sees the close.
    exchange_->callState->socket.ShutDown();
}

namespace {
// The connection whose completion runs on this thread, if any.
thread_local const void* tCompleting = nullptr;
}  // namespace

void Connection::Deliver(qxbridge::HostIo::ReadDone done, std::size_t got, std::error_code err) {
    try {
        // A copy: done stays for the fallback below.
        context_.pool.Run([self = shared_from_this(), done, got, err]() mutable {
            self->RunCompletions(std::move(done), got, err);
        });
    } catch (const std::exception& e) {
        // No thread at all: the completion runs here rather than never.
        LogFault(std::string("no thread for a read's completion (") + e.what() + ")");
        done(got, err);
    }
}

void Connection::RunCompletions(qxbridge::HostIo::ReadDone done, std::size_t got, std::error_code err) {
    tCompleting = this;
    for (;;) {
        // The call may end inside (then it has asked for no read).
        done(got, err);
        if (!nextRead_) break;
        PendingRead read = std::move(*nextRead_);
        nextRead_.reset();
        const ErrorCode ec = exchange_->body.ReadNoWait(exchange_->callState->socket, buffer_, read.into,
                                                        read.size, got);
        if (ec == net::error::would_block) {
            net::post(socket_.get_executor(), [self = shared_from_this(), read = std::move(read)]() mutable {
                self->WaitForBody(std::move(read));
            });
            break;
        }
        err = ErrorOf(ec);
        done = std::move(read.done);
    }
    tCompleting = nullptr;
}

void Connection::ReadLater(void* into, std::size_t size, qxbridge::HostIo::ReadDone done) {
    if (size == 0) return Deliver(std::move(done), 0, {});
    PendingRead read{into, size, std::move(done)};
    // From a completion: served when it returns, on its thread.
    if (tCompleting == this) {
        nextRead_ = std::move(read);
        return;
    }
    ReadNowOrWait(std::move(read), false);
}

void Connection::ReadNowOrWait(PendingRead read, bool onPool) {
    std::size_t got = 0;
    const ErrorCode ec =
        exchange_->body.ReadNoWait(exchange_->callState->socket, buffer_, read.into, read.size, got);
    if (ec != net::error::would_block) {
        // On a pool job of its own the completion runs here; on the
        // extension's thread it must not run inside the request that asked.
        if (onPool) return RunCompletions(std::move(read.done), got, ErrorOf(ec));
        return Deliver(std::move(read.done), got, ErrorOf(ec));
    }
    net::post(socket_.get_executor(), [self = shared_from_this(), read = std::move(read)]() mutable {
        self->WaitForBody(std::move(read));
    });
}

void Connection::WaitForBody(PendingRead read) {
    BodyStream& body = exchange_->body;
    const Seconds wait = body.Pace().NextWait();
    if (wait <= Seconds::zero()) {
        body.Fail(beast::error::timeout);
        return Deliver(std::move(read.done), 0, ErrorOf(beast::error::timeout));
    }
    const auto started = std::chrono::steady_clock::now();
    Timed(
        started + ToClock(wait),
        [this](auto ready) {
            socket_.async_wait(tcp::socket::wait_read,
                               [ready = std::move(ready)](const ErrorCode& ec) mutable { ready(ec, 0); });
        },
        [this, started, read = std::move(read)](ErrorCode ec, std::size_t) mutable {
            BodyStream& body = exchange_->body;
            body.Waited(std::chrono::steady_clock::now() - started);
            if (ec) {
                body.Fail(ec);
                return Deliver(std::move(read.done), 0, ErrorOf(ec));
            }
            // The bytes are read on a pool thread, beside the other calls'.
            try {
                context_.pool.Run([self = shared_from_this(), read]() mutable {
                    self->ReadNowOrWait(std::move(read), true);
                });
            } catch (const std::exception&) {
                ReadNowOrWait(std::move(read), false);
            }
        });
}

void Connection::OnCallDone() {
    const auto keep = std::move(selfWhileCalled_);
    context_.calls.Leave(exchange_->call);
    if (exchange_->pending) context_.metrics.PendingCallEnded();
    exchange_->called = true;
    BodyStream& body = exchange_->body;
    body.DisarmAfterCall();
    if (body.TimedOut()) context_.metrics.Slow(Slowness::Body);
    if (exchange_->answerTimedOut) context_.metrics.Slow(Slowness::Answer);
    if (body.GaveWay()) {
        context_.metrics.Slow(Slowness::GaveWay);
        LogFault("body slower than " + std::to_string(std::uint64_t(GiveWayRate(context_.options.maxCalls))) +
                 " bytes/s while requests waited for a call: its call gave way");
        exchange_->response.DisableKeepAlive();
        return Finish(After::LingerClose);
    }
    AfterBody();
}

void Connection::AfterBody() {
    Exchange& ex = *exchange_;
    if (closedByCall_.exchange(false)) return Finish(After::Close);
    // A body without a length not read to its end: what is left of it is
    // not worth decoding.
    if (ex.body.Chunked() && ex.body.Coding() != ChunkedDecoder::State::Done)
        return Finish(After::LingerClose);
    const bool keep = ex.response.KeepAlive();
    const std::uint64_t owed = ex.body.Owed();
    if (owed == 0) return Finish(keep ? After::NextRequest : After::Close);
    if (keep && owed <= kMaxDrainBytes) return Drain();
    Finish(After::LingerClose);
}

// Drops the rest of a body to reach the next request, first from the buffer, then from the socket.
// The answer has been sent, so a client that stalls or leaves gets no error, just the close.
void Connection::Drain() {
    BodyStream& body = exchange_->body;
    if (body.Owed() == 0) return Finish(After::NextRequest);
    if (buffer_.size() > 0) {
        const std::size_t n = std::min(body.Want(buffer_.size()), buffer_.size());
        buffer_.consume(n);
        body.Received(n, Seconds::zero());
        return Drain();
    }
    const Seconds wait = body.Pace().NextWait();
    if (wait <= Seconds::zero()) return Finish(After::Close);
    const auto started = std::chrono::steady_clock::now();
    // Want keeps the read within the body. DropBytes throws away whatever is read, so a read past
    // the end would lose the start of a pipelined request.
    ReadWhenReady(
        started + ToClock(wait), Eager::Yes, [this] { return exchange_->body.Want(kIoBlock); }, DropBytes,
        [this, started](const ErrorCode& ec, std::size_t n) {
            exchange_->body.Received(ec ? 0 : n, std::chrono::steady_clock::now() - started);
            if (ec) return Finish(After::Close);
            Drain();
        });
}

// Ends the exchange. Logging comes first because it reads the exchange; references into it are
// dead afterwards, so callers return at once.
void Connection::Finish(After after) {
    if (exchange_) LogRequest();
    exchange_.reset();
    parser_.reset();
    // A large request head grew the buffer; an idle connection keeps little.
    if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    switch (after) {
        case After::NextRequest: return AwaitRequest();
        case After::Close: return Close();
        case After::LingerClose: return LingeringClose();
    }
}

// Closes the sending side and reads on for a while. Closing a TCP socket with unread data can send
// a reset, which may destroy the answer before the client has read it.
void Connection::LingeringClose() {
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    // One limit for the whole linger, so a client that keeps sending cannot extend it.
    lingerUntil_ = std::chrono::steady_clock::now() + ToClock(kLingerTime);
    DiscardUntilClosed();
}

void Connection::DiscardUntilClosed() {
    const Seconds left = lingerUntil_ - std::chrono::steady_clock::now();
    // Eager reads ignore the deadline, so a client that keeps the socket full is stopped by this
    // check.
    if (left <= Seconds::zero()) return Close();
    ReadWhenReady(
        lingerUntil_, Eager::Yes, [] { return kIoBlock; }, DropBytes, [this](const ErrorCode& ec, std::size_t) {
            if (ec) return Close();
            buffer_.clear();
            DiscardUntilClosed();
        });
}

// May be called more than once, as the destructor calls it too; the first call does the work.
void Connection::Close() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    // The pending wait holds a shared pointer to the connection; cancelling it lets the connection
    // go without waiting for the timer.
    timer_.cancel();
    socket_.close(ignored);
    // Taken out of the member before it runs, so whatever the callback captured is released right
    // after the call.
    if (onClose_) std::exchange(onClose_, nullptr)();
}

void Connection::LogRequest() {
    const Exchange& ex = *exchange_;
    if (ex.quiet) return;
    const auto& m = ex.request.message;
    const auto field = [&m](http::field name) {
        const auto it = m.find(name);
        return it == m.end() ? std::string_view() : std::string_view(it->value());
    };
    AccessEntry entry;
    entry.client = ex.request.clientAddress;
    entry.user = ex.request.user;
    entry.method = m.method_string();
    entry.target = m.target();
    entry.version = m.version();
    entry.status = ex.response.Status();
    entry.bodyBytes = ex.response.BodyBytes();
    entry.referer = field(http::field::referer);
    entry.userAgent = field(http::field::user_agent);
    // The log shows whole milliseconds; the metrics take the time as it was,
    // so that a call just over a bucket's bound is not counted within it.
    const Seconds took = std::chrono::steady_clock::now() - ex.start;
    entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(took);
    entry.id = ex.request.id;
    entry.extensionData = ex.logData;
    context_.access.Write(FormatAccessLine(entry, ex.arrival));
    context_.metrics.Answered(entry.status);
    if (ex.called) context_.metrics.ExtensionDone(ex.mount->urlPath, ex.logData, took);
}

// Starts the line with the peer's own address, not a forwarded one, then the request's id if there
// is an exchange. RunCall also logs through this from its pool thread, while the loop leaves the
// exchange alone.
void Connection::LogFault(std::string_view what) {
    std::string line = peer_;
    if (exchange_) line += " " + exchange_->request.id;
    line += " ";
    line += what;
    context_.log.Line(line);
}

}  // namespace qxhost

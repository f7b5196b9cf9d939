// SPDX-License-Identifier: Apache-2.0
// One client connection on the event loop: request heads, keep-alive
// idling, read-ahead, static files and short answers are asynchronous, each
// with its deadline. Only an extension call moves the connection to a pool
// thread, which owns the socket until the call returns; a call that returns
// HSE_STATUS_PENDING holds no thread while its asynchronous reads wait on
// the loop, and its completions run on pool threads until it ends.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/extension_call.h"
#include "host/body_stream.h"
#include "host/extension_io.h"
#include "host/host_context.h"
#include "host/request.h"
#include "host/response_writer.h"
#include "host/static_exchange.h"
#include "host/write_delay.h"

namespace qxhost {

class Connection : public std::enable_shared_from_this<Connection>, private CallOwner {
public:
    // onClose runs once when the connection ends (on the loop's thread).
    // remote is the client's address as the accept gave it; local the
    // address it connected to, when the listening socket knows it.
    Connection(HostContext& context, tcp::socket socket, const tcp::endpoint& remote,
               const std::optional<tcp::endpoint>& local, std::function<void()> onClose);
    void SetOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // Its place in the connection shares, told when it waits for a request
    // head (idle) and when it serves one.
    void SetShare(ConnectionShares::Id id) { share_ = id; }
    const std::string& Peer() const { return peer_; }
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Start();

    // The host stops: a connection waiting for a request is closed; one
    // serving a request finishes it and closes then.
    void Stop();

    // Closes the connection at once to make room for another; only while it
    // waits for a request head (idle in the connection shares), so no
    // request is lost.
    void CloseIdle() { Close(); }

private:
    enum class After { NextRequest, Close, LingerClose };
    // Whether a read first tries what the socket holds already.
    enum class Eager { No, Yes };

    // An extension call's own objects; they live until the call ends, which
    // may be long after HttpExtensionProc returned.
    struct CallState {
        CallState(tcp::socket& socket, WriteDelay& delay, Seconds writeTimeout)
            : socket(socket, &delay), output(this->socket, writeTimeout) {}
        BlockingSocket socket;
        SocketOutput output;
        std::optional<ExtensionIo> io;
        std::optional<qxbridge::ExtensionCall> call;
    };

    // One request's state, from its head to its log line.
    struct Exchange {
        Exchange(const RequestMessage& message, RequestTarget target, std::uint64_t contentLength,
                 const HostOptions& options, bool keepAlive, BodyBudget& budget,
                 std::atomic<std::uint64_t>& bodyBytes);
        Request request;
        TextOutput text;
        ResponseWriter response;
        BodyStream body;
        std::string logData;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        std::time_t arrival = std::time(nullptr);
        const Mount* mount = nullptr;
        CallGate::Id call = 0;
        bool called = false;        // its extension was called
        bool pending = false;       // its call went on without a thread
        bool answerTimedOut = false;  // the call's answer was not taken in time
        bool quiet = false;  // a health probe: not logged, not counted
        StaticExchange files;  // a request no extension takes
        // Last: it points into the members above.
        std::unique_ptr<CallState> callState;
    };

    void MarkIdle(bool idle);
    void AwaitRequest();
    void ReadHead(bool first);
    // Parses what the buffer holds of the head, reading more until the head
    // is complete, its deadline passes or it fails.
    void ContinueHead();
    void OnHead(const ErrorCode& ec);
    void RefuseHead(const ErrorCode& ec);
    void ServeStatic();
    void SendFileBlock();
    void ServeMetrics();
    // --health: 200, or 503 once the host stops; no access-log line.
    void ServeHealth();
    void ServeExtension();
    // Reads what the body stream holds on the loop before the call.
    void ReadBodyAhead();
    // A body without a length: decoded as it comes, the extension called
    // with what the loop holds.
    void TakeChunkedBody();
    // The request names the resumable protocol's interop version, so its
    // client may hold its body back until it sees the 104 (when one can
    // reach it): the extension is called before any body is read.
    bool AwaitsInterim(const Request& request) const;
    // 400 or 413 for a body without a length whose coding failed; false
    // when it did not.
    bool RefuseBrokenCoding();
    // 408 for a body too slow or stalled before its call.
    void RefuseSlowBody();
    void AskForCall();
    void StartCall();
    void RunCall();  // on a pool thread
    // The call's thread has left it: the answer is finished (any thread).
    void EndCall();
    // HttpExtensionProc returned HSE_STATUS_PENDING: its thread is free again.
    void OnCallPending();
    // CallOwner, from the extension's threads.
    void ReadLater(void* into, std::size_t size, qxbridge::HostIo::ReadDone done) override;
    void Deliver(qxbridge::HostIo::ReadDone done, std::size_t got, std::error_code err) override;
    void CallPending() override;
    void CallEnded() override;
    void CloseNow() override;
    // An asynchronous read of the call's: the bytes the socket holds are
    // read on the thread that asks (or runs the completions), and only the
    // wait for more is the loop's.
    struct PendingRead {
        void* into;
        std::size_t size;
        qxbridge::HostIo::ReadDone done;
    };
    // Reads what is there without waiting; when nothing is, the loop waits.
    // Any thread that owns the call's body for the moment; onPool: a pool
    // job of its own, which may run the completion itself.
    void ReadNowOrWait(PendingRead read, bool onPool);
    // On a pool thread: done, then every read a completion asks for while
    // bytes are there, without a hop to another thread.
    void RunCompletions(qxbridge::HostIo::ReadDone done, std::size_t got, std::error_code err);
    // On the loop: waits, within the body's pace, for the socket to hold bytes.
    void WaitForBody(PendingRead read);
    void OnCallDone();
    void RefuseCall();

    // Sends what the response has collected, then continues with next.
    void Flush(std::function<void()> next);
    // A short answer, then the connection ends as after says.
    void Answer(unsigned status, std::string_view text, After after,
                const std::vector<HeaderField>& extra = {});
    void AfterBody();
    void Drain();
    void Finish(After after);
    void LingeringClose();
    void DiscardUntilClosed();
    void Close();

    void LogRequest();
    void LogFault(std::string_view what);

    // Starts an operation on the socket with a deadline: at the deadline the
    // socket's operations are cancelled and handler sees
    // beast::error::timeout (at once for a deadline already past). The
    // socket stays open, so an answer can follow.
    template <typename Operation, typename Handler>
    void Timed(std::chrono::steady_clock::time_point deadline, Operation&& operation, Handler&& handler);
    // Sets the deadline of the operation under way, moving the timer only
    // when it would go off later.
    void ArmTimer(std::chrono::steady_clock::time_point deadline);
    void OnTimer();
    // Reads what the client sent, at most limit() bytes, into the loop's
    // scratch and hands them to take(data, n), then calls handler(ec, n):
    // at once when eager and bytes are there, else once the socket is
    // ready, until deadline. Memory is made only for bytes that came.
    template <typename Limit, typename Take, typename Handler>
    void ReadWhenReady(std::chrono::steady_clock::time_point deadline, Eager eager, Limit limit, Take take,
                       Handler handler);
    // One read without waiting; take sees the bytes when there are any.
    template <typename Take>
    std::size_t ReadNow(std::size_t limit, Take& take, ErrorCode& ec);
    void AppendToBuffer(const char* data, std::size_t n);
    void WriteText(std::shared_ptr<std::string> text, std::function<void()> next);

    HostContext& context_;
    tcp::socket socket_;
    net::steady_timer timer_;
    bool timerArmed_ = false;
    // Operations started and ended: odd while one is under way.
    std::uint64_t operation_ = 0;
    std::chrono::steady_clock::time_point deadline_;  // of the operation under way
    std::chrono::steady_clock::time_point lingerUntil_;
    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    std::chrono::steady_clock::time_point headDeadline_;
    bool folded_ = false;  // the head has an obsolete folded line
    std::size_t emptyLineBytes_ = 0;  // empty lines skipped before the request line
    std::unique_ptr<Exchange> exchange_;
    std::function<void()> onClose_;
    std::string peer_;
    tcp::endpoint remote_;
    tcp::endpoint local_;
    bool waitingForRequest_ = false;
    bool timedOut_ = false;
    unsigned eagerReads_ = 0;  // eager reads since the last wait
    WriteDelay writeDelay_;
    bool closed_ = false;
    // The connection itself while an extension call runs: a pending call
    // may, between its reads, be held by no thread and no handler.
    std::shared_ptr<Connection> selfWhileCalled_;
    // The read a completion asked for, served once it returns (RunCompletions).
    std::optional<PendingRead> nextRead_;
    // The extension ended the connection (HSE_REQ_CLOSE_CONNECTION).
    std::atomic<bool> closedByCall_{false};
    ConnectionShares::Id share_ = 0;
    // Accepted while the host stops (it accepts then only with --health):
    // its requests are answered 503.
    const bool lateInStop_ = context_.stopping;
};

}  // namespace qxhost

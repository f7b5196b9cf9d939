// SPDX-License-Identifier: Apache-2.0
// The benchmark's load client for many small uploads: CLIENTS connections at
// once post prepared multipart bodies, one after another, each client on a
// kept-alive connection (a new one when the server closes it), all on one
// thread with non-blocking sockets, so that the client costs little CPU
// beside the server under test.
//
//   load_client HOST PORT PATH CLIENTS DEADLINE_S BODY_LIST OUT [close]
//
// BODY_LIST names one body file a line; each body starts with its delimiter
// line ("--<boundary>"), from which the Content-Type is built. OUT gets one
// line per upload in list order: "<status> <latency us> <Location or error>"
// (status 0 when no answer came: the error follows), and a first line
// "wall=<s> cpu=<client's user+system s> done=<answers>". Latency runs from
// taking the upload (connecting first if need be) to the end of the answer.
// When DEADLINE_S passes, every connection is closed and the uploads left
// are reported as not sent. With "close", every request asks the server to
// close its connection, so that each upload comes on a new one (the warm-up
// of servers that hand each connection to another process).
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// An answer larger than this is not one of the servers' short pages.
constexpr std::uint64_t kAnswerLimit = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "load_client: %s\n", what.c_str());
    std::exit(2);
}

struct Upload {
    std::string head;
    std::string body;
};

struct Result {
    int status = 0;
    long long latencyUs = 0;
    std::string note = "not sent";  // Location, or what went wrong
    bool answered = false;
};

struct Shared {
    std::vector<Upload> uploads;
    std::vector<Result> results;
    std::size_t next = 0;
    std::size_t finished = 0;  // answered or failed
    std::size_t answered = 0;
    bool expired = false;
    asio::steady_timer* deadline = nullptr;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Upload> LoadUploads(const std::string& list, const std::string& host,
                                const std::string& port, const std::string& path,
                                bool close) {
    std::ifstream in(list);
    if (!in) Fail("cannot read " + list);
    std::vector<Upload> uploads;
    for (std::string file; std::getline(in, file);) {
        if (file.empty()) continue;
        Upload u{{}, ReadFile(file)};
        const auto lineEnd = u.body.find("\r\n");
        if (u.body.rfind("--", 0) != 0 || lineEnd == std::string::npos)
            Fail(file + ": does not start with a multipart delimiter line");
        u.head = "POST " + path + " HTTP/1.1\r\nHost: " + host + ":" + port +
                 "\r\nUser-Agent: quaxel-bench\r\nAccept: */*\r\n" +
                 (close ? "Connection: close\r\n" : "") +
                 "Content-Type: multipart/form-data; boundary=" +
                 u.body.substr(2, lineEnd - 2) +
                 "\r\nContent-Length: " + std::to_string(u.body.size()) + "\r\n\r\n";
        uploads.push_back(std::move(u));
    }
    if (uploads.empty()) Fail(list + ": no bodies listed");
    return uploads;
}

class Client : public std::enable_shared_from_this<Client> {
public:
    Client(asio::io_context& io, tcp::endpoint server, Shared& shared)
        : socket_(io), server_(server), shared_(shared) {}

    void Start() { TakeNext(); }

    void Stop() {
        beast::error_code ignored;
        socket_.close(ignored);
    }

private:
    void TakeNext() {
        if (shared_.expired || shared_.next == shared_.uploads.size()) {
            Stop();
            return;
        }
        index_ = shared_.next++;
        shared_.results[index_].note = "no answer before the deadline";
        start_ = Clock::now();
        retried_ = false;
        Send();
    }

    void Send() {
        reused_ = socket_.is_open();
        if (reused_) {
            Write();
            return;
        }
        socket_.async_connect(server_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Finish(0, "connect: " + ec.message());
            self->socket_.set_option(tcp::no_delay(true), ec);
            self->Write();
        });
    }

    void Write() {
        const Upload& u = shared_.uploads[index_];
        const std::array<asio::const_buffer, 2> parts{asio::buffer(u.head), asio::buffer(u.body)};
        asio::async_write(socket_, parts,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              // A server may answer and close before it has read the
                              // whole body (a refusal): its answer is still read.
                              self->writeError_ = ec;
                              self->Read();
                          });
    }

    void Read() {
        buffer_.clear();
        parser_.emplace();
        parser_->body_limit(kAnswerLimit);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->OnAnswer(ec);
                         });
    }

    void OnAnswer(beast::error_code ec) {
        if (ec) {
            Stop();
            // A kept-alive connection the server closed just before this
            // upload went out: like a browser, try once on a new connection.
            if (reused_ && !retried_ && !shared_.expired && buffer_.size() == 0 &&
                !parser_->got_some()) {
                retried_ = true;
                Send();
                return;
            }
            std::string what = "answer: " + ec.message();
            if (writeError_) what += " (sending: " + writeError_.message() + ")";
            return Finish(0, what);
        }
        const auto& answer = parser_->get();
        const auto location = answer[http::field::location];
        if (!answer.keep_alive()) Stop();
        Finish(answer.result_int(), location.empty() ? "-" : std::string(location));
    }

    void Finish(int status, std::string note) {
        if (shared_.expired) return;
        Result& r = shared_.results[index_];
        r.status = status;
        r.latencyUs = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_)
                          .count();
        r.note = std::move(note);
        r.answered = status != 0;
        if (r.answered) ++shared_.answered;
        if (++shared_.finished == shared_.uploads.size()) shared_.deadline->cancel();
        if (status == 0) Stop();
        TakeNext();
    }

    tcp::socket socket_;
    tcp::endpoint server_;
    Shared& shared_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<http::string_body>> parser_;
    std::size_t index_ = 0;
    Clock::time_point start_;
    beast::error_code writeError_;
    bool reused_ = false;
    bool retried_ = false;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && !(argc == 9 && std::string_view(argv[8]) == "close"))
        Fail("usage: load_client HOST PORT PATH CLIENTS DEADLINE_S BODY_LIST OUT [close]");
    const std::string host = argv[1], port = argv[2], path = argv[3];
    const int clients = std::atoi(argv[4]);
    const int deadline = std::atoi(argv[5]);
    if (clients < 1 || deadline < 1) Fail("CLIENTS and DEADLINE_S must be positive");

    Shared shared;
    shared.uploads = LoadUploads(argv[6], host, port, path, argc == 9);
    shared.results.resize(shared.uploads.size());

    asio::io_context io(1);
    beast::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) Fail("HOST must be a numeric address: " + host);
    const tcp::endpoint server(address, static_cast<unsigned short>(std::atoi(port.c_str())));

    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    std::vector<std::shared_ptr<Client>> all;
    asio::steady_timer timer(io, std::chrono::seconds(deadline));
    shared.deadline = &timer;
    timer.async_wait([&](beast::error_code waitError) {
        if (waitError) return;
        shared.expired = true;
        for (auto& c : all) c->Stop();
    });
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_shared<Client>(io, server, shared));
        all.back()->Start();
    }
    io.run();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;

    std::ostringstream out;
    out << "wall=" << wall << " cpu=" << cpu << " done=" << shared.answered << '\n';
    for (const auto& r : shared.results) out << r.status << ' ' << r.latencyUs << ' ' << r.note << '\n';
    std::ofstream file(argv[7], std::ios::binary);
    file << out.str();
    if (!file.flush()) Fail(std::string("cannot write ") + argv[7]);
    return 0;
}

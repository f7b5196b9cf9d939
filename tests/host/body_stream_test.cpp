// SPDX-License-Identifier: Apache-2.0
#include "host/body_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace qxhost {
namespace {

// Drives BodyStream through both stages of a request: the loop fills it through Room and Filled
// until ReadyForCall, then the call takes the read-ahead and gets the rest with Read. Memory held
// beyond the read-ahead is charged to a BodyBudget that streams share, so the tests watch its
// count rise and return to zero. A body can also come from a spool file, and then Read leaves the
// connection alone. Test bytes depend on their position, which lets a comparison show lost or
// misplaced pieces.
constexpr std::size_t kAhead = 48 * 1024;
constexpr std::size_t kWhole = 256 * 1024;

// Body byte i of every test body.
unsigned char At(std::size_t i) { return static_cast<unsigned char>(i * 7 + i / 251); }

std::string Bytes(std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) out.push_back(static_cast<char>(At(i)));
    return out;
}

BodyPace Pace() { return BodyPace(1024, Seconds(10), Seconds(5)); }

// Fills the stream on the "loop" until it is ready for its call, as the
// client would send the body; returns the bytes held.
std::size_t FillForCall(BodyStream& body) {
    // Counts only what this call fills and starts the pattern at byte 0. A stream that already
    // holds bytes gets the pattern anew, so only sizes can be checked on it.
    std::size_t held = 0;
    while (!body.ReadyForCall()) {
        const auto room = body.Room();
        // No room means no progress, so the loop must end here; the caller judges the outcome by
        // the returned size and ReadyForCall.
        if (room.size() == 0) break;
        auto* out = static_cast<unsigned char*>(room.data());
        for (std::size_t i = 0; i < room.size(); ++i) out[i] = At(held + i);
        body.Filled(room.size(), Seconds(0));
        held += room.size();
    }
    return held;
}

// A connected loopback pair: client writes, server is the host's side.
struct SocketPair {
    net::io_context ioc;
    tcp::socket client{ioc};
    tcp::socket server{ioc};
    SocketPair() {
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
        server.non_blocking(true);
    }
};

std::string ReadAll(BodyStream& body, BlockingSocket& socket, beast::flat_buffer& buffer, std::size_t chunk) {
    std::string out;
    for (;;) {
        std::string piece(chunk, '\0');
        std::size_t got = 0;
        const ErrorCode ec = body.Read(socket, buffer, piece.data(), piece.size(), got);
        EXPECT_FALSE(ec) << ec.message();
        if (ec || got == 0) return out;
        out.append(piece, 0, got);
    }
}

TEST(BodyStream, WhatTheLoopReadsBeforeTheCall) {
    BodyBudget budget(1 << 20);
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 0}, {1000, 1000}, {kAhead, kAhead}, {kAhead + 1, kAhead + 1},  // small: whole
        {kWhole, kWhole}, {kWhole + 1, kAhead}, {5ull << 30, kAhead},     // large: the read-ahead
    };
    for (const auto& [length, target] : cases) {
        BodyStream body(length, Pace(), budget);
        body.PlanLoopRead(kAhead, kWhole);
        EXPECT_EQ(body.LoopTarget(), target) << length;
        EXPECT_EQ(FillForCall(body), target) << length;
        EXPECT_TRUE(body.ReadyForCall());
        // What the client still has to send, for example 262,145 - 49,152 = 212,993 for a body one
        // byte over kWhole.
        EXPECT_EQ(body.Owed(), length - target);
        const auto first = body.TakeReadAhead();
        EXPECT_EQ(first.size(), std::min<std::size_t>(target, kAhead));
    }
    // No stream was disarmed here, so the bytes held past the read-ahead were given back when each
    // stream was destroyed.
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(BodyStream, MemoryGrowsWithTheBytesThatArrive) {
    BodyBudget budget(1 << 20);
    BodyStream body(kWhole, Pace(), budget);
    body.PlanLoopRead(kAhead, kWhole);
    // A head without its body holds nothing; the first bytes get a small block.
    EXPECT_EQ(body.Room().size(), kBodyBufferStart);
    body.Filled(10, Seconds(0));
    EXPECT_EQ(body.Room().size(), kBodyBufferStart - 10);
    // Fills the first 4 KiB block exactly, so the next Room has to grow it: 8 KiB less the 4 KiB
    // used leaves 4 KiB of room.
    body.Filled(kBodyBufferStart - 10, Seconds(0));
    EXPECT_EQ(body.Room().size(), kBodyBufferStart);  // doubled to 8 KiB
    FillForCall(body);
    // Beyond the read-ahead, in the budget while held.
    EXPECT_EQ(budget.Used(), kWhole - kAhead);
    body.DisarmAfterCall();
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(BodyStream, ASpentBudgetSendsTheBodyToItsCallAfterTheReadAhead) {
    BodyBudget budget(8 * 1024);
    {
        BodyStream body(100 * 1024, Pace(), budget);
        body.PlanLoopRead(kAhead, kWhole);
        // 4 KiB, then 4 more; doubling to 16 KiB does not fit.
        EXPECT_EQ(FillForCall(body), kAhead + 8 * 1024);
        EXPECT_TRUE(body.ReadyForCall());
        EXPECT_EQ(budget.Used(), 8u * 1024);
        // The first stream still holds the whole budget, so this one gets no block beyond its
        // read-ahead, which is not charged.
        BodyStream other(100 * 1024, Pace(), budget);
        other.PlanLoopRead(kAhead, kWhole);
        EXPECT_EQ(FillForCall(other), kAhead);
    }
    EXPECT_EQ(budget.Used(), 0u);
}

TEST(BodyStream, TheCallReadsHeldBytesThenTheBufferThenTheSocketAndStopsAtTheEnd) {
    SocketPair pair;
    BlockingSocket socket(pair.server);
    BodyBudget budget(1 << 20);
    // Below kWhole, so the loop could have held it all. The call gets 49,152 bytes as read-ahead,
    // then reads 50,848 held, 10,000 from the buffer and 40,000 from the socket.
    const std::size_t length = 150'000;
    BodyStream body(length, Pace(), budget);
    body.PlanLoopRead(kAhead, kWhole);
    // The head's read brought the first 1000 body bytes.
    beast::flat_buffer buffer;
    net::buffer_copy(buffer.prepare(1000), net::buffer(Bytes(0, 1000)));
    buffer.commit(1000);
    body.HoldFrom(buffer);
    EXPECT_EQ(buffer.size(), 0u);
    // The loop stops at 100,000 (say the client paused), the call takes over.
    std::size_t held = 1000;
    while (held < 100'000) {
        const auto room = body.Room();
        const std::size_t n = std::min(room.size(), 100'000 - held);
        net::buffer_copy(room, net::buffer(Bytes(held, n)));
        body.Filled(n, Seconds(0));
        held += n;
    }
    // 10,000 more wait in the buffer, the rest and a pipelined request
    // come through the socket.
    net::buffer_copy(buffer.prepare(10'000), net::buffer(Bytes(100'000, 10'000)));
    buffer.commit(10'000);
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    // Written before anyone reads, on the same thread, so the 40,000 body bytes and the request
    // must fit in the socket buffers.
    net::write(pair.client, net::buffer(Bytes(110'000, length - 110'000) + next));

    const auto first = body.TakeReadAhead();
    EXPECT_EQ(std::string(first.begin(), first.end()), Bytes(0, kAhead));
    // 7000 divides none of the three spans evenly, so the pieces do not line up with the borders
    // between the sources.
    EXPECT_EQ(ReadAll(body, socket, buffer, 7000), Bytes(kAhead, length - kAhead));
    EXPECT_EQ(body.Owed(), 0u);
    std::string rest(100, '\0');
    // Had Read taken bytes past the body's length, the request would come back short.
    EXPECT_EQ(pair.server.read_some(net::buffer(rest)), next.size());
}

TEST(BodyStream, AReadWithoutWaitingSaysSoAndGoesOnOnceBytesCome) {
    // An asynchronous read's side: nothing there is no failure; an end is.
    struct Case {
        bool chunked;
        std::string first, rest;  // what the client sends, in two goes
        std::string body;         // what reaches the reads
    };
    const Case cases[] = {
        {false, "", Bytes(0, 3000), Bytes(0, 3000)},
        {true, "5\r\nab", "cde\r\n0\r\n\r\n", "abcde"},  // a chunk split across the wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunked ? "chunked" : "length");
        SocketPair pair;
        BlockingSocket socket(pair.server);
        BodyBudget budget(1 << 20);
        BodyStream body(c.body.size(), Pace(), budget);
        if (c.chunked) body.DecodeChunks(1 << 20);
        body.PlanLoopRead(0, 0);
        beast::flat_buffer buffer;
        std::string out;
        std::string piece(1000, '\0');
        std::size_t got = 0;
        EXPECT_EQ(body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got), net::error::would_block);
        if (!c.first.empty()) {
            net::write(pair.client, net::buffer(c.first));
            pair.server.wait(tcp::socket::wait_read);
            ErrorCode ec = body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got);
            while (!ec && got > 0) {
                out.append(piece, 0, got);
                ec = body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got);
            }
            EXPECT_EQ(ec, net::error::would_block);
        }
        net::write(pair.client, net::buffer(c.rest));
        for (;;) {
            const ErrorCode ec = body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got);
            if (ec == net::error::would_block) {
                pair.server.wait(tcp::socket::wait_read);  // as the loop waits
                continue;
            }
            ASSERT_FALSE(ec) << ec.message();
            if (got == 0) break;  // the end
            out.append(piece, 0, got);
        }
        EXPECT_EQ(out, c.body);
        EXPECT_EQ(body.Owed(), 0u);
    }
    // The client leaving is final, as for a waiting read.
    SocketPair pair;
    BlockingSocket socket(pair.server);
    BodyBudget budget(1 << 20);
    BodyStream body(100, Pace(), budget);
    body.PlanLoopRead(0, 0);
    beast::flat_buffer buffer;
    pair.client.close();
    pair.server.wait(tcp::socket::wait_read);
    std::string piece(100, '\0');
    std::size_t got = 0;
    const ErrorCode gone = body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got);
    EXPECT_TRUE(gone && gone != net::error::would_block) << gone.message();
    EXPECT_EQ(body.ReadNoWait(socket, buffer, piece.data(), piece.size(), got), gone);
}

TEST(BodyStream, GivingWayEndsAWaitUnderWayAndEveryLaterRead) {
    SocketPair pair;
    BlockingSocket socket(pair.server);
    BodyBudget budget(1 << 20);
    // Longer than kWhole, so filling stops at the read-ahead and the call must wait on the socket.
    // The 60-second limits keep the pace from ending that wait before GiveWay does.
    BodyStream body(1 << 20, BodyPace(1024, Seconds(60), Seconds(60)), budget);
    body.PlanLoopRead(kAhead, kWhole);
    FillForCall(body);
    body.TakeReadAhead();
    body.ArmForCall();
    beast::flat_buffer buffer;
    auto reading = std::async(std::launch::async, [&] {
        std::string into(1000, '\0');
        std::size_t got = 0;
        return body.Read(socket, buffer, into.data(), into.size(), got);
    });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    const auto behind = body.Behind(BodyStream::Clock::now() + std::chrono::seconds(10));
    EXPECT_GT(behind, 0);  // ten seconds without a byte: far behind the rate
    body.GiveWay();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reading.get(), beast::error::timeout);
    EXPECT_TRUE(body.GaveWay());
    // Starts at 1 so that the check below shows a refused read setting it to zero.
    std::size_t got = 1;
    char byte = 0;
    EXPECT_EQ(body.Read(socket, buffer, &byte, 1, got), beast::error::timeout);
    EXPECT_EQ(got, 0u);
    body.DisarmAfterCall();
}

// body in the chunked coding, in chunks of at most piece bytes.
std::string Chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string data = body.substr(at, piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        out += size + data + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST(BodyStream, ABodyWithoutALengthIsDecodedOnTheLoopThenDuringTheCall) {
    BodyBudget budget(1 << 20);
    std::atomic<std::uint64_t> counted{0};
    std::uint64_t sent = 0;
    const std::string next = "GET /next HTTP/1.1\r\n";
    // Bodies that end before the call (small) and after it, the coded bytes
    // split where the loop stops reading.
    for (const std::size_t length : {std::size_t(0), std::size_t(10), kAhead - 1, kAhead, kWhole + 70001}) {
        SCOPED_TRACE(length);
        const std::string bytes = Bytes(0, length);
        const std::string coded = Chunked(bytes, 5000) + next;
        sent += coded.size() - next.size();
        BodyStream body(0, Pace(), budget, &counted);
        body.DecodeChunks(1 << 30);
        body.PlanLoopRead(kAhead, kWhole);
        const std::size_t onLoop = std::min(coded.size(), kAhead + 333);
        const std::size_t held = body.Hold(coded.data(), onLoop);
        const bool ends = length < kAhead;  // it ended within the read-ahead
        EXPECT_TRUE(body.ReadyForCall());  // the read-ahead held, or the end
        EXPECT_EQ(body.EndedBeforeCall(), ends);
        if (ends) {
            EXPECT_EQ(body.Length(), length);  // told to the extension
            EXPECT_EQ(body.Owed(), 0u);
        }
        const auto ahead = body.TakeReadAhead();
        EXPECT_EQ(std::string(ahead.begin(), ahead.end()), bytes.substr(0, kAhead));

        SocketPair pair;
        BlockingSocket socket(pair.server);
        beast::flat_buffer buffer;
        // What the loop read past what it held waits in the buffer.
        net::buffer_copy(buffer.prepare(onLoop - held), net::buffer(coded.data() + held, onLoop - held));
        buffer.commit(onLoop - held);
        net::write(pair.client, net::buffer(coded.data() + onLoop, coded.size() - onLoop));
        body.ArmForCall();
        EXPECT_EQ(ReadAll(body, socket, buffer, 4096), bytes.substr(std::min(length, kAhead)));
        body.DisarmAfterCall();
        EXPECT_EQ(body.Coding(), ChunkedDecoder::State::Done);
        EXPECT_EQ(body.Owed(), 0u);
        // Nothing past the body's end was taken: the next request stays.
        const std::string rest(static_cast<const char*>(buffer.data().data()), buffer.size());
        EXPECT_TRUE(next.starts_with(rest)) << rest;
    }
    EXPECT_EQ(counted.load(), sent);  // framing included
}

TEST(BodyStream, ABrokenCodingOrABodyPastItsCapFailsTheCallsRead) {
    BodyBudget budget(1 << 20);
    const struct {
        const char* coded;
        std::uint64_t cap;
        boost::system::errc::errc_t error;
    } cases[] = {
        {"5\r\nhello\r\nzz\r\n", 100, boost::system::errc::bad_message},
        {"5\nhello\r\n0\r\n\r\n", 100, boost::system::errc::bad_message},
        {"5\r\nhello\r\n5\r\nworld\r\n0\r\n\r\n", 9, boost::system::errc::file_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.coded);
        BodyStream body(0, Pace(), budget);
        body.DecodeChunks(c.cap);
        body.PlanLoopRead(kAhead, kWhole);
        SocketPair pair;
        BlockingSocket socket(pair.server);
        beast::flat_buffer buffer;
        net::write(pair.client, net::buffer(std::string_view(c.coded)));
        std::string out;
        ErrorCode ec;
        for (int i = 0; i < 100 && !ec; ++i) {
            char piece[64];
            std::size_t got = 0;
            ec = body.Read(socket, buffer, piece, sizeof piece, got);
            out.append(piece, got);
            if (!ec && got == 0) break;
        }
        EXPECT_EQ(ec, boost::system::errc::make_error_code(c.error)) << ec.message();
        EXPECT_LE(out.size(), 5u);
    }
}

}  // namespace
}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
// The body source against the in-process server: every byte once and in
// order, however the body is split between the block and the reads, and
// each way a body ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request/async_body.h"
#include "request/body_source.h"
#include "support/test_server.h"

namespace qxl {
namespace {

// Keeps what it is given; refuses once it holds `refuseAt` bytes or more.
struct KeptBody final : BodySink {
    std::string bytes;
    std::size_t pieces = 0;
    // Counts the calls, so a case can tell a body that came whole with the block (0) from one that
    // needed reads (1, however many reads follow).
    int moreToCome = 0;
    std::size_t refuseAt = SIZE_MAX;
    bool Take(std::string_view piece) override {
        EXPECT_FALSE(piece.empty());
        // A piece that would carry the total past `refuseAt` is turned down whole, and nothing of
        // it is kept. With 2500, after 10 bytes and two pieces of 1000 the sink holds 2010, and
        // the next piece is refused because 3010 is over.
        if (bytes.size() + piece.size() > refuseAt) return false;
        bytes.append(piece);
        ++pieces;
        return true;
    }
    void MoreToCome() override { ++moreToCome; }
};

// The body read by PumpBody, or through the server's asynchronous reads.
BodyEnd Pumped(test::TestServer& server, BodySink& sink, const BodyBounds& bounds, bool async) {
    const Request req(&server.Block());
    if (!async) return PumpBody(req, sink, bounds);
    // Set before the `AsyncBody` is built, since `Offered()` is expected to be true right after.
    server.offersAsyncReads = true;
    AsyncBody body(req, sink, bounds);
    EXPECT_TRUE(body.Offered());
    // A body may end before any read is needed; then `Read` is not called and no callback is
    // awaited.
    if (std::optional<BodyEnd> end = body.Begin()) return *end;
    std::optional<BodyEnd> ended;
    int endings = 0;
    // The callback writes to locals by reference, so it has to run before this function returns;
    // `ServeAsyncReads` below drives it. Counting the endings catches a second call, which `ended`
    // alone would hide.
    body.Read([&](std::optional<BodyEnd> end) {
        ended = end;
        ++endings;
    });
    server.ServeAsyncReads();
    EXPECT_EQ(endings, 1);
    // No case expects `NoMemory`, so a callback that never came, or came without an end, fails the
    // caller's check of `how`.
    return ended.value_or(BodyEnd{BodyEnd::How::NoMemory, 0, {}});
}

std::string Body(std::size_t size) {
    std::string body(size, '\0');
    // Seven and 26 share no factor, so the letters run through all 26 before repeating (a, h, o,
    // v, c, ...). A piece lost, doubled or swapped shifts the pattern unless the shift is a
    // multiple of 26; 1000, for one, shifts it by 12.
    for (std::size_t i = 0; i < size; ++i) body[i] = char('a' + i * 7 % 26);
    return body;
}

TEST(PumpBody, EndsEachWayABodyCanEnd) {
    struct Case {
        const char* name;
        std::size_t size;
        // With no value the whole body comes with the block; otherwise this many bytes do, and
        // reads bring the rest.
        std::optional<uint32_t> available;
        std::size_t pieceSize = 0;
        bool lengthUnknown = false;
        // Both count bytes given by reads, without the block's: failing after 5000 with 10 ahead
        // leaves 5010 received.
        std::optional<std::size_t> failAfter, stallAfter;
        uint64_t refusedAt = UINT64_MAX;
        std::size_t sinkRefuses = SIZE_MAX;
        BodyEnd::How how;
        uint64_t received;
        int moreToCome;
    };
    // `received` counts only what the sink took. With a bound of 8192, 10 bytes and one read of
    // 4096 make 4106; another would make 8202, so the count stays there. A read giving nothing
    // completes a body of unknown length but breaks one whose length still owes bytes.
    const std::vector<Case> cases = {
        {"whole with the block", 1000, std::nullopt, 0, false, {}, {}, UINT64_MAX, SIZE_MAX,
         BodyEnd::How::Complete, 1000, 0},
        {"block then small reads", 200000, 100, 999, false, {}, {}, UINT64_MAX, SIZE_MAX,
         BodyEnd::How::Complete, 200000, 1},
        {"nothing ahead", 70000, 0, 0, false, {}, {}, UINT64_MAX, SIZE_MAX, BodyEnd::How::Complete, 70000, 1},
        {"empty", 0, 0, 0, false, {}, {}, UINT64_MAX, SIZE_MAX, BodyEnd::How::Complete, 0, 0},
        {"unknown length, read to 0", 150000, 10, 4096, true, {}, {}, UINT64_MAX, SIZE_MAX,
         BodyEnd::How::Complete, 150000, 1},
        {"unknown length reaching its bound", 150000, 10, 4096, true, {}, {}, 8192, SIZE_MAX,
         BodyEnd::How::TooLong, 4106, 1},
        {"unknown length refused at once", 150000, 0, 0, true, {}, {}, 0, SIZE_MAX, BodyEnd::How::TooLong, 0, 0},
        {"a read fails", 100000, 10, 1000, false, 5000, {}, UINT64_MAX, SIZE_MAX, BodyEnd::How::Broke, 5010, 1},
        {"bytes owed, a read gives none", 100000, 10, 1000, false, {}, 3000, UINT64_MAX, SIZE_MAX,
         BodyEnd::How::Broke, 3010, 1},
        {"the sink refuses", 100000, 10, 1000, false, {}, {}, UINT64_MAX, 2500, BodyEnd::How::Stopped, 2010, 1},
    };
    for (bool async : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous reads" : ""));
        test::TestServer server;
        server.body = Body(c.size);
        server.available = c.available;
        server.pieceSize = c.pieceSize;
        server.lengthUnknown = c.lengthUnknown;
        server.failReadAfter = c.failAfter;
        server.stallAfter = c.stallAfter;
        KeptBody sink;
        sink.refuseAt = c.sinkRefuses;
        BodyBounds bounds;
        bounds.unknownRefusedAt = c.refusedAt;
        const BodyEnd end = Pumped(server, sink, bounds, async);
        EXPECT_EQ(end.how, c.how);
        EXPECT_EQ(end.received, c.received);
        // Together with the size check below, this shows that the sink got exactly the first
        // `received` bytes, in order.
        EXPECT_EQ(sink.bytes, server.body.substr(0, sink.bytes.size()));
        EXPECT_EQ(sink.bytes.size(), c.received);
        EXPECT_EQ(sink.moreToCome, c.moreToCome);
        if (c.failAfter) EXPECT_EQ(end.error, std::errc::connection_reset);
        for (DWORD asked : server.reply().readSizesAsked) EXPECT_LE(asked, kLargestBodyRead);
    }
}

// A server that fills every read is asked for twice as much each time, up
// to the largest read and never past what is owed; one that gives less than
// asked keeps the first size.
TEST(PumpBody, AReadTheServerFillsDoublesTheNext) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t pieceSize;  // 0: the server gives what is asked
        // Left empty for short reads, where only the upper limit of each size is checked.
        std::vector<DWORD> asked;
    };
    const DWORD k = DWORD(kBodyReadSize);
    const DWORD largest = DWORD(kLargestBodyRead);
    // The sizes asked must add up to the body less the 10 bytes ahead. In the first row 15k, three
    // largest reads and k - 10 make 64k - 10, which holds only while the largest read is 16k; a
    // change to either constant means reworking the row. In the last, doubling would ask 4k, but
    // only k - 10 is owed.
    const std::vector<Case> cases = {
        {"filled reads", 64 * k, 0, {k, 2 * k, 4 * k, 8 * k, largest, largest, largest, k - 10}},
        {"short reads", 4 * k, 1000, {}},
        {"the end owed", 4 * k, 0, {k, 2 * k, k - 10}},
    };
    for (bool async : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (async ? ", asynchronous reads" : ""));
        test::TestServer server;
        server.body = Body(c.size);
        server.available = 10;
        server.pieceSize = c.pieceSize;
        KeptBody sink;
        const BodyEnd end = Pumped(server, sink, BodyBounds{}, async);
        ASSERT_EQ(end.how, BodyEnd::How::Complete);
        EXPECT_EQ(sink.bytes, server.body);
        const std::vector<DWORD>& asked = server.reply().readSizesAsked;
        if (c.pieceSize != 0) {
            for (DWORD a : asked) EXPECT_LE(a, k);
        } else {
            EXPECT_EQ(asked, c.asked);
        }
    }
}

TEST(PumpBody, ReportsProgressAtTheBlocksTenthsThenEveryPercentThenTheEnd) {
    test::TestServer server;
    server.body = Body(10000);
    server.available = 2500;  // 25 % with the block: shown as 25, not only at 20
    server.pieceSize = 50;    // half a percent a read
    KeptBody sink;
    std::vector<std::pair<StatusRewrite, int>> seen;
    BodyBounds bounds;
    bounds.progress = [&](StatusRewrite rewrite, int percent, uint32_t total, uint32_t received) {
        EXPECT_EQ(total, 10000u);
        EXPECT_EQ(percent, int(uint64_t(received) * 100 / total));
        seen.emplace_back(rewrite, percent);
    };
    ASSERT_EQ(PumpBody(Request(&server.Block()), sink, bounds).how, BodyEnd::How::Complete);
    // One report at 0, one for the block, 75 for 26 to 100 and the final one. The 7500 bytes left
    // take 150 reads, two to a percent, so a report on every read would give twice as many.
    // Asserted, because the indexes below reach 77.
    ASSERT_EQ(seen.size(), 1u + 1u + 75u + 1u);
    EXPECT_EQ(seen[0], std::make_pair(StatusRewrite::AtTenPercent, 0));
    EXPECT_EQ(seen[1], std::make_pair(StatusRewrite::AtTenPercent, 25));
    EXPECT_EQ(seen[2], std::make_pair(StatusRewrite::Always, 26));
    EXPECT_EQ(seen[76], std::make_pair(StatusRewrite::Always, 100));
    EXPECT_EQ(seen[77], std::make_pair(StatusRewrite::Final, 100));
}

}  // namespace
}  // namespace qxl

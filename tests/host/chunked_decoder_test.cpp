// SPDX-License-Identifier: Apache-2.0
#include "host/chunked_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace qxhost {
namespace {

using State = ChunkedDecoder::State;

// Runs chunked bodies through ChunkedDecoder and gathers the final state, the decoded bytes and
// the count of input taken in Decoded. Decode plays the connection: it cuts the input into pieces
// and offers them to Put while the state is State::More. The tests then check that the result does
// not depend on the cuts and that the size cap holds.
struct Decoded {
    State state;
    std::string body;
    std::size_t used = 0;  // bytes of the input taken
};

// Feeds input in pieces of at most piece bytes, as reads would bring them.
Decoded Decode(std::string_view input, std::uint64_t max, std::size_t piece) {
    ChunkedDecoder decoder(max);
    Decoded out{State::More, {}, 0};
    while (out.used < input.size() && decoder.state() == State::More) {
        std::string_view rest = input.substr(out.used, piece);
        // Put may take only part of what it is given, so the rest of the piece is offered again
        // before the next one is cut. Once the state changes nothing more is offered, and for a
        // finished body used marks its end.
        while (!rest.empty() && decoder.state() == State::More) {
            const auto step = decoder.Put(rest);
            if (step.used == 0) break;
            out.body += step.data;
            out.used += step.used;
            rest.remove_prefix(step.used);
        }
    }
    out.state = decoder.state();
    // Size counts decoded bytes only, without size lines or trailers, and must agree for refused
    // input too.
    EXPECT_EQ(decoder.Size(), out.body.size());
    return out;
}

struct Case {
    const char* name;
    std::string input;
    State state;
    std::string body;  // for Done
};

TEST(ChunkedDecoder, BodiesSplitAtEveryOffsetDecodeAlike) {
    const std::string after = "GET /next HTTP/1.1\r\n";
    const Case cases[] = {
        {"plain", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", State::Done, "hello world"},
        {"upper and leading zeros", "000A\r\n0123456789\r\n00\r\n\r\n", State::Done, "0123456789"},
        {"extensions", "5;name=value;q=\"a;b\"\r\nhello\r\n0;last\r\n\r\n", State::Done, "hello"},
        {"blank before an extension", "5 ;x\r\nhello\r\n0\r\n\r\n", State::Done, "hello"},
        {"trailers dropped", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nHost: other\r\n\r\n", State::Done, "abc"},
        {"data holding CR LF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", State::Done, "\r\n\r\n"},
        {"empty body", "0\r\n\r\n", State::Done, ""},
        {"bare LF after the size", "5\nhello\r\n0\r\n\r\n", State::Bad, ""},
        {"bare CR in the size line", "5\r;x\r\nhello\r\n0\r\n\r\n", State::Bad, ""},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", State::Bad, ""},
        {"no size", "\r\nabc\r\n", State::Bad, ""},
        {"not hex", "x5\r\nhello\r\n", State::Bad, ""},
        {"sign", "+5\r\nhello\r\n", State::Bad, ""},
        {"junk after the size", "5 5\r\nhello\r\n", State::Bad, ""},
        {"control byte in an extension", "5;a=\x01\r\nhello\r\n", State::Bad, ""},
        {"folded trailer", "0\r\nX-A: 1\r\n 2\r\n\r\n", State::Bad, ""},
        {"trailer without a colon", "0\r\nnonsense\r\n\r\n", State::Bad, ""},
        {"trailer ending in bare LF", "0\r\nX-A: 1\n\r\n", State::Bad, ""},
        {"size line too long", "5;" + std::string(5000, 'x') + "\r\nhello\r\n", State::Bad, ""},
        {"trailer section too long", "0\r\n" + std::string(20, 'X') + ": " + std::string(17000, 'v') + "\r\n\r\n",
         State::Bad, ""},
        {"size past 64 bits", "1" + std::string(16, '0') + "\r\n", State::TooLarge, ""},
    };
    for (const Case& c : cases) {
        const std::string input = c.input + after;
        for (std::size_t piece = 1; piece <= input.size(); ++piece) {
            // The 1 MiB cap is far above the bodies here, so TooLarge comes from the size that
            // does not fit: a 1 and sixteen zeros in hex is 2^64, one more than the largest 64-bit
            // value.
            const Decoded d = Decode(input, 1 << 20, piece);
            ASSERT_EQ(d.state, c.state) << c.name << ", pieces of " << piece;
            // Refused input is judged by its state alone, as data ahead of the bad byte may
            // already have been delivered.
            if (c.state != State::Done) continue;
            ASSERT_EQ(d.body, c.body) << c.name << ", pieces of " << piece;
            // The next request's bytes are left where they are.
            ASSERT_EQ(input.substr(d.used), after) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(ChunkedDecoder, CapIsHeldAtTheSizeLineBeforeAnyDataOfTheChunk) {
    const std::pair<std::uint64_t, State> cases[] = {
        {10, State::Done}, {11, State::Done}, {9, State::TooLarge}, {0, State::TooLarge}};
    for (const auto& [max, state] : cases) {
        // The chunks add up to 4 + 6 = 10 bytes, so a cap of 10 still passes and 9 is refused at
        // the second size line.
        EXPECT_EQ(Decode("4\r\nabcd\r\n6\r\nefghij\r\n0\r\n\r\n", max, 64).state, state) << max;
    }
    // Refused on the line that announces it: nothing of that chunk is taken.
    ChunkedDecoder decoder(5);
    EXPECT_EQ(decoder.Put("4\r\n").used, 3u);
    EXPECT_EQ(decoder.Put("abcd").data, "abcd");
    EXPECT_EQ(decoder.Put("\r\n").used, 2u);
    // 4 bytes taken plus 2 announced is 6, over the cap of 5, so Size stays at 4.
    decoder.Put("2\r\nxy\r\n");
    EXPECT_EQ(decoder.state(), State::TooLarge);
    EXPECT_EQ(decoder.Size(), 4u);
    EXPECT_EQ(decoder.Put("xy").used, 0u);
}

}  // namespace
}  // namespace qxhost

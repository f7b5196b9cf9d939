// SPDX-License-Identifier: Apache-2.0
// The linear parser against the reference parse (copy the rest, then cut) on
// generated bodies: boundary-like bytes, CR/LF runs, "--" and NUL bytes in
// data, truncations, junk, long lines, odd first lines.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "intake/form_parser.h"
#include "tests/support/parser_differential.h"

namespace qxl {
namespace {

// Builds multipart bodies and configurations from one seeded random engine, and the tests below
// feed them to both parsers and demand an empty difference. Body strings together delimiters,
// headers and data, and Fragment fills the data with pieces that resemble delimiters and headers.
// Every choice draws from the shared engine, so a seed fixes the whole sequence: adding, dropping
// or reordering a draw changes all later bodies. Reproducing body #i therefore means generating
// those before it too.
class BodyGenerator {
public:
    explicit BodyGenerator(uint32_t seed) : rng_(seed) {}

    std::string Body(std::size_t scale) {
        std::string boundary = Boundary();
        std::string body;
        if (Chance(10)) body += Fragment(boundary, 40) + "\r\n";  // junk before the delimiter
        int parts = Pick(0, 5);
        for (int i = 0; i < parts; ++i) {
            body += (Chance(5) ? Fragment(boundary, 8) : "") + "--" + boundary + "\r\n";
            bool file = Chance(2);
            body += "Content-Disposition: form-data; name=\"" + Name() + "\"";
            if (file) body += "; filename=\"" + FileName() + "\"";
            body += "\r\n";
            if (Chance(2)) body += "Content-Type: text/plain\r\n";
            // The explicit length 5 keeps the NUL and what follows it; built from the bare
            // literal, the string would end after "X".
            if (Chance(10)) body += std::string("X\0Y\r\n", 5);
            // One time in 12 the blank line is left out, so the data follows straight on the
            // headers.
            body += Chance(12) ? "" : "\r\n";
            // Fields get about an eighth of the scale: with 300, a file's budget is 300 and a
            // field's 38.
            body += Fragment(boundary, file ? scale : scale / 8 + 1);
            body += Chance(8) ? "" : "\r\n";
        }
        if (!Chance(6)) body += "--" + boundary + "--\r\n";
        // The cut may fall anywhere, even inside a delimiter or header, from an empty body up to
        // the full length.
        if (Chance(6) && !body.empty()) body.resize(std::size_t(Pick(0, int(body.size()))));
        return body;
    }

    std::string Config() {
        std::string config = "[Quaxel]\n";
        if (Chance(2)) config += "PrefixFiles=yes\n";
        // This section comes last, since a PrefixFiles line after it would belong to [Security].
        if (Chance(4)) config += "[Security]\nRejectExt=.EXE\n";
        return config;
    }

private:
    // Both ends are included, so lo must not exceed hi and an index range ends at size - 1.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }

    std::string Boundary() {
        switch (Pick(0, 9)) {
            case 0: return "";
            case 1: return std::string(std::size_t(Pick(500, 620)), 'b');
            case 2: return "a";
            default: {
                std::string b;
                for (int i = Pick(1, 30); i > 0; --i) b += "-xY0"[Pick(0, 3)];
                return b;
            }
        }
    }

    // Four letters for up to five parts make repeated names common.
    std::string Name() { return std::string(1, char('a' + Pick(0, 3))) + (Chance(8) ? " x" : ""); }

    std::string FileName() {
        static const char* names[] = {"a.txt", "b.exe", "C:\\d\\c.txt", "/x/y/a.txt", "",
                                      "..",    "e",     "f.gif"};
        return names[Pick(0, 7)];
    }

    // Data made of pieces that sit close to what ends a part.
    std::string Fragment(const std::string& boundary, std::size_t budget) {
        std::string out;
        // A minimum, not a limit: the last piece is added whole, so one long run of 'L' can take a
        // budget of 40 past 16000 bytes.
        std::size_t target = std::size_t(Pick(0, int(budget)));
        while (out.size() < target) {
            switch (Pick(0, 13)) {
                case 0: out += "\r\n"; break;
                case 1: out += std::string(std::size_t(Pick(1, 40)), "\r\n"[Pick(0, 1)]); break;
                case 2: out += "--"; break;
                // Any prefix of the boundary, from none to all of it: "xY0" cut at 2 gives CR LF
                // "--xY", a near miss.
                case 3: out += "\r\n--" + boundary.substr(0, std::size_t(Pick(0, int(boundary.size())))); break;
                case 4: out += "--" + boundary + (Chance(2) ? "x" : ""); break;
                // Appended as a char, because an appended "\0" literal would add nothing.
                case 5: out += '\0'; break;
                case 6: out += "filename=\"q.txt\"\r\n"; break;
                case 7: out += "name=n\r\n"; break;
                case 8: out += std::string(std::size_t(Pick(16380, 16390)), 'L'); break;
                case 9: out += "\r\n\r\n--" + boundary + "\r\n"; break;
                default: {
                    for (int i = Pick(1, 64); i > 0; --i) out += char(Pick(0, 255));
                }
            }
        }
        return out;
    }

    std::mt19937 rng_;
};

TEST(ParserDifferential, SmallGeneratedBodies) {
    BodyGenerator gen(20240611);
    for (int i = 0; i < 1000; ++i) {
        std::string body = gen.Body(300);
        std::string config = gen.Config();
        std::string diff = test::CompareParsers(body, config, uint32_t(i));
        ASSERT_EQ(diff, "") << "body #" << i << ": " << test::Printable(body);
    }
}

TEST(ParserDifferential, LargeGeneratedBodies) {
    BodyGenerator gen(77);
    for (int i = 0; i < 40; ++i) {
        std::string body = gen.Body(200000);
        std::string config = gen.Config();
        std::string diff = test::CompareParsers(body, config, uint32_t(i));
        ASSERT_EQ(diff, "") << "body #" << i << ": " << test::Printable(body);
    }
}

TEST(ParserDifferential, RandomBytes) {
    std::mt19937 rng(5);
    const char alphabet[] = {'\r', '\n', '-', '-', 'a', '\0', '"', '=', 'f', ' '};
    for (int i = 0; i < 1500; ++i) {
        std::string body;
        int size = std::uniform_int_distribution<int>(0, 200)(rng);
        for (int j = 0; j < size; ++j) body += alphabet[rng() % sizeof alphabet];
        if (i % 3 == 0) body = "--a\r\n" + body;
        if (i % 5 == 0) body = "--a\r\nContent-Disposition: name=\"f\"; filename=\"r\"\r\n\r\n" + body;
        std::string diff = test::CompareParsers(body, "", uint32_t(i));
        ASSERT_EQ(diff, "") << "body #" << i << ": " << test::Printable(body);
    }
}

// A delimiter that begins a line piece inside a long line (no LF in front
// of it), with a file part's header on the rest of its line: the parse as
// it arrives goes on from the two bytes in front of it as the linear parse
// does, wherever the body is cut, those two bytes held from the piece before
// or not.
TEST(ParserDifferential, ADelimiterAtAPieceStartOfALongLineCutAnywhere) {
    const std::string head = "--xyz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n";
    const std::string body = head + std::string(kLineMax, 'L') + "--xyz; name=\"g\"; filename=\"q.txt\"\r\n\r\n" +
                             "second\r\n--xyz--\r\n";
    const test::ParseOutcome linear = test::RunParser(test::Parser::Linear, body, "");
    ASSERT_EQ(linear.files.size(), 2u);  // both parts found
    const std::size_t delimiter = head.size() + kLineMax;
    for (std::size_t cut = delimiter - 4; cut <= delimiter + 8; ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(test::Differences(test::RunParser(test::Parser::Streaming, body, "", 0, cut), linear), "");
    }
}

}  // namespace
}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "bridge/body_spool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace qxbridge {
namespace {

namespace fs = std::filesystem;

// The folder is private to this process by its pid, so an empty listing proves that the spool
// itself left no name there.
TEST(BodySpool, KeepsTheBodyWithoutLeavingANameBehind) {
    const fs::path dir = fs::temp_directory_path() / ("qxspool-" + std::to_string(::getpid()));
    fs::create_directory(dir);
    {
        int error = 0;
        auto spool = BodySpool::Create(dir.string(), error);
        ASSERT_TRUE(spool) << error;
        const std::string body = "first part, " + std::string(100000, 'x') + ", last part";
        // The first 12 bytes are exactly "first part, ", so the two appends split the body at a
        // known place and must join without a gap.
        ASSERT_EQ(spool->Append(body.data(), 12), 0);
        ASSERT_EQ(spool->Append(body.data() + 12, body.size() - 12), 0);
        EXPECT_EQ(spool->Size(), body.size());
        EXPECT_TRUE(fs::is_empty(dir));  // no name, while it is open too

        std::string back(body.size() + 10, '\0');
        // Reads go by explicit position: 24 full ones of 4096 cover 98304 of the 100023 bytes, and
        // the last then returns the remaining 1719.
        std::size_t got = 0, at = 0;
        while (at < body.size() && !spool->ReadAt(back.data() + at, 4096, at, got) && got > 0) at += got;
        EXPECT_EQ(back.substr(0, at), body);
        // Reading at the very end is no error; zero bytes mark it.
        EXPECT_FALSE(spool->ReadAt(back.data(), 10, body.size(), got));
        EXPECT_EQ(got, 0u);
    }
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove(dir);

    int error = 0;
    EXPECT_FALSE(BodySpool::Create("/no/such/folder", error));
    EXPECT_EQ(error, ENOENT);
}

TEST(BodySpool, TheExtensionSeesALengthAndNoTransferCoding) {
    RequestInfo info;
    // The two spellings show that names are matched without regard to case and that repeats go
    // too.
    info.headers = {{"Host", "a"}, {"transfer-encoding", "chunked"}, {"X-One", "1"},
                    {"Transfer-Encoding", "chunked"}};
    DescribeSpooledBody(info, 1234);
    EXPECT_EQ(info.contentLength, 1234u);
    ASSERT_EQ(info.headers.size(), 3u);
    EXPECT_EQ(info.headers[0].name, "Host");
    EXPECT_EQ(info.headers[1].name, "X-One");
    EXPECT_EQ(info.headers[2].name, "Content-Length");
    EXPECT_EQ(info.headers[2].value, "1234");
}

}  // namespace
}  // namespace qxbridge

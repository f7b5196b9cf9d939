// SPDX-License-Identifier: Apache-2.0
#include "resumable/tus_headers.h"

#include <gtest/gtest.h>

namespace qxl {
namespace {

TEST(TusHeaders, ByteCounts) {
    // The largest count is INT64_MAX, and one more gives nullopt instead of wrapping round to a
    // negative number. Blanks at the ends are dropped; inside, nothing but ASCII digits passes, so
    // signs, hexadecimal and exponents fail.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0", 0},
        {"11", 11},
        {" 42\t", 42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"1 2", std::nullopt},
        {"12bytes", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"١٢", std::nullopt},  // Arabic-Indic digits
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseByteCount(text), value) << '"' << text << '"';
}

TEST(TusHeaders, MethodAndItsOverride) {
    EXPECT_EQ(MethodOf("PATCH", std::nullopt), TusMethod::Patch);
    EXPECT_EQ(MethodOf("patch", std::nullopt), TusMethod::Patch);
    EXPECT_EQ(MethodOf("POST", std::string_view("PATCH")), TusMethod::Patch);
    // The override is trimmed and compared without regard to case, like the method itself.
    EXPECT_EQ(MethodOf("POST", std::string_view(" delete ")), TusMethod::Delete);
    EXPECT_EQ(MethodOf("GET", std::nullopt), TusMethod::Other);
    // An override that names no known method gives Other; the request is not handled as if the
    // override were absent.
    EXPECT_EQ(MethodOf("POST", std::string_view("TRACE")), TusMethod::Other);
    EXPECT_EQ(MethodOf("HEAD", std::nullopt), TusMethod::Head);
    EXPECT_EQ(MethodOf("OPTIONS", std::nullopt), TusMethod::Options);
    EXPECT_EQ(MethodOf("post", std::string_view("PATCH")), TusMethod::Patch);
    // Only a POST is overridden: a method a front lets through as harmless
    // never becomes one it would have refused.
    struct Case {
        const char* method;
        const char* override;
        TusMethod result;
    };
    // Each expected result is what the first method means by itself. GET and PUT come out as Other
    // because TusMethod has no value of their own for them here, not because of the override.
    const Case notOverridden[] = {
        {"GET", "DELETE", TusMethod::Other},     {"HEAD", "DELETE", TusMethod::Head},
        {"OPTIONS", "PATCH", TusMethod::Options}, {"PUT", "PATCH", TusMethod::Other},
        {"PATCH", "DELETE", TusMethod::Patch},   {"DELETE", "PATCH", TusMethod::Delete},
    };
    for (const Case& c : notOverridden)
        EXPECT_EQ(MethodOf(c.method, std::string_view(c.override)), c.result) << c.method;
}

TEST(TusHeaders, PieceType) {
    EXPECT_TRUE(IsOffsetStream("application/offset+octet-stream"));
    EXPECT_TRUE(IsOffsetStream("Application/Offset+Octet-Stream; charset=binary"));
    EXPECT_FALSE(IsOffsetStream("application/octet-stream"));
    EXPECT_FALSE(IsOffsetStream(""));
    // A longer type that merely begins with the right text is refused, while the parameter two
    // checks above is ignored.
    EXPECT_FALSE(IsOffsetStream("application/offset+octet-streamx"));
}

TEST(TusHeaders, ChecksumHeader) {
    // The algorithm comes back in lower case and the digest decoded: "3q2+7w==" is the four bytes
    // de ad be ef, so it can be compared directly with a computed digest.
    std::optional<ChecksumHeader> parsed = ParseChecksumHeader("SHA256 3q2+7w==");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->algorithm, "sha256");
    EXPECT_EQ(parsed->digest, "\xde\xad\xbe\xef");
    EXPECT_TRUE(ParseChecksumHeader("sha1 3q2+7w"));  // padding may be left out
    // Both parts must be there. In " 3q2+7w==" the leading blank leaves the algorithm empty, and
    // that is refused as well.
    for (const char* bad : {"", "sha256", "sha256 ", " 3q2+7w==", "sha256 not*base64"})
        EXPECT_FALSE(ParseChecksumHeader(bad)) << bad;
}

TEST(TusHeaders, Targets) {
    struct Case {
        const char* path;
        TusTargetKind kind;
        const char* id;
    };
    // An upload's id is exactly one path segment. "/files/../x" and "/files/a/b" have two, so
    // neither can name something outside the collection, and "/files//" is neither the collection
    // nor an upload. For kinds other than Upload the id stays empty.
    const Case cases[] = {
        {"/files", TusTargetKind::Collection, ""},  {"/files/", TusTargetKind::Collection, ""},
        {"/FILES/", TusTargetKind::Collection, ""}, {"/files/abc", TusTargetKind::Upload, "abc"},
        {"/files/../x", TusTargetKind::Other, ""},  {"/files/a/b", TusTargetKind::Other, ""},
        {"/files//", TusTargetKind::Other, ""},     {"/filesx", TusTargetKind::Other, ""},
        {"/about", TusTargetKind::Other, ""},
    };
    for (const Case& c : cases) {
        const TusTarget target = TargetOf(c.path);
        EXPECT_EQ(target.kind, c.kind) << c.path;
        EXPECT_EQ(target.id, c.id) << c.path;
    }
    // The prefix must end at a slash or at the end of the path, whatever its case: "/Files/x"
    // passes and "/filesx" does not. A null path is allowed and answers false.
    EXPECT_TRUE(IsResumablePath("/files"));
    EXPECT_TRUE(IsResumablePath("/Files/x"));
    EXPECT_FALSE(IsResumablePath("/filesx"));
    EXPECT_FALSE(IsResumablePath("/file"));
    EXPECT_FALSE(IsResumablePath(nullptr));
}

}  // namespace
}  // namespace qxl

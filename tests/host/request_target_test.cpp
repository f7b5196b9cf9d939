// SPDX-License-Identifier: Apache-2.0
#include "host/request_target.h"

#include <gtest/gtest.h>

#include "kit/mount_path.h"

namespace qxhost {
using qxkit::NormalizeMountPath;
using qxkit::PathIsUnder;

namespace {

// Checks how a raw request target becomes the path and query that the host works with, and which
// paths an extension may be mounted on. ParseRequestTarget cleans up what clients send, or refuses
// it. NormalizeMountPath accepts only paths that are plain already, so that a mount can match a
// cleaned path, and PathIsUnder compares the two.
TEST(RequestTarget, PathsAreDecodedResolvedAndMerged) {
    struct Case {
        const char* target;
        const char* path;
        const char* query;
    };
    // Escapes are decoded before dot segments are resolved, so %2e%2e climbs like "..". A
    // backslash is an ordinary character: in the /\evil case the whole segment is what ".."
    // removes.
    const Case cases[] = {
        {"/", "/", ""},
        {"/upload?a=1&b", "/upload", "a=1&b"},
        {"/a//b///c", "/a/b/c", ""},
        {"/a/./b/../c/", "/a/c/", ""},
        {"/a/b/..", "/a/", ""},
        {"/%61%2Fb", "/a/b", ""},               // an encoded slash counts as one
        {"/a%20b", "/a b", ""},
        {"//evil.example/..//img", "/img", ""},  // never "//host"
        {"/\\evil/%2e%2e/img", "/img", ""},
        {"/q?", "/q", ""},
        {"/q?x=%zz", "/q", "x=%zz"},             // the query is the extension's, as sent
        {"http://host.example/p?q=1", "/p", "q=1"},
        {"https://user:pw@host.example", "/", ""},
        {"HTTP://host?x", "/", "x"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseRequestTarget(c.target);
        ASSERT_TRUE(parsed.has_value()) << c.target;
        EXPECT_EQ(parsed->path, c.path) << c.target;
        EXPECT_EQ(parsed->query, c.query) << c.target;
    }
}

// A path that climbs above the root is refused, not cut off at "/". So are broken escapes, an
// encoded NUL, fragments and schemes other than http and https.
TEST(RequestTarget, MalformedTargetsAreRefused) {
    const char* cases[] = {
        "",           "*",          "upload",      "/..",        "/a/../..",
        "/%2e%2e/x",  "/%",         "/%4",         "/%G0",       "/a%00b",
        "/a#frag",    "ftp://h/x",  "//x/../../y", "/%2E%2E%2F..",
    };
    for (const char* target : cases) EXPECT_FALSE(ParseRequestTarget(target).has_value()) << target;
}

// One slash at the end is dropped; anything else that would need cleaning makes the path unusable.
TEST(MountPath, OnlyPlainAbsolutePathsMount) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/upload", "/upload"}, {"/upload/", "/upload"}, {"/a/b", "/a/b"},
        {"/", std::nullopt},    {"upload", std::nullopt}, {"/a//b", std::nullopt},
        {"/a/./b", std::nullopt}, {"/a/..", std::nullopt}, {"/a?x", std::nullopt},
        {"/a%20", std::nullopt}, {"/a b", std::nullopt},  {"/a\\b", std::nullopt},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(NormalizeMountPath(path), normal) << path;
    EXPECT_TRUE(PathIsUnder("/upload", "/upload"));
    EXPECT_TRUE(PathIsUnder("/upload/x", "/upload"));
    // A shared prefix is not enough: the mount must end at a slash or at the end of the path.
    EXPECT_FALSE(PathIsUnder("/uploads", "/upload"));
    EXPECT_FALSE(PathIsUnder("/up", "/upload"));
}

}  // namespace
}  // namespace qxhost

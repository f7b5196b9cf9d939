// SPDX-License-Identifier: Apache-2.0
#include "host/static_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qxhost {
namespace {

namespace fs = std::filesystem;

// Checks how StaticFiles maps a parsed target to a file, a redirect or an error, using a real
// directory tree. SetUp builds the tree anew for each test and TearDown removes it. Get runs a
// target through ParseRequestTarget and then Resolve, so the tests see both steps together. Files
// beside the served root, and links that lead to them, show where lookups have to stop.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string, and afterwards
        // pattern holds the real name.
        std::string pattern = (fs::temp_directory_path() / "qxstatic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ / "root";
        // A backslash is a legal character in a POSIX file name, so this makes one folder called
        // \evil.example with img inside it.
        for (const auto& dir : {root_ / "sub", root_ / "img", root_ / "\\evil.example" / "img",
                                root_ / "quaxel", base_ / "progress"})
            fs::create_directories(dir);
        Write(base_ / "secret.txt", "secret");
        Write(root_ / "index.html", "<p>home</p>");
        Write(root_ / "sub" / "index.html", "<p>sub</p>");
        Write(root_ / "a.css", "p{}");
        Write(root_ / ".hidden", "h");
        Write(root_ / "quaxel" / "z1.html", "progress");
        Write(base_ / "progress" / "z2.html", "elsewhere");
        // Two links lead out of the root, one to a file and one to a folder; the third stays
        // inside.
        fs::create_symlink(base_ / "secret.txt", root_ / "out.txt");
        fs::create_symlink(base_, root_ / "link-out");
        fs::create_symlink(root_ / "a.css", root_ / "in.css");
    }
    void TearDown() override { fs::remove_all(base_); }

    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    StaticAnswer Get(const std::string& target, http::verb method = http::verb::get) {
        // The /quaxel area has no folder of its own and is found below the root, while /progress
        // is served from a folder beside it.
        const StaticFiles files(root_.string(), {{"/quaxel", ""}, {"/progress", (base_ / "progress").string() + "/"}});
        const auto parsed = ParseRequestTarget(target);
        EXPECT_TRUE(parsed.has_value()) << target;
        return files.Resolve(*parsed, method);
    }

    // base_ holds everything the test creates; root_ is the served folder below it.
    fs::path base_, root_;
};

TEST_F(StaticFilesTest, PathsResolveInsideTheirAreaOnly) {
    struct Case {
        const char* target;
        unsigned status;
        const char* file;  // relative to the base folder; "" for a short answer
    };
    // In the last case the dots are resolved first, leaving /secret.txt. That is no longer in the
    // /progress area and is looked for in the root, where no such file exists.
    const Case cases[] = {
        {"/", 200, "root/index.html"},
        {"/index.html", 200, "root/index.html"},
        {"/sub/", 200, "root/sub/index.html"},
        {"/a.css", 200, "root/a.css"},
        {"/in.css", 200, "root/a.css"},  // a link that stays inside is followed
        {"/missing", 404, ""},
        {"/.hidden", 404, ""},
        {"/sub/../.hidden", 404, ""},
        {"/out.txt", 404, ""},           // a link that leaves the root is not
        {"/link-out/secret.txt", 404, ""},
        {"/img/", 404, ""},              // a directory without index.html: no listing
        {"/quaxel/z1.html", 200, "root/quaxel/z1.html"},
        {"/progress/z2.html", 200, "progress/z2.html"},
        {"/progress/../secret.txt", 404, ""},
    };
    for (const auto& c : cases) {
        const StaticAnswer answer = Get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        // Resolve answers with the path after links are followed, so the expected one is made
        // canonical too; the temp directory may itself be reached through a link.
        const std::string expected = *c.file ? fs::canonical(base_ / c.file).string() : "";
        EXPECT_EQ(answer.file, expected) << c.target;
    }
}

// The location is built from the cleaned path, encoded again, with the query put back. A location
// starting with "//" would name another host, and browsers read a backslash like a slash, hence
// %5C.
TEST_F(StaticFilesTest, DirectoryRedirectsStayOnThisSite) {
    const std::pair<const char*, const char*> cases[] = {
        {"/sub", "/sub/"},
        {"/sub?x=1", "/sub/?x=1"},
        {"//evil.example/..//img", "/img/"},
        {"/\\evil.example/%2e%2e/img", "/img/"},
        {"/\\evil.example/img", "/%5Cevil.example/img/"},
        {"/%5Cevil.example/img", "/%5Cevil.example/img/"},
    };
    for (const auto& [target, location] : cases) {
        const StaticAnswer answer = Get(target);
        ASSERT_EQ(answer.status, 301u) << target;
        ASSERT_EQ(answer.fields.size(), 1u);
        EXPECT_EQ(answer.fields[0].value, location) << target;
    }
}

// The content type comes first among the fields. Files in a progress area carry a second one
// against caching, ordinary files don't. A 405 lists the allowed methods in its first field.
TEST_F(StaticFilesTest, TypesCachingAndMethods) {
    EXPECT_EQ(Get("/a.css").fields[0].value, "text/css; charset=utf-8");
    EXPECT_EQ(Get("/a.css").size, 3u);
    const auto progress = Get("/quaxel/z1.html").fields;
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1].name, "Cache-Control");
    EXPECT_EQ(progress[1].value, "no-store");
    EXPECT_EQ(Get("/index.html").fields.size(), 1u);
    EXPECT_EQ(Get("/index.html", http::verb::head).status, 200u);
    const auto post = Get("/index.html", http::verb::post);
    EXPECT_EQ(post.status, 405u);
    EXPECT_EQ(post.fields[0].value, "GET, HEAD");
}

TEST(EncodePath, OnlyPathCharactersStay) {
    // "?" and "#" would otherwise start a query or fragment, and a bare "%" an escape. The byte
    // 0xff must be handled as unsigned to come out as %FF.
    EXPECT_EQ(EncodePath("/a b/\\c%/\x01\xff?#\""), "/a%20b/%5Cc%25/%01%FF%3F%23%22");
    EXPECT_EQ(EncodePath("/x-y_z.~!$&'()*+,;=:@"), "/x-y_z.~!$&'()*+,;=:@");
}

}  // namespace
}  // namespace qxhost

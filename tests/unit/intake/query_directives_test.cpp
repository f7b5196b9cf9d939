// SPDX-License-Identifier: Apache-2.0
#include "intake/query_directives.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "intake/local_file.h"
#include "platform/syscall.h"
#include "tests/support/intake_env.h"
#include "tests/support/platform_faults.h"

namespace qxl {
namespace {

using test::IntakeEnv;

TEST(QueryDirectives, SubDirectoryAdmissibility) {
    struct Case {
        const char* value;
        bool admitted;
    } cases[] = {
        {"..\\windows", false}, {"\\temp", false},  {"/temp", false},   {"d:x", false},
        {"a\\..\\..\\b", false}, {"a/../b", false}, {"..", false},      {"a/..", false},
        {"photos/", false},      {"", false},       {".", false},      {"a//b", false},
        {"a\\\\b", false},       {"a/./b", false},  {"/", false},      {"a/b:c", false},
        {"a\\b", true},          {"a/b", true},     {"a/b\\c", true},  {"photos", true},
        {"..a", true},           {"a..", true},     {"...", true},     {"%2e%2e", true},
        {"%2f", true},
    };
    for (const Case& c : cases) EXPECT_EQ(AdmissibleSubDirectory(c.value), c.admitted) << c.value;
}

TEST(QueryDirectives, DumpNameAdmissibility) {
    struct Case {
        const char* value;
        bool admitted;
    } cases[] = {
        {"..\\boot.ini", false}, {"x/y", false}, {".", false}, {"..", false}, {"", false},
        {"c:dump", false},       {"dump.bin", true}, {"...", true}, {".hidden", true},
    };
    for (const Case& c : cases) EXPECT_EQ(AdmissibleDumpName(c.value), c.admitted) << c.value;
}

TEST(QueryDirectives, AppliesPairsInOrder) {
    struct Case {
        const char* query;
        const char* subPath;  // what is appended to the target directory
        const char* dumpName;
    } cases[] = {
        {"x=1&!qxl_target_subdirectory=photos", "/photos", ""},
        // Each directive goes further down; '\\' is written as '/'.
        {"!QXL_TARGET_SUBDIRECTORY=a&!QXL_TARGET_SUBDIRECTORY=b", "/a/b", ""},
        {"!QXL_TARGET_SUBDIRECTORY=a\\b", "/a/b", ""},
        {"!QXL_TARGET_SUBDIRECTORY=a/b&!QXL_TARGET_SUBDIRECTORY=c", "/a/b/c", ""},
        {"!QXL_TARGET_SUBDIRECTORY=a&!QXL_TARGET_SUBDIRECTORY=..&!QXL_TARGET_SUBDIRECTORY=b",
         "/a/b", ""},
        {"!QXL_TARGET_SUBDIRECTORY=..\\windows&!QXL_TARGET_SUBDIRECTORY=d:x", "", ""},
        {"!QXL_DUMP_FILENAME=..\\boot.ini&!QXL_DUMP_FILENAME=x/y", "", ""},
        {"!qxl_dump_filename=one&!QXL_DUMP_FILENAME=two", "", "two"},
        {"!QXL_DUMP_FILENAME=a%20b+c", "", "a%20b+c"},  // taken as it stands
        {"!QXL_TARGET_SUBDIRECTORY", "", ""},           // no "=": empty value
        {"=photos&&!QXL_TARGET_SUBDIRECTORYX=a&QXL_TARGET_SUBDIRECTORY=b", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        IntakeEnv env;
        std::string target = env.target, dump;
        ApplyQueryDirectives(env.req, c.query, target, dump);
        EXPECT_EQ(target, env.target + c.subPath) << c.query;
        EXPECT_EQ(dump, c.dumpName) << c.query;
    }
    IntakeEnv env;
    std::string target = env.target, dump = "kept";
    ApplyQueryDirectives(env.req, nullptr, target, dump);
    EXPECT_EQ(target, env.target);
    EXPECT_EQ(dump, "kept");
}

TEST(QueryDirectives, CreatesTheLastLevelAndTracesTheOutcome) {
    IntakeEnv env("[Quaxel]\nCreateSubDir=1\n", /*trace=*/true);
    std::string t = env.target, dump;
    ApplyQueryDirectives(env.req, "x=1&!qxl_target_subdirectory=photos", t, dump);
    std::string photos = env.target + "/photos";
    EXPECT_TRUE(std::filesystem::is_directory(photos));

    t = env.target;
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos", t, dump);

    // The last level is made below one that exists; a missing level above
    // it is not made, and the path still names it.
    t = env.target;
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=new\\deeper", t, dump);
    EXPECT_EQ(t, env.target + "/new/deeper");
    EXPECT_FALSE(std::filesystem::exists(env.target + "/new"));
    t = env.target;
    env.req.subDirectory = {};
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos\\2024", t, dump);
    EXPECT_EQ(t, photos + "/2024");
    EXPECT_TRUE(std::filesystem::is_directory(photos + "/2024"));
    t = env.target;
    env.req.subDirectory = {};
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos&!QXL_TARGET_SUBDIRECTORY=2024",
                         t, dump);
    EXPECT_EQ(t, photos + "/2024");
    EXPECT_EQ(env.req.subDirectory.path, t);
    EXPECT_TRUE(env.req.subDirectory.fd);

    // A target directory that is missing: the level is still the target.
    t = env.target + "/missing";
    env.req.subDirectory = {};
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=x", t, dump);
    EXPECT_EQ(t, env.target + "/missing/x");

    EXPECT_EQ(env.TraceMessages(), (std::vector<std::string>{
                                       "Directory " + photos + " successfuly created.",
                                       "Directory " + photos + " already exists.",
                                       "Path not found in: " + env.target + "/new/deeper",
                                       "Directory " + photos + "/2024 successfuly created.",
                                       "Directory " + photos + " already exists.",
                                       "Directory " + photos + "/2024 already exists.",
                                       "Path not found in: " + env.target + "/missing/x",
                                   }));
}

// The levels never lead out of the target directory: a symbolic link in the
// place of any level is refused whether it points outside or inside, and so
// are parent paths in either separator, with CreateSubDir on or off, and
// where the kernel lacks openat2 as where it has it.
TEST(QueryDirectives, NeverLeavesTheTargetDirectory) {
    struct Case {
        const char* value;
        const char* level;  // what is appended to the target directory
    };
    const Case cases[] = {
        {"out", ""},          // a link to a directory outside
        {"in-link", ""},      // a link to a directory inside
        {"dangling", ""},     // a link to nothing (mkdir would not follow it)
        {"inside", "/inside"},
        {"new", "/new"},      // made when CreateSubDir is on, else kept as named
        {"out/deeper", ""},   // a link above the last level
        {"in-link\\deeper", ""},
        {"inside/to-out", ""},  // a link as the last level, below a real one
        {"inside/deeper", "/inside/deeper"},
        {"inside\\deeper2", "/inside/deeper2"},
        {"..", ""},
        {"../outside", ""},
        {"..\\outside", ""},
    };
    for (const bool beneathCall : {true, false}) {
        for (const char* config : {"[Quaxel]\nCreateSubDir=1\n", ""}) {
            SCOPED_TRACE(std::string(beneathCall ? "openat2, " : "openat, ") + config);
            IntakeEnv env(config);
            const std::string outside = env.dir / "outside";
            std::filesystem::create_directory(outside);
            std::filesystem::create_directory(env.target + "/inside");
            std::filesystem::create_directory_symlink(outside, env.target + "/out");
            std::filesystem::create_directory_symlink(env.target + "/inside", env.target + "/in-link");
            std::filesystem::create_symlink(outside + "/made", env.target + "/dangling");
            std::filesystem::create_directory_symlink(outside, env.target + "/inside/to-out");
            for (const Case& c : cases) {
                SCOPED_TRACE(c.value);
                if (!beneathCall) platform::seam::FailCall(platform::Call::OpenBeneath, ENOSYS, 0, 100);
                std::string t = env.target, dump;
                Request& req = env.req;
                req.subDirectory = {};
                ApplyQueryDirectives(req, ("!QXL_TARGET_SUBDIRECTORY=" + std::string(c.value)).c_str(),
                                     t, dump);
                platform::seam::ClearFailures();
                EXPECT_EQ(t, env.target + c.level);
                EXPECT_EQ(req.subDirectory.path, *c.level ? t : "");
                EXPECT_TRUE(std::filesystem::is_empty(outside));
            }
            EXPECT_EQ(std::filesystem::is_directory(env.target + "/new"), *config != '\0');
            EXPECT_EQ(std::filesystem::is_directory(env.target + "/inside/deeper"), *config != '\0');
        }
    }
}

// The level is held open: a file the request makes after a link has taken
// the level's name still lands in the level, never where the link points.
TEST(QueryDirectives, FilesStayInTheLevelWhenALinkTakesItsName) {
    IntakeEnv env("[Quaxel]\nCreateSubDir=1\n");
    const std::string outside = env.dir / "outside";
    std::filesystem::create_directory(outside);
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos",
                         env.req.info.TargetDirectory, env.req.dumpName);
    const std::string photos = env.target + "/photos";
    ASSERT_EQ(env.req.info.TargetDirectory, photos);

    std::filesystem::rename(photos, env.target + "/moved");
    std::filesystem::create_directory_symlink(outside, photos);
    env.req.info.RemoteFilename = "a.txt";
    LocalFile local = CreateLocalFile(env.req);
    EXPECT_EQ(local.result, IntakeResult::Stored);
    EXPECT_EQ(StoreLocalFile(env.req, local), IntakeResult::Stored);  // named through the handle too
    EXPECT_EQ(env.req.info.LocalFilename, photos + "/a.txt");  // the name is the one asked for
    EXPECT_TRUE(std::filesystem::exists(env.target + "/moved/a.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    // A level that was missing when the directive was read is never made
    // through a link that appears there later.
    IntakeEnv off;
    ApplyQueryDirectives(off.req, "!QXL_TARGET_SUBDIRECTORY=later", off.req.info.TargetDirectory,
                         off.req.dumpName);
    std::filesystem::create_directory_symlink(outside, off.target + "/later");
    off.req.info.RemoteFilename = "b.txt";
    EXPECT_EQ(CreateLocalFile(off.req).result, IntakeResult::CannotCreate);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST(QueryDirectives, CreateSubDirOffOrNotOne) {
    for (const char* config : {"", "[Quaxel]\nCreateSubDir=0\n", "[Quaxel]\nCreateSubDir=yes\n"}) {
        IntakeEnv env(config);
        std::string t = env.target, dump;
        ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos", t, dump);
        EXPECT_EQ(t, env.target + "/photos");
        EXPECT_FALSE(std::filesystem::exists(t)) << config;
    }
    IntakeEnv on("[Quaxel]\nCreateSubDir=1x\n");  // only the first character is read
    std::string t = on.target, dump;
    ApplyQueryDirectives(on.req, "!QXL_TARGET_SUBDIRECTORY=photos", t, dump);
    EXPECT_TRUE(std::filesystem::is_directory(t));
}

TEST(QueryDirectives, ALevelThatDoesNotFitIsIgnored) {
    IntakeEnv env;
    std::string base = env.target;
    std::string fits(127 - base.size() - 1, 'd');
    std::string t = base, dump;
    ApplyQueryDirectives(env.req, ("!QXL_TARGET_SUBDIRECTORY=" + fits).c_str(), t, dump);
    EXPECT_EQ(t, base + "/" + fits);
    EXPECT_EQ(t.size(), 127u);

    t = base;
    ApplyQueryDirectives(env.req, ("!QXL_TARGET_SUBDIRECTORY=" + fits + "d").c_str(), t, dump);
    EXPECT_EQ(t, base);
    // A cut could otherwise end in "..": never a path outside the target.
    std::string dots(127 - base.size() - 3, 'x');
    t = base;
    ApplyQueryDirectives(env.req, ("!QXL_TARGET_SUBDIRECTORY=" + dots + "/..x").c_str(), t, dump);
    EXPECT_EQ(t, base);
}

}  // namespace
}  // namespace qxl

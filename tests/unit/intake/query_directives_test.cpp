#include "intake/query_directives.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/intake_env.h"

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
        {"a\\b", true},          {"a/b", true},     {"photos", true},   {"..a", true},
        {"a..", true},           {"...", true},     {"%2e%2e", true},   {"", true},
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
        {"!QXL_TARGET_SUBDIRECTORY=a&!QXL_TARGET_SUBDIRECTORY=b", "/a/b", ""},
        {"!QXL_TARGET_SUBDIRECTORY=a\\b", "/a/b", ""},
        {"!QXL_TARGET_SUBDIRECTORY=..\\windows&!QXL_TARGET_SUBDIRECTORY=d:x", "", ""},
        {"!QXL_DUMP_FILENAME=..\\boot.ini&!QXL_DUMP_FILENAME=x/y", "", ""},
        {"!qxl_dump_filename=one&!QXL_DUMP_FILENAME=two", "", "two"},
        {"!QXL_DUMP_FILENAME=a%20b+c", "", "a%20b+c"},  // taken as it stands
        {"!QXL_TARGET_SUBDIRECTORY", "/", ""},          // no "=": empty value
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

TEST(QueryDirectives, CreatesOnlyTheLastLevelAndTracesTheOutcome) {
    IntakeEnv env("[Quaxel]\nCreateSubDir=1\n", /*trace=*/true);
    std::string t = env.target, dump;
    ApplyQueryDirectives(env.req, "x=1&!qxl_target_subdirectory=photos", t, dump);
    std::string photos = env.target + "/photos";
    EXPECT_TRUE(std::filesystem::is_directory(photos));

    t = env.target;
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos", t, dump);

    t = env.target;
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=new\\deeper", t, dump);
    EXPECT_FALSE(std::filesystem::exists(env.target + "/new"));

    t = env.target;
    ApplyQueryDirectives(env.req, "!QXL_TARGET_SUBDIRECTORY=photos\\2024", t, dump);
    EXPECT_TRUE(std::filesystem::is_directory(photos + "/2024"));
    EXPECT_EQ(t, photos + "/2024");

    EXPECT_EQ(env.TraceMessages(), (std::vector<std::string>{
                                       "Directory " + photos + " successfuly created.",
                                       "Directory " + photos + " already exists.",
                                       "Path not found in: " + env.target + "/new/deeper",
                                       "Directory " + photos + "/2024 successfuly created.",
                                   }));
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

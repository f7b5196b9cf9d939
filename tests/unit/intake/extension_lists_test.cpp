#include "intake/extension_lists.h"

#include <gtest/gtest.h>

#include "tests/support/intake_env.h"

namespace qxl {
namespace {

using test::IntakeEnv;

struct Case {
    const char* name;
    bool expected;
};

TEST(ExtensionLists, RejectExtJudgesTheLastExtensionAgainstWholeEntries) {
    IntakeEnv env("[Security]\nRejectExt=.EXE .COM\n");
    const Case cases[] = {
        {"a.exe", true},           {"a.EXE", true},        {"a.com", true},
        {"setup.v2.exe", true},    {"a.txt.exe", true},    {".exe", true},
        {"a.ex", false},           {"a.e", false},         {"x.co", false},
        {"a.", false},             {"a.exe.txt", false},   {"README", false},
        {"archive.tar.gz", false}, {"", false},            {"a.exe.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionRejected(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, AcceptExtAdmitsOnlyListedExtensions) {
    IntakeEnv env("[Security]\nAcceptExt=.GIF .JPG\n");
    const Case cases[] = {
        {"a.gif", true},      {"a.GiF", true},  {"x.y.jpg", true}, {"a.jp", false},
        {"a.jpeg", false},    {"a.png", false}, {"photo", false},  {"a.gif.php", false},
        {"a.", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionAccepted(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, EntriesSplitAtBlanksCommasAndSemicolons) {
    IntakeEnv env("[Security]\nRejectExt=.PHP,.phtml;.CGI\t.pl  .sh\n");
    const Case cases[] = {
        {"a.php", true}, {"a.phtml", true}, {"a.cgi", true}, {"a.pl", true},
        {"a.sh", true},  {"a.ph", false},   {"a.p", false},  {"a.php,", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionRejected(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, SwitchWordsAndEntriesWithoutDot) {
    IntakeEnv defaults;
    EXPECT_FALSE(ExtensionRejected(defaults.req, "a.exe"));
    EXPECT_TRUE(ExtensionAccepted(defaults.req, "a.exe"));

    IntakeEnv words("[Security]\nRejectExt=NONE\nAcceptExt=All\n");
    EXPECT_FALSE(ExtensionRejected(words.req, "a.none"));
    EXPECT_TRUE(ExtensionAccepted(words.req, "a.x"));

    IntakeEnv noDot("[Security]\nRejectExt=EXE\nAcceptExt=GIF\n");
    EXPECT_FALSE(ExtensionRejected(noDot.req, "a.exe"));
    EXPECT_FALSE(ExtensionAccepted(noDot.req, "a.gif"));
}

TEST(ExtensionLists, NamesKeepTheirCase) {
    IntakeEnv env("[Security]\nRejectExt=.exe\n");
    std::string name = "Setup.Exe";
    EXPECT_TRUE(ExtensionRejected(env.req, name));
    EXPECT_EQ(name, "Setup.Exe");
}

}  // namespace
}  // namespace qxl

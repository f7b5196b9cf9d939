// SPDX-License-Identifier: Apache-2.0
#include "intake/extension_lists.h"

#include <gtest/gtest.h>

#include "tests/support/intake_env.h"

namespace qxl {
namespace {

using test::IntakeEnv;

// Shared by several tables below. What expected means depends on the function the table is run
// against: refused in some tests, accepted in others.
struct Case {
    const char* name;
    bool expected;
};

TEST(ExtensionLists, RejectExtMatchesWholeEntriesAtTheEndOfTheName) {
    // The entries are in upper case and still match "a.exe", so case is ignored. A match needs the
    // whole entry with its dot at the end of the name: "x.co" is too short for .COM, "aexe" has no
    // dot, and "a.exe.txt" ends in something else.
    IntakeEnv env("[Security]\nRejectExt=.EXE .COM\n");
    const Case cases[] = {
        {"a.exe", true},           {"a.EXE", true},        {"a.com", true},
        {"setup.v2.exe", true},    {"a.txt.exe", true},    {".exe", true},
        {"a.ex", false},           {"a.e", false},         {"x.co", false},
        {"a.exe.txt", false},      {"README", false},      {"archive.tar.gz", false},
        {"", false},               {"exe", false},         {"aexe", false},
        // Trailing dots: refused whatever the list (see below).
        {"a.", true},              {"a.exe.", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionRejected(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, EntriesWithSeveralDotsMatchFromADotOfTheName) {
    // An entry has to start at a dot in the name: the last six characters of "backup.tar.gz" are
    // "tar.gz", so .AR.GZ fails, and R.GZ fails although the name ends in it. Trailing dots and
    // blanks are dropped from the name but not from the entry: "backup.tar.gz." matches .TAR.GZ,
    // while .GZ. does not match "a.gz".
    struct ListCase {
        const char* list;
        const char* name;
        bool matches;
    } cases[] = {
        {".TAR.GZ .EXE", "backup.tar.gz", true},   {".TAR.GZ", "BACKUP.TAR.GZ", true},
        {".GZ", "backup.tar.gz", true},            {".AR.GZ", "backup.tar.gz", false},
        {"R.GZ", "backup.tar.gz", false},          {".TAR.GZ", "backup.gz", false},
        {".TAR.GZ", "backup.tar.gz.txt", false},   {".TAR.GZ", "tar.gz", false},
        {".TAR.GZ", ".tar.gz", true},              {".tar.gz;.zip", "a.b.TAR.gz", true},
        {".TAR.GZ", "backup.tar.gz.", true},       {".TAR.GZ", "backup.tar.gz  ", true},
        {".", "a.", false},                        {".GZ.", "a.gz", false},
        {".GZ", "", false},                        {"", "a.gz", false},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(ListMatchesName(c.list, c.name), c.matches) << c.list << " / " << c.name;

    // The same rule seen through both settings: "backup.gz" does not end in the full entry
    // .TAR.GZ, so the reject list lets it pass and the accept list turns it away.
    IntakeEnv reject("[Security]\nRejectExt=.TAR.GZ .EXE\n");
    EXPECT_TRUE(ExtensionRejected(reject.req, "backup.tar.gz"));
    EXPECT_FALSE(ExtensionRejected(reject.req, "backup.gz"));
    IntakeEnv accept("[Security]\nAcceptExt=.TAR.GZ\n");
    EXPECT_TRUE(ExtensionAccepted(accept.req, "backup.tar.gz"));
    EXPECT_FALSE(ExtensionAccepted(accept.req, "backup.gz"));
}

TEST(ExtensionLists, NamesRefusedWhateverTheListsSay) {
    // The server files are compared as whole names, so a prefix or a further extension makes them
    // ordinary. Blanks matter at the end, not at the start: " a.txt" passes. A lone blank is
    // refused, but an empty name is not.
    const Case cases[] = {
        // Trailing dots and blanks, which a client's file system drops.
        {"shell.php.", true},  {"shell.php ", true},   {"shell.php. .", true}, {"a.", true},
        {".", true},           {"..", true},           {" ", true},
        // Files that configure a web server, in any case.
        {".htaccess", true},   {".HTACCESS", true},    {".User.Ini", true},    {"web.config", true},
        {"WEB.CONFIG", true},
        // Names that only resemble them.
        {"x.htaccess", false}, {".htaccess.txt", false}, {"web.config.bak", false},
        {"my web.config", false}, {".hidden", false}, {"shell.php", false}, {" a.txt", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RefusedWhateverTheLists(c.name), c.expected) << c.name;

    // The lists admit them (judged without the trailing dot, the accept list
    // matches); the names are refused all the same.
    IntakeEnv env("[Security]\nRejectExt=none\nAcceptExt=.PHP .HTACCESS .CONFIG .INI\n");
    // All three answers are checked because they differ: the accept list says yes,
    // ExtensionRejected says yes as well although RejectExt is none, and the refusal wins in
    // ExtensionAllowed.
    for (const char* name : {"shell.php.", "shell.php ", ".htaccess", "Web.Config", ".user.ini"}) {
        EXPECT_TRUE(ExtensionAccepted(env.req, name)) << name;
        EXPECT_TRUE(ExtensionRejected(env.req, name)) << name;
        EXPECT_FALSE(ExtensionAllowed(env.req, name)) << name;
    }
    // The counterpart: without the trailing dot the same settings allow the name, so the refusals
    // above come from the fixed rule and not from the lists.
    EXPECT_TRUE(ExtensionAllowed(env.req, "shell.php"));
    // With no configuration text the lists let "a.txt" through, yet the fixed rule still holds.
    IntakeEnv defaults;
    EXPECT_FALSE(ExtensionAllowed(defaults.req, "a."));
    EXPECT_FALSE(ExtensionAllowed(defaults.req, ".htaccess"));
    EXPECT_TRUE(ExtensionAllowed(defaults.req, "a.txt"));
}

TEST(ExtensionLists, AcceptExtAdmitsOnlyListedExtensions) {
    // Once a list is set, names without an extension ("photo", "a.", the empty name) are not
    // accepted. For "a.gif.php" the end decides, so the .gif in the middle does not help.
    IntakeEnv env("[Security]\nAcceptExt=.GIF .JPG\n");
    const Case cases[] = {
        {"a.gif", true},      {"a.GiF", true},  {"x.y.jpg", true}, {"a.jp", false},
        {"a.jpeg", false},    {"a.png", false}, {"photo", false},  {"a.gif.php", false},
        {"a.", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionAccepted(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, EntriesSplitAtBlanksCommasAndSemicolons) {
    // Covers a comma, a semicolon, a blank, a tab and two blanks in a row. The comma separates
    // entries in the list but is an ordinary character in a name, so "a.php," does not match.
    IntakeEnv env("[Security]\nRejectExt=.PHP,.phtml;.CGI\t.pl  .sh\n");
    const Case cases[] = {
        {"a.php", true}, {"a.phtml", true}, {"a.cgi", true}, {"a.pl", true},
        {"a.sh", true},  {"a.ph", false},   {"a.p", false},  {"a.php,", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionRejected(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, SwitchWordsAndEntriesWithoutDot) {
    // Defaults refuse nothing and accept everything as far as the lists go.
    IntakeEnv defaults;
    EXPECT_FALSE(ExtensionRejected(defaults.req, "a.exe"));
    EXPECT_TRUE(ExtensionAccepted(defaults.req, "a.exe"));

    // The words work in any case and act as switches, not as extensions: with NONE set, "a.none"
    // is not refused.
    IntakeEnv words("[Security]\nRejectExt=NONE\nAcceptExt=All\n");
    EXPECT_FALSE(ExtensionRejected(words.req, "a.none"));
    EXPECT_TRUE(ExtensionAccepted(words.req, "a.x"));

    // An entry without its dot matches no name, so the effect depends on the list: RejectExt=EXE
    // does not refuse "a.exe", and AcceptExt=GIF does not accept "a.gif".
    IntakeEnv noDot("[Security]\nRejectExt=EXE\nAcceptExt=GIF\n");
    EXPECT_FALSE(ExtensionRejected(noDot.req, "a.exe"));
    EXPECT_FALSE(ExtensionAccepted(noDot.req, "a.gif"));
}

TEST(ExtensionLists, NamesKeepTheirCase) {
    IntakeEnv env("[Security]\nRejectExt=.exe\n");
    // Kept in a variable so that a change made by the call would show: case has to be ignored in
    // the comparison without altering the caller's string.
    std::string name = "Setup.Exe";
    EXPECT_TRUE(ExtensionRejected(env.req, name));
    EXPECT_EQ(name, "Setup.Exe");
}

}  // namespace
}  // namespace qxl

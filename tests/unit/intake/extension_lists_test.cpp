// SPDX-License-Identifier: Apache-2.0
#include "intake/extension_lists.h"

#include <gtest/gtest.h>

#include "tests/support/intake_env.h"

namespace qxl {
namespace {

using test::IntakeEnv;

// Checks which file names an upload may carry by running tables of names past the reject list, the
// accept list and a fixed rule that no list can change. Requests built from INI text exercise the
// configured path, while the separator table hands list text straight to the two matchers. The
// lists are not mirror images: part of a listed type is enough for refusal but not for admission.
// A name passes as a whole only when it is accepted and not rejected.
struct Case {
    const char* name;
    bool expected;
};

// Only the last extension counts, so a.txt.exe is refused and a.exe.txt is not. It also matches as
// the beginning of a listed type: ".ex" and ".e" both begin ".EXE", whereas ".xe" sits inside it
// and does not match.
TEST(ExtensionLists, RejectExtRefusesANameWithAnExtensionInTheList) {
    IntakeEnv env("[Security]\nRejectExt=.EXE .COM\n");
    const Case cases[] = {
        {"a.exe", true},           {"a.EXE", true},        {"a.com", true},
        {"setup.v2.exe", true},    {"a.txt.exe", true},    {".exe", true},
        {"a.ex", true},            {"a.e", true},          {"x.co", true},
        {"a.exe.txt", false},      {"README", false},      {"archive.tar.gz", false},
        {"", false},               {"exe", false},         {"aexe", false},
        {"a.xe", false},
        // Trailing dots: refused whatever the list (see below).
        {"a.", true},              {"a.exe.", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionRejected(env.req, c.name), c.expected) << c.name;
}

// Whatever stands between the types, and a type with several dots, which
// counts as each type it holds too.
TEST(ExtensionLists, SeparatorsPlayNoRole) {
    struct ListCase {
        const char* list;
        const char* name;
        bool refused;   // by RejectExt set to the list
        bool admitted;  // by AcceptExt set to the list
    } cases[] = {
        {".EXE.COM", "a.exe", true, true},         {".EXE.COM", "a.com", true, true},
        {".EXE|.COM", "a.com", true, true},        {".EXE|.COM", "a.exe", true, true},
        {".GIF|.JPG", "a.gif", true, true},        {".GIF/.JPG", "a.jpg", true, true},
        {".PHP,.phtml;.CGI\t.pl  .sh", "a.sh", true, true},
        {".PHP,.phtml;.CGI\t.pl  .sh", "a.phtml", true, true},
        {".PHP,.phtml;.CGI", "a.ph", true, false}, {".PHP,.phtml;.CGI", "a.php,", true, true},
        {".TAR.GZ", "backup.tar.gz", true, true},  {".TAR.GZ", "BACKUP.TAR.GZ", true, true},
        {".TAR.GZ", "backup.gz", true, true},      {".TAR.GZ", "backup.tar", true, true},
        {".TAR.GZ", ".tar.gz", true, true},        {".tar.gz;.zip", "a.b.TAR.gz", true, true},
        {".GZ", "backup.tar.gz", true, true},      {".AR.GZ", "backup.tar.gz", true, true},
        {".TAR.GZ", "backup.tar.gz.txt", false, false},
        {".TAR.GZ", "tar.gz", true, true},         {"R.GZ", "backup.tar.gz", true, true},
        {".TAR.GZ", "backup.tar.gz.", true, true}, {".TAR.GZ", "backup.tar.gz  ", true, true},
        {".GZ.", "a.gz", true, true},              {".", "a.", false, false},
        // A part of a type is refused, never admitted.
        {".JPG .GIF", "a.jp", true, false},        {".PHPS", "a.php", true, false},
        {".HTML5", "a.html", true, false},         {".TAR.GZ", "a.ta", true, false},
        {".GIF.PHP", "a.gif.ph", true, false},
        {".GZ", "", false, false},                 {"", "a.gz", false, false},
        {"EXE", "a.exe", false, false},            {".EXE", "exe", false, false},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.name);
        // One list text goes through both matchers, so the rows show where they part: ".JPG .GIF"
        // refuses a.jp as the start of ".JPG" but does not admit it.
        EXPECT_EQ(RejectListMatches(c.list, c.name), c.refused);
        EXPECT_EQ(AcceptListMatches(c.list, c.name), c.admitted);
    }

    // The same rules again through a request, which ties RejectExt and AcceptExt in the INI text
    // to the matchers tested above.
    IntakeEnv reject("[Security]\nRejectExt=.EXE.COM\n");
    EXPECT_TRUE(ExtensionRejected(reject.req, "a.exe"));
    EXPECT_TRUE(ExtensionRejected(reject.req, "setup.v2.com"));
    EXPECT_FALSE(ExtensionRejected(reject.req, "a.txt"));
    IntakeEnv accept("[Security]\nAcceptExt=.GIF|.JPG\n");
    EXPECT_TRUE(ExtensionAccepted(accept.req, "a.gif"));
    EXPECT_TRUE(ExtensionAccepted(accept.req, "x.y.jpg"));
    EXPECT_FALSE(ExtensionAccepted(accept.req, "a.png"));
}

TEST(ExtensionLists, NamesRefusedWhateverTheListsSay) {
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
    // The rule takes the name alone and no request, so no setting can reach it. Dots and blanks
    // matter at the end only (" a.txt" passes), and the server files must match as whole names.
    for (const Case& c : cases) EXPECT_EQ(RefusedWhateverTheLists(c.name), c.expected) << c.name;

    // The lists admit them (judged without the trailing dot, the accept list
    // matches); the names are refused all the same.
    IntakeEnv env("[Security]\nRejectExt=none\nAcceptExt=.PHP .HTACCESS .CONFIG .INI\n");
    // With RejectExt=none the list refuses nothing, so each refusal here comes from the fixed
    // rule. Accepted and rejected are both true for these names, and the refusal wins.
    for (const char* name : {"shell.php.", "shell.php ", ".htaccess", "Web.Config", ".user.ini"}) {
        EXPECT_TRUE(ExtensionAccepted(env.req, name)) << name;
        EXPECT_TRUE(ExtensionRejected(env.req, name)) << name;
        EXPECT_FALSE(ExtensionAllowed(env.req, name)) << name;
    }
    // Same lists, same type, no trailing dot: the name is allowed, so shell.php. above fell to its
    // ending and not to its type.
    EXPECT_TRUE(ExtensionAllowed(env.req, "shell.php"));
    IntakeEnv defaults;
    EXPECT_FALSE(ExtensionAllowed(defaults.req, "a."));
    EXPECT_FALSE(ExtensionAllowed(defaults.req, ".htaccess"));
    EXPECT_TRUE(ExtensionAllowed(defaults.req, "a.txt"));
}

// A type must match in full here: .jp begins .JPG and is still not admitted. A name without an
// extension is not admitted either.
TEST(ExtensionLists, AcceptExtAdmitsOnlyListedExtensions) {
    IntakeEnv env("[Security]\nAcceptExt=.GIF .JPG\n");
    const Case cases[] = {
        {"a.gif", true},      {"a.GiF", true},  {"x.y.jpg", true}, {"a.jp", false},
        {"a.jpeg", false},    {"a.png", false}, {"photo", false},  {"a.gif.php", false},
        {"a.", false},        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtensionAccepted(env.req, c.name), c.expected) << c.name;
}

TEST(ExtensionLists, SwitchWordsAndEntriesWithoutDot) {
    IntakeEnv defaults;
    EXPECT_FALSE(ExtensionRejected(defaults.req, "a.exe"));
    EXPECT_TRUE(ExtensionAccepted(defaults.req, "a.exe"));

    // The switch words work in any case. All admits a.x although it holds no dotted type, unlike
    // the dotless entry below.
    IntakeEnv words("[Security]\nRejectExt=NONE\nAcceptExt=All\n");
    EXPECT_FALSE(ExtensionRejected(words.req, "a.none"));
    EXPECT_TRUE(ExtensionAccepted(words.req, "a.x"));

    // An entry without a dot matches nothing, with opposite effects: the reject list lets a.exe
    // through, and the accept list shuts a.gif out.
    IntakeEnv noDot("[Security]\nRejectExt=EXE\nAcceptExt=GIF\n");
    EXPECT_FALSE(ExtensionRejected(noDot.req, "a.exe"));
    EXPECT_FALSE(ExtensionAccepted(noDot.req, "a.gif"));
}

TEST(ExtensionLists, NamesKeepTheirCase) {
    IntakeEnv env("[Security]\nRejectExt=.exe\n");
    std::string name = "Setup.Exe";
    // Matching ignores case, but the caller's string must come back unchanged, so folding it in
    // place would fail the next check.
    EXPECT_TRUE(ExtensionRejected(env.req, name));
    EXPECT_EQ(name, "Setup.Exe");
}

}  // namespace
}  // namespace qxl

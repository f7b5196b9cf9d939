// SPDX-License-Identifier: Apache-2.0
#include "config/policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "config/config_keys.h"
#include "platform/profile_cache.h"
#include "support/temp_dir.h"

namespace qxl {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks how settings text becomes a Policy and when that result is shared between requests.
// Parsed takes text straight through ParseProfileEntries and ParsePolicy without a file, so the
// default and per-key tests are text in, fields out. The rule test walks the key table itself and
// holds each default against its own rule. The last test goes through PolicyOf with a real file,
// where the file's stamp and the Settings object decide which version is seen.
Policy Parsed(const std::string& text) { return ParsePolicy(platform::ParseProfileEntries(text)); }

// Each key's rule is whole, and its default reads as the rule expects: a
// switch's default is one of its words, a number's default is digits.
TEST(KeyRules, EveryRuleFitsItsDefault) {
    // Walks the whole table, so a key added to key::kAll is checked without a change here.
    for (const ConfigKey* k : key::kAll) {
        const std::string value = k->defaultValue;
        if (k->rule.kind == ValueKind::Switch) {
            const SwitchRule& rule = k->rule.switchRule;
            // An assertion and not an expectation, because the next line compares a string with
            // both words and must not do so with a null pointer. It ends the test, so later keys
            // go unchecked until it holds.
            ASSERT_TRUE(rule.on && rule.off) << k->name;
            EXPECT_TRUE(value == rule.on || value == rule.off) << k->name << "=" << value;
        } else if (k->rule.kind == ValueKind::Number) {
            EXPECT_FALSE(value.empty()) << k->name;
            EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << k->name << "=" << value;
            // Reading the default through its own rule must give the same digits back. A default
            // outside the rule's range would come back changed, and one with a leading zero, such
            // as "060", would come back as "60".
            EXPECT_EQ(std::to_string(NumberRead(k->rule.numberRule, value)), value) << k->name;
        }
    }
}

TEST(Policy, DefaultsWithoutAFile) {
    const Policy p = Parsed("");
    EXPECT_EQ(p.targetDir, "/tmp");
    EXPECT_EQ(p.maxsize, 0);
    // A Maxsize of 0 means no limit, which is shown as no value and not as a largest length of 0;
    // that would refuse every body with content.
    EXPECT_EQ(p.LargestLength(), std::nullopt);
    EXPECT_EQ(p.freeSpace, 5000000);
    // The off flag is kept apart from the list's text, so a switched-off list is not mistaken for
    // an empty one.
    EXPECT_TRUE(p.rejectExt.off);
    EXPECT_TRUE(p.acceptExt.off);
    EXPECT_TRUE(p.progressPage);
    EXPECT_FALSE(p.prefixFiles);
    EXPECT_FALSE(p.dumpPage);
    EXPECT_TRUE(p.generatedDumpName);
    EXPECT_EQ(p.jsonLogFile, "");
    EXPECT_EQ(p.mailPort, 25);
    EXPECT_TRUE(p.mailUuencode);
    EXPECT_EQ(p.virusScanTimeout, std::chrono::seconds(60));
    EXPECT_EQ(p.authorizeHeaders, (std::vector<std::string>{"Cookie", "Authorization"}));
    EXPECT_EQ(p.resumableStoreDir, "/tmp/.resumable");
    EXPECT_EQ(p.resumableExpiry, std::chrono::seconds(86400));
}

// Each case: the lines of one section, and what the policy must hold.
struct Case {
    const char* name;
    const char* text;
    // A predicate instead of an expected value, since the cases look at fields of different types
    // and some at two fields together.
    std::function<bool(const Policy&)> holds;
};

TEST(Policy, EachKeyByItsRule) {
    // Maxsize is an exclusive bound: 1000 allows a length of 999, and -1 leaves only 0. A mail
    // port out of range becomes 0; it is neither clamped to 65535 nor wrapped to 4464. An empty
    // value has no common meaning: it turns PrefixFiles on but UploadStatus off. For the origins,
    // the key in Security wins by being set at all, so a lone comma there gives an empty list and
    // the Resumable key is not consulted. The 40-character prefix is cut to 31.
    const Case cases[] = {
        // Numbers: the leading integer, a text without one counting 0.
        {"maxsize digits", "[Security]\nMaxsize=1000\n", [](const Policy& p) { return p.maxsize == 1000 && p.LargestLength() == 999; }},
        {"maxsize with a unit", "[Security]\nMaxsize=10MB\n", [](const Policy& p) { return p.maxsize == 10; }},
        {"maxsize no number", "[Security]\nMaxsize=lots\n", [](const Policy& p) { return p.maxsize == 0 && !p.LargestLength(); }},
        {"maxsize negative refuses all", "[Security]\nMaxsize=-1\n", [](const Policy& p) { return p.maxsize == -1 && p.LargestLength() == 0; }},
        {"free space past 32 bits", "[Security]\nFreeSpace=5000000000\n", [](const Policy& p) { return p.freeSpace == 5000000000; }},
        {"mail port out of range", "[Security]\nMailPort=70000\n", [](const Policy& p) { return p.mailPort == 0; }},
        {"scan timeout at least 1", "[Security]\nVirusScanTimeout=-3\n", [](const Policy& p) { return p.virusScanTimeout.count() == 1; }},
        {"authorize timeout at least 1", "[Authorize]\nTimeout=0\n", [](const Policy& p) { return p.authorizeTimeout.count() == 1; }},
        {"webhook timeout at least 1", "[Webhook]\nTimeout=x\n", [](const Policy& p) { return p.webhookTimeout.count() == 1; }},
        {"caps below 0 are none", "[Resumable]\nMaxPerClient=-4\nMaxUnfinished=-1\n",
         [](const Policy& p) { return p.resumableMaxPerClient == 0 && p.resumableMaxUnfinished == 0; }},
        {"expiry below 0 is never", "[Resumable]\nExpiry=-10\nMaxChunk=-1\n",
         [](const Policy& p) { return p.resumableExpiry.count() == 0 && p.resumableMaxChunk == 0; }},
        // Switches, each with its own word and comparison.
        {"dump page only exact 1", "[Quaxel]\nEnableDump=yes\n", [](const Policy& p) { return !p.dumpPage; }},
        {"dump page 1", "[Quaxel]\nEnableDump=1\n", [](const Policy& p) { return p.dumpPage; }},
        {"sub folder cut to 1", "[Quaxel]\nCreateSubDir=10\n", [](const Policy& p) { return p.createSubDir; }},
        {"prefix empty is on", "[Quaxel]\nPrefixFiles=\n", [](const Policy& p) { return p.prefixFiles; }},
        {"prefix NO is off", "[Quaxel]\nPrefixFiles=NO\n", [](const Policy& p) { return !p.prefixFiles; }},
        {"status empty is off", "[UploadStatus]\nUploadStatus=\n", [](const Policy& p) { return !p.progressPage; }},
        {"status 1 with blanks", "[UploadStatus]\nUploadStatus = 1   \n", [](const Policy& p) { return p.progressPage; }},
        {"resumable only yes", "[Resumable]\nEnable=on\n", [](const Policy& p) { return !p.resumable; }},
        {"resumable YES", "[Resumable]\nEnable=YES\n", [](const Policy& p) { return p.resumable; }},
        {"base64 attachments", "[Security]\nMailUUAttType=mime\nMailUUAttFile=x\n",
         [](const Policy& p) { return !p.mailUuencode && p.mailAttach; }},
        {"mail security", "[Security]\nMailSecurity=StartTLS\n", [](const Policy& p) { return p.mailSecurity == MailSecurity::StartTls; }},
        {"mail security unknown is plain", "[Security]\nMailSecurity=ssl\n", [](const Policy& p) { return p.mailSecurity == MailSecurity::None; }},
        // Lists and their off words.
        {"reject none", "[Security]\nRejectExt=NONE\n", [](const Policy& p) { return p.rejectExt.off; }},
        {"accept a list", "[Security]\nAcceptExt=.gif .jpg\n",
         [](const Policy& p) { return !p.acceptExt.off && p.acceptExt.text == ".gif .jpg"; }},
        {"origins split", "[Security]\nAllowOrigin=https://a.example, https://b.example\thttps://c.example\n",
         [](const Policy& p) { return p.allowOrigin.size() == 3 && p.allowOrigin[2] == "https://c.example"; }},
        {"older origins stand in", "[Resumable]\nAllowOrigin=*\n",
         [](const Policy& p) { return p.allowOrigin == std::vector<std::string>{"*"}; }},
        {"newer origins win", "[Security]\nAllowOrigin=https://a.example\n[Resumable]\nAllowOrigin=*\n",
         [](const Policy& p) { return p.allowOrigin == std::vector<std::string>{"https://a.example"}; }},
        // Set, even to no entry at all, the newer key is the one read.
        {"newer origins set to none", "[Security]\nAllowOrigin=,\n[Resumable]\nAllowOrigin=*\n",
         [](const Policy& p) { return p.allowOrigin.empty() && p.sharedOriginsSet; }},
        // Texts, with the off words and stand-ins of their keys.
        {"json log NONE is off", "[Quaxel]\nJsonLogFile=NONE\n", [](const Policy& p) { return p.jsonLogFile.empty(); }},
        {"fixed dump name", "[Quaxel]\nTempFilename=body.tmp\n",
         [](const Policy& p) { return !p.generatedDumpName && p.tempFilename == "body.tmp"; }},
        {"store folder trailing slash", "[Resumable]\nStoreDir=/srv/store///\n",
         [](const Policy& p) { return p.resumableStoreDir == "/srv/store"; }},
        {"a long value is cut", "[Quaxel]\nPrefix=0123456789012345678901234567890123456789\n",
         [](const Policy& p) { return p.prefix.size() == 31; }},
    };
    // Each text is parsed on its own, so keys it does not name have their defaults and no case
    // affects the next. The name is printed on failure to tell which row it was.
    for (const Case& c : cases) EXPECT_TRUE(c.holds(Parsed(c.text))) << c.name;
}

// One parse per version of the file: every request of a version shares it,
// and the next request after an edit reads the new one.
TEST(Policy, ParsedOncePerVersion) {
    TempDir dir;
    const std::string ini = dir / "site.ini";
    WriteFile(ini, "[Security]\nMaxsize=100\n");
    // A version changed within the file clock's current tick is read again
    // by every request: wait until the tick is over.
    for (;;) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // The file was written just above, so its stamp is expected to exist and is dereferenced
        // unchecked. The coarse clock moves in ticks; a finer one could run ahead of the time
        // given to the file.
        if (platform::StampSettled(*platform::StampOf(ini), now)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Two Settings objects stand for two requests that read the same version of the file.
    Settings first, second;
    first.ConfigurationPath = second.ConfigurationPath = ini;
    EXPECT_EQ(PolicyOf(first).maxsize, 100);
    // Compares addresses, not contents: both requests must get the very same parsed object, where
    // two equal parses would fail.
    EXPECT_EQ(&PolicyOf(first), &PolicyOf(second));

    WriteFile(ini, "[Security]\nMaxsize=200000\n");
    // The first request has already fetched its policy, so the edit must not reach it. The older
    // version also has to stay alive for as long as a request holds it.
    EXPECT_EQ(PolicyOf(first).maxsize, 100) << "a request keeps the version it began with";
    // Has not fetched a policy yet, so its first call looks at the file as it is now and finds
    // 200000.
    Settings next;
    next.ConfigurationPath = ini;
    EXPECT_EQ(PolicyOf(next).maxsize, 200000);
}

}  // namespace
}  // namespace qxl

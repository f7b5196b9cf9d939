#include "intake/local_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "config/config_keys.h"
#include "platform/file.h"
#include "tests/support/intake_env.h"

namespace qxl {
namespace {

using test::IntakeEnv;

LocalFile Place(IntakeEnv& env, const std::string& remote) {
    env.req.info.RemoteFilename = remote;
    return CreateLocalFile(env.req);
}

TEST(LocalFile, NamesAndResults) {
    struct Case {
        const char* config;
        const char* remote;
        IntakeResult result;
        std::string name;  // inside the target directory
    } cases[] = {
        {"", "photo.jpg", IntakeResult::Stored, "photo.jpg"},
        {"[Quaxel]\nPrefixFiles=yes\n[Internal]\nCounter=41\n", "photo.jpg", IntakeResult::Stored, "upl42-photo.jpg"},
        {"[Quaxel]\nPrefixFiles=\n", "a.txt", IntakeResult::Stored, "upl1-a.txt"},
        {"[Quaxel]\nPrefixFiles=NO\n", "a.txt", IntakeResult::Stored, "a.txt"},
        {"[Quaxel]\nPrefixFiles=1\nPrefix=doc_\n", "a.txt", IntakeResult::Stored, "doc_1-a.txt"},
        {"[Security]\nRejectExt=.EXE\n", "a.exe", IntakeResult::ExtensionRefused, "a.exe"},
        {"[Security]\nAcceptExt=.GIF\n", "a.jpg", IntakeResult::ExtensionRefused, "a.jpg"},
        {"[Security]\nRejectExt=.TAR.GZ .EXE\n", "b.tar.gz", IntakeResult::ExtensionRefused, "b.tar.gz"},
        {"[Security]\nAcceptExt=.TAR.GZ\n", "b.tar.gz", IntakeResult::Stored, "b.tar.gz"},
        {"[Security]\nRejectExt=.PHP\n", "shell.php.", IntakeResult::ExtensionRefused, "shell.php."},
        {"[Security]\nRejectExt=.PHP\n", "shell.php ", IntakeResult::ExtensionRefused, "shell.php "},
        {"", ".htaccess", IntakeResult::ExtensionRefused, ".htaccess"},
        {"[Quaxel]\nPrefixFiles=yes\n", "Web.Config", IntakeResult::ExtensionRefused, "upl1-Web.Config"},
        {"", "\r\n", IntakeResult::CannotCreate, "\r\n"},
        {"", "a\rb.txt", IntakeResult::CannotCreate, "a\rb.txt"},
        {"", "bell\a.txt", IntakeResult::CannotCreate, "bell\a.txt"},
        {"", "esc\x1B[2J.txt", IntakeResult::CannotCreate, "esc\x1B[2J.txt"},
        {"", "tab\tname.txt", IntakeResult::CannotCreate, "tab\tname.txt"},
        {"", "del\x7F.txt", IntakeResult::CannotCreate, "del\x7F.txt"},
        {"", "csi\x9B" "2J.txt", IntakeResult::CannotCreate, "csi\x9B" "2J.txt"},  // 8-bit C1
        {"", "nel\xC2\x85.txt", IntakeResult::CannotCreate, "nel\xC2\x85.txt"},  // C1 in UTF-8
        {"", "caf\xC3\xA9.txt", IntakeResult::Stored, "caf\xC3\xA9.txt"},  // UTF-8 is no control
        {"", "\xE9t\xE9.txt", IntakeResult::Stored, "\xE9t\xE9.txt"},      // nor is Latin-1
        {"", "..", IntakeResult::ExtensionRefused, ".."},  // a trailing dot
        {"", "", IntakeResult::CannotCreate, ""},  // the name was all directory
    };
    for (const Case& c : cases) {
        IntakeEnv env(c.config);
        LocalFile local = Place(env, c.remote);
        EXPECT_EQ(local.result, c.result) << c.remote;
        EXPECT_EQ(bool(local.file), c.result == IntakeResult::Stored) << c.remote;
        EXPECT_EQ(env.req.info.LocalFilename, env.target + "/" + c.name);
        EXPECT_EQ(env.StoredFiles().size(), c.result == IntakeResult::Stored ? 1u : 0u) << c.remote;
    }
}

TEST(LocalFile, SecondUploadOfTheSameNameLeavesTheFirst) {
    IntakeEnv env;
    {
        LocalFile first = Place(env, "photo.jpg");
        ASSERT_TRUE(first.file);
        ASSERT_TRUE(platform::WriteAll(first.file.Get(), "first", 5));
    }
    EXPECT_EQ(Place(env, "photo.jpg").result, IntakeResult::FileExists);
    EXPECT_EQ(test::ReadFile(env.target + "/photo.jpg"), "first");
}

TEST(LocalFile, NeverFollowsALinkOfThatName) {
    IntakeEnv env;
    std::string elsewhere = env.dir / "elsewhere";
    std::filesystem::create_symlink(elsewhere, env.target + "/a.txt");
    EXPECT_EQ(Place(env, "a.txt").result, IntakeResult::FileExists);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST(LocalFile, MissingTargetDirectoryCannotCreate) {
    IntakeEnv env;
    env.req.info.TargetDirectory = env.target + "/missing";
    EXPECT_EQ(Place(env, "a.txt").result, IntakeResult::CannotCreate);
}

TEST(LocalFile, ANameThatDoesNotFitIsNotCut) {
    IntakeEnv env("[Security]\nRejectExt=.EXE\n");
    std::size_t room = 127 - env.target.size() - 1;
    // Cut to 127 characters, "a.exe.txt" would become "a.exe".
    std::string name = std::string(room - 5, 'n') + ".exe.txt";
    LocalFile local = Place(env, name);
    EXPECT_EQ(local.result, IntakeResult::CannotCreate);
    EXPECT_EQ(env.req.info.LocalFilename.size(), 127u);
    EXPECT_TRUE(env.StoredFiles().empty());

    std::string fits(room, 'f');
    EXPECT_EQ(Place(env, fits).result, IntakeResult::Stored);
    EXPECT_EQ(env.req.info.LocalFilename, env.target + "/" + fits);
}

TEST(LocalFile, ConcurrentUploadsOfOneNameCreateItOnce) {
    IntakeEnv env;
    std::vector<IntakeResult> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            Request req(nullptr);
            req.settings.ConfigurationPath = env.req.settings.ConfigurationPath;
            req.settings.WindowsDirectory = env.req.settings.WindowsDirectory;
            req.info.TargetDirectory = env.target;
            req.info.RemoteFilename = "same.bin";
            results[i] = CreateLocalFile(req).result;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), IntakeResult::Stored), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), IntakeResult::FileExists), 7);
}

TEST(LocalFile, TracesEachStep) {
    IntakeEnv env("[Security]\nAcceptExt=.GIF\n", /*trace=*/true);
    Place(env, "a.gif");
    Place(env, "a.gif");
    Place(env, "a.png");
    std::string path = env.target + "/a.gif";
    EXPECT_EQ(env.TraceMessages(),
              (std::vector<std::string>{
                  "Internal counter incrementation...", "Internal counter now set to: 1",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension Accepted!",
                  "Local file to create is: " + path, "Openning the associated local file...",
                  "Internal counter incrementation...", "Internal counter now set to: 2",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension Accepted!",
                  "Local file already exists!",
                  "Internal counter incrementation...", "Internal counter now set to: 3",
                  "Do we got to reject the file base on the extension?", "Extension Accepted!",
                  "Do we accept the file base on the extension?", "Extension rejected!",
              }));
}

}  // namespace
}  // namespace qxl

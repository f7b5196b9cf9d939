// SPDX-License-Identifier: Apache-2.0
#include "actions/notice_mail.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "actions/attachment_encoder.h"
#include "actions/smtp_text.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/smtp_sink.h"

namespace qxl {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::SmtpSink;
using test::TempDir;
using test::WriteFile;

using Keys = std::map<std::string, std::string>;

TEST(SmtpTextEncoderTest, LineEndsAndTransparency) {
    struct Case {
        std::vector<std::string> pieces;
        const char* wire;
    };
    const Case cases[] = {
        {{"a\nb\n"}, "a\r\nb\r\n"},
        {{"a\r\nb"}, "a\r\nb"},
        {{".x\n..\n.\nend"}, "..x\r\n...\r\n..\r\nend"},
        {{"a.b\n x.\n"}, "a.b\r\n x.\r\n"},
        {{"x\r", "\n.y"}, "x\r\n..y"},
        {{"x\n", ".", "\n"}, "x\r\n..\r\n"},
        {{"lone\rcr"}, "lone\rcr"},
        {{"\n\n"}, "\r\n\r\n"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        SmtpTextEncoder encoder;
        std::string wire;
        for (const std::string& piece : c.pieces) encoder.Append(piece, wire);
        EXPECT_EQ(wire, c.wire);
    }
}

// A loopback port that nobody listens on.
uint16_t ClosedPort() {
    platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return 0;
    }
    return ntohs(a.sin_port);
}

constexpr const char* kHeader =
    "To: <clerk@example.test>\r\n"
    "Subject: New upload\r\n"
    "X-Mailer: Quaxel HTTP File Upload Extension V.2.01\r\n";

// A listening loopback socket on a port the system picks, for servers that
// misbehave on purpose.
platform::Fd LoopbackListener(uint16_t& port) {
    platform::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return {};
    port = ntohs(a.sin_port);
    return listener;
}

class NoticeMailTest : public ::testing::Test {
protected:
    // Writes [Security] with SendMail on, the given keys over the defaults.
    void Configure(const Keys& keys) {
        Keys all{{"SendMail", "yes"},
                 {"MailHost", "127.0.0.1"},
                 {"MailTo", "clerk@example.test"},
                 {"MailFrom", "quaxel@example.test"},
                 {"MailSubject", "New upload"},
                 {"MailFile", mailFile_}};
        for (const auto& [name, value] : keys) all[name] = value;
        std::string ini = "[Security]\n";
        for (const auto& [name, value] : all) {
            if (value != "<absent>") ini += name + "=" + value + "\n";
        }
        WriteFile(settings_.ConfigurationPath, ini);
        // Each mail is another request's: it reads the file as it is now.
        settings_.profile = platform::ProfileSnapshot();
    }

    MailResult Send(const Keys& keys) {
        Configure(keys);
        return SendNoticeMail(settings_, stored_);
    }

    TempDir dir_;
    Settings settings_ = [this] {
        Settings s;
        s.ConfigurationPath = dir_ / "quaxel.ini";
        return s;
    }();
    std::string mailFile_ = dir_ / "notice.txt";
    std::string stored_ = dir_ / "photo file.jpg";
    std::string messages_ = [this] {
        std::string path = dir_ / "messages";
        std::filesystem::create_directory(path);
        return path;
    }();
};

TEST_F(NoticeMailTest, MailFileArrivesWithHeaderAndPeriodsIntact) {
    SmtpSink sink(messages_);
    ASSERT_NE(sink.port(), 0) << "tests/support/smtp_sink.py did not start";
    WriteFile(mailFile_, "A file arrived.\n.hidden line\n.\n..two\ndos line\r\nlast, no end");

    EXPECT_EQ(Send({{"MailPort", std::to_string(sink.port())}}), MailResult::Sent);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0], std::string(kHeader) +
                                      "A file arrived.\r\n.hidden line\r\n.\r\n..two\r\n"
                                      "dos line\r\nlast, no end\r\n");
    EXPECT_EQ(sink.Envelopes()[0], "127.0.0.1\nquaxel@example.test\nclerk@example.test\n");
}

TEST_F(NoticeMailTest, EmptyMailFileSendsTheHeaderOnly) {
    SmtpSink sink(messages_);
    ASSERT_NE(sink.port(), 0);
    WriteFile(mailFile_, "");
    EXPECT_EQ(Send({{"MailPort", std::to_string(sink.port())}, {"MailSubject", "<absent>"},
                    {"MailFrom", "<absent>"}}),
              MailResult::Sent);
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_EQ(sink.Messages()[0],
              "To: <clerk@example.test>\r\nSubject: \r\n"
              "X-Mailer: Quaxel HTTP File Upload Extension V.2.01\r\n\r\n");
    EXPECT_EQ(sink.Envelopes()[0], "127.0.0.1\nnobody\nclerk@example.test\n");
}

TEST_F(NoticeMailTest, AttachmentDecodesToTheUpload) {
    SmtpSink sink(messages_);
    ASSERT_NE(sink.port(), 0);
    std::mt19937 random(5);
    // 14 bytes on the last line: its uuencode length character is a period.
    std::string upload(45 * 111 + 14, '\0');
    for (char& c : upload) c = char(random() & 0xff);
    WriteFile(stored_, upload);

    const std::pair<const char*, const char*> cases[] = {
        {"standard", "begin 660 photo file.jpg"},
        {"Standard", "begin 660 photo file.jpg"},
        {"base64", "begin-base64 660 photo file.jpg"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        std::filesystem::remove(stored_ + ".uu");
        ASSERT_EQ(Send({{"MailPort", std::to_string(sink.port())},
                        {"MailUUAttFile", "yes"},
                        {"MailUUAttType", cases[i].first}}),
                  MailResult::Sent);
        EXPECT_TRUE(std::filesystem::exists(stored_ + ".uu"));  // left in place
        ASSERT_EQ(sink.Messages().size(), i + 1);
        std::string message = sink.Messages()[i];
        EXPECT_EQ(message.rfind(kHeader, 0), 0u);
        EXPECT_NE(message.find(std::string("\r\n") + cases[i].second + "\r\n"), std::string::npos);

        // Stored the way a Unix mailbox keeps it, then decoded by the real tool.
        std::string unix;
        for (char c : message) {
            if (c != '\r') unix += c;
        }
        WriteFile(dir_ / "mailbox", unix);
        std::string decoded = dir_ / "decoded";
        std::filesystem::remove(decoded);
        ASSERT_EQ(std::system(("uudecode -o " + decoded + " " + (dir_ / "mailbox")).c_str()), 0);
        EXPECT_EQ(ReadFile(decoded), upload);
    }
}

TEST_F(NoticeMailTest, RefusedRecipientGives1322) {
    SmtpSink sink(messages_, /*refuseRecipient=*/true);
    ASSERT_NE(sink.port(), 0);
    WriteFile(mailFile_, "text\n");
    EXPECT_EQ(Send({{"MailPort", std::to_string(sink.port())}}), MailResult::Refused);
    EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(NoticeMailTest, MailFileReadFailureGives1323) {
    SmtpSink sink(messages_);
    ASSERT_NE(sink.port(), 0);
    // A directory opens, but reading it fails once the dialogue is under way.
    EXPECT_EQ(Send({{"MailPort", std::to_string(sink.port())}, {"MailFile", dir_.path()}}),
              MailResult::MailFileReadFailed);
    EXPECT_TRUE(sink.Messages().empty());
}

// Failures found before any server is reached. Where the mail must stop
// before the name lookup or the connection, the host or port given would
// fail that later step with a different code.
TEST_F(NoticeMailTest, EarlyFailures) {
    WriteFile(mailFile_, "text\n");
    const std::string closed = std::to_string(ClosedPort());
    struct Case {
        const char* label;
        Keys keys;
        MailResult result;
    };
    const Case cases[] = {
        {"SendMail absent", {{"SendMail", "<absent>"}, {"MailHost", "no-such-host.invalid"}},
         MailResult::SwitchedOff},
        {"SendMail no", {{"SendMail", "no"}, {"MailHost", "no-such-host.invalid"}},
         MailResult::SwitchedOff},
        {"SendMail NO", {{"SendMail", "NO"}, {"MailHost", "no-such-host.invalid"}},
         MailResult::SwitchedOff},
        {"no @", {{"MailTo", "clerk"}, {"MailHost", "no-such-host.invalid"}},
         MailResult::NoAtInRecipient},
        {"MailTo absent", {{"MailTo", "<absent>"}, {"MailHost", "no-such-host.invalid"}},
         MailResult::NoAtInRecipient},
        {"unknown host", {{"MailHost", "no-such-host.invalid"}}, MailResult::UnknownHost},
        {"empty host", {{"MailHost", ""}}, MailResult::UnknownHost},
        {"closed port", {{"MailPort", closed}}, MailResult::NoConnection},
        {"port without digits", {{"MailPort", "smtp"}}, MailResult::NoConnection},
        {"port out of range", {{"MailPort", "65536"}}, MailResult::NoConnection},
        {"mail file missing", {{"MailPort", closed}, {"MailFile", dir_ / "missing.txt"}},
         MailResult::MailFileOpenFailed},
        {"mail file default", {{"MailPort", closed}, {"MailFile", "<absent>"}},
         MailResult::MailFileOpenFailed},
        {"attachment of a missing upload",
         {{"MailPort", closed}, {"MailUUAttFile", "yes"}}, MailResult::AttachmentSourceOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Send(c.keys), c.result);
    }
}

TEST_F(NoticeMailTest, NoUploadMeansNoAttachmentFile) {
    MailJob job;
    job.attachmentSwitch = "yes";
    EXPECT_EQ(TransferMail(job, ""), MailResult::AttachmentSourceOpenFailed);
    EXPECT_FALSE(std::filesystem::exists(".uu"));
}

// "<upload>.uu" may be taken already: by another client's stored upload of
// that name, an earlier mail's attachment, or a link planted there. The
// attachment goes into the first free name, everything there keeps its
// bytes, and the mail carries the upload under the upload's own name.
TEST_F(NoticeMailTest, AttachmentTakesAFreeNameAndLeavesExistingFilesAlone) {
    SmtpSink sink(messages_);
    ASSERT_NE(sink.port(), 0);
    const std::string upload = "the upload\n.a line with a period\n" + std::string(100, 'x');
    struct Case {
        const char* label;
        std::vector<std::string> taken;  // suffixes of the upload's name
        std::string used;
        bool link = false;  // the first taken name is a link to a file not there
    };
    const Case cases[] = {
        {"nothing there", {}, ".uu"},
        {"another client's upload", {".uu"}, ".1.uu"},
        {"several", {".uu", ".1.uu", ".2.uu"}, ".3.uu"},
        {"a gap", {".uu", ".2.uu"}, ".1.uu"},
        {"a dangling link", {".uu"}, ".1.uu", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const std::string folder = dir_ / ("case" + std::to_string(i));
        std::filesystem::create_directory(folder);
        const std::string stored = folder + "/photo file.jpg";
        const std::string elsewhere = folder + "/elsewhere";
        WriteFile(stored, upload);
        std::set<std::string> before;
        for (const std::string& suffix : c.taken) {
            if (c.link && suffix == c.taken.front()) {
                std::filesystem::create_symlink(elsewhere, stored + suffix);
            } else {
                WriteFile(stored + suffix, "someone else's upload" + suffix);
            }
            before.insert("photo file.jpg" + suffix);
        }

        Configure({{"MailPort", std::to_string(sink.port())}, {"MailUUAttFile", "yes"}});
        ASSERT_EQ(SendNoticeMail(settings_, stored), MailResult::Sent);

        for (const std::string& suffix : c.taken) {
            if (c.link && suffix == c.taken.front()) {
                EXPECT_TRUE(std::filesystem::is_symlink(stored + suffix));
                EXPECT_FALSE(std::filesystem::exists(elsewhere));
            } else {
                EXPECT_EQ(ReadFile(stored + suffix), "someone else's upload" + suffix);
            }
        }
        std::set<std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            after.insert(entry.path().filename().string());
        before.insert({"photo file.jpg", "photo file.jpg" + c.used});
        EXPECT_EQ(after, before);  // the attachment is left in place, nothing else is new

        ASSERT_EQ(sink.Messages().size(), i + 1);
        const std::string message = sink.Messages()[i];
        EXPECT_NE(message.find("\r\nbegin 660 photo file.jpg\r\n"), std::string::npos);
        std::string unix;
        for (char ch : message) {
            if (ch != '\r') unix += ch;
        }
        WriteFile(folder + "/mailbox", unix);
        ASSERT_EQ(std::system(("uudecode -o " + folder + "/decoded " + folder + "/mailbox").c_str()), 0);
        EXPECT_EQ(ReadFile(folder + "/decoded"), upload);
        // What went out is the file left in place.
        const std::string attachment = ReadFile(stored + c.used);
        EXPECT_EQ(unix.substr(unix.find("MIME-Version: 1.0\n"), attachment.size()), attachment);
    }
}

// Servers that do not behave: each ends the mail with 1320, without waiting
// longer than the timeouts allow.
TEST_F(NoticeMailTest, SilentOrBrokenServersGive1320) {
    WriteFile(mailFile_, "text\n");
    struct Case {
        const char* label;
        std::string greeting;  // what the server says before it stops
        bool close;            // then closes, or stays silent
    };
    const Case cases[] = {
        {"silent", "", false},
        {"closes at once", "", true},
        {"not a reply", "hello there\r\n", false},
        {"unfinished reply", "220-wait\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        uint16_t port = 0;
        platform::Fd listener = LoopbackListener(port);
        ASSERT_TRUE(listener);
        Configure({{"MailPort", std::to_string(port)}});
        MailJob job;
        ASSERT_EQ(PrepareMail(job, settings_), MailResult::Prepared);
        job.timeouts = {.connect = 2s, .reply = 200ms, .send = 2s};
        // The client's connection is complete in the backlog before accept.
        std::thread server([&] {
            platform::Fd conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            ASSERT_TRUE(platform::WriteAll(conn.Get(), c.greeting.data(), c.greeting.size()));
            char byte;
            // Silent until the client gives up and closes.
            while (!c.close && ::recv(conn.Get(), &byte, 1, 0) > 0) {
            }
        });
        EXPECT_EQ(TransferMail(job, stored_), MailResult::ReadFailed);
        server.join();
    }
}

// A server that answers everything, but a byte at a time: each reply arrives
// well within its own timeout, yet the dialogue as a whole ends at its
// deadline instead of lasting as long as the server likes.
TEST_F(NoticeMailTest, DrippingServerIsCutOffAtTheDialogueDeadline) {
    WriteFile(mailFile_, "text\n");
    uint16_t port = 0;
    platform::Fd listener = LoopbackListener(port);
    ASSERT_TRUE(listener);
    Configure({{"MailPort", std::to_string(port)}});

    std::atomic<bool> stop{false};
    std::atomic<int> repliesStarted{0};
    std::thread server([&] {
        platform::Fd conn(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        ::fcntl(conn.Get(), F_SETFL, O_NONBLOCK);
        // A reply for the greeting and for every line the client sends, each
        // dripped over about 240 ms.
        int owed = 1;
        std::string pending;
        bool inData = false;
        while (!stop) {
            char buffer[4096];
            ssize_t n = ::recv(conn.Get(), buffer, sizeof buffer, 0);
            if (n == 0) break;
            if (n > 0) pending.append(buffer, std::size_t(n));
            for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (inData) {
                    if (line == ".\r") inData = false, ++owed;
                } else {
                    ++owed;
                    if (line == "DATA\r") inData = true;
                }
            }
            if (owed > 0) {
                --owed;
                ++repliesStarted;
                for (char c : std::string("250 ok\r\n")) {
                    if (stop) break;
                    std::this_thread::sleep_for(30ms);
                    if (::send(conn.Get(), &c, 1, MSG_NOSIGNAL) != 1) stop = true;
                }
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
    });
    MailJob job;
    ASSERT_EQ(PrepareMail(job, settings_), MailResult::Prepared);
    // Without the deadline, seven replies of 240 ms each would all arrive.
    job.timeouts = {.connect = 2s, .reply = 2s, .send = 2s, .dialogue = 600ms};
    EXPECT_EQ(TransferMail(job, stored_), MailResult::ReadFailed);
    EXPECT_LT(repliesStarted.load(), 7);
    stop = true;
    server.join();
}

}  // namespace
}  // namespace qxl

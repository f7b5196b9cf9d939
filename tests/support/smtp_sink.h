// SPDX-License-Identifier: Apache-2.0
// Starts tests/support/smtp_sink.py (a real aiosmtpd server on loopback) for
// one test and stops it afterwards.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qxl::test {

// Debian's interpreter, the one python3-aiosmtpd is installed for.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// The build names the folder: a path taken from __FILE__ can be relative to
// the compiler's working directory (a compiler cache rewrites paths).
inline std::string SupportScript(const char* name) {
    return (std::filesystem::path(QUAXEL_TEST_SUPPORT_DIR) / name).string();
}

class SmtpSink {
public:
    // Saves each message into folder; refuseRecipient answers RCPT with 550.
    explicit SmtpSink(std::string folder, bool refuseRecipient = false)
        : folder_(std::move(folder)) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = SupportScript("smtp_sink.py");
        std::vector<std::string> args{kSystemPython, script, folder_};
        if (refuseRecipient) args.push_back("--refuse-recipient");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kSystemPython, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];

        // The first line is the port; end of file (no port) if it failed.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        port_ = uint16_t(std::atoi(line.c_str()));
    }

    ~SmtpSink() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // 0 when the server did not start.
    uint16_t port() const { return port_; }

    // The saved messages (data as received, CR LF line ends), in order.
    std::vector<std::string> Messages() const { return Read(".eml"); }
    // Their envelopes: HELO name, MAIL FROM, RCPT TO..., one a line.
    std::vector<std::string> Envelopes() const { return Read(".env"); }

private:
    std::vector<std::string> Read(const char* extension) const {
        std::vector<std::string> texts;
        for (int n = 0; std::filesystem::exists(folder_ + "/" + std::to_string(n) + extension); ++n) {
            texts.push_back(ReadFile(folder_ + "/" + std::to_string(n) + extension));
        }
        return texts;
    }

    std::string folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    uint16_t port_ = 0;
};

}  // namespace qxl::test

// SPDX-License-Identifier: Apache-2.0
// A configuration directory of its own for each test, the test server wired
// to it, and readers for the logs the extension writes there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qxl::test {

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QUAXEL_CONFIG_DIR", config.path().c_str(), 1);
        ::setenv("QUAXEL_PAUSE_SCALE", "0", 1);
        ::unsetenv("SCRIPT_NAME");
        target = (work / "uploads");
        ::mkdir(target.c_str(), 0755);
        server.SetScript("/scripts/upload.dll");
    }

    // Writes upload.ini: the given lines plus log paths inside the work dir.
    void Configure(const std::string& extra, bool trace = true) {
        std::string ini = "[Quaxel]\nLogFile=" + (work / "access.log") + "\n";
        if (trace) ini += "TraceFile=" + (work / "trace.log") + "\n";
        ini += "TargetDir=" + target + "\n";
        WriteFile(config / "upload.ini", ini + extra);
    }

    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Access-log lines without their time stamps: "id - host - file - code - message".
    std::vector<std::string> AccessLines() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines(ReadFile(work / "access.log"))) out.push_back(line.substr(25));
        return out;
    }

    // Trace messages without their time stamps (blank separator lines kept as "").
    std::vector<std::string> TraceMessages() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines(ReadFile(work / "trace.log")))
            out.push_back(line.size() >= 25 ? line.substr(25) : line);
        return out;
    }

    TempDir config;
    TempDir work;
    std::string target;
    TestServer server;
};

}  // namespace qxl::test

// SPDX-License-Identifier: Apache-2.0
// A request for the intake pieces: its own configuration file, target
// directory and trace log in a temp directory, and no server behind it (the
// intake pieces only trace; nothing here may write the access log).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "request/request.h"
#include "tests/support/temp_dir.h"

namespace qxl::test {

class IntakeEnv {
public:
    // config: INI text for quaxel.ini (sections included), may be empty.
    explicit IntakeEnv(const std::string& config = "", bool trace = false) {
        configPath = dir / "quaxel.ini";
        if (!config.empty()) WriteFile(configPath, config);
        target = dir / "target";
        ::mkdir(target.c_str(), 0755);
        req.settings.ConfigurationPath = configPath;
        req.settings.TraceFile = trace ? dir / "trace.log" : "none";
        req.info.TargetDirectory = target;
    }

    // Trace messages without their time stamps ("Thu Aug 06 02:04:06 PM - ").
    std::vector<std::string> TraceMessages() const {
        std::vector<std::string> out;
        std::string text = ReadFile(dir / "trace.log");
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            out.push_back(line.size() >= 25 ? line.substr(25) : line);
            start = end + 1;
        }
        return out;
    }

    // Every regular file under the target directory, by name, with content.
    std::map<std::string, std::string> StoredFiles() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(target))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = ReadFile(entry.path().string());
        return files;
    }

    TempDir dir;
    std::string configPath;
    std::string target;
    Request req{nullptr};
};

}  // namespace qxl::test

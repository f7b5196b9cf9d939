// SPDX-License-Identifier: Apache-2.0
// A fresh directory under the system temp folder, removed with everything in
// it when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qxl::test {

// Keeps one mkdtemp directory per object and hands out plain string paths inside it. WriteFile and
// ReadFile move whole files in binary, so CR LF and NUL bytes come back unchanged.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxl-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real name only after
        // the call.
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qxl::test

// SPDX-License-Identifier: Apache-2.0
// Small helpers the extension tests share: file names in a folder, and
// reproducible random bytes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace qxl::test {

// Bytes from a seeded generator: the same for the same seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// File names in a folder, sorted (dump files included).
inline std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qxl::test

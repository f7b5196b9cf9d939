// SPDX-License-Identifier: Apache-2.0
// An HTML page of the extension's own, built whole before outcome/ sends it:
// the pieces go to the browser in order, each in one write.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qxl {

struct Page {
    std::vector<std::string> pieces;

    void Add(std::string piece) { pieces.push_back(std::move(piece)); }
};

}  // namespace qxl

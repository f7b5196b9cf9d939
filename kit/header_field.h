// SPDX-License-Identifier: Apache-2.0
// One header line as a name and a value: what a client sent, what an
// extension or a stage answers, what a post carries. Neither is encoded or
// checked here; each producer says what it holds.
#pragma once

#include <string>

namespace qxkit {

struct HeaderField {
    std::string name;
    std::string value;
};

}  // namespace qxkit

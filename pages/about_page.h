// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "pages/page.h"

namespace qxl {

// The /about page: name, version, interface version and two facts about the
// hosting server, SERVER_SOFTWARE and SERVER_PROTOCOL (HTML-escaped here: a
// server may echo request data in them).
Page AboutPage(const std::string& serverSoftware, const std::string& serverProtocol);

}  // namespace qxl

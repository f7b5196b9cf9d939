// SPDX-License-Identifier: Apache-2.0
// Whether the extension can keep the last upload identifier it handed out,
// judged for the account the server runs as, so that an operator learns at
// start (or from quaxel-check) that identifiers may repeat after a restart.
#pragma once

#include <optional>
#include <string>

#include "check/user_access.h"

namespace qxl::check {

// A sentence saying why who can keep the identifier file in none of its
// places (beside the configuration in configDir, then in stateDir) and what
// follows; nullopt when one of them works. An empty configDir is the working
// directory, an empty stateDir no place.
std::optional<std::string> WhyUploadIdsCannotBeKept(const Identity& who, const std::string& configDir,
                                                    const std::string& stateDir);

}  // namespace qxl::check

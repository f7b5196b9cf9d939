// SPDX-License-Identifier: Apache-2.0
// Whether the extension can keep its state where it looks for it (the file
// counter in the configuration file, the last upload identifier beside it or
// in the state folder), judged for the account the server runs as, so that an
// operator learns at start (or from quaxel-check) that numbers may repeat.
#pragma once

#include <optional>
#include <string>

#include "readiness/user_access.h"

namespace qxl::readiness {

// Why who cannot save the file counter in the configuration file (rewrite
// the file, or make its lock file and a new copy in its folder), as a
// sentence part; nullopt when it can.
std::optional<std::string> WhyCounterCannotBeSaved(const Identity& who, const std::string& configPath);

// The effect of a counter that cannot be saved, for the sentence's end.
extern const char* const kCounterNotSaved;

// A sentence saying why who can keep the identifier file in none of its
// places (beside the configuration in configDir, then in stateDir) and what
// follows; nullopt when one of them works. An empty configDir is the working
// directory, an empty stateDir no place.
std::optional<std::string> WhyUploadIdsCannotBeKept(const Identity& who, const std::string& configDir,
                                                    const std::string& stateDir);

}  // namespace qxl::readiness

// SPDX-License-Identifier: Apache-2.0
// Whether a bucket target ([Storage] Kind=s3) can take files: its settings,
// its credentials, and an answer of the bucket itself, asked at once.
#pragma once

#include <optional>
#include <string>

namespace qxl::readiness {

// A sentence saying why the configuration file's bucket would refuse every
// upload, nullopt when it answers (or [Storage] is off). Never names a key.
std::optional<std::string> StorageProblem(const std::string& configPath);

}  // namespace qxl::readiness

// SPDX-License-Identifier: Apache-2.0
#include "readiness/storage_check.h"

#include "config/policy.h"
#include "storage/object_upload.h"

namespace qxl::readiness {

// Turns the storage settings and one probe of the bucket into a sentence for the operator. The
// settings are judged first, so a store that is off or wrongly set up returns before ProbeBucket
// is called; after that the probe's verdict picks the sentence.
std::optional<std::string> StorageProblem(const std::string& configPath) {
    const ObjectStore store = ReadObjectStore(*CurrentPolicy(configPath));
    if (!store.on) return std::nullopt;
    if (!store.problem.empty()) return "[Storage] " + store.problem + ": every upload fails with 968.";
    const ObjectResult probe = ProbeBucket(store);
    const std::string where = "[Storage] bucket " + store.bucket.bucket + " at " + store.bucket.endpoint;
    switch (probe.verdict) {
        case ObjectVerdict::Stored: return std::nullopt;
        case ObjectVerdict::Unreachable:
            return where + " does not answer (" + probe.why + "): every upload fails with 965 until it does.";
        case ObjectVerdict::NoBucket: return where + " does not exist: every upload fails with 966.";
        case ObjectVerdict::CredentialsRefused:
            return where + " refuses the credentials (" + probe.why + "): every upload fails with 967.";
        // These two verdicts leave the switch for the general sentence below, which says only that
        // uploads may fail.
        case ObjectVerdict::NameTaken:
        case ObjectVerdict::Failed: break;
    }
    return where + " answers " + probe.why + ": uploads may fail with 968.";
}

}  // namespace qxl::readiness

// SPDX-License-Identifier: Apache-2.0
#include "storage/object_store.h"

#include <algorithm>
#include <optional>

#include "common/text.h"
#include "platform/file.h"
#include "platform/system.h"

namespace qxl {
namespace {

// Turns the storage settings into an ObjectStore and derives object keys, shown names and part
// sizes from it. ReadObjectStore copies and bounds the settings, then checks endpoint, bucket and
// region, and looks for credentials only when those hold. A bad setting is not thrown but left as
// text in problem, so a caller has to look at both on and problem before it uses the bucket.
constexpr std::size_t kCredentialWidth = 4096;

// A key file's first line, blanks and line ends trimmed; nullopt when it
// cannot be read.
std::optional<std::string> FirstLineOf(const std::string& path) {
    const platform::FileText text = platform::ReadWholeFile(path);
    if (!text) return std::nullopt;
    // A view into text, so the result is copied out before text goes. Without a line end the whole
    // text counts; an empty first line gives "" and not nullopt, which is why the caller tests for
    // both.
    std::string_view line = *text;
    line = line.substr(0, line.find_first_of("\r\n"));
    return std::string(qxkit::TrimBlanks(line));
}

std::string EnvironmentValue(const char* name) {
    return platform::GetEnvironment(name, kCredentialWidth).value_or("");
}

void ReadCredentials(const Policy& policy, ObjectStore& store) {
    const std::string& accessFile = policy.storageAccessKeyFile;
    const std::string& secretFile = policy.storageSecretKeyFile;
    // One file without the other is refused, not completed from the environment, so a key pair
    // never mixes two sources.
    if (accessFile.empty() != secretFile.empty()) {
        store.problem = "AccessKeyFile and SecretKeyFile go together";
        return;
    }
    if (!accessFile.empty()) {
        std::optional<std::string> access = FirstLineOf(accessFile);
        std::optional<std::string> secret = FirstLineOf(secretFile);
        if (!access || access->empty()) store.problem = "cannot read a key from AccessKeyFile " + accessFile;
        else if (!secret || secret->empty()) store.problem = "cannot read a key from SecretKeyFile " + secretFile;
        // The keys are moved in only when both were read, so a failure leaves no half pair in the
        // store.
        if (!store.problem.empty()) return;
        store.bucket.accessKey = std::move(*access);
        store.bucket.secretKey = std::move(*secret);
        return;
    }
    store.bucket.accessKey = EnvironmentValue("AWS_ACCESS_KEY_ID");
    store.bucket.secretKey = EnvironmentValue("AWS_SECRET_ACCESS_KEY");
    // Unlike the two keys, the token may be empty without being a problem.
    store.bucket.sessionToken = EnvironmentValue("AWS_SESSION_TOKEN");
    if (store.bucket.accessKey.empty() || store.bucket.secretKey.empty())
        store.problem = "no credentials: neither AccessKeyFile/SecretKeyFile nor AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY";
}

}  // namespace

ObjectStore ReadObjectStore(const Policy& policy) {
    ObjectStore store;
    store.on = policy.storageS3;
    if (!store.on) return store;
    std::string endpoint = policy.storageEndpoint;
    while (endpoint.ends_with('/')) endpoint.pop_back();
    store.bucket.endpoint = endpoint;
    store.bucket.region = policy.storageRegion;
    store.bucket.bucket = policy.storageBucket;
    store.bucket.pathStyle = policy.storagePathStyle;
    store.prefix = policy.storagePrefix;
    store.bucket.timeout = std::chrono::seconds(std::clamp<int64_t>(policy.storageTimeout, 1, 3600));
    // A negative setting is raised to 0 before the cast: cast directly, -1 would become the
    // largest uint64_t and end at 5 GiB instead of 5 MiB.
    store.partSize = std::clamp<uint64_t>(uint64_t(std::max<int64_t>(policy.storagePartSize, 0)), kSmallestPart,
                                          kLargestPart);
    store.partsInFlight = int(std::clamp<int64_t>(policy.storageParallel, 1, kMostPartsInFlight));
    store.sweepAfterSeconds = policy.storageSweepAfter;
    if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
        store.problem = "Endpoint must begin with http:// or https://";
    else if (store.bucket.bucket.empty())
        store.problem = "no Bucket";
    else if (store.bucket.region.empty())
        store.problem = "no Region";
    else
        ReadCredentials(policy, store);
    return store;
}

std::string ObjectKey(const ObjectStore& store, const std::string& targetDir, const std::string& path) {
    std::string relative = path;
    // The slash test keeps /data/up from matching /data/upper/x, which gives just x, while
    // /data/up/a/x gives a/x.
    if (path.size() > targetDir.size() && path.starts_with(targetDir) && path[targetDir.size()] == '/')
        relative = path.substr(targetDir.size() + 1);
    else
        relative = platform::BaseName(path);
    return store.prefix + relative;
}

std::string ObjectName(const ObjectStore& store, const std::string& key) {
    return kObjectScheme + store.bucket.bucket + "/" + key;
}

bool IsObjectName(const std::string& name) { return name.starts_with(kObjectScheme); }

uint64_t PartSizeFor(const ObjectStore& store, uint64_t size) {
    // Rounded up: 107374182400 bytes (100 GiB) need parts of at least 10737419 bytes, which wins
    // over a setting of 8388608. The clamp still caps the result at kLargestPart.
    const uint64_t needed = (size + kMostParts - 1) / kMostParts;
    return std::clamp(std::max(store.partSize, needed), kSmallestPart, kLargestPart);
}

}  // namespace qxl

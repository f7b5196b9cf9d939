// SPDX-License-Identifier: Apache-2.0
#include "intake/object_target.h"

#include "platform/error_log.h"
#include "platform/file.h"
#include "storage/object_upload.h"
#include "storage/stale_uploads.h"

namespace qxl {
namespace {

std::string KeyOf(const Request& req, const std::string& objectName) {
    const std::string head = ObjectName(req.store, "");
    return objectName.starts_with(head) ? objectName.substr(head.size()) : std::string();
}

IntakeResult ResultOf(ObjectVerdict verdict) {
    switch (verdict) {
        case ObjectVerdict::Stored: return IntakeResult::Stored;
        case ObjectVerdict::NameTaken: return IntakeResult::FileExists;
        case ObjectVerdict::Unreachable: return IntakeResult::StoreUnreachable;
        case ObjectVerdict::NoBucket: return IntakeResult::NoBucket;
        case ObjectVerdict::CredentialsRefused: return IntakeResult::StoreRefused;
        case ObjectVerdict::Failed: break;
    }
    return IntakeResult::StoreFailed;
}

}  // namespace

std::string BucketNameFor(const Request& req, const std::string& path) {
    return ObjectName(req.store, ObjectKey(req.store, req.policy().targetDir, path));
}

bool ObjectNameTaken(const Request& req) {
    const std::string key = KeyOf(req, req.info.LocalFilename);
    return !key.empty() && ObjectExists(req.store, key);
}

IntakeResult PlaceInBucket(Request& req, const std::string& localName, const std::string& localPath,
                           const std::string& sha256Hex, StreamedUpload* streamed) {
    // Not req.info.LocalFilename: held files are named after the parse,
    // when it names the last part.
    const std::string name = BucketNameFor(req, localName);
    if (!req.store.problem.empty()) {
        platform::ErrorLogLine("[Storage] " + req.store.problem);
        req.Trace("Object store not usable: %s", req.store.problem);
        return IntakeResult::StoreFailed;
    }
    SweepStaleUploads(req.store);
    req.Trace("Object to store is: %s", name);
    if (streamed != nullptr) {
        if (streamed->Key() == KeyOf(req, name) && !sha256Hex.empty() &&
            streamed->Complete(sha256Hex)) {
            req.localCopies.Add(name, localPath);
            return IntakeResult::Stored;
        }
        // Nothing of it is left now; the file goes up whole, and its answer
        // (a taken key, a store that fails) is told as for any file.
        streamed->Abandon();
    }
    const ObjectResult put = PutObjectFile(req.store, KeyOf(req, name), localPath, sha256Hex);
    if (put.verdict == ObjectVerdict::Stored) {
        req.localCopies.Add(name, localPath);
        return IntakeResult::Stored;
    }
    if (put.verdict == ObjectVerdict::NameTaken) {
        req.Trace("Local file already exists!");
        return IntakeResult::FileExists;
    }
    platform::ErrorLogLine(name + " not stored: " + put.why + " (" + req.store.bucket.endpoint + ")");
    req.Trace("Object not stored: %s", put.why);
    return ResultOf(put.verdict);
}

void RemoveStoredFile(const Request& req, const std::string& storedName) {
    if (IsObjectName(storedName) && ToBucket(req)) {
        RemoveObject(req.store, KeyOf(req, storedName));
        return;
    }
    (void)platform::RemoveFile(storedName);
}

}  // namespace qxl

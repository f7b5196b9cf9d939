// SPDX-License-Identifier: Apache-2.0
// The requests every way of storing an object shares: one sent again after
// a cut connection or a server error, an answer judged as a verdict, the
// claim on a key, and the payload hash a part is signed with.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "kit/s3_client.h"
#include "storage/object_upload.h"

namespace qxl {

// Sends until the answer is neither "no answer" nor a server error, a few
// times in all; a set `stop` ends the tries early.
qxkit::S3Answer SendRetried(qxkit::S3Client& client, std::string_view method,
                            const std::string& key, const std::string& query,
                            const qxkit::S3Headers& headers, std::string_view body,
                            const std::string& payloadSha256,
                            const std::atomic<bool>* stop = nullptr);

// The verdict of an answer that is not a success; `what` names the step.
ObjectResult Judged(const qxkit::S3Answer& answer, const char* what);

// What a part's body is signed with. Over https the connection keeps the
// bytes whole and the signature still binds method, key, query and headers:
// S3's UNSIGNED-PAYLOAD, as S3's own clients send there, so no part is
// hashed for its signature. Over plain http the body is hashed and signed.
std::string PartPayloadHash(const qxkit::S3Bucket& bucket, std::string_view body);

// The query naming a multipart upload.
std::string UploadQuery(const std::string& uploadId);
// Completes a multipart upload of the parts 1..etags.size() (S3 may answer
// 200 and tell a failure in the body: that is a failure).
ObjectResult CompleteUpload(qxkit::S3Client& client, const std::string& key,
                            const std::string& uploadId, const std::vector<std::string>& etags);
// Aborts a multipart upload (best effort).
void AbortUpload(qxkit::S3Client& client, const std::string& key, const std::string& uploadId);

// The claim on a key, removed when it goes out of scope (or by Drop).
class Claim {
public:
    Claim(qxkit::S3Client& client, std::string key)
        : client_(client), key_(kClaimFolder + std::move(key)) {}
    ~Claim() { Drop(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    ObjectResult Take();
    void Drop();

private:
    qxkit::S3Client& client_;
    std::string key_;
    bool held_ = false;
};

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "storage/object_requests.h"

#include <chrono>
#include <thread>

#include "common/sha256.h"

namespace qxl {
namespace {

using qxkit::S3Answer;

// A request is sent again after a cut connection or a server error, this
// many times in all.
constexpr int kAttempts = 4;
// Multiplied by the number of the try just made: pauses of 200, 400 and 600 ms, 1.2 seconds in all
// when every try fails.
constexpr std::chrono::milliseconds kRetryPause{200};

// Status 0 means that no answer came. A 4xx answer is final, such as the 412 that tells of a taken
// name.
bool Retryable(const S3Answer& answer) { return answer.status == 0 || answer.status >= 500; }

}  // namespace

// Meant for failures only: a 200 passed in here would come out as Failed.
ObjectResult Judged(const S3Answer& answer, const char* what) {
    ObjectResult result;
    if (answer.status == 0) {
        result.verdict = ObjectVerdict::Unreachable;
        result.why = std::string(what) + ": " + answer.error;
        return result;
    }
    const std::string code = qxkit::S3XmlFirst(answer.body, "Code");
    result.why = std::string(what) + ": HTTP " + std::to_string(answer.status) +
                 (code.empty() ? "" : " " + code);
    // A 404 without a code in its body counts as a missing bucket, but one with another code, such
    // as NoSuchUpload, is Failed.
    if (answer.status == 412)
        result.verdict = ObjectVerdict::NameTaken;
    else if (answer.status == 404 && (code == "NoSuchBucket" || code.empty()))
        result.verdict = ObjectVerdict::NoBucket;
    else if (answer.status == 403 || answer.status == 401)
        result.verdict = ObjectVerdict::CredentialsRefused;
    else
        result.verdict = ObjectVerdict::Failed;
    return result;
}

S3Answer SendRetried(qxkit::S3Client& client, std::string_view method, const std::string& key,
                     const std::string& query, const qxkit::S3Headers& headers,
                     std::string_view body, const std::string& payloadSha256,
                     const std::atomic<bool>* stop) {
    S3Answer answer;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        answer = client.Send(method, key, query, headers, body, payloadSha256);
        // `stop` is looked at only after a try, so the first request goes out even when it is
        // already set, and a pause once begun runs to its end. The last answer is returned
        // whatever it says, for the caller to judge.
        if (!Retryable(answer) || attempt == kAttempts || (stop != nullptr && *stop)) break;
        std::this_thread::sleep_for(kRetryPause * attempt);
    }
    return answer;
}

std::string PartPayloadHash(const qxkit::S3Bucket& bucket, std::string_view body) {
    if (bucket.endpoint.starts_with("https://")) return "UNSIGNED-PAYLOAD";
    return Sha256::HexOf(body);
}

std::string UploadQuery(const std::string& uploadId) {
    return "uploadId=" + qxkit::S3QueryValue(uploadId);
}

ObjectResult CompleteUpload(qxkit::S3Client& client, const std::string& key,
                            const std::string& uploadId, const std::vector<std::string>& etags) {
    std::string body = "<CompleteMultipartUpload>";
    // Part numbers come from the position, so etags must be in part order: etags[0] belongs to
    // part 1.
    for (std::size_t i = 0; i < etags.size(); ++i)
        body += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[i] +
                "</ETag></Part>";
    body += "</CompleteMultipartUpload>";
    // Signed with the body's real hash over https too, unlike the parts.
    const S3Answer answer =
        SendRetried(client, "POST", key, UploadQuery(uploadId),
                    {{"Content-Type", "application/xml"}}, body, Sha256::HexOf(body));
    if (answer.Ok() && answer.body.find("<Error>") == std::string::npos)
        return {ObjectVerdict::Stored, {}};
    if (answer.Ok())
        return {ObjectVerdict::Failed,
                "multipart completion: " + qxkit::S3XmlFirst(answer.body, "Code")};
    return Judged(answer, "multipart completion");
}

void AbortUpload(qxkit::S3Client& client, const std::string& key, const std::string& uploadId) {
    (void)SendRetried(client, "DELETE", key, UploadQuery(uploadId), {}, {}, qxkit::kS3EmptyPayload);
}

ObjectResult Claim::Take() {
    // "If-None-Match: *" lets the PUT succeed only while no object has this key, so of several
    // rivals one wins. The others get a 412, which Judged turns into NameTaken.
    const S3Answer answer =
        SendRetried(client_, "PUT", key_, {}, {{"If-None-Match", "*"}}, {}, qxkit::kS3EmptyPayload);
    if (answer.Ok()) {
        held_ = true;
        return {ObjectVerdict::Stored, {}};
    }
    return Judged(answer, "claim");
}

void Claim::Drop() {
    // Only a claim this object took is deleted; without held_, the loser of a race would remove
    // the winner's claim. It is sent once, without retries, and clearing held_ keeps the
    // destructor from sending it again after an explicit Drop.
    if (held_) (void)client_.Send("DELETE", key_, {}, {}, {}, qxkit::kS3EmptyPayload);
    held_ = false;
}

}  // namespace qxl

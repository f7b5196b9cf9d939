// SPDX-License-Identifier: Apache-2.0
// Requests to an S3-compatible object store on libcurl, signed by libcurl's
// own AWS Signature Version 4 (CURLOPT_AWS_SIGV4): no signing code of ours.
// Path-style (endpoint/bucket/key) or virtual-hosted (bucket.endpoint/key)
// addresses; http and https (system certificates, names verified); no
// redirects followed. One client per thread: it keeps its connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxkit {

// Where a bucket is and who speaks to it. The keys are secrets: they go to
// libcurl for signing and nowhere else (no log line, no error text).
struct S3Bucket {
    std::string endpoint;  // scheme://host[:port], no path
    std::string region = "us-east-1";
    std::string bucket;
    bool pathStyle = true;
    std::string accessKey;
    std::string secretKey;
    std::string sessionToken;  // empty unless temporary credentials
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // A transfer slower than this many bytes a second for `timeout` is given up.
    long lowSpeedBytes = 1024;
};

using S3Headers = std::vector<std::pair<std::string, std::string>>;

struct S3Answer {
    long status = 0;     // the HTTP status, 0 when no answer came
    std::string error;   // libcurl's reason when no answer came
    std::string body;    // the answer's body (XML), at most kS3KeptAnswerBytes
    S3Headers headers;   // the answer's header lines, names in lower case
    bool Ok() const { return status >= 200 && status < 300; }
    // The value of a header of the answer, empty when it is absent.
    std::string Header(std::string_view lowerName) const;
};

// An answer's body beyond this is cut: listings are asked for in pages.
inline constexpr std::size_t kS3KeptAnswerBytes = 4 * 1024 * 1024;

class S3Client {
public:
    explicit S3Client(S3Bucket bucket);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // One request on the object `key` (empty: the bucket itself). `query` is
    // the encoded query string without "?" (S3QueryValue for values), its
    // parameters in the order of their names (it is signed as it stands);
    // `payloadSha256` the body's SHA-256 in hex, which S3 wants as the
    // signed x-amz-content-sha256 header.
    S3Answer Send(std::string_view method, std::string_view key, std::string_view query,
                  const S3Headers& headers, std::string_view body, std::string_view payloadSha256);

    const S3Bucket& Bucket() const { return bucket_; }
    // The address of an object (for log lines: no credentials in it).
    std::string UrlOf(std::string_view key, std::string_view query = {}) const;

private:
    S3Bucket bucket_;
    void* curl_;
};

// A key or a query value encoded as S3's canonical form wants it: every byte
// but A-Z a-z 0-9 - _ . ~ as %XX, and "/" kept in a key.
std::string S3EncodeKey(std::string_view key);
std::string S3QueryValue(std::string_view value);

// The inner text of each <tag>...</tag> element of an S3 XML answer, in
// order, as it stands (an element of the same name nested in it is not
// looked for); S3XmlText decodes a leaf's text (the five XML entities and
// numeric references).
std::vector<std::string_view> S3XmlElements(std::string_view xml, std::string_view tag);
std::string S3XmlText(std::string_view text);
// The decoded text of the first <tag> element, empty when there is none.
std::string S3XmlFirst(std::string_view xml, std::string_view tag);

// The SHA-256 of no bytes, the payload hash of a request without a body.
inline constexpr const char* kS3EmptyPayload =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace qxkit

// SPDX-License-Identifier: Apache-2.0
#include "storage/object_upload.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "kit/quiet_thread.h"
#include "platform/file.h"
#include "storage/object_requests.h"

namespace qxl {
namespace {

using qxkit::S3Answer;
using qxkit::S3Client;
using qxkit::S3Headers;

// Stores one finished local file as an object, by a single PUT when it fits in one part and as a
// multipart upload otherwise. PutObjectFile opens the file, takes the claim, checks that the key
// is free and then picks PutWhole or Multipart. Multipart's workers draw part indexes from a
// shared atomic counter, and the first failure keeps them from starting further parts. Failures
// come back as an ObjectResult, with caught exceptions turned into Failed. The functions for
// looking, deleting and probing each open a client of their own.
constexpr std::size_t kHashBlock = std::size_t(1) << 20;

// Hashes exactly size bytes in blocks, so memory stays at 1 MiB whatever the file's length. Bytes
// appended since the size was taken are left out; a file that became shorter gives a short read
// and so nullopt.
std::optional<std::string> FileDigest(int fd, uint64_t size) {
    Sha256 digest;
    std::string block(kHashBlock, '\0');
    for (uint64_t at = 0; at < size;) {
        const std::size_t want = std::size_t(std::min<uint64_t>(kHashBlock, size - at));
        const platform::IoResult read = platform::ReadFullAt(fd, block.data(), want, at);
        if (!read || read.bytes != want) return std::nullopt;
        digest.Update(block.data(), want);
        at += want;
    }
    return digest.FinishHex();
}

// Holds the whole file in memory, which the caller bounds by coming here only for files of at most
// one part. The digest serves twice, as the object's metadata and as the payload hash of the
// request. If-None-Match makes the store refuse the PUT when the key is already there.
ObjectResult PutWhole(S3Client& client, const std::string& key, int fd, uint64_t size, const std::string& sha256) {
    std::string body(std::size_t(size), '\0');
    const platform::IoResult read = platform::ReadFullAt(fd, body.data(), body.size(), 0);
    if (!read || read.bytes != body.size()) return {ObjectVerdict::Failed, "reading the local file failed"};
    const std::string digest = sha256.empty() ? Sha256::HexOf(body) : sha256;
    const S3Headers headers{{"If-None-Match", "*"}, {"x-amz-meta-sha256", digest}};
    const S3Answer answer = SendRetried(client, "PUT", key, {}, headers, body, digest);
    if (answer.Ok()) return {ObjectVerdict::Stored, {}};
    return Judged(answer, "PUT");
}

struct Part {
    int number = 0;
    std::string etag;
};

// The multipart upload of one file: parts read at their offsets by
// partsInFlight threads, each with its own connection and one part's buffer.
class Multipart {
public:
    // partSize_ is declared before parts_ and so is set when the count is worked out from it; keep
    // that order. The count rounds up: 20 MiB in 8 MiB parts makes 3. store and client are held by
    // reference and must outlive the upload.
    Multipart(const ObjectStore& store, S3Client& client, std::string key, int fd, uint64_t size)
        : store_(store), client_(client), key_(std::move(key)), fd_(fd), size_(size),
          partSize_(PartSizeFor(store, size)), parts_((size + partSize_ - 1) / partSize_) {}

    // Before an UploadId is known there is nothing to abort, so the first two failures return
    // directly. After that, a result other than Stored from the parts or from the completion leads
    // to Abort, and the original result is still the one returned.
    ObjectResult Run(const std::string& sha256) {
        const S3Answer started =
            SendRetried(client_, "POST", key_, "uploads=", {{"x-amz-meta-sha256", sha256}}, {}, qxkit::kS3EmptyPayload);
        if (!started.Ok()) return Judged(started, "multipart start");
        uploadId_ = qxkit::S3XmlFirst(started.body, "UploadId");
        if (uploadId_.empty()) return {ObjectVerdict::Failed, "multipart start: no UploadId"};
        ObjectResult sent = SendParts();
        if (sent.verdict == ObjectVerdict::Stored) sent = Complete();
        if (sent.verdict != ObjectVerdict::Stored) Abort();
        return sent;
    }

private:
    ObjectResult SendParts() {
        // No more threads than parts: 3 parts with partsInFlight 8 start 3 threads.
        const int workers = int(std::min<uint64_t>(uint64_t(store_.partsInFlight), parts_.size()));
        std::vector<std::thread> threads;
        threads.reserve(std::size_t(workers));
        for (int i = 0; i < workers; ++i) threads.push_back(qxkit::QuietThread([this] { Work(); }));
        for (std::thread& thread : threads) thread.join();
        // After the joins no worker can write failure_ any more, so it is read without the mutex.
        if (failed_) return failure_;
        return {ObjectVerdict::Stored, {}};
    }

    // An exception must not leave the thread's function, as that would end the process; it is
    // recorded through Fail like any other failed part.
    void Work() {
        try {
            S3Client client(store_.bucket);
            std::string buffer;
            for (;;) {
                // The atomic increment gives each index to one worker only. next_ may run past the
                // end, by at most one step per worker, which the next line catches.
                const std::size_t index = next_++;
                if (index >= parts_.size() || failed_) return;
                if (!SendPart(client, index, buffer)) return;
            }
        } catch (const std::exception& error) {
            Fail({ObjectVerdict::Failed, std::string("part upload: ") + error.what()});
        }
    }

    bool SendPart(S3Client& client, std::size_t index, std::string& buffer) {
        const uint64_t offset = uint64_t(index) * partSize_;
        // Only the last part can be shorter: for 20 MiB in 8 MiB parts, index 2 starts at 16 MiB
        // and has 4 MiB.
        const std::size_t length = std::size_t(std::min(partSize_, size_ - offset));
        buffer.resize(length);
        const platform::IoResult read = platform::ReadFullAt(fd_, buffer.data(), length, offset);
        if (!read || read.bytes != length) {
            Fail({ObjectVerdict::Failed, "reading the local file failed"});
            return false;
        }
        // S3 numbers parts from 1, the vector from 0.
        const int number = int(index) + 1;
        const std::string query =
            "partNumber=" + std::to_string(number) + "&" + UploadQuery(uploadId_);
        const S3Answer answer = SendRetried(client, "PUT", key_, query, {}, buffer,
                                            PartPayloadHash(store_.bucket, buffer), &failed_);
        // The ETag is needed again to complete the upload, so a part answered without one counts
        // as failed.
        const std::string etag = answer.Header("etag");
        if (!answer.Ok() || etag.empty()) {
            Fail(answer.Ok() ? ObjectResult{ObjectVerdict::Failed, "part: no ETag"} : Judged(answer, "part"));
            return false;
        }
        // No lock needed: parts_ has its full size from the start, each worker writes only the
        // index it drew, and Complete reads after the joins.
        parts_[index] = {number, etag};
        return true;
    }

    void Fail(ObjectResult result) {
        const std::lock_guard lock(mutex_);
        // The first failure is the one reported; later ones, often mere consequences of it, are
        // dropped.
        if (!failed_.exchange(true)) failure_ = std::move(result);
    }

    ObjectResult Complete() {
        std::vector<std::string> etags;
        etags.reserve(parts_.size());
        // Goes by index, so the ETags are in part order however the workers finished.
        for (const Part& part : parts_) etags.push_back(part.etag);
        return CompleteUpload(client_, key_, uploadId_, etags);
    }

    void Abort() { AbortUpload(client_, key_, uploadId_); }

    const ObjectStore& store_;
    S3Client& client_;
    const std::string key_;
    const int fd_;
    const uint64_t size_;
    const uint64_t partSize_;
    std::vector<Part> parts_;
    std::string uploadId_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    ObjectResult failure_;
};

}  // namespace

ObjectResult PutObjectFile(const ObjectStore& store, const std::string& key, const std::string& localPath,
                           std::string sha256Hex) {
    try {
        platform::OpenedFile file = platform::OpenForReading(localPath);
        if (!file.fd) return {ObjectVerdict::Failed, "cannot open the local file"};
        const std::optional<platform::FileStamp> stamp = platform::StampOf(file.fd.Get());
        if (!stamp) return {ObjectVerdict::Failed, "cannot look at the local file"};
        const uint64_t size = stamp->size;
        S3Client client(store.bucket);
        // Declared after client and so destroyed before it, on every way out of this block.
        Claim claim(client, key);
        if (ObjectResult taken = claim.Take(); taken.verdict != ObjectVerdict::Stored) return taken;
        const S3Answer look = SendRetried(client, "HEAD", key, {}, {}, {}, qxkit::kS3EmptyPayload);
        if (look.Ok()) return {ObjectVerdict::NameTaken, "an object of the key exists"};
        // Only a 404 shows the key to be free. A refused or failed look ends the upload instead of
        // passing for absence.
        if (look.status != 404) return Judged(look, "HEAD");
        // With 8 MiB parts, a file of exactly 8 MiB goes as one PUT and one byte more makes two
        // parts. Empty files take this way too.
        if (size <= PartSizeFor(store, size)) return PutWhole(client, key, file.fd.Get(), size, sha256Hex);
        // A multipart upload takes its metadata at the start, so the digest must be known before
        // the first part is sent, at the price of reading the file twice.
        if (sha256Hex.empty()) {
            std::optional<std::string> digest = FileDigest(file.fd.Get(), size);
            if (!digest) return {ObjectVerdict::Failed, "reading the local file failed"};
            sha256Hex = std::move(*digest);
        }
        Multipart upload(store, client, key, file.fd.Get(), size);
        return upload.Run(sha256Hex);
    } catch (const std::exception& error) {
        return {ObjectVerdict::Failed, error.what()};
    }
}

bool ObjectExists(const ObjectStore& store, const std::string& key) {
    try {
        S3Client client(store.bucket);
        // A single try without SendRetried, so a passing error also reads as no.
        return client.Send("HEAD", key, {}, {}, {}, qxkit::kS3EmptyPayload).Ok();
    } catch (const std::exception&) {
        return false;
    }
}

void RemoveObject(const ObjectStore& store, const std::string& key) {
    try {
        S3Client client(store.bucket);
        (void)SendRetried(client, "DELETE", key, {}, {}, {}, qxkit::kS3EmptyPayload);
    } catch (const std::exception&) {
    }
}

ObjectResult ProbeBucket(const ObjectStore& store) {
    try {
        S3Client client(store.bucket);
        // The empty key aims the request at the bucket itself.
        const S3Answer answer = client.Send("HEAD", {}, {}, {}, {}, qxkit::kS3EmptyPayload);
        if (answer.Ok()) return {ObjectVerdict::Stored, {}};
        // A HEAD has no body to name the error: 404 is the bucket's absence.
        return Judged(answer, "bucket");
    } catch (const std::exception& error) {
        return {ObjectVerdict::Failed, error.what()};
    }
}

}  // namespace qxl

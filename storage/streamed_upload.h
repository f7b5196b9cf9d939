// SPDX-License-Identifier: Apache-2.0
// A multipart upload fed while its file is still being written: the claim
// on the key and the upload's start are taken as soon as the file is known
// to need parts, and each part goes up once its bytes are in the file (read
// back with pread, so mostly from the page cache), by partsInFlight threads
// of their own, each with its own connection and one part's buffer. The
// thread writing the file only hands over sizes: it never waits for the
// bucket.
//
// Nothing shows in the bucket until Complete, called once the file is
// complete and judged stored. The file's SHA-256 is known only then, after
// the upload began, so it is recorded by copying the completed object onto
// itself with its metadata replaced (x-amz-meta-sha256), which the store
// does without copying the data; the claim is held until it is there. Any
// failure, and an upload never completed, leaves nothing: the multipart
// upload is aborted and the claim dropped, and the caller stores the file
// its usual way, which gives every verdict (a taken key among them) exactly
// as it gives it for a file that was never streamed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "storage/object_store.h"

namespace qxl {

class StreamedUpload {
public:
    // Starts the threads; `file` is a descriptor of the file being written.
    StreamedUpload(const ObjectStore& store, std::string key, platform::Fd file);
    // Unless completed: stops the threads, aborts the upload, drops the claim.
    ~StreamedUpload();
    StreamedUpload(const StreamedUpload&) = delete;
    StreamedUpload& operator=(const StreamedUpload&) = delete;

    const std::string& Key() const { return key_; }

    // The file holds `size` bytes now: every whole part in them may go.
    void Grew(uint64_t size);
    // The file is complete at `size` bytes: the rest goes as the last part.
    void Ended(uint64_t size);

    // Waits for the parts, completes the upload and records sha256Hex. False
    // when anything failed or the file had ended (Ended) at another size:
    // nothing is left in the bucket then, and no claim.
    bool Complete(const std::string& sha256Hex);
    // Gives the upload up now (the key it was started for is not the file's).
    void Abandon() {
        if (!finished_) Finish(false);
    }

private:
    void Work(bool first);
    void Begin(qxkit::S3Client& client);
    bool SendPart(qxkit::S3Client& client, std::size_t index, std::string& buffer);
    void Fail();
    // Stops and joins the threads; then aborts and drops the claim unless stored.
    void Finish(bool stored);

    const ObjectStore store_;
    const std::string key_;
    const platform::Fd file_;
    const uint64_t partSize_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;  // claim held, key free, upload started
    bool claimed_ = false;
    bool failed_ = false;
    bool ended_ = false;     // every part is known
    uint64_t size_ = 0;      // the file's size once ended
    std::size_t ready_ = 0;  // parts whose bytes are in the file
    std::size_t next_ = 0;   // the next part to send
    std::size_t busy_ = 0;   // parts being sent
    std::string uploadId_;
    std::vector<std::string> etags_;
    std::atomic<bool> stop_{false};

    std::vector<std::thread> threads_;
    bool finished_ = false;
};

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "storage/streamed_upload.h"

#include <algorithm>

#include "kit/quiet_thread.h"
#include "storage/object_requests.h"

namespace qxl {

using qxkit::S3Answer;
using qxkit::S3Client;

// Uploads a file part by part while it is still being written. Worker threads start here; the
// first one takes the claim and opens the multipart upload, and all of them then send the parts
// that Grew and Ended announce. The writer calls Grew as the file gets longer, Ended with the
// final size, then Complete, which waits for the parts and stores the object with its digest.
// Progress is shared under mutex_, and changed_ wakes both the workers and Complete. Any failure
// sets failed_ for good, and Finish stops the threads and tidies the bucket.
StreamedUpload::StreamedUpload(const ObjectStore& store, std::string key, platform::Fd file)
    : store_(store), key_(std::move(key)), file_(std::move(file)), partSize_(store.partSize) {
    // At least one worker, because only worker 0 runs Begin: without it begun_ would stay false
    // and Complete would wait forever.
    const int workers = std::max(1, store_.partsInFlight);
    threads_.reserve(std::size_t(workers));
    try {
        for (int i = 0; i < workers; ++i)
            threads_.push_back(qxkit::QuietThread([this, i] { Work(i == 0); }));
    } catch (const std::exception&) {
        // No thread to be had: the file goes up its usual way.
        Fail();
    }
}

// An upload dropped without Complete is abandoned here. The threads must be joined in any case,
// since destroying a joinable std::thread ends the process.
StreamedUpload::~StreamedUpload() {
    if (!finished_) Finish(false);
}

void StreamedUpload::Grew(uint64_t size) {
    const std::lock_guard lock(mutex_);
    if (ended_ || failed_) return;
    // Rounded down, so only parts whose bytes are all written are released: at 20 MiB with 8 MiB
    // parts, two are ready and the last 4 MiB wait for Ended.
    const std::size_t whole = std::size_t(size / partSize_);
    if (whole <= ready_) return;
    // More parts than S3 takes: the file goes up its usual way once complete.
    if (whole > kMostParts) {
        failed_ = true;
    } else {
        ready_ = whole;
        etags_.resize(ready_);
    }
    changed_.notify_all();
}

void StreamedUpload::Ended(uint64_t size) {
    const std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    size_ = size;
    // Rounded up now, which releases the short last part: 20 MiB in 8 MiB parts makes 3.
    ready_ = std::size_t((size + partSize_ - 1) / partSize_);
    if (ready_ > kMostParts)
        failed_ = true;
    else
        etags_.resize(ready_);
    changed_.notify_all();
}

void StreamedUpload::Work(bool first) {
    try {
        S3Client client(store_.bucket);
        if (first) Begin(client);
        std::string buffer;
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] {
                    return failed_ || stop_ || (begun_ && (next_ < ready_ || ended_));
                });
                // Past the wait without failure or stop, next_ >= ready_ can only mean that the
                // file has ended and every part is handed out.
                if (failed_ || stop_ || next_ >= ready_) return;
                index = next_++;
                // Raised under the same lock as next_, so Complete can't see all parts handed out
                // and none busy while one is still being sent.
                ++busy_;
            }
            const bool sent = SendPart(client, index, buffer);
            const std::lock_guard lock(mutex_);
            --busy_;
            if (!sent) failed_ = true;
            changed_.notify_all();
            if (!sent) return;
        }
    } catch (const std::exception&) {
        // busy_ may stay raised after an exception from SendPart; Complete doesn't hang on it,
        // because it tests failed_ first.
        Fail();
    }
}

void StreamedUpload::Begin(S3Client& client) {
    // The claim first, as for a complete file; then the key itself must be free.
    const S3Answer claim = SendRetried(client, "PUT", kClaimFolder + key_, {},
                                       {{"If-None-Match", "*"}}, {}, qxkit::kS3EmptyPayload);
    if (!claim.Ok()) return Fail();
    {
        const std::lock_guard lock(mutex_);
        // Set only after our own PUT was accepted, so that Finish never deletes a claim held by
        // another upload.
        claimed_ = true;
    }
    const S3Answer look = SendRetried(client, "HEAD", key_, {}, {}, {}, qxkit::kS3EmptyPayload);
    if (look.status != 404) return Fail();
    const S3Answer started =
        SendRetried(client, "POST", key_, "uploads=", {}, {}, qxkit::kS3EmptyPayload);
    const std::string uploadId =
        started.Ok() ? qxkit::S3XmlFirst(started.body, "UploadId") : std::string();
    if (uploadId.empty()) return Fail();
    const std::lock_guard lock(mutex_);
    // The id and begun_ change under one lock, so a worker that sees begun_ also sees the id its
    // part requests need.
    uploadId_ = uploadId;
    begun_ = true;
    changed_.notify_all();
}

bool StreamedUpload::SendPart(S3Client& client, std::size_t index, std::string& buffer) {
    const uint64_t offset = uint64_t(index) * partSize_;
    uint64_t length = partSize_;
    std::string query;
    {
        const std::lock_guard lock(mutex_);
        // Before the end only whole parts are handed out, so the full length is right. Afterwards
        // the last part is cut: index 2 of 20 MiB is min(8, 20 - 16) = 4 MiB.
        if (ended_) length = std::min(partSize_, size_ - offset);
        query = "partNumber=" + std::to_string(index + 1) + "&" + UploadQuery(uploadId_);
    }
    buffer.resize(std::size_t(length));
    const platform::IoResult read =
        platform::ReadFullAt(file_.Get(), buffer.data(), buffer.size(), offset);
    if (!read || read.bytes != buffer.size()) return false;
    const S3Answer answer = SendRetried(client, "PUT", key_, query, {}, buffer,
                                        PartPayloadHash(store_.bucket, buffer), &stop_);
    const std::string etag = answer.Header("etag");
    if (!answer.Ok() || etag.empty()) return false;
    const std::lock_guard lock(mutex_);
    // Written under the lock because Grew or Ended may be resizing etags_, which can move its
    // elements.
    etags_[index] = etag;
    return true;
}

void StreamedUpload::Fail() {
    const std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
}

// Returns true only when the object is stored and carries its digest. Called before Ended, it
// doesn't wait but gives the upload up.
bool StreamedUpload::Complete(const std::string& sha256Hex) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return failed_ || !ended_ || (begun_ && next_ >= ready_ && busy_ == 0);
        });
        if (failed_ || !ended_) {
            lock.unlock();
            Finish(false);
            return false;
        }
    }
    bool stored = false;
    try {
        S3Client client(store_.bucket);
        // uploadId_ and etags_ are read without the lock: every part is handed out and none is
        // busy, so no worker changes them any more. If completion fails, uploadId_ stays set and
        // Finish aborts the upload.
        if (CompleteUpload(client, key_, uploadId_, etags_).verdict == ObjectVerdict::Stored) {
            uploadId_.clear();  // nothing to abort any more
            // The digest, known only now: the object copied onto itself with
            // its metadata replaced.
            const qxkit::S3Headers headers{
                {"x-amz-copy-source", "/" + store_.bucket.bucket + "/" + qxkit::S3EncodeKey(key_)},
                {"x-amz-metadata-directive", "REPLACE"},
                {"x-amz-meta-sha256", sha256Hex}};
            const S3Answer copied =
                SendRetried(client, "PUT", key_, {}, headers, {}, qxkit::kS3EmptyPayload);
            // S3 can answer a copy with status 200 and still report an error in the body, so the
            // status alone doesn't prove success.
            stored = copied.Ok() && copied.body.find("<Error>") == std::string::npos;
            // Without its digest the object is not what a stored file is.
            if (!stored)
                (void)SendRetried(client, "DELETE", key_, {}, {}, {}, qxkit::kS3EmptyPayload);
        }
    } catch (const std::exception&) {
        stored = false;
    }
    Finish(stored);
    return stored;
}

// The order matters: stop_ wakes the waiting workers, the joins make uploadId_ and claimed_ final,
// and only then is the bucket tidied. The claim is deleted last, so the name stays held until the
// upload is aborted or the object is in place.
void StreamedUpload::Finish(bool stored) {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    finished_ = true;
    try {
        S3Client client(store_.bucket);
        if (!stored && !uploadId_.empty()) AbortUpload(client, key_, uploadId_);
        if (claimed_)
            (void)client.Send("DELETE", kClaimFolder + key_, {}, {}, {}, qxkit::kS3EmptyPayload);
    } catch (const std::exception&) {
        // A claim or an upload left by a store that stopped answering is swept later.
    }
}

}  // namespace qxl

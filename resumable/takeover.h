// SPDX-License-Identifier: Apache-2.0
// A new request for an upload whose earlier request still hangs (its client
// went silent in the middle of a body, the connection still open) ends that
// request and takes the upload over, instead of waiting for a timeout: the
// client has given the earlier request up, or it would not send another.
//
// The new request leaves a note beside the upload's lock (<id>.takeover);
// the process whose request is reading a body into that upload sees it and
// has the server end that request's connection; the request then records
// what reached the file whole and lets the lock go, and the new request
// holds the upload. The note is looked for, not watched: the holder may be
// on another host sharing the store, whose changes a local watch never
// sees on a network file system.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "resumable/upload_store.h"

namespace qxl {

// How long a new request waits for the holder to let go before it answers
// 423, and how often it looks meanwhile.
inline constexpr std::chrono::milliseconds kTakeoverWait{5000};
inline constexpr std::chrono::milliseconds kTakeoverRetry{50};
// How often the process looks for notes for the bodies it is reading.
inline constexpr std::chrono::milliseconds kTakeoverPoll{100};

// While it lives, a request's body is being read into an upload: a takeover
// note for the upload ends the request's connection (HSE_REQ_CLOSE_CONNECTION,
// from the process's one watching thread), so its ReadClient fails at once.
class TakeoverWatch {
public:
    // endConnection ends the request's connection (request/server_answer.h).
    TakeoverWatch(std::string notePath, std::function<bool()> endConnection);
    // Returns once the watching thread is done with endConnection.
    ~TakeoverWatch();
    TakeoverWatch(const TakeoverWatch&) = delete;
    TakeoverWatch& operator=(const TakeoverWatch&) = delete;

    // A takeover ended the request (its connection was closed for it).
    bool Ended() const;

private:
    uint64_t key_;
};

// Holds the upload as HoldUpload does. When another request holds it while
// it is unfinished and mayEnd allows it (the record as last written: the
// same user, say), leaves the note and waits up to kTakeoverWait for the
// holder to let go; Busy when it does not (a completion under way is
// never ended: that request is answered Busy at once).
Hold TakeOverUpload(const UploadStore& store, const std::string& id,
                    const std::function<bool(const UploadRecord&)>& mayEnd);

// For the extension's unload: the watching thread ends (no request reads
// a body then; the next watch starts it again).
void StopTakeoverWatch();

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
// A body read through the server's asynchronous reads: one read asked at a
// time, each completion feeds the sink and asks the next, and the body's end
// goes to a continuation. The call holds no thread of the server's while
// the bytes are on their way. The count is BodyCount's, as for PumpBody, so
// both pumps end a body the same way.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "request/body_source.h"
#include "request/request.h"

namespace qxl {

class AsyncBody {
public:
    // What runs once the body has ended; nullopt when an exception (no
    // memory, a fault) ended it inside a completion. It runs on the
    // completion's thread and may destroy this pump.
    using Ended = std::function<void(std::optional<BodyEnd>)>;

    AsyncBody(const Request& req, BodySink& sink, BodyBounds bounds);
    AsyncBody(const AsyncBody&) = delete;
    AsyncBody& operator=(const AsyncBody&) = delete;

    // Makes this pump the request's completion: false when the server reads
    // no body asynchronously (then the request reads it with PumpBody).
    bool Offered();
    // Gives the sink the read-ahead. The end when the body has ended with it
    // (no read is asked: the caller still has everything); nullopt when
    // reads are owed, to be started with Read.
    std::optional<BodyEnd> Begin();
    // Asks the first read. From here on `ended` owns what the pump belongs
    // to: the caller touches none of it after this returns (the completion
    // may already have run on another thread, or even run here when the
    // server refused the read).
    void Read(Ended ended);

private:
    static VOID WINAPI Completed(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error);
    void OnRead(DWORD bytes, DWORD error);
    // Asks the next read; false when the server refused it (its errno in error).
    bool Ask(std::error_code& error);
    void End(std::optional<BodyEnd> end);

    const Request& req_;
    BodySink& sink_;
    std::size_t readSize_;
    BodyCount count_;
    std::vector<unsigned char> buffer_;
    DWORD asked_ = 0;
    Ended ended_;
};

}  // namespace qxl

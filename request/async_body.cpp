// SPDX-License-Identifier: Apache-2.0
#include "request/async_body.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "platform/file.h"

namespace qxl {

// Drives a request body by completions, so that no thread waits for it. Offered registers this
// object as the completion's context, Begin hands over the read-ahead and sizes the buffer, and
// Read keeps the continuation and asks the first read. Each completion then delivers its bytes and
// asks again until an end goes out through End. The object must stay in place while a read is
// pending.
AsyncBody::AsyncBody(const Request& req, BodySink& sink, BodyBounds bounds)
    : req_(req), sink_(sink), readSize_(bounds.readSize), count_(req, std::move(bounds)) {}

bool AsyncBody::Offered() {
    EXTENSION_CONTROL_BLOCK* ecb = req_.ecb;
    if (ecb == nullptr || ecb->ServerSupportFunction == nullptr) return false;
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IO_COMPLETION, reinterpret_cast<void*>(&Completed),
                                      reinterpret_cast<LPDWORD>(this), nullptr) != FALSE;
}

std::optional<BodyEnd> AsyncBody::Begin() {
    if (count_.Length() == 0u) return count_.Finish();
    count_.Start();
    if (std::optional<BodyEnd> end = count_.Deliver(count_.ReadAhead(), sink_)) return end;
    if (count_.Complete()) return count_.Finish();
    sink_.MoreToCome();
    try {
        buffer_.resize(count_.Length() ? std::size_t(std::min<uint64_t>(readSize_, *count_.Length()))
                                       : readSize_);
    } catch (const std::bad_alloc&) {
        return BodyEnd{BodyEnd::How::NoMemory, count_.Received(), {}};
    }
    return std::nullopt;
}

void AsyncBody::Read(Ended ended) {
    ended_ = std::move(ended);
    std::error_code error;
    // Once asked, the completion may run at any moment on another thread.
    if (!Ask(error)) End(BodyEnd{BodyEnd::How::Broke, count_.Received(), error});
}

bool AsyncBody::Ask(std::error_code& error) {
    EXTENSION_CONTROL_BLOCK* ecb = req_.ecb;
    // Stored before the call, because the completion reads asked_ and may run on another thread
    // before the call returns.
    asked_ = count_.Ask(buffer_.size());
    DWORD size = asked_;
    DWORD flags = HSE_IO_ASYNC;
    // Cleared so that a value left by an earlier call cannot pass for this read's error.
    errno = 0;
    if (ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_ASYNC_READ_CLIENT, buffer_.data(), &size, &flags))
        return true;
    error = platform::LastError();
    return false;
}

VOID WINAPI AsyncBody::Completed(EXTENSION_CONTROL_BLOCK*, PVOID context, DWORD bytes, DWORD error) {
    static_cast<AsyncBody*>(context)->OnRead(bytes, error);
}

void AsyncBody::OnRead(DWORD bytes, DWORD error) {
    std::optional<BodyEnd> end;
    // Nothing may leave a completion: the server called it.
    try {
        const std::error_code failure =
            error != 0 ? std::error_code(int(error), std::generic_category()) : std::error_code();
        end = count_.Delivered(error == 0, bytes, failure, buffer_.data(), asked_, sink_);
        if (!end && count_.Complete()) end = count_.Finish();
        if (!end) {
            // The buffer may move here because no read is pending between a completion and the
            // next Ask; asked_ still describes the read just finished.
            GrowReadBuffer(buffer_, count_.NextRoom(buffer_.size(), asked_, bytes));
            std::error_code refused;
            // After a read is accepted the next completion may already have freed this pump, so no
            // member is touched on the way out.
            if (Ask(refused)) return;
            end = BodyEnd{BodyEnd::How::Broke, count_.Received(), refused};
        }
    } catch (...) {
        end.reset();
    }
    End(end);
}

void AsyncBody::End(std::optional<BodyEnd> end) {
    // The continuation may free this pump: it is called from a copy.
    const Ended ended = std::move(ended_);
    ended(end);
}

}  // namespace qxl

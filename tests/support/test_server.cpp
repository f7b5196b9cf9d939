// SPDX-License-Identifier: Apache-2.0
#include "support/test_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace qxl::test {

// Plays the web server's side of one extension call, without sockets. Block() turns the public
// settings into a control block whose ConnID is this object, and the static callbacks cast that
// handle back to reach the same state. Run() passes the block to HttpExtensionProc, then works off
// queued reads if the call stays pending. The callbacks add to reply_, while bodyOffset_ marks how
// much of the body has been handed over, whether with the block or by ReadClient.
TestServer::TestServer() {
    variables["SCRIPT_NAME"] = "/upload";
    variables["REMOTE_HOST"] = "127.0.0.1";
    variables["SERVER_SOFTWARE"] = "TestServer/1.0";
    variables["SERVER_PROTOCOL"] = "HTTP/1.1";
}

// Starts a fresh exchange, which also clears the reply of the previous one. closed_ is not reset,
// so a connection closed once stays closed for later runs. The block points into member copies, so
// its pointers hold until the next call.
EXTENSION_CONTROL_BLOCK& TestServer::Block() {
    reply_ = Reply{};
    completion_ = nullptr;
    completionContext_ = nullptr;
    asked_.reset();
    ecb_ = EXTENSION_CONTROL_BLOCK{};
    ecb_.cbSize = sizeof ecb_;
    ecb_.dwVersion = HSE_VERSION;
    ecb_.ConnID = this;
    methodCopy_ = method;
    queryCopy_ = query;
    pathCopy_ = pathInfo.value_or("");
    empty_.clear();
    ecb_.lpszMethod = methodCopy_.data();
    ecb_.lpszQueryString = queryCopy_.data();
    ecb_.lpszPathInfo = pathInfo ? pathCopy_.data() : nullptr;
    ecb_.lpszPathTranslated = empty_.data();
    ecb_.lpszContentType = empty_.data();
    ecb_.cbTotalBytes = lengthUnknown ? 0xFFFFFFFFu : totalBytes.value_or(uint32_t(body.size()));
    // Reading goes on where the block's bytes end: with a body of 10 and available 4, cbTotalBytes
    // is 10, cbAvailable 4, and ReadClient starts at offset 4. The minimum keeps an available
    // larger than the body within it.
    bodyOffset_ = std::min<std::size_t>(available.value_or(uint32_t(body.size())), body.size());
    ecb_.cbAvailable = uint32_t(bodyOffset_);
    head_ = body.substr(0, bodyOffset_);
    ecb_.lpbData = reinterpret_cast<LPBYTE>(head_.data());
    ecb_.GetServerVariable = &TestServer::GetServerVariable;
    ecb_.WriteClient = &TestServer::WriteClient;
    ecb_.ReadClient = &TestServer::ReadClient;
    ecb_.ServerSupportFunction = &TestServer::ServerSupportFunction;
    return ecb_;
}

Reply TestServer::Run() {
    EXTENSION_CONTROL_BLOCK& ecb = Block();
    reply_.returnValue = HttpExtensionProc(&ecb);
    if (reply_.returnValue == HSE_STATUS_PENDING) {
        reply_.pending = true;
        ServeAsyncReads();
    }
    // Read only after the asynchronous reads, so a status or log text set in a completion is
    // recorded too.
    reply_.status = ecb.dwHttpStatusCode;
    // strnlen stops at the array's end if the log text fills it without a terminator.
    reply_.logData.assign(ecb.lpszLogData, strnlen(ecb.lpszLogData, sizeof ecb.lpszLogData));
    return reply_;
}

void TestServer::ServeAsyncReads() {
    while (asked_ && !reply_.sessionEnded) {
        const AsyncRead read = *asked_;
        // Cleared before the completion runs, because that may ask for the next read, which is
        // refused with EBUSY while one is still queued.
        asked_.reset();
        DWORD size = read.size;
        // ReadClient returns FALSE at the end of the body without setting errno; clearing it first
        // makes that ECONNRESET instead of a stale error.
        errno = 0;
        const BOOL ok = ReadClient(this, read.into, &size);
        const DWORD error = ok ? 0 : DWORD(errno != 0 ? errno : ECONNRESET);
        completion_(&ecb_, completionContext_, ok ? size : 0, error);
    }
}

BOOL WINAPI TestServer::GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
    auto* self = static_cast<TestServer*>(conn);
    auto it = self->variables.find(name);
    if (it == self->variables.end()) return FALSE;
    // Sizes count the terminator: "/upload" needs 8 bytes, and a smaller buffer gets that number
    // back.
    if (it->second.size() + 1 > *size) {
        *size = DWORD(it->second.size() + 1);
        return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    *size = DWORD(it->second.size() + 1);
    return TRUE;
}

BOOL WINAPI TestServer::WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
    auto* self = static_cast<TestServer*>(conn);
    std::string chunk(static_cast<const char*>(buffer), *bytes);
    self->reply_.body += chunk;
    self->reply_.writes.push_back(std::move(chunk));
    return TRUE;
}

BOOL WINAPI TestServer::ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
    auto* self = static_cast<TestServer*>(conn);
    ++self->reply_.readCalls;
    self->reply_.readSizesAsked.push_back(*size);
    if (self->readPause.count() > 0) std::this_thread::sleep_for(self->readPause);
    // Checked after the pause, so a close made from another thread meanwhile already fails this
    // read.
    if (self->closed_.value) {
        errno = ECONNRESET;
        *size = 0;
        return FALSE;
    }
    // Counts the bytes that came with the block as well. The limit doesn't shorten a read: with a
    // limit of 5 and pieces of 4 from offset 0, two reads succeed and the third fails at 8.
    if (self->failReadAfter && self->bodyOffset_ >= *self->failReadAfter) {
        errno = ECONNRESET;
        *size = 0;
        return FALSE;
    }
    if (self->stallAfter && self->bodyOffset_ >= *self->stallAfter) {
        *size = 0;
        return TRUE;
    }
    std::size_t n = std::min<std::size_t>(*size, self->body.size() - self->bodyOffset_);
    if (self->pieceSize > 0) n = std::min(n, self->pieceSize);
    std::memcpy(buffer, self->body.data() + self->bodyOffset_, n);
    self->bodyOffset_ += n;
    *size = DWORD(n);
    // A client that closed its connection: FALSE once nothing is left; a
    // body without a length ends there.
    return n > 0 || self->lengthUnknown ? TRUE : FALSE;
}

BOOL WINAPI TestServer::ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer,
                                              LPDWORD size, LPDWORD dataType) {
    auto* self = static_cast<TestServer*>(conn);
    switch (request) {
        case HSE_REQ_SEND_RESPONSE_HEADER:
            ++self->reply_.headerCalls;
            self->reply_.header = dataType ? reinterpret_cast<const char*>(dataType) : "";
            self->reply_.statusText = buffer ? static_cast<const char*>(buffer) : "";
            return TRUE;
        case HSE_REQ_SEND_URL_REDIRECT_RESP:
            // The URL's length comes in size, so it needs no terminator.
            self->reply_.redirect = std::string(static_cast<const char*>(buffer), *size);
            return TRUE;
        case HSE_REQ_CLOSE_CONNECTION:
            self->closed_.value = true;
            return TRUE;
        case HSE_REQ_IO_COMPLETION:
            if (!self->offersAsyncReads) return FALSE;
            self->completion_ = reinterpret_cast<PFN_HSE_IO_COMPLETION>(buffer);
            // For this request the size argument carries the caller's context pointer, handed back
            // unchanged to each completion.
            self->completionContext_ = size;
            return TRUE;
        case HSE_REQ_ASYNC_READ_CLIENT:
            if (!self->offersAsyncReads || self->completion_ == nullptr || self->asked_) {
                errno = self->asked_ ? EBUSY : EINVAL;
                return FALSE;
            }
            ++self->reply_.asyncReads;
            self->asked_ = AsyncRead{buffer, *size};
            return TRUE;
        case HSE_REQ_DONE_WITH_SESSION:
            if (self->asked_) {
                errno = EBUSY;
                return FALSE;
            }
            self->reply_.sessionEnded = true;
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace qxl::test

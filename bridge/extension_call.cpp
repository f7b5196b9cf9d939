// SPDX-License-Identifier: Apache-2.0
#include "bridge/extension_call.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "kit/ascii.h"
#include "kit/body_limits.h"

namespace qxbridge {
using qxkit::EscapeForLog;
using qxkit::IEquals;

namespace {

// The text of a NUL-terminated argument, read at most kMaxExtensionHeaderText far.
std::string_view CText(const void* text) {
    // A null pointer becomes an empty view, so callers pass optional arguments such as the header
    // text without checking them first.
    if (text == nullptr) return {};
    const char* chars = static_cast<const char*>(text);
    return {chars, strnlen(chars, kMaxExtensionHeaderText)};
}

// Keeps the callback's promise not to let an exception into the extension.
template <typename Body>
BOOL Guarded(Body body) {
    // The callbacks run under the extension's own frames, which may not be C++, so an exception
    // must stop here. Whatever was thrown, the extension sees FALSE with ENOMEM.
    try {
        return body();
    } catch (...) {
        errno = ENOMEM;
        return FALSE;
    }
}

}  // namespace

ExtensionCall::ExtensionCall(PFN_HTTPEXTENSIONPROC proc, RequestInfo request, HostIo& io)
    : proc_(proc),
      request_(std::move(request)),
      variables_(request_),
      io_(io),
      method_(request_.method),
      query_(request_.query),
      pathInfo_(request_.pathInfo),
      contentType_(request_.contentType),
      remaining_(request_.lengthUnknown ? std::numeric_limits<std::uint64_t>::max()
                                        : std::min(request_.contentLength, kMaxExtensionBody)) {
    // (A body of 4 GiB - 1 or more is announced as one of unknown length,
    // and ends, for the extension, when its last byte is read.)
    if (auto translated = variables_.Find("PATH_TRANSLATED")) pathTranslated_ = std::move(*translated);
}

std::size_t ExtensionCall::ReadWant(std::size_t size) const {
    if (bodyFailure_ || ended_) return 0;
    return std::size_t(std::min<std::uint64_t>(remaining_, size));
}

std::error_code ExtensionCall::Account(std::size_t want, std::error_code err, std::size_t& got) {
    if (bodyFailure_) {
        got = 0;
        return bodyFailure_;
    }
    if (want == 0) {
        got = 0;
        return {};
    }
    if (!err && got == 0 && request_.lengthUnknown) {
        ended_ = true;
        return {};
    }
    if (err || got == 0 || got > want) {
        // A host that reports no bytes without an error broke its promise;
        // the extension must not see TRUE with 0 while bytes are owed.
        bodyFailure_ = err ? err : std::make_error_code(std::errc::io_error);
        got = 0;
        return bodyFailure_;
    }
    remaining_ -= got;
    return {};
}

std::error_code ExtensionCall::ReadBody(void* into, std::size_t size, std::size_t& got) {
    got = 0;
    const std::size_t want = ReadWant(size);
    if (want == 0) return bodyFailure_;
    const std::error_code err = io_.ReadBody(into, want, got);
    return Account(want, err, got);
}

std::error_code ExtensionCall::ReadAhead(std::size_t bytes) {
    readAhead_.resize(std::size_t(std::min<std::uint64_t>(bytes, remaining_)));
    std::size_t filled = 0;
    while (filled < readAhead_.size() && !ended_) {
        std::size_t got = 0;
        if (const std::error_code err =
                ReadBody(readAhead_.data() + filled, readAhead_.size() - filled, got)) {
            readAhead_.resize(filled);
            return err;
        }
        filled += got;
    }
    readAhead_.resize(filled);
    if (ended_) {
        DescribeWholeBody(request_, filled);
        ended_ = false;
        remaining_ = 0;
    }
    return {};
}

void ExtensionCall::TakeReadAhead(std::vector<unsigned char> bytes) {
    // With 10 bytes owed and 14 handed in, 10 are kept and remaining_ becomes 0. Without the cut
    // the subtraction below would wrap.
    if (bytes.size() > remaining_) bytes.resize(std::size_t(remaining_));
    remaining_ -= bytes.size();
    readAhead_ = std::move(bytes);
}

bool ExtensionCall::Run() {
    readAhead_.reserve(1);  // lpbData is a valid pointer even with no body

    ecb_.cbSize = sizeof ecb_;
    ecb_.dwVersion = HSE_VERSION;
    ecb_.ConnID = this;
    ecb_.dwHttpStatusCode = 200;
    ecb_.lpszMethod = method_.data();
    ecb_.lpszQueryString = query_.data();
    // Absent, not empty, when the request names the mount path itself.
    ecb_.lpszPathInfo = pathInfo_.empty() ? nullptr : pathInfo_.data();
    ecb_.lpszPathTranslated = pathTranslated_.empty() ? nullptr : pathTranslated_.data();
    ecb_.cbTotalBytes = request_.lengthUnknown
                            ? qxkit::kUnknownBodyLength
                            : DWORD(std::min<std::uint64_t>(request_.contentLength, qxkit::kUnknownBodyLength));
    ecb_.cbAvailable = DWORD(readAhead_.size());
    ecb_.lpbData = readAhead_.data();
    ecb_.lpszContentType = contentType_.data();
    ecb_.GetServerVariable = &GetServerVariableCallback;
    ecb_.WriteClient = &WriteClientCallback;
    ecb_.ReadClient = &ReadClientCallback;
    ecb_.ServerSupportFunction = &ServerSupportCallback;

    DWORD status = HSE_STATUS_ERROR;
    try {
        status = proc_(&ecb_);
    } catch (...) {
        io_.Fault("the extension let an exception escape");
    }
    std::unique_lock lock(asyncMutex_);
    procReturned_ = true;
    if (status == HSE_STATUS_PENDING) {
        pending_ = true;
        const bool done = doneRequested_;
        if (!done && io_.ReadsLater()) {
            io_.CallGoesOn();  // under the lock: no end can be told before it
            return false;      // SessionEnded tells the end
        }
        lock.unlock();
        if (!done) ServePending();
        Complete(doneStatus_);
        return true;
    }
    if (readOutstanding_) {
        // Its completion is not delivered to an extension that has finished
        // (a read not yet begun is dropped, one under way waited for).
        io_.Fault("the extension returned with an asynchronous read outstanding");
        abandoned_ = true;
        if (queued_) {
            queued_.reset();
            readOutstanding_ = false;
        }
        asyncChanged_.wait(lock, [this] { return !readOutstanding_; });
    }
    lock.unlock();
    Complete(status);
    return true;
}

void ExtensionCall::Complete(DWORD status) {
    if (status != HSE_STATUS_SUCCESS && status != HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
        if (status != HSE_STATUS_ERROR)
            io_.Fault("the extension returned status " + std::to_string(status) +
                      ", which this host treats as HSE_STATUS_ERROR");
        io_.CloseAfterAnswer();
        if (!headerSent_) {
            static constexpr std::string_view kText = "Internal Server Error\n";
            if (SendHeader(500, {}, {{"Content-Type", "text/plain; charset=utf-8"}}, kText.size()))
                io_.WriteBody(kText);
        }
    }
    if (!headerSent_) SendHeader(200, {}, {}, 0);
    Finish();
}

void ExtensionCall::ServePending() {
    std::unique_lock lock(asyncMutex_);
    for (;;) {
        asyncChanged_.wait(lock, [this] { return queued_.has_value() || doneRequested_; });
        if (!queued_) return;
        const QueuedRead read = *queued_;
        queued_.reset();
        lock.unlock();
        std::size_t got = 0;
        std::error_code err;
        if (read.want > 0) err = io_.ReadBody(read.into, read.want, got);
        // The completion may ask for the next read: it is queued and served
        // by this loop, never from inside the completion.
        AsyncReadDone(read.want, got, err);
        lock.lock();
    }
}

BOOL ExtensionCall::SetCompletion(void* function, void* context) {
    std::lock_guard lock(asyncMutex_);
    completion_ = reinterpret_cast<PFN_HSE_IO_COMPLETION>(function);
    completionContext_ = context;
    return TRUE;
}

BOOL ExtensionCall::AsyncRead(void* buffer, const DWORD* size, const DWORD* flags) {
    if (buffer == nullptr || size == nullptr || (flags != nullptr && (*flags & HSE_IO_ASYNC) == 0)) {
        errno = EINVAL;
        return FALSE;
    }
    std::size_t want = 0;
    {
        std::lock_guard lock(asyncMutex_);
        if (completion_ == nullptr) {
            errno = EINVAL;  // nothing to tell the bytes to
            return FALSE;
        }
        if (readOutstanding_ || doneRequested_ || (procReturned_ && !pending_)) {
            errno = EBUSY;
            return FALSE;
        }
        readOutstanding_ = true;
        // Reads are one at a time: the body's counts are this read's alone.
        want = ReadWant(*size);
        if (!io_.ReadsLater()) {
            queued_ = QueuedRead{buffer, want};
            asyncChanged_.notify_all();
            return TRUE;
        }
    }
    if (want == 0) {
        // Ended or failed: told through the completion all the same, never
        // from inside this call.
        io_.ReadBodyLater(buffer, 0, [this](std::size_t, std::error_code) { AsyncReadDone(0, 0, {}); });
        return TRUE;
    }
    // A client that waits to be asked for its body hears "100 Continue" here.
    io_.ReadBodyLater(buffer, want, [this, want](std::size_t got, std::error_code err) {
        AsyncReadDone(want, got, err);
    });
    return TRUE;
}

void ExtensionCall::AsyncReadDone(std::size_t want, std::size_t got, std::error_code err) {
    const bool firstFailure = !bodyFailure_;
    err = Account(want, err, got);
    if (err && firstFailure) ReportReadFailure(err);
    PFN_HSE_IO_COMPLETION completion = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(asyncMutex_);
        readOutstanding_ = false;
        asyncChanged_.notify_all();
        if (abandoned_) return;
        completion = completion_;
        context = completionContext_;
    }
    // The call may end inside the completion (HSE_REQ_DONE_WITH_SESSION):
    // nothing of it is touched after.
    if (completion == nullptr) return;
    try {
        completion(&ecb_, context, DWORD(got), DWORD(err.value()));
    } catch (...) {
        io_.Fault("the extension let an exception escape its completion");
    }
}

BOOL ExtensionCall::DoneWithSession(const DWORD* status) {
    std::unique_lock lock(asyncMutex_);
    if (doneRequested_) {
        errno = EALREADY;
        return FALSE;
    }
    if (procReturned_ && !pending_) return TRUE;  // the call completed when it returned
    if (readOutstanding_) {
        // The host would read into memory the extension may free next.
        io_.Fault("HSE_REQ_DONE_WITH_SESSION with an asynchronous read outstanding, refused");
        errno = EBUSY;
        return FALSE;
    }
    doneRequested_ = true;
    if (status != nullptr) doneStatus_ = *status;
    // During HttpExtensionProc, or with Run serving the reads: Run ends it.
    if (!procReturned_ || !io_.ReadsLater()) {
        asyncChanged_.notify_all();
        return TRUE;
    }
    lock.unlock();
    Complete(doneStatus_);
    io_.SessionEnded();  // the last touch: the call may be gone after it
    return TRUE;
}

BOOL ExtensionCall::CloseConnection() {
    if (!io_.CloseConnection()) {
        errno = EOPNOTSUPP;
        return FALSE;
    }
    return TRUE;
}

std::string ExtensionCall::LogData() const {
    // The extension writes this buffer and may fill it without a NUL, so the length is bounded by
    // the buffer's size.
    return std::string(ecb_.lpszLogData, strnlen(ecb_.lpszLogData, HSE_LOG_BUFFER_LEN));
}

bool ExtensionCall::SendHeader(unsigned status, std::string_view reason,
                               const std::vector<HeaderField>& fields,
                               std::optional<std::uint64_t> length) {
    // Set before the host is called, so a failed attempt counts too: HostIo::SendHeader may be
    // called at most once.
    headerSent_ = true;
    return io_.SendHeader(status, reason, fields, length);
}

bool ExtensionCall::Finish() {
    // A redirect ends the body inside its callback, and Run calls this again afterwards. The flag
    // keeps FinishBody from running twice.
    if (!finished_) {
        finished_ = true;
        finishedOk_ = io_.FinishBody();
    }
    return finishedOk_;
}

ExtensionCall* ExtensionCall::From(HCONN connection) { return static_cast<ExtensionCall*>(connection); }

BOOL WINAPI ExtensionCall::GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                                     LPDWORD size) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr || name == nullptr || size == nullptr) {
            errno = EINVAL;
            return FALSE;
        }
        return self->GetServerVariable(name, buffer, size);
    });
}

BOOL WINAPI ExtensionCall::WriteClientCallback(HCONN connection, LPVOID buffer, LPDWORD bytes,
                                               DWORD flags) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        // A null buffer is accepted when the count is 0, as there is nothing to read from it.
        if (self == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) {
            errno = EINVAL;
            return FALSE;
        }
        return self->WriteClient(buffer, bytes, flags);
    });
}

BOOL WINAPI ExtensionCall::ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
            errno = EINVAL;
            return FALSE;
        }
        return self->ReadClient(buffer, size);
    });
}

BOOL WINAPI ExtensionCall::ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                                 LPDWORD size, LPDWORD dataType) {
    return Guarded([&] {
        ExtensionCall* self = From(connection);
        if (self == nullptr) {
            errno = EINVAL;
            return FALSE;
        }
        switch (request) {
            case HSE_REQ_SEND_RESPONSE_HEADER:
                // The header text travels in the data-type argument.
                return self->SendResponseHeader(static_cast<const char*>(buffer),
                                                reinterpret_cast<const char*>(dataType));
            case HSE_REQ_SEND_URL_REDIRECT_RESP:
                return self->SendRedirect(static_cast<const char*>(buffer), size);
            case HSE_REQ_SEND_INTERIM_RESPONSE:
                return self->SendInterim(static_cast<const char*>(buffer), size);
            case HSE_REQ_DONE_WITH_SESSION:
                return self->DoneWithSession(static_cast<const DWORD*>(buffer));
            case HSE_REQ_IO_COMPLETION:
                // The context travels in the size argument.
                return self->SetCompletion(buffer, size);
            case HSE_REQ_ASYNC_READ_CLIENT:
                return self->AsyncRead(buffer, size, dataType);
            case HSE_REQ_CLOSE_CONNECTION:
                return self->CloseConnection();
            default:
                errno = EOPNOTSUPP;
                return FALSE;
        }
    });
}

BOOL ExtensionCall::GetServerVariable(const char* name, void* buffer, DWORD* size) {
    const auto value = variables_.Find(CText(name));
    if (!value) {
        errno = ENOENT;
        return FALSE;
    }
    // The size includes the closing NUL: "GET" needs 4. A null or too small buffer gets that
    // number back with ENOBUFS, so the extension can allocate and ask again.
    const std::size_t needed = value->size() + 1;
    if (buffer == nullptr || *size < needed) {
        *size = DWORD(needed);
        errno = ENOBUFS;
        return FALSE;
    }
    std::memcpy(buffer, value->c_str(), needed);
    *size = DWORD(needed);
    return TRUE;
}

BOOL ExtensionCall::WriteClient(const void* buffer, DWORD* bytes, DWORD flags) {
    // Asynchronous writes are not offered: a write is sent before it returns.
    if ((flags & HSE_IO_ASYNC) != 0) {
        *bytes = 0;
        errno = EOPNOTSUPP;
        return FALSE;
    }
    // Body without a header: the answer is a 200 of unknown type and length.
    if (!headerSent_ && !SendHeader(200, {}, {}, std::nullopt)) {
        *bytes = 0;
        errno = EPIPE;
        return FALSE;
    }
    if (!io_.WriteBody(std::string_view(static_cast<const char*>(buffer), *bytes))) {
        *bytes = 0;
        errno = EPIPE;
        return FALSE;
    }
    return TRUE;
}

void ExtensionCall::ReportReadFailure(std::error_code err) {
    io_.Fault((request_.lengthUnknown ? "body without a length read failed: "
                                      : "body read failed with " + std::to_string(remaining_) + " of " +
                                            std::to_string(request_.contentLength) + " bytes missing: ") +
              std::strerror(err.value()));
}

BOOL ExtensionCall::ReadClient(void* buffer, DWORD* size) {
    std::size_t got = 0;
    const bool firstFailure = !bodyFailure_;
    if (const std::error_code err = ReadBody(buffer, *size, got)) {
        *size = 0;
        if (firstFailure) ReportReadFailure(err);
        // The ISAPI interface reports through errno: the one place it is set.
        errno = err.value();
        return FALSE;
    }
    *size = DWORD(got);
    return TRUE;
}

BOOL ExtensionCall::SendResponseHeader(const char* statusText, const char* headerText) {
    if (headerSent_) {
        errno = EALREADY;
        return FALSE;
    }
    // Without a status text the default code of 200 stands.
    StatusLine status;
    if (statusText != nullptr) {
        if (auto parsed = ParseStatusText(CText(statusText))) {
            status = std::move(*parsed);
        } else {
            // Only the status is replaced; the extension's header fields are still parsed and sent
            // with the 500.
            io_.Fault("invalid status text \"" + EscapeForLog(CText(statusText)) + "\", answered 500");
            status = {500, {}};
        }
    }
    ExtensionHeader header = ParseExtensionHeader(CText(headerText));
    for (const auto& line : header.dropped)
        io_.Fault("dropped header line \"" + EscapeForLog(line) + "\"");

    std::optional<std::uint64_t> length;
    std::vector<HeaderField> fields;
    for (auto& field : header.fields) {
        // The length goes to the host as a separate argument, not as a field, because the host
        // decides the framing.
        if (IEquals(field.name, "Content-Length")) {
            // Nineteen digits always fit in 64 bits, so stoull cannot overflow. A value such as
            // "12a" leaves the length as it was, and of several valid fields the last one counts.
            const std::string& v = field.value;
            if (!v.empty() && v.size() <= 19 && v.find_first_not_of("0123456789") == std::string::npos)
                length = std::stoull(v);
        } else if (!IsHostOwnedField(field.name)) {
            fields.push_back(std::move(field));
        }
    }
    if (!SendHeader(status.code, status.reason, fields, length)) {
        errno = EPIPE;
        return FALSE;
    }
    // Text after the empty line is the start of the body, so it is sent now, ahead of whatever
    // WriteClient adds later.
    if (!header.bodyStart.empty()) io_.WriteBody(header.bodyStart);
    return TRUE;
}

BOOL ExtensionCall::SendInterim(const char* headerText, const DWORD* status) {
    // 100 is the host's to send (when the body is first read), 101 would
    // switch protocols: neither is the extension's.
    if (status == nullptr || *status < 102 || *status > 199) {
        errno = EINVAL;
        return FALSE;
    }
    if (headerSent_) {
        errno = EALREADY;
        return FALSE;
    }
    ExtensionHeader header = ParseExtensionHeader(CText(headerText));
    std::vector<HeaderField> fields;
    for (auto& field : header.fields)
        if (!IsHostOwnedField(field.name)) fields.push_back(std::move(field));
    if (!io_.SendInterim(unsigned(*status), fields)) {
        errno = EOPNOTSUPP;
        return FALSE;
    }
    return TRUE;
}

BOOL ExtensionCall::SendRedirect(const char* url, const DWORD* size) {
    if (url == nullptr) {
        errno = EINVAL;
        return FALSE;
    }
    if (headerSent_) {
        errno = EALREADY;
        return FALSE;
    }
    // The size counts the URL's bytes (some extensions count the NUL too);
    // bytes up to it are taken as they are, NULs inside encoded below.
    std::size_t length = size != nullptr ? std::min<std::size_t>(*size, kMaxExtensionHeaderText)
                                         : CText(url).size();
    while (length > 0 && url[length - 1] == '\0') --length;
    // Encoding keeps a line break in the URL from starting a new header line; "/a b" becomes
    // "/a%20b".
    const std::string location = EncodeUrl(std::string_view(url, length));
    // The body is ended here so that a failure still reaches the extension as FALSE.
    if (!SendHeader(302, {}, {{"Location", location}}, 0) || !Finish()) {
        errno = EPIPE;
        return FALSE;
    }
    return TRUE;
}

}  // namespace qxbridge

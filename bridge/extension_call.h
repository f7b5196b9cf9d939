// SPDX-License-Identifier: Apache-2.0
// One HttpExtensionProc call: the control block, the four callbacks behind
// it, and the answer completed after the extension returns. The host's
// connection is reached only through HostIo.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/isapi_abi.h"
#include "bridge/host_io.h"
#include "bridge/request_info.h"
#include "bridge/server_variables.h"

namespace qxbridge {

// Header text an extension hands over is read up to its NUL, at most this far.
inline constexpr std::size_t kMaxExtensionHeaderText = 64 * 1024;

// The interface counts body bytes in 32 bits: a body of 4 GiB - 1 bytes or
// more, like one without a length, reaches the extension with cbTotalBytes
// qxkit::kUnknownBodyLength and is read to its end (ReadClient gives 0 bytes
// then); its real length, when it has one, is CONTENT_LENGTH. Hosts refuse
// (413) only what no 53-bit count can hold: the largest integer a JSON
// client reads exactly.
inline constexpr std::uint64_t kMaxExtensionBody = (std::uint64_t(1) << 53) - 1;

class ExtensionCall {
public:
    // io outlives the call; request.contentLength is at most
    // kMaxExtensionBody.
    ExtensionCall(PFN_HTTPEXTENSIONPROC proc, RequestInfo request, HostIo& io);
    ExtensionCall(const ExtensionCall&) = delete;
    ExtensionCall& operator=(const ExtensionCall&) = delete;

    // Reads up to bytes body bytes through HostIo::ReadBody for the control
    // block (cbAvailable, lpbData). A body without a length that ends
    // within them is then the extension's with its length (DescribeWholeBody).
    // Returns no error, or the failure of the read (as HostIo::ReadBody gave
    // it): the host then answers (408 for timed_out) or closes without
    // calling the extension.
    std::error_code ReadAhead(std::size_t bytes);

    // For a host that read the first body bytes itself: they become the
    // control block's (at most the body's length of them is kept).
    void TakeReadAhead(std::vector<unsigned char> bytes);

    // Calls the extension and completes the answer: an extension that sent
    // nothing gets an empty 200, or 500 when it reported HSE_STATUS_ERROR.
    // A call that returns HSE_STATUS_PENDING goes on until the extension
    // sends HSE_REQ_DONE_WITH_SESSION: on a host that ReadsLater, Run then
    // returns false and the host hears of the end through SessionEnded;
    // elsewhere Run serves the call's asynchronous reads on this thread, one
    // at a time, and returns true once the call has ended.
    bool Run();

    // What the extension left in lpszLogData; empty when nothing.
    std::string LogData() const;

    // Body bytes neither read ahead nor read by the extension; for a body
    // without a length not read to its end, the most there may be.
    std::uint64_t BodyRemaining() const { return ended_ ? 0 : remaining_; }

private:
    static ExtensionCall* From(HCONN connection);
    static BOOL WINAPI GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer,
                                                 LPDWORD size);
    static BOOL WINAPI WriteClientCallback(HCONN connection, LPVOID buffer, LPDWORD bytes,
                                           DWORD flags);
    static BOOL WINAPI ReadClientCallback(HCONN connection, LPVOID buffer, LPDWORD size);
    static BOOL WINAPI ServerSupportCallback(HCONN connection, DWORD request, LPVOID buffer,
                                             LPDWORD size, LPDWORD dataType);

    BOOL GetServerVariable(const char* name, void* buffer, DWORD* size);
    BOOL WriteClient(const void* buffer, DWORD* bytes, DWORD flags);
    BOOL ReadClient(void* buffer, DWORD* size);
    BOOL SendResponseHeader(const char* statusText, const char* headerText);
    BOOL SendRedirect(const char* url, const DWORD* size);
    BOOL SendInterim(const char* headerText, const DWORD* status);
    bool SendHeader(unsigned status, std::string_view reason, const std::vector<HeaderField>& fields,
                    std::optional<std::uint64_t> length);
    BOOL SetCompletion(void* function, void* context);
    BOOL AsyncRead(void* buffer, const DWORD* size, const DWORD* flags);
    BOOL DoneWithSession(const DWORD* status);
    BOOL CloseConnection();
    // The answer's end once the extension is done (returned or ended its
    // session) with status.
    void Complete(DWORD status);
    // After HSE_STATUS_PENDING on a host that does not ReadsLater: the
    // asynchronous reads, one at a time, until the session ends.
    void ServePending();
    // An asynchronous read of want bytes ended: accounted as ReadBody's,
    // then handed to the extension's completion (unless the call no longer
    // waits for it).
    void AsyncReadDone(std::size_t want, std::size_t got, std::error_code err);
    // Ends the body once; later calls return the first result.
    bool Finish();
    // One body read; failures are final (later reads return the same error).
    std::error_code ReadBody(void* into, std::size_t size, std::size_t& got);
    // The bytes a read of size may ask for: none once the body has ended or failed.
    std::size_t ReadWant(std::size_t size) const;
    // The host's answer to a read of want bytes, as the extension sees it.
    std::error_code Account(std::size_t want, std::error_code err, std::size_t& got);
    void ReportReadFailure(std::error_code err);

    PFN_HTTPEXTENSIONPROC proc_;
    RequestInfo request_;
    ServerVariables variables_;
    HostIo& io_;

    // The control block points into these; they live as long as the call.
    std::string method_;
    std::string query_;
    std::string pathInfo_;
    std::string pathTranslated_;
    std::string contentType_;
    std::vector<unsigned char> readAhead_;
    EXTENSION_CONTROL_BLOCK ecb_{};

    // Bytes the body may still hold: its length's rest, or without a
    // length as many as there may be until ended_.
    std::uint64_t remaining_;
    bool ended_ = false;  // a body without a length was read to its end
    std::error_code bodyFailure_;
    bool headerSent_ = false;
    bool finished_ = false;
    bool finishedOk_ = false;

    // The asynchronous side: the extension's completion, its read under way,
    // and how the call ends. The extension's thread, the host's completion
    // thread and (serving synchronously) Run's loop meet here.
    struct QueuedRead {
        void* into;
        std::size_t want;
    };
    std::mutex asyncMutex_;
    std::condition_variable asyncChanged_;
    PFN_HSE_IO_COMPLETION completion_ = nullptr;
    void* completionContext_ = nullptr;
    bool readOutstanding_ = false;
    std::optional<QueuedRead> queued_;  // for ServePending
    bool procReturned_ = false;
    bool pending_ = false;        // HttpExtensionProc returned HSE_STATUS_PENDING
    bool abandoned_ = false;      // it returned otherwise with a read outstanding
    bool doneRequested_ = false;  // HSE_REQ_DONE_WITH_SESSION came
    DWORD doneStatus_ = HSE_STATUS_SUCCESS;
};

}  // namespace qxbridge

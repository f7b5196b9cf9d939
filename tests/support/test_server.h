// SPDX-License-Identifier: Apache-2.0
// An in-process stand-in for a web server: fills a control block, answers
// server variables from a map, feeds the body in chosen pieces and records
// everything the extension sends back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "abi/isapi_abi.h"

namespace qxl::test {

struct Reply {
    DWORD returnValue = 0;
    DWORD status = 0;              // dwHttpStatusCode after the call
    std::string header;            // the header text of SEND_RESPONSE_HEADER
    std::string statusText;        // its status text ("413 Payload Too Large"), if any
    int headerCalls = 0;
    std::optional<std::string> redirect;  // the URL of SEND_URL_REDIRECT_RESP
    std::string body;              // every WriteClient byte, in order
    std::vector<std::string> writes;  // each WriteClient call
    int readCalls = 0;
    std::vector<DWORD> readSizesAsked;
    std::string logData;           // lpszLogData after the call
    bool pending = false;          // HttpExtensionProc returned HSE_STATUS_PENDING
    bool sessionEnded = false;     // HSE_REQ_DONE_WITH_SESSION came
    int asyncReads = 0;            // HSE_REQ_ASYNC_READ_CLIENT calls
};

class TestServer {
public:
    TestServer();

    // Server variables; a name left out is not supplied.
    std::map<std::string, std::string> variables;
    std::optional<std::string> pathInfo;
    std::string query;
    std::string method = "POST";

    // The body: `available` bytes come with the block (all when unset), the
    // rest through ReadClient in pieces of at most `pieceSize` (0: as asked).
    std::string body;
    std::optional<uint32_t> available;
    std::size_t pieceSize = 0;
    // Announced length when it should differ from body.size().
    std::optional<uint32_t> totalBytes;
    // A body without a length (chunked): cbTotalBytes 0xFFFFFFFF, and
    // ReadClient answers TRUE with 0 bytes at its end.
    bool lengthUnknown = false;
    // ReadClient fails (FALSE) once this many body bytes were read.
    std::optional<std::size_t> failReadAfter;
    // ReadClient answers TRUE with 0 bytes once this many were read.
    std::optional<std::size_t> stallAfter;
    // Each ReadClient call first waits this long: a body that arrives slowly.
    std::chrono::milliseconds readPause{0};
    // Offers asynchronous reads (HSE_REQ_IO_COMPLETION, HSE_REQ_ASYNC_READ_CLIENT):
    // Run serves them after HttpExtensionProc returns, one after another on
    // its own thread, as a server without an event loop does, until the
    // session ends. Each read gives what ReadClient would have.
    bool offersAsyncReads = false;

    // Whether HSE_REQ_CLOSE_CONNECTION (which may come from another thread)
    // closed the connection: every later ReadClient fails.
    bool Closed() const { return closed_.value; }

    // Calls HttpExtensionProc once and returns what came back.
    Reply Run();

    // A control block wired to this server, for driving one piece of the
    // extension directly; what it sends lands in reply().
    EXTENSION_CONTROL_BLOCK& Block();
    const Reply& reply() const { return reply_; }

    // Convenience: a GET of the mount path plus path info, no body.
    void SetScript(const std::string& scriptName) { variables["SCRIPT_NAME"] = scriptName; }

    // Serves the asynchronous reads asked (Run does after a pending return),
    // until the session ends or none is asked.
    void ServeAsyncReads();

private:
    static BOOL WINAPI GetServerVariable(HCONN, LPSTR, LPVOID, LPDWORD);
    static BOOL WINAPI WriteClient(HCONN, LPVOID, LPDWORD, DWORD);
    static BOOL WINAPI ReadClient(HCONN, LPVOID, LPDWORD);
    static BOOL WINAPI ServerSupportFunction(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD);

    Reply reply_;
    PFN_HSE_IO_COMPLETION completion_ = nullptr;
    void* completionContext_ = nullptr;
    struct AsyncRead {
        void* into;
        DWORD size;
    };
    std::optional<AsyncRead> asked_;
    // Set from any thread; a copy of the server starts with its value.
    struct Flag {
        std::atomic<bool> value{false};
        Flag() = default;
        Flag(const Flag& other) : value(other.value.load()) {}
        Flag& operator=(const Flag& other) {
            value = other.value.load();
            return *this;
        }
    };
    Flag closed_;
    std::size_t bodyOffset_ = 0;
    EXTENSION_CONTROL_BLOCK ecb_{};
    std::string methodCopy_, queryCopy_, pathCopy_, head_, empty_;
};

}  // namespace qxl::test

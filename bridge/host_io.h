// SPDX-License-Identifier: Apache-2.0
// The I/O a host supplies to the bridge: everything the extension's callbacks
// need from the connection. Every call but CloseConnection is made on the
// thread that runs the extension and blocks until done; none throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/header_fields.h"

namespace qxbridge {

// The request field by which a client names the resumable protocol's interop
// version: such a client may hold its body back until the extension's 104
// reaches it, so a host reads none of it ahead of the call.
inline constexpr std::string_view kInterimVersionField = "Upload-Draft-Interop-Version";

class HostIo {
public:
    virtual ~HostIo() = default;

    // Reads at least one and at most size body bytes into into, waiting for
    // them under the host's deadlines. The bridge never asks for more than
    // the body still owes. A body without a length (lengthUnknown) ends
    // where a read gives 0 bytes and no error; the bridge asks no more after
    // that. Returns no error, or the failure in the generic
    // category (timed_out for a stalled or too slow client,
    // connection_reset when the client closed, io_error or the system's
    // code otherwise); the bridge turns it into errno only at ReadClient.
    virtual std::error_code ReadBody(void* into, std::size_t size, std::size_t& got) = 0;

    // Sends the status line and header fields (names and values already
    // safe for a header line); contentLength nullopt: unknown, the host
    // chooses the framing. Called at most once. False when sending failed.
    virtual bool SendHeader(unsigned status, std::string_view reason,
                            const std::vector<HeaderField>& fields,
                            std::optional<std::uint64_t> contentLength) = 0;

    // Sends an informational answer (1xx but 101) ahead of the header; a
    // host that cannot, or will not toward this peer, returns false and
    // sends nothing. Never after SendHeader.
    virtual bool SendInterim(unsigned status, const std::vector<HeaderField>& fields) {
        (void)status;
        (void)fields;
        return false;
    }

    // Sends body bytes after SendHeader. False when sending failed.
    virtual bool WriteBody(std::string_view bytes) = 0;

    // Ends the answer's body. False when it fell short or sending failed.
    virtual bool FinishBody() = 0;

    // The connection must not carry another request after this answer.
    virtual void CloseAfterAnswer() = 0;

    // Ends the connection now (the extension's HSE_REQ_CLOSE_CONNECTION):
    // a ReadBody waiting on it returns at once with an error, later sends
    // fail. The one call that may come from another thread while the call
    // runs, so it touches nothing but the connection's socket. False when
    // this host cannot.
    virtual bool CloseConnection() { return false; }

    // A fault of this request worth an operator's attention (the extension
    // misbehaved, the body failed); control bytes not yet escaped.
    virtual void Fault(std::string_view what) = 0;
};

}  // namespace qxbridge

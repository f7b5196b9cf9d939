// SPDX-License-Identifier: Apache-2.0
// A chunked request body taken on the event loop into its spool file, so
// that the extension can be told the body's length before it is called.
// What the connection has read is decoded and appended; the loop's thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/body_spool.h"
#include "host/chunked_decoder.h"
#include "host/net.h"
#include "host/options.h"

namespace qxhost {

class ChunkedBody {
public:
    enum class Result {
        More,       // the body goes on
        Done,       // the body is whole in the spool
        Bad,        // malformed framing: 400
        TooLarge,   // past maxBody: 413
        NotStored,  // the spool could not take it (WriteError)
    };

    ChunkedBody(qxbridge::BodySpool spool, std::uint64_t maxBody)
        : spool_(std::move(spool)), decoder_(maxBody) {}

    // Decodes the start of input into the spool; used is how many bytes it
    // took. Bytes after the body's end (a pipelined request) are left, as
    // are all bytes once the body has ended or failed.
    Result Take(std::string_view input, std::size_t& used);
    // The same for what buffer holds, consuming what was taken.
    Result Take(beast::flat_buffer& buffer);

    // The errno value of the write that failed (NotStored).
    int WriteError() const { return writeError_; }

    // The answer for a body that ended in result (Bad, TooLarge or
    // NotStored): 400, 413, 507 for a full volume, else 500; why is for
    // the error log.
    struct Refusal {
        unsigned status;
        std::string text;
        std::string why;
    };
    Refusal RefusalOf(Result result, const HostOptions& options) const;

    // The spool, once Done.
    qxbridge::BodySpool& Spool() { return spool_; }

private:
    qxbridge::BodySpool spool_;
    ChunkedDecoder decoder_;
    int writeError_ = 0;
};

// One of the kMaxChunkedBodies places, held from a chunked body's first
// byte to its request's end (its spool's descriptor lives that long).
class ChunkedSlot {
public:
    explicit ChunkedSlot(std::size_t& count) : count_(count) { ++count_; }
    ~ChunkedSlot() { --count_; }
    ChunkedSlot(const ChunkedSlot&) = delete;
    ChunkedSlot& operator=(const ChunkedSlot&) = delete;

private:
    std::size_t& count_;
};

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
// A request body without a length (chunked), taken whole into a file before
// the extension is called: the interface announces the body's length in the
// control block, so a host learns it first, as a front proxy would. Both
// hosts use it: quaxel-host decodes the chunks itself, Apache's input
// filters do it for mod_quaxel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "bridge/request_info.h"

namespace qxbridge {

class BodySpool {
public:
    // A file without a name in directory (O_TMPFILE): nothing is left
    // behind, whatever ends the process. Where the file system cannot make
    // one, a file ".quaxel-body-XXXXXX" removed as soon as it is open.
    // nullopt with error (an errno value) when neither works.
    static std::optional<BodySpool> Create(const std::string& directory, int& error);

    BodySpool(BodySpool&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    BodySpool& operator=(BodySpool&& other) noexcept;
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;
    ~BodySpool();

    // Appends every byte; 0, or the errno value of the write that failed
    // (ENOSPC: the volume is full).
    int Append(const void* data, std::size_t size);

    // Reads up to size bytes from offset into into; got is 0 at the end.
    // 0, or the errno value of the read that failed.
    std::error_code ReadAt(void* into, std::size_t size, std::uint64_t offset, std::size_t& got) const;

    // Bytes appended.
    std::uint64_t Size() const { return size_; }

private:
    explicit BodySpool(int fd) : fd_(fd) {}
    int fd_;
    std::uint64_t size_ = 0;
};

// True for the errno of an Append that failed because the volume (or the
// quota on it) is full: both hosts answer such a body 507, any other
// failure to keep it 500.
bool IsVolumeFull(int error);

// The request as the extension sees it once its body is spooled: the body's
// length as CONTENT_LENGTH and in a Content-Length field, the
// Transfer-Encoding fields gone (the coding was the client's, not the
// body's).
void DescribeSpooledBody(RequestInfo& request, std::uint64_t length);

}  // namespace qxbridge

// SPDX-License-Identifier: Apache-2.0
#include "intake/whole_body_dump.h"

#include "platform/file.h"
#include "platform/partial_file.h"

namespace qxl {
namespace {

constexpr unsigned kDumpMode = 0600;

// One thread's unnamed dump file and where it was made.
struct KeptDump {
    std::string dir;
    uint64_t volume = 0;
    platform::Fd fd;
};

thread_local KeptDump gKept;

}  // namespace

int KeptDumpFile(const platform::HeldDirectory& within, const std::string& dir, uint64_t volume,
                 std::error_code& error) {
    if (gKept.fd && gKept.dir == dir && gKept.volume == volume) return gKept.fd.Get();
    gKept = KeptDump{};
    platform::OpenedFile created = platform::CreateUnnamedIn(within, dir, kDumpMode);
    if (!created.fd) {
        error = created.error;
        return -1;
    }
    // Appending: every write starts at the end, which the truncation after
    // it puts back at the first byte.
    if (std::error_code appending = platform::AppendFromNowOn(created.fd.Get())) {
        error = appending;
        return -1;
    }
    gKept = KeptDump{dir, volume, std::move(created.fd)};
    return gKept.fd.Get();
}

std::error_code WriteAndEmptyDump(int fd, const void* data, std::size_t size) {
    const platform::IoResult written = platform::WriteAll(fd, data, size);
    // Emptied after a failed write too; a file that cannot be emptied is
    // not kept.
    if (platform::TruncateFile(fd, 0) && gKept.fd.Get() == fd) gKept = KeptDump{};
    if (written.error) return written.error;
    if (written.bytes != size) return std::make_error_code(std::errc::no_space_on_device);
    return {};
}

}  // namespace qxl

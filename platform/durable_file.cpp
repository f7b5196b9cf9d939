// SPDX-License-Identifier: Apache-2.0
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/ascii.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/random_bytes.h"

namespace qxl::platform {
namespace {

std::error_code SyncDescriptor(int fd, bool dataOnly) {
    while ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
        if (errno != EINTR) return LastError();
    }
    return {};
}

// One record waiting for the group's next write.
struct Waiter {
    std::string_view record;
    std::error_code error;
    bool done = false;
};

// The segment this process appends to in one folder, and the records of
// its threads that wait: whichever of them comes first writes them all (the
// leader) while the others wait, so that one sync serves every record that
// arrived meanwhile.
struct Segment {
    std::mutex mutex;
    std::condition_variable written;
    bool writing = false;
    std::vector<Waiter*> waiting;
    Fd fd;
    std::size_t size = 0;
};

std::mutex gSegmentsMutex;
std::map<std::string, std::unique_ptr<Segment>, std::less<>> gSegments;

Segment& SegmentOf(const std::string& dir, std::string_view suffix) {
    std::lock_guard<std::mutex> lock(gSegmentsMutex);
    std::unique_ptr<Segment>& segment = gSegments[dir + "\n" + std::string(suffix)];
    if (!segment) segment = std::make_unique<Segment>();
    return *segment;
}

// A new segment, locked shared and then named, its name on the disk.
std::error_code OpenSegment(const std::string& dir, std::string_view suffix, Segment& segment) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LastError();
    std::optional<std::string> random = RandomBytes(8);
    if (!random) return std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::string name = qxkit::LowerHex(*random) + std::string(suffix);
    const std::string temporary = "." + name + ".tmp";
    Fd fd(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640));
    if (!fd) return LastError();
    std::error_code error;
    if (::flock(fd.Get(), LOCK_SH) != 0) error = LastError();
    if (!error) error = RenameNoReplaceAt(folder.Get(), temporary, folder.Get(), name);
    if (!error) error = SyncDescriptor(folder.Get(), false);
    if (error) {
        (void)::unlinkat(folder.Get(), temporary.c_str(), 0);
        return error;
    }
    segment.fd = std::move(fd);
    segment.size = 0;
    return {};
}

// The leader's work: the batch in one write, then one sync.
std::error_code WriteBatch(const std::string& dir, std::string_view suffix, std::size_t rotateBytes,
                           Segment& segment, const std::vector<Waiter*>& batch) {
    if (segment.fd && segment.size >= rotateBytes) segment.fd.Close();
    if (!segment.fd)
        if (std::error_code error = OpenSegment(dir, suffix, segment)) return error;
    std::string out;
    for (const Waiter* w : batch) out.append(w->record);
    const IoResult written = WriteAll(segment.fd.Get(), out.data(), out.size());
    segment.size += written.bytes;
    if (written.error) {
        // What was half written ends the segment: a reader stops at it.
        segment.fd.Close();
        return written.error;
    }
    return SyncDescriptor(segment.fd.Get(), true);
}

}  // namespace

std::error_code AppendDurably(const std::string& dir, std::string_view suffix, std::string_view record,
                              std::size_t rotateBytes) {
    Segment& segment = SegmentOf(dir, suffix);
    Waiter me{record, {}};
    std::unique_lock<std::mutex> lock(segment.mutex);
    segment.waiting.push_back(&me);
    while (!me.done) {
        if (segment.writing) {
            segment.written.wait(lock);
            continue;
        }
        segment.writing = true;
        std::vector<Waiter*> batch;
        batch.swap(segment.waiting);
        lock.unlock();
        const std::error_code error = WriteBatch(dir, suffix, rotateBytes, segment, batch);
        lock.lock();
        for (Waiter* w : batch) {
            w->error = error;
            w->done = true;
        }
        segment.writing = false;
        segment.written.notify_all();
    }
    return me.error;
}

std::size_t CountFilesEndingWith(const std::string& dir, std::string_view suffix) {
    std::size_t count = 0;
    for (const std::string& name : ListDirectory(dir))
        if (name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.') ++count;
    return count;
}

}  // namespace qxl::platform

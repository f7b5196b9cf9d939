// SPDX-License-Identifier: Apache-2.0
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"

namespace qxl::platform {
namespace {

std::error_code SyncDescriptor(int fd, bool dataOnly) {
    while ((dataOnly ? ::fdatasync(fd) : ::fsync(fd)) != 0) {
        if (errno != EINTR) return LastError();
    }
    return {};
}

// Group commit: the files of one folder that wait to be on the disk are
// synced together by whichever of their requests comes first (the leader),
// then the folder once for all of them, so that a journal commit serves
// every request that arrived meanwhile instead of each paying its own.
struct Waiter {
    int fd;
    const std::string& temporary;
    const std::string& name;
    std::error_code error;
    bool done = false;
};

struct SyncGroup {
    std::mutex mutex;
    std::condition_variable synced;
    bool syncing = false;
    std::vector<Waiter*> waiting;
};

std::mutex gGroupsMutex;
std::map<std::string, std::unique_ptr<SyncGroup>, std::less<>> gGroups;

SyncGroup& GroupOf(const std::string& dir) {
    std::lock_guard<std::mutex> lock(gGroupsMutex);
    std::unique_ptr<SyncGroup>& group = gGroups[dir];
    if (!group) group = std::make_unique<SyncGroup>();
    return *group;
}

// Syncs the temporary file open as fd, names it, and syncs the folder: the
// file is never seen under its name before its data is on the disk.
std::error_code SyncWithOthers(const std::string& dir, int folder, int fd, const std::string& temporary,
                               const std::string& name) {
    SyncGroup& group = GroupOf(dir);
    Waiter me{fd, temporary, name, {}};
    std::unique_lock<std::mutex> lock(group.mutex);
    group.waiting.push_back(&me);
    while (!me.done) {
        if (group.syncing) {
            group.synced.wait(lock);
            continue;
        }
        group.syncing = true;
        std::vector<Waiter*> batch;
        batch.swap(group.waiting);
        lock.unlock();
        for (Waiter* w : batch) {
            w->error = SyncDescriptor(w->fd, true);
            if (!w->error) w->error = RenameNoReplaceAt(folder, w->temporary, folder, w->name);
            if (w->error) (void)::unlinkat(folder, w->temporary.c_str(), 0);
        }
        // The names: once for every file of the batch.
        const std::error_code named = SyncDescriptor(folder, false);
        for (Waiter* w : batch) {
            if (w->error || !named) continue;
            w->error = named;
            (void)::unlinkat(folder, w->name.c_str(), 0);
        }
        lock.lock();
        for (Waiter* w : batch) w->done = true;
        group.syncing = false;
        group.synced.notify_all();
    }
    return me.error;
}

}  // namespace

std::error_code WriteNewFileDurably(const std::string& dir, const std::string& name,
                                    std::string_view content) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return LastError();
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LastError();
    const std::string temporary = "." + name + ".tmp";
    Fd file(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640));
    if (!file) return LastError();
    if (std::error_code error = WriteAll(file.Get(), content.data(), content.size()).error) {
        (void)::unlinkat(folder.Get(), temporary.c_str(), 0);
        return error;
    }
    // A file that could not be made durable is not left for the deliverer
    // to send for an upload that is not answered as stored.
    return SyncWithOthers(dir, folder.Get(), file.Get(), temporary, name);
}

std::size_t CountFilesEndingWith(const std::string& dir, std::string_view suffix) {
    std::size_t count = 0;
    for (const std::string& name : ListDirectory(dir))
        if (name.size() > suffix.size() && name.ends_with(suffix) && name.front() != '.') ++count;
    return count;
}

}  // namespace qxl::platform

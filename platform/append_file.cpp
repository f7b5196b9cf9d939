// SPDX-License-Identifier: Apache-2.0
#include "platform/append_file.h"

#include <fcntl.h>

#include <map>
#include <mutex>

#include "platform/file.h"

namespace qxl::platform {

struct HeldAppendFile {
    Fd fd;
    FileStamp opened;  // of the file fd is open on, when it was opened
};

namespace {

// Log paths come from the configuration; the bound only keeps a process
// that is given a new path per request from holding a descriptor for each.
constexpr std::size_t kMostFiles = 64;

std::mutex gMutex;
std::map<std::string, std::shared_ptr<const HeldAppendFile>, std::less<>> gHeld;

struct CheckedFile {
    std::shared_ptr<const HeldAppendFile> file;
    std::error_code error;  // why file is null
};

// The held file for path, opened anew unless the one held is what the path
// names now; the open's error when it cannot be opened (saved before the
// entry it replaced is dropped, whose close may change errno).
CheckedFile Check(const std::string& path) {
    const std::optional<FileStamp> now = StampOf(path);
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gHeld.find(path);
    if (it != gHeld.end() && now && it->second->opened.SameFileAndAccess(*now))
        return {it->second, {}};
    auto held = std::make_shared<HeldAppendFile>();
    held->fd = Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!held->fd) {
        const std::error_code error = LastError();
        if (it != gHeld.end()) gHeld.erase(it);
        return {nullptr, error};
    }
    // What was opened, not what the look found: the path may have changed
    // in between.
    if (std::optional<FileStamp> opened = StampOf(held->fd.Get())) held->opened = *opened;
    if (it == gHeld.end() && gHeld.size() >= kMostFiles) gHeld.clear();
    gHeld[path] = held;
    return {held, {}};
}

}  // namespace

AppendFiles::AppendFiles() = default;
AppendFiles::~AppendFiles() = default;

std::error_code AppendFiles::Append(const std::string& path, std::string_view line) {
    const Checked* checked = nullptr;
    for (const Checked& c : checked_)
        if (c.path == path) checked = &c;
    if (checked == nullptr) {
        CheckedFile opened = Check(path);
        checked = &checked_.emplace_back(Checked{path, std::move(opened.file), opened.error});
    }
    if (!checked->file) return checked->error;
    // O_APPEND makes the single write land whole at the end of the file.
    return WriteAll(checked->file->fd.Get(), line.data(), line.size()).error;
}

}  // namespace qxl::platform

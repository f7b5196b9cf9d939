// SPDX-License-Identifier: Apache-2.0
#include "webhook/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"

namespace qxl::webhook {
namespace {

std::string Join(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

std::optional<std::string> Slurp(const std::string& path) { return platform::ReadWholeFile(path); }

// Rewritten whole: a reader sees the old attempts or the new ones.
void WriteAttempts(const std::string& path, const qxkit::DeliveryAttempts& attempts) {
    (void)platform::ReplaceFileAtomically(path, qxkit::DeliveryAttemptsText(attempts));
}

std::vector<std::string> EventIds(const std::string& dir) {
    std::vector<std::string> ids;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return ids;
    while (const dirent* entry = ::readdir(d)) {
        std::string_view name = entry->d_name;
        if (!name.ends_with(qxkit::kEventSuffix)) continue;
        name.remove_suffix(qxkit::kEventSuffix.size());
        if (qxkit::IsEventId(name)) ids.emplace_back(name);
    }
    ::closedir(d);
    return ids;
}

}  // namespace

std::vector<EventSummary> ListEvents(const std::string& dir, bool failed) {
    const std::string where = failed ? Join(dir, qxkit::kFailedFolder) : dir;
    std::vector<EventSummary> out;
    for (const std::string& id : EventIds(where)) {
        const std::optional<std::string> text = Slurp(Join(where, id + std::string(qxkit::kEventSuffix)));
        if (!text) continue;
        const std::optional<qxkit::OutboxEvent> event = qxkit::ParseOutboxEvent(*text);
        if (!event) continue;
        EventSummary summary{id, event->created, {}};
        if (auto attempts = Slurp(Join(where, id + std::string(qxkit::kAttemptsSuffix))))
            summary.attempts = qxkit::ParseDeliveryAttempts(*attempts);
        out.push_back(std::move(summary));
    }
    std::sort(out.begin(), out.end(), [](const EventSummary& a, const EventSummary& b) {
        return a.created != b.created ? a.created < b.created : a.id < b.id;
    });
    return out;
}

std::optional<HeldEvent> HeldEvent::Take(const std::string& dir, const std::string& id) {
    if (!qxkit::IsEventId(id)) return std::nullopt;
    const std::string path = Join(dir, id + std::string(qxkit::kEventSuffix));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    HeldEvent held(dir, id, fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // Delivered (removed) by another between the open and the lock.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::optional<std::string> text = platform::ReadWholeFile(fd);
    if (!text) return std::nullopt;
    std::optional<qxkit::OutboxEvent> event = qxkit::ParseOutboxEvent(*text);
    if (!event || event->id != id) return std::nullopt;
    held.event_ = std::move(*event);
    if (auto attempts = Slurp(held.Path(qxkit::kAttemptsSuffix)))
        held.attempts_ = qxkit::ParseDeliveryAttempts(*attempts);
    return held;
}

HeldEvent::HeldEvent(std::string dir, std::string id, int fd)
    : dir_(std::move(dir)), id_(std::move(id)), fd_(fd) {}

HeldEvent::HeldEvent(HeldEvent&& other) noexcept
    : dir_(std::move(other.dir_)), id_(std::move(other.id_)), fd_(std::exchange(other.fd_, -1)),
      event_(std::move(other.event_)), attempts_(std::move(other.attempts_)) {}

HeldEvent::~HeldEvent() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HeldEvent::Path(std::string_view suffix) const { return Join(dir_, id_ + std::string(suffix)); }

void HeldEvent::Delivered() {
    // The event goes first: an attempts file left alone is harmless.
    (void)::unlink(Path(qxkit::kEventSuffix).c_str());
    (void)::unlink(Path(qxkit::kAttemptsSuffix).c_str());
}

void HeldEvent::Failed(int64_t nextAt, const std::string& error) {
    attempts_.attempts += 1;
    attempts_.nextAt = nextAt;
    attempts_.lastError = error;
    WriteAttempts(Path(qxkit::kAttemptsSuffix), attempts_);
}

void HeldEvent::GiveUp(const std::string& error) {
    attempts_.attempts += 1;
    attempts_.lastError = error;
    const std::string failed = Join(dir_, qxkit::kFailedFolder);
    (void)::mkdir(failed.c_str(), 0777);
    WriteAttempts(Join(failed, id_ + std::string(qxkit::kAttemptsSuffix)), attempts_);
    (void)::rename(Path(qxkit::kEventSuffix).c_str(), Join(failed, id_ + std::string(qxkit::kEventSuffix)).c_str());
    (void)::unlink(Path(qxkit::kAttemptsSuffix).c_str());
}

std::vector<std::string> ResendFailed(const std::string& dir, const std::string& id, int64_t now) {
    const std::string failed = Join(dir, qxkit::kFailedFolder);
    std::vector<std::string> moved;
    for (const std::string& each : EventIds(failed)) {
        if (!id.empty() && each != id) continue;
        // A new retry window, from now.
        qxkit::DeliveryAttempts fresh;
        fresh.since = now;
        WriteAttempts(Join(dir, each + std::string(qxkit::kAttemptsSuffix)), fresh);
        (void)::unlink(Join(failed, each + std::string(qxkit::kAttemptsSuffix)).c_str());
        if (::rename(Join(failed, each + std::string(qxkit::kEventSuffix)).c_str(),
                     Join(dir, each + std::string(qxkit::kEventSuffix)).c_str()) == 0)
            moved.push_back(each);
    }
    return moved;
}

}  // namespace qxl::webhook

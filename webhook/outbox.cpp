// SPDX-License-Identifier: Apache-2.0
#include "webhook/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/file.h"

namespace qxl::webhook {
namespace {

// Keeps the events of an outbox folder and what became of them, all in files. An event is either a
// record in a segment, noted as done in a file beside it, or a file of its own; its attempts lie
// in a separate file. OutboxView gathers what is pending, HeldEvent takes one event for an attempt
// and writes down the result, RemoveFinishedSegments clears away segments with nothing left to
// send, and ResendFailed brings failed events back. Records have no lock of their own, so whoever
// takes them to send must hold the outbox's deliverer lock.
std::string Join(const std::string& dir, std::string_view name) { return dir + "/" + std::string(name); }

std::optional<std::string> Slurp(const std::string& path) {
    return platform::ReadWholeFile(path).text;
}

// Rewritten whole: a reader sees the old attempts or the new ones.
void WriteAttempts(const std::string& path, const qxkit::DeliveryAttempts& attempts) {
    (void)platform::ReplaceFileAtomically(path, qxkit::DeliveryAttemptsText(attempts));
}

// The names in dir that end with suffix, the suffix cut off.
std::vector<std::string> NamesEndingWith(const std::string& dir, std::string_view suffix) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // A folder that isn't there has no names: the one for failed events is first made by GiveUp.
    if (d == nullptr) return names;
    while (const dirent* entry = ::readdir(d)) {
        std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.' || !name.ends_with(suffix)) continue;
        name.remove_suffix(suffix.size());
        names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

std::set<std::string, std::less<>> DoneIds(const std::string& segmentPath) {
    std::set<std::string, std::less<>> done;
    const std::string text = Slurp(segmentPath + std::string(qxkit::kDoneSuffix)).value_or("");
    std::size_t start = 0;
    // Only lines closed by a newline count, so a note cut short is ignored and its event sent
    // again: "a1\nb2\nc" gives a1 and b2.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        done.emplace(text, start, end - start);
    return done;
}

qxkit::DeliveryAttempts AttemptsOf(const std::string& dir, const std::string& id) {
    if (auto text = Slurp(Join(dir, id + std::string(qxkit::kAttemptsSuffix)))) return qxkit::ParseDeliveryAttempts(*text);
    return {};
}

}  // namespace

std::vector<EventSummary> ListEvents(const std::string& dir, bool failed) {
    OutboxView view(failed ? Join(dir, qxkit::kFailedFolder) : dir);
    view.Refresh();
    std::vector<EventSummary> out;
    // Copied, as the pointers lead into the view, which ends with this call.
    for (const EventSummary* summary : view.Pending()) out.push_back(*summary);
    return out;
}

std::optional<HeldEvent> HeldEvent::Take(const std::string& dir, const EventSummary& summary) {
    const qxkit::OutboxEvent& listed = summary.event;
    // The id becomes part of file names below and in Gone, so anything that isn't an event id is
    // refused first.
    if (!qxkit::IsEventId(listed.id)) return std::nullopt;
    // A record is taken as it was listed, with no descriptor and no lock.
    if (!summary.segment.empty())
        return HeldEvent(dir, summary.segment, -1, listed, summary.attempts);
    const std::string path = Join(dir, listed.id + std::string(qxkit::kEventSuffix));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Owns the descriptor from here on, so each early return closes it and drops the lock.
    HeldEvent held(dir, {}, fd, {}, {});
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // Delivered (removed) by another between the open and the lock.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const platform::FileText text = platform::ReadWholeFile(fd);
    std::optional<qxkit::OutboxEvent> event = text ? qxkit::ParseOutboxEvent(*text) : std::nullopt;
    // Later paths are built from the id in the text, so it must match the file's name.
    if (!event || event->id != listed.id) return std::nullopt;
    held.event_ = std::move(*event);
    // Read again under the lock, since the listed attempts may be out of date.
    held.attempts_ = AttemptsOf(dir, listed.id);
    return held;
}

HeldEvent::HeldEvent(std::string dir, std::string segment, int fd, qxkit::OutboxEvent event,
                     qxkit::DeliveryAttempts attempts)
    : dir_(std::move(dir)), segment_(std::move(segment)), fd_(fd), event_(std::move(event)),
      attempts_(std::move(attempts)) {}

// The source is left with -1, or its destructor would close the descriptor and release the lock of
// the event just moved.
HeldEvent::HeldEvent(HeldEvent&& other) noexcept
    : dir_(std::move(other.dir_)), segment_(std::move(other.segment_)), fd_(std::exchange(other.fd_, -1)),
      event_(std::move(other.event_)), attempts_(std::move(other.attempts_)) {}

HeldEvent::~HeldEvent() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HeldEvent::Path(std::string_view suffix) const { return Join(dir_, event_.id + std::string(suffix)); }

// The event leaves the pending ones: its file goes, or its record is noted
// as done (without a sync: a note lost in a crash only sends it again).
void HeldEvent::Gone() {
    if (segment_.empty()) {
        (void)::unlink(Path(qxkit::kEventSuffix).c_str());
    } else {
        // Other records of the segment may still be pending, so it stays as it is and only the id
        // is noted.
        const std::string done = Join(dir_, segment_ + std::string(qxkit::kDoneSuffix));
        platform::Fd fd(::open(done.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
        const std::string line = event_.id + "\n";
        if (fd) (void)platform::WriteAll(fd.Get(), line.data(), line.size());
    }
    (void)::unlink(Path(qxkit::kAttemptsSuffix).c_str());
}

void HeldEvent::Delivered() { Gone(); }

void HeldEvent::Failed(int64_t nextAt, const std::string& error) {
    // since is left alone, so the retry window keeps its start. The copy in memory changes with
    // the file, as the worker passes it on to the view.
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
    WriteAttempts(Join(failed, event_.id + std::string(qxkit::kAttemptsSuffix)), attempts_);
    // A file of its own is simply moved. A record is first copied out and noted as done only if
    // the copy succeeded, so a failure in between leaves it in two places rather than none.
    if (segment_.empty()) {
        (void)::rename(Path(qxkit::kEventSuffix).c_str(),
                       Join(failed, event_.id + std::string(qxkit::kEventSuffix)).c_str());
    } else if (!platform::ReplaceFileAtomically(Join(failed, event_.id + std::string(qxkit::kEventSuffix)),
                                                 qxkit::OutboxEventText(event_))) {
        Gone();
    }
    (void)::unlink(Path(qxkit::kAttemptsSuffix).c_str());
}

void OutboxView::Refresh() {
    std::set<std::string, std::less<>> present;
    for (const std::string& stem : NamesEndingWith(dir_, qxkit::kSegmentSuffix)) {
        const std::string name = stem + std::string(qxkit::kSegmentSuffix);
        present.insert(name);
        const std::string path = Join(dir_, name);
        auto [it, fresh] = segments_.try_emplace(name);
        platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0 || std::size_t(st.st_size) <= it->second.offset) continue;
        // Only what was added since the last look is read: at offset 300 and size 420 that is 120
        // bytes. If the parser reports 100 used, the offset becomes 400 and the last 20 are read
        // again next time.
        std::string text(std::size_t(st.st_size) - it->second.offset, '\0');
        const ssize_t n = ::pread(fd.Get(), text.data(), text.size(), off_t(it->second.offset));
        if (n <= 0) continue;
        text.resize(std::size_t(n));
        std::vector<qxkit::OutboxEvent> events;
        it->second.offset += qxkit::ParseSegmentInto(text, events);
        // Notes found on meeting a segment come from earlier deliveries; after that, the view is
        // told directly when an event is gone.
        const auto done = fresh ? DoneIds(path) : std::set<std::string, std::less<>>();
        for (qxkit::OutboxEvent& event : events) {
            if (done.count(event.id) != 0) continue;
            // Copied before the event is moved into the summary.
            const std::string id = event.id;
            qxkit::DeliveryAttempts attempts = AttemptsOf(dir_, id);
            pending_.try_emplace(id, EventSummary{std::move(event), std::move(attempts), name});
        }
    }
    for (auto it = segments_.begin(); it != segments_.end();)
        it = present.count(it->first) != 0 ? std::next(it) : segments_.erase(it);
    // Events of their own (sent again by the operator): few, looked at anew.
    for (const std::string& id : NamesEndingWith(dir_, qxkit::kEventSuffix)) {
        if (!qxkit::IsEventId(id) || pending_.count(id) != 0) continue;
        const std::optional<std::string> text = Slurp(Join(dir_, id + std::string(qxkit::kEventSuffix)));
        std::optional<qxkit::OutboxEvent> event = text ? qxkit::ParseOutboxEvent(*text) : std::nullopt;
        // The empty segment name marks an event with its own file, which Take then opens and
        // locks.
        if (event && event->id == id) pending_.try_emplace(id, EventSummary{std::move(*event), AttemptsOf(dir_, id), {}});
    }
}

std::vector<const EventSummary*> OutboxView::Pending() const {
    std::vector<const EventSummary*> out;
    out.reserve(pending_.size());
    for (const auto& [id, summary] : pending_) out.push_back(&summary);
    // Oldest first, with the id settling ties so that the order is the same at each call. The
    // pointers hold only while their entries stay in the view.
    std::sort(out.begin(), out.end(), [](const EventSummary* a, const EventSummary* b) {
        return a->event.created != b->event.created ? a->event.created < b->event.created : a->event.id < b->event.id;
    });
    return out;
}

void OutboxView::Retry(const std::string& id, const qxkit::DeliveryAttempts& attempts) {
    if (auto it = pending_.find(id); it != pending_.end()) it->second.attempts = attempts;
}

void RemoveFinishedSegments(const std::string& dir) {
    for (const std::string& stem : NamesEndingWith(dir, qxkit::kSegmentSuffix)) {
        const std::string path = Join(dir, stem + std::string(qxkit::kSegmentSuffix));
        platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // A process that may still append holds its shared lock.
        if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        const platform::FileText text = platform::ReadWholeFile(fd.Get());
        if (!text) continue;
        const auto done = DoneIds(path);
        const auto events = qxkit::ParseSegment(*text);
        // One record without a note keeps the whole segment; a segment without records passes and
        // is removed. The segment goes before its notes: the other way round, a crash in between
        // would leave delivered events looking new.
        if (!std::all_of(events.begin(), events.end(), [&](const qxkit::OutboxEvent& e) { return done.count(e.id) != 0; }))
            continue;
        (void)::unlink(path.c_str());
        (void)::unlink((path + std::string(qxkit::kDoneSuffix)).c_str());
    }
}

std::vector<std::string> ResendFailed(const std::string& dir, const std::string& id, int64_t now) {
    const std::string failed = Join(dir, qxkit::kFailedFolder);
    std::vector<std::string> moved;
    for (const std::string& each : NamesEndingWith(failed, qxkit::kEventSuffix)) {
        if (!qxkit::IsEventId(each) || (!id.empty() && each != id)) continue;
        // A new retry window, from now.
        qxkit::DeliveryAttempts fresh;
        // DeliverOne prefers since to the creation time. Without it, an event older than RetryFor
        // would be given up again at its first failed attempt.
        fresh.since = now;
        // Written before the event is moved in, so a running deliverer that sees the event also
        // finds its new window.
        WriteAttempts(Join(dir, each + std::string(qxkit::kAttemptsSuffix)), fresh);
        (void)::unlink(Join(failed, each + std::string(qxkit::kAttemptsSuffix)).c_str());
        if (::rename(Join(failed, each + std::string(qxkit::kEventSuffix)).c_str(),
                     Join(dir, each + std::string(qxkit::kEventSuffix)).c_str()) == 0)
            moved.push_back(each);
    }
    return moved;
}

}  // namespace qxl::webhook

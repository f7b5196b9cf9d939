// SPDX-License-Identifier: Apache-2.0
#include "intake/counter.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/sha256.h"
#include "common/text.h"
#include "config/config_keys.h"
#include "config/policy.h"
#include "platform/profile.h"

namespace qxl {
namespace {

// One step at a time in this process (the queue below lets one thread step
// for all that wait), so that the file lock is only ever contended between
// processes.
std::mutex gCounterMutex;

// What the counter knows between steps: the last number handed out, the
// value it last left in (or took from) the configuration, and the digest of
// the text the configuration held after its last write.
struct CounterNote {
    int32_t last = 0;
    std::string value;
    std::string digest;
};

constexpr std::string_view kNoteHead = "quaxel-counter 1\n";

std::string NoteText(const CounterNote& note) {
    return std::string(kNoteHead) + Format("%d", note.last) + "\n" + note.value + "\n" + note.digest + "\n";
}

std::optional<CounterNote> ParseNote(std::string_view text) {
    if (text.substr(0, kNoteHead.size()) != kNoteHead) return std::nullopt;
    text.remove_prefix(kNoteHead.size());
    std::string_view fields[3];
    for (std::string_view& field : fields) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        field = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    return CounterNote{LeadingInt(fields[0]), std::string(fields[1]), std::string(fields[2])};
}

// Where no lock file can be made beside the configuration (its folder is
// not the server's to write), the note lives in this process only.
std::map<std::string, CounterNote, std::less<>> gNotesInMemory;

}  // namespace

std::string CounterLockPath(const Settings& settings) {
    return settings.ConfigurationPath + ".lock";
}

namespace {

// One step of the counter for count numbers: the last one handed out.
int32_t StepCounter(const Settings& settings, uint32_t count) {
    const std::string& path = settings.ConfigurationPath;
    // Declared before the locks: the configuration is closed after they
    // are let go.
    platform::ProfileForStep read;
    std::lock_guard<std::mutex> inProcess(gCounterMutex);
    platform::FileLockHold acrossProcesses = settings.counterLock.Lock(CounterLockPath(settings));
    const bool noteInLockFile = acrossProcesses.Held();
    std::optional<CounterNote> note;
    std::optional<std::size_t> noteSize;
    if (noteInLockFile) {
        if (std::optional<std::string> text = settings.counterLock.Content()) {
            noteSize = text->size();
            note = ParseNote(*text);
        }
    } else if (auto it = gNotesInMemory.find(path); it != gNotesInMemory.end()) {
        note = it->second;
    }

    // Without a lock file, the configuration file's own lock keeps the
    // processes that share it apart.
    read = platform::ReadProfileForStep(path, !noteInLockFile);
    std::optional<std::string> inFile;
    if (read.whole)
        inFile = platform::FindProfileValue(read.text, key::Counter.section, key::Counter.name,
                                            key::Counter.width);
    const std::string digest = read.whole ? Sha256::HexOf(read.text) : std::string();
    const bool ours = note && read.whole && digest == note->digest;

    CounterNote next = note.value_or(CounterNote{});
    if (inFile && (!note || *inFile != note->value)) {
        // A value the counter did not leave there: the operator's (or the
        // first run's). It stands as the last number, and is taken once.
        next.last = int32_t(NumberRead(key::Counter.rule.numberRule, *inFile));
        next.value = *inFile;
    } else if (!note && read.missing) {
        next.last = int32_t(NumberRead(key::Counter.rule.numberRule, key::Counter.defaultValue));
    }
    // Wraps at the 32-bit limit, without signed overflow.
    next.last = int32_t(uint32_t(next.last) + count);
    const std::string value = Format("%d", next.last);

    // Written only from a whole read. A value of the same length changes
    // only its own bytes, which an editor that writes the file from its start
    // has already written. Anything that moves bytes (another length, a key
    // to add) waits for a file that is the counter's own last version, or that
    // nobody has changed for a while. A missing file is made; a file that
    // exists but cannot be read is never written.
    if (read.missing || read.whole) {
        const bool anyWrite = read.missing || ours || read.settled;
        if (std::optional<std::string> now = platform::WriteProfileStep(
                path, read, key::Counter.section, key::Counter.name, value, !anyWrite)) {
            next.value = value;
            next.digest = Sha256::HexOf(*now);
        }
    }
    if (noteInLockFile)
        (void)settings.counterLock.SetContent(NoteText(next), noteSize);
    else
        gNotesInMemory[path] = next;
    return next.last;
}

// A request of this process waiting for its number: woken when it has one,
// or when it is to step for those waiting.
struct Waiting {
    explicit Waiting(const std::string& of) : path(of) {}
    const std::string& path;
    std::condition_variable woken;
    int32_t number = 0;
    bool served = false;
    bool steps = false;
};

// Requests wait here while one steps: the next to step serves every request
// then waiting on the same file, so that a burst of uploads costs one read
// and one write of the file and one turn at its lock, not one each.
std::mutex gQueueMutex;
std::vector<Waiting*> gWaiting;
bool gStepping = false;

// Under gQueueMutex, by the request that just stepped: the first one waiting
// steps next.
void HandOn() {
    if (gWaiting.empty()) {
        gStepping = false;
        return;
    }
    Waiting* next = gWaiting.front();
    gWaiting.erase(gWaiting.begin());
    next->steps = true;
    next->woken.notify_one();
}

}  // namespace

int NextCounterValue(const Settings& settings) {
    // The request's own lock file is opened before it queues: the queue is
    // held only for the step itself.
    (void)settings.counterLock.Open(CounterLockPath(settings));
    Waiting me{settings.ConfigurationPath};
    std::unique_lock<std::mutex> queue(gQueueMutex);
    if (gStepping) {
        gWaiting.push_back(&me);
        me.woken.wait(queue, [&] { return me.served || me.steps; });
        if (me.served) return me.number;
    }
    gStepping = true;
    std::vector<Waiting*> batch{&me};
    std::erase_if(gWaiting, [&](Waiting* w) {
        if (w->path != me.path) return false;
        batch.push_back(w);
        return true;
    });
    queue.unlock();
    int32_t last = 0;
    try {
        last = StepCounter(settings, uint32_t(batch.size()));
    } catch (...) {
        // The others wait for the next step; this request has no number.
        queue.lock();
        gWaiting.insert(gWaiting.begin(), batch.begin() + 1, batch.end());
        HandOn();
        throw;
    }
    queue.lock();
    // Wraps as the step does.
    uint32_t number = uint32_t(last) - uint32_t(batch.size());
    for (Waiting* w : batch) {
        w->number = int32_t(++number);
        w->served = true;
        if (w != &me) w->woken.notify_one();
    }
    HandOn();
    return me.number;
}

}  // namespace qxl

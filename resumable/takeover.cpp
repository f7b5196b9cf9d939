// SPDX-License-Identifier: Apache-2.0
#include "resumable/takeover.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kit/quiet_thread.h"
#include "platform/file.h"

namespace qxl {
namespace {

// The process's one thread that looks for notes, for every body being read
// into an upload; it sleeps while there are none.
class Watcher {
public:
    ~Watcher() { Stop(); }

    uint64_t Add(std::string notePath, std::function<bool()> endConnection) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t key = ++lastKey_;
        watched_.emplace(key, Watched{std::move(notePath), std::move(endConnection)});
        if (!thread_.joinable()) {
            stop_ = false;
            thread_ = qxkit::QuietThread([this] { Loop(); });
        }
        wake_.notify_all();
        return key;
    }

    // The connection is closed under the same lock: once this returns the
    // thread no longer ends it.
    void Remove(uint64_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        watched_.erase(key);
    }

    bool Ended(uint64_t key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = watched_.find(key);
        return found != watched_.end() && found->second.ended;
    }

    void Stop() {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_all();
            thread = std::move(thread_);
        }
        if (thread.joinable()) thread.join();
    }

private:
    struct Watched {
        std::string notePath;
        std::function<bool()> endConnection;
        bool asked = false;  // the server was asked to end it, once
        bool ended = false;  // and did
    };

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            if (watched_.empty()) {
                wake_.wait(lock, [this] { return stop_ || !watched_.empty(); });
                continue;
            }
            if (wake_.wait_for(lock, kTakeoverPoll, [this] { return stop_; })) return;
            std::vector<std::pair<uint64_t, std::string>> looks;
            for (const auto& [key, watched] : watched_)
                if (!watched.asked) looks.emplace_back(key, watched.notePath);
            // The looks may take a while on a network file system: no
            // request waits on the lock meanwhile.
            lock.unlock();
            std::vector<uint64_t> noted;
            for (const auto& [key, path] : looks)
                if (platform::FileExists(path)) noted.push_back(key);
            lock.lock();
            for (const uint64_t key : noted) {
                const auto found = watched_.find(key);
                if (found == watched_.end() || found->second.asked) continue;
                Watched& watched = found->second;
                watched.asked = true;
                watched.ended = watched.endConnection();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Watched> watched_;
    uint64_t lastKey_ = 0;
    std::thread thread_;
    bool stop_ = false;
};

// Built at first use and ended when the library is unloaded or the process
// exits, so no thread outlives the code it runs.
Watcher& TheWatcher() {
    static Watcher watcher;
    return watcher;
}

}  // namespace

TakeoverWatch::TakeoverWatch(std::string notePath, std::function<bool()> endConnection)
    : key_(TheWatcher().Add(std::move(notePath), std::move(endConnection))) {}

TakeoverWatch::~TakeoverWatch() { TheWatcher().Remove(key_); }

bool TakeoverWatch::Ended() const { return TheWatcher().Ended(key_); }

Hold TakeOverUpload(const UploadStore& store, const std::string& id,
                    const std::function<bool(const UploadRecord&)>& mayEnd) {
    Hold hold = HoldUpload(store, id);
    if (hold.upload || hold.failure != HoldFailure::Busy) return hold;
    const std::optional<UploadView> view = ViewUpload(store, id);
    if (!view || view->record.state != UploadState::Open || !mayEnd(view->record)) return hold;
    if (LeaveTakeoverNote(store, id)) return hold;
    const auto deadline = std::chrono::steady_clock::now() + kTakeoverWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kTakeoverRetry);
        hold = HoldUpload(store, id);
        if (hold.failure != HoldFailure::Busy) return hold;
    }
    return hold;
}

void StopTakeoverWatch() { TheWatcher().Stop(); }

}  // namespace qxl

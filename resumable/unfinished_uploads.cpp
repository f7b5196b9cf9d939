// SPDX-License-Identifier: Apache-2.0
#include "resumable/unfinished_uploads.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <set>
#include <string_view>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/file_lock.h"

namespace qxl {
namespace {

using Counts = std::map<std::string, int64_t>;

std::string CountsPath(const UploadStore& store) { return store.Dir() + "/" + kCountsFile; }

// Lines that do not parse (a file cut by a crash) count as nothing: the
// next sweep counts them again.
Counts ParseCounts(std::string_view text) {
    Counts counts;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank + 1 >= line.size()) continue;
        int64_t n = 0;
        const auto [at, ec] = std::from_chars(line.data(), line.data() + blank, n);
        if (ec != std::errc() || at != line.data() + blank || n <= 0) continue;
        counts[std::string(line.substr(blank + 1))] += n;
    }
    return counts;
}

std::string CountsText(const Counts& counts) {
    std::string text;
    for (const auto& [client, n] : counts)
        if (n > 0) text += std::to_string(n) + " " + client + "\n";
    return text;
}

// Runs change on the counts under the store's counts lock and writes them
// back when it says so. False when the lock could not be had. Only a
// creation makes the store's folder and its counts; a store without counts
// has nothing to take back.
bool WithCounts(const UploadStore& store, bool creating,
                const std::function<bool(Counts&)>& change) {
    if (creating) {
        if (std::error_code made = platform::MakeDirectory(store.Dir());
            made && made != std::errc::file_exists)
            return false;
    } else if (!platform::FileExists(CountsPath(store))) {
        return false;
    }
    platform::LockFile lockFile;
    const platform::FileLockHold hold = lockFile.Lock(store.Dir() + "/" + kCountsLockFile);
    if (!hold.Held()) return false;
    Counts counts = ParseCounts(platform::ReadWholeFile(CountsPath(store)).value_or(""));
    if (change(counts))
        (void)platform::ReplaceFileAtomically(CountsPath(store), CountsText(counts));
    return true;
}

// A client's name as one word of the file.
std::string Word(const std::string& client) {
    std::string word = client.empty() ? std::string("unknown") : client;
    for (char& c : word)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) c = '_';
    return word;
}

// Whether counts leave room for one more upload of who.
SlotVerdict Judge(const Counts& counts, const std::string& who, const UnfinishedCaps& caps) {
    int64_t total = 0;
    for (const auto& entry : counts) total += entry.second;
    const auto it = counts.find(who);
    const int64_t mine = it == counts.end() ? 0 : it->second;
    if (caps.perClient > 0 && mine >= caps.perClient) return SlotVerdict::ClientFull;
    if (caps.total > 0 && total >= caps.total) return SlotVerdict::StoreFull;
    return SlotVerdict::Taken;
}

}  // namespace

SlotVerdict UnfinishedRoom(const UploadStore& store, const std::string& client,
                           const UnfinishedCaps& caps) {
    return Judge(ReadUnfinishedCounts(store), Word(client), caps);
}

SlotVerdict TakeUnfinishedSlot(const UploadStore& store, const std::string& client,
                               const UnfinishedCaps& caps) {
    SlotVerdict verdict = SlotVerdict::Taken;
    (void)WithCounts(store, true, [&](Counts& counts) {
        const std::string who = Word(client);
        verdict = Judge(counts, who, caps);
        if (verdict != SlotVerdict::Taken) return false;
        ++counts[who];
        return true;
    });
    return verdict;
}

void ReturnUnfinishedSlot(const UploadStore& store, const std::string& client) {
    (void)WithCounts(store, false, [&](Counts& counts) {
        const auto it = counts.find(Word(client));
        if (it == counts.end()) return false;
        if (--it->second <= 0) counts.erase(it);
        return true;
    });
}

void ResetUnfinishedCounts(const UploadStore& store, const Counts& found, const Counts& before) {
    (void)WithCounts(store, !found.empty(), [&](Counts& held) {
        Counts seen;
        for (const auto& [client, n] : found) seen[Word(client)] += n;
        auto of = [](const Counts& counts, const std::string& client) {
            const auto it = counts.find(client);
            return it == counts.end() ? int64_t(0) : it->second;
        };
        std::set<std::string> clients;
        for (const Counts* counts : {&held, &seen}) {
            for (const auto& entry : *counts) clients.insert(entry.first);
        }
        Counts fresh;
        for (const std::string& client : clients) {
            const int64_t now = of(held, client), then = of(before, client), saw = of(seen, client);
            // Unchanged while the look went on: what it saw is the count.
            // Changed: the look may have missed the newest uploads, or seen
            // some of them; the count is only ever lowered then, to what
            // it saw plus what the count grew by.
            const int64_t n =
                now == then ? saw : std::min(now, saw + std::max<int64_t>(now - then, 0));
            if (n > 0) fresh[client] = n;
        }
        if (fresh == held) return false;
        held = std::move(fresh);
        return true;
    });
}

Counts ReadUnfinishedCounts(const UploadStore& store) {
    return ParseCounts(platform::ReadWholeFile(CountsPath(store)).value_or(""));
}

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "actions/upload_event.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>

#include "common/json_writer.h"
#include "common/text.h"
#include "kit/ascii.h"
#include "kit/webhook_outbox.h"
#include "platform/directory.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/random_bytes.h"
#include "platform/system.h"

namespace qxl {
namespace {

// What the process last counted of each outbox, so that a full check costs
// a directory read at most once a second, however many uploads ask.
struct Count {
    // When the folder was last read, on a clock that changes of the wall time do not move.
    // CountOneMore leaves it alone, so added events do not put off the next read.
    std::chrono::steady_clock::time_point at;
    std::size_t events = 0;
};
std::mutex gCountMutex;
// Guarded by gCountMutex; one entry per folder, added by PendingEvents and never removed.
std::map<std::string, Count, std::less<>> gCounts;

// Events of the segments not noted as delivered, and events of their own.
std::size_t CountPending(const std::string& dir) {
    std::size_t events = platform::CountFilesEndingWith(dir, qxkit::kEventSuffix);
    for (const std::string& name : platform::ListDirectory(dir)) {
        if (name.front() == '.' || !name.ends_with(qxkit::kSegmentSuffix)) continue;
        const std::size_t records = qxkit::CountSegmentRecords(platform::ReadWholeFile(dir + "/" + name).value_or(""));
        const std::string done = platform::ReadWholeFile(dir + "/" + name + std::string(qxkit::kDoneSuffix)).value_or("");
        const std::size_t delivered = std::size_t(std::count(done.begin(), done.end(), '\n'));
        // The counts are unsigned, so 3 records against 4 delivery notes must give 0 and not wrap
        // round; 10 against 7 gives 3.
        events += records > delivered ? records - delivered : 0;
    }
    return events;
}

std::size_t PendingEvents(const std::string& dir) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(gCountMutex);
        auto it = gCounts.find(dir);
        if (it != gCounts.end() && now - it->second.at < std::chrono::seconds(1)) return it->second.events;
    }
    // Read without the lock, so that a slow folder does not hold up uploads asking about another;
    // two callers may then both count, and the result stored last stands.
    const std::size_t events = CountPending(dir);
    std::lock_guard<std::mutex> lock(gCountMutex);
    gCounts[dir] = {now, events};
    return events;
}

void CountOneMore(const std::string& dir) {
    std::lock_guard<std::mutex> lock(gCountMutex);
    // Without an entry there is no count to correct: the next PendingEvents reads the folder
    // itself.
    if (auto it = gCounts.find(dir); it != gCounts.end()) ++it->second.events;
}

std::string Rfc3339Utc(std::time_t moment) {
    const std::tm t = platform::UtcTime(moment);
    // std::tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 prints as
    // 2025-01.
    return Format("%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
}

}  // namespace

bool WebhookOn(const Request& req) { return !req.policy().webhookUrl.empty(); }

std::string OutboxDirectory(const Request& req) { return req.policy().WebhookOutboxFolder(); }

bool OutboxFull(const Request& req) {
    const int64_t most = req.policy().webhookMaxPending;
    // Zero or less means no limit. That is tested first, so the folder is not read in that case
    // and the cast sees only positive numbers.
    return most > 0 && PendingEvents(OutboxDirectory(req)) >= uint64_t(most);
}

std::error_code QueueUploadEvent(const Request& req, std::string_view data) {
    const std::string dir = OutboxDirectory(req);
    if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    if (OutboxFull(req)) return std::make_error_code(std::errc::no_space_on_device);
    std::optional<std::string> random = platform::RandomBytes(16);
    if (!random) return std::make_error_code(std::errc::resource_unavailable_try_again);
    const std::time_t now = std::time(nullptr);
    qxkit::OutboxEvent event;
    // 16 random bytes make 32 hex digits, so an id is 36 characters long.
    event.id = "msg_" + qxkit::LowerHex(*random);
    event.configPath = req.settings.ConfigurationPath;
    event.created = int64_t(now);
    JsonWriter body;
    body.BeginObject().Member("type", "upload.finished").Member("timestamp", Rfc3339Utc(now)).Key("data");
    event.body = body.Text();
    // The data goes in as it stands, so it must be one complete JSON value; the writer stopped
    // after the key, and the brace below closes the object by hand.
    event.body.append(data);
    event.body += '}';
    std::error_code error =
        platform::AppendDurably(dir, qxkit::kSegmentSuffix, qxkit::SegmentRecord(event), qxkit::kSegmentBytes);
    if (!error) CountOneMore(dir);
    return error;
}

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "kit/webhook_outbox.h"

#include <charconv>

namespace qxkit {
namespace {

// Writes and reads webhook events and their delivery state as text. An event is a head line, three
// named fields, a blank line and the body. SegmentRecord puts a length in front of that text, so
// that many events can follow each other in one segment. ForEachRecord walks a segment and stops
// at the first record that is not whole; parsing and counting both go through it.
constexpr std::string_view kEventHead = "quaxel-webhook-event 1\n";

// The value of "name value\n" at the start of text, which moves past it.
std::optional<std::string_view> Field(std::string_view& text, std::string_view name) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    // The length is tested before the index, which keeps it in range; the space keeps "id" from
    // matching "idx 5". On a mismatch text does not move.
    if (line.substr(0, name.size()) != name || line.size() <= name.size() || line[name.size()] != ' ')
        return std::nullopt;
    text.remove_prefix(end + 1);
    return line.substr(name.size() + 1);
}

std::optional<int64_t> Number(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits: "12x", an empty text and an overflow are all
    // refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool IsEventId(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string OutboxEventText(const OutboxEvent& event) {
    std::string text(kEventHead);
    text.append("id ").append(event.id).append("\n");
    text.append("config ").append(event.configPath).append("\n");
    text.append("created ").append(std::to_string(event.created)).append("\n\n");
    text.append(event.body);
    return text;
}

std::optional<OutboxEvent> ParseOutboxEvent(std::string_view text) {
    if (text.substr(0, kEventHead.size()) != kEventHead) return std::nullopt;
    text.remove_prefix(kEventHead.size());
    OutboxEvent event;
    // Field looks only at the first line left, so these calls must keep the order in which
    // OutboxEventText writes the lines.
    auto id = Field(text, "id");
    auto config = Field(text, "config");
    auto created = Field(text, "created");
    if (!id || !config || !created || !IsEventId(*id) || text.substr(0, 1) != "\n") return std::nullopt;
    auto seconds = Number(*created);
    if (!seconds) return std::nullopt;
    event.id = std::string(*id);
    event.configPath = std::string(*config);
    event.created = *seconds;
    // Everything after the blank line is the body, its own newlines included.
    event.body = std::string(text.substr(1));
    return event;
}

namespace {
constexpr std::string_view kRecordHead = "quaxel-webhook-record ";
}  // namespace

std::string SegmentRecord(const OutboxEvent& event) {
    const std::string text = OutboxEventText(event);
    // The length counts the event text alone, without the newline that closes the record.
    return std::string(kRecordHead) + std::to_string(text.size()) + "\n" + text + "\n";
}

namespace {

// Calls each for every whole record of a segment's text; the bytes they took.
template <typename Each>
std::size_t ForEachRecord(std::string_view text, Each&& each) {
    const std::size_t whole = text.size();
    while (text.substr(0, kRecordHead.size()) == kRecordHead) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        const std::optional<int64_t> length = Number(text.substr(kRecordHead.size(), end - kRecordHead.size()));
        // Needs the announced bytes plus the closing newline, so a record cut off at the end of
        // the text stops the walk and the index below stays in range.
        if (!length || *length < 0 || text.size() - end - 1 < std::size_t(*length) + 1) break;
        if (text[end + 1 + std::size_t(*length)] != '\n') break;
        each(text.substr(end + 1, std::size_t(*length)));
        // Skips the header line, its newline, the text and the closing newline: a 60-byte text has
        // its header newline at 24, so 86 bytes go.
        text.remove_prefix(end + 2 + std::size_t(*length));
    }
    return whole - text.size();
}

}  // namespace

std::size_t ParseSegmentInto(std::string_view text, std::vector<OutboxEvent>& events) {
    return ForEachRecord(text, [&](std::string_view record) {
        // A whole record that does not parse is left out of events, yet its bytes count as taken
        // and CountSegmentRecords counts it.
        if (std::optional<OutboxEvent> event = ParseOutboxEvent(record)) events.push_back(std::move(*event));
    });
}

std::vector<OutboxEvent> ParseSegment(std::string_view text) {
    std::vector<OutboxEvent> events;
    (void)ParseSegmentInto(text, events);
    return events;
}

std::size_t CountSegmentRecords(std::string_view text) {
    std::size_t count = 0;
    ForEachRecord(text, [&](std::string_view) { ++count; });
    return count;
}

std::string DeliveryAttemptsText(const DeliveryAttempts& attempts) {
    std::string error = attempts.lastError;
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    return "attempts " + std::to_string(attempts.attempts) + "\nnext " + std::to_string(attempts.nextAt) +
           "\nsince " + std::to_string(attempts.since) + "\nerror " + error + "\n";
}

DeliveryAttempts ParseDeliveryAttempts(std::string_view text) {
    DeliveryAttempts out;
    // A missing or unreadable number leaves the default. A line with the right name is consumed
    // even then, so the fields after it are still found.
    if (auto v = Field(text, "attempts"); v && Number(*v)) out.attempts = int(*Number(*v));
    if (auto v = Field(text, "next"); v && Number(*v)) out.nextAt = *Number(*v);
    if (auto v = Field(text, "since"); v && Number(*v)) out.since = *Number(*v);
    if (auto v = Field(text, "error")) out.lastError = std::string(*v);
    return out;
}

}  // namespace qxkit

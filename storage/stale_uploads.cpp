// SPDX-License-Identifier: Apache-2.0
#include "storage/stale_uploads.h"

#include <chrono>
#include <exception>

#include "common/sweep_pace.h"
#include "storage/object_upload.h"

namespace qxl {
namespace {

// Finds multipart uploads and claims that have outlived the configured age and deletes them, page
// by page through the bucket's listings. SweepStaleUploads is the paced entry: it hands
// RemoveStaleUploads to the background sweeper, which runs one pass over the uploads and one over
// the claims with a single client. Ages come from the timestamps in the listing, read by
// S3TimeSeconds and measured against the caller's clock. A failed listing ends its pass with what
// was removed so far, and what remains can be found again by a later sweep.
constexpr std::chrono::seconds kSweepInterval{600};

// Gives -1 for a non-digit or a text that ends too soon, which can't be mistaken for a value since
// no sign is accepted.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, so a leap day falls at the end of the counted
    // year. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

bool Older(std::string_view when, const ObjectStore& store, int64_t now) {
    // An unreadable time comes back as -1 and is never old, so what can't be dated is not deleted.
    // The bound is strict: at 86400 seconds, an age of exactly 86400 stays.
    const int64_t seconds = S3TimeSeconds(when);
    return seconds >= 0 && now - seconds > store.sweepAfterSeconds;
}

// One page of a listing at a time; the marker for the next page, empty at
// the end.
int AbortStaleMultiparts(qxkit::S3Client& client, const ObjectStore& store, int64_t now, const SweepStop* stop) {
    int removed = 0;
    std::string keyMarker, idMarker;
    for (;;) {
        // In the order of their names: libcurl signs the query as it stands,
        // and S3 signs it sorted.
        std::string query;
        if (!keyMarker.empty()) query = "key-marker=" + qxkit::S3QueryValue(keyMarker) + "&";
        query += "prefix=" + qxkit::S3QueryValue(store.prefix);
        if (!keyMarker.empty()) query += "&upload-id-marker=" + qxkit::S3QueryValue(idMarker);
        query += "&uploads=";
        const qxkit::S3Answer page = client.Send("GET", {}, query, {}, {}, qxkit::kS3EmptyPayload);
        if (!page.Ok()) return removed;
        for (std::string_view upload : qxkit::S3XmlElements(page.body, "Upload")) {
            // Asked before each entry, so a stop waits for one request at most and not for a whole
            // page.
            if (stop != nullptr && *stop) return removed;
            if (!Older(qxkit::S3XmlFirst(upload, "Initiated"), store, now)) continue;
            const std::string key = qxkit::S3XmlFirst(upload, "Key");
            const std::string id = qxkit::S3XmlFirst(upload, "UploadId");
            // Only deletions the store accepted are counted; a refused one doesn't hold up the
            // rest.
            if (client.Send("DELETE", key, "uploadId=" + qxkit::S3QueryValue(id), {}, {}, qxkit::kS3EmptyPayload).Ok())
                ++removed;
        }
        if (qxkit::S3XmlFirst(page.body, "IsTruncated") != "true") return removed;
        keyMarker = qxkit::S3XmlFirst(page.body, "NextKeyMarker");
        idMarker = qxkit::S3XmlFirst(page.body, "NextUploadIdMarker");
        // A truncated page without a marker would make the next request ask for the first page
        // again, without end.
        if (keyMarker.empty()) return removed;
    }
}

int DeleteStaleClaims(qxkit::S3Client& client, const ObjectStore& store, int64_t now, const SweepStop* stop) {
    int removed = 0;
    std::string token;
    // A claim's key is kClaimFolder followed by the full object key, so the site's prefix comes
    // second: "uploads/" is looked for as <kClaimFolder>uploads/.
    const std::string prefix = kClaimFolder + store.prefix;
    for (;;) {
        std::string query = "list-type=2&prefix=" + qxkit::S3QueryValue(prefix);
        // The token goes in front to keep the parameters in the order of their names:
        // continuation-token, list-type, prefix.
        if (!token.empty()) query = "continuation-token=" + qxkit::S3QueryValue(token) + "&" + query;
        const qxkit::S3Answer page = client.Send("GET", {}, query, {}, {}, qxkit::kS3EmptyPayload);
        if (!page.Ok()) return removed;
        for (std::string_view object : qxkit::S3XmlElements(page.body, "Contents")) {
            if (stop != nullptr && *stop) return removed;
            if (!Older(qxkit::S3XmlFirst(object, "LastModified"), store, now)) continue;
            if (client.Send("DELETE", qxkit::S3XmlFirst(object, "Key"), {}, {}, {}, qxkit::kS3EmptyPayload).Ok())
                ++removed;
        }
        if (qxkit::S3XmlFirst(page.body, "IsTruncated") != "true") return removed;
        token = qxkit::S3XmlFirst(page.body, "NextContinuationToken");
        if (token.empty()) return removed;
    }
}

}  // namespace

// Reads the first 19 characters as UTC and ignores what follows, such as ".000Z".
// "2027-01-04T22:32:19.000Z" is day 20822, so 20822 * 86400 + 81139 = 1799101939. Second 60 is let
// through for leap seconds.
int64_t S3TimeSeconds(std::string_view text) {
    if (text.size() < 19) return -1;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || text[4] != '-' || text[7] != '-' || text[10] != 'T')
        return -1;
    return DaysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

// An exception from either pass ends the sweep and gives 0, so nothing is thrown into the
// sweeper's thread.
int RemoveStaleUploads(const ObjectStore& store, int64_t nowSeconds, const SweepStop* stop) {
    try {
        qxkit::S3Client client(store.bucket);
        return AbortStaleMultiparts(client, store, nowSeconds, stop) + DeleteStaleClaims(client, store, nowSeconds, stop);
    } catch (const std::exception&) {
        return 0;
    }
}

void SweepStaleUploads(const ObjectStore& store) {
    // One pace for the whole process, shared by every caller; the text in where tells the stores
    // apart.
    static SweepPace pace(kSweepInterval);
    // Without the last test, an age of 0 would make uploads still under way count as stale.
    if (!store.on || !store.problem.empty() || store.sweepAfterSeconds <= 0) return;
    const std::string where = store.bucket.endpoint + " " + store.bucket.bucket + " " + store.prefix;
    if (!pace.Due(where)) return;
    // store is captured by value because the sweep may run after the caller's object is gone.
    SweepInBackground("objects " + where, [store](const SweepStop& stop) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        RemoveStaleUploads(store, std::chrono::duration_cast<std::chrono::seconds>(now).count(), &stop);
    });
}

}  // namespace qxl

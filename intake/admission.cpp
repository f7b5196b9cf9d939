// SPDX-License-Identifier: Apache-2.0
#include "intake/admission.h"

#include <algorithm>
#include <mutex>

#include "common/text.h"
#include "intake/upload_id_blocks.h"
#include "platform/file.h"
#include "platform/system.h"

namespace qxl {

int32_t MaxsizeVerdict(int32_t limit, uint64_t length) {
    if (limit == 0) return 0;
    if (limit > 0 && uint64_t(limit) > length) return 0;
    return limit;
}

int32_t MaxsizeLimit(const Request& req) { return req.policy().maxsize; }

int32_t CheckMaxsize(const Request& req, uint64_t length) {
    return MaxsizeVerdict(MaxsizeLimit(req), length);
}

bool MaxsizePassed(int32_t limit, uint64_t received) { return MaxsizeVerdict(limit, received) != 0; }

int64_t CheckFreeSpace(const Request& req, const std::string& targetDirectory, uint64_t* volume) {
    const int64_t reserve = req.policy().freeSpace;
    std::optional<uint64_t> free = platform::FreeDiskSpace(targetDirectory, volume);
    if (!free) return 0;
    // Saturate rather than overflow at the ends of the signed range.
    const int64_t available = *free > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(*free);
    if (reserve < -(INT64_MAX / 2)) return INT64_MAX / 2;
    return available - reserve;
}

int32_t UploadIdAt(uint32_t seconds, int32_t counter) {
    // The time part lies between 2^26 and 2^27 - 1, so the result stays positive in 32 bits.
    // Second 5 with counter 0 gives 0x40000050, or 1073741904. Times 2^26 seconds apart share a
    // number.
    const uint32_t timePart = (seconds & 0x07FFFFFFu) | 0x04000000u;
    return int32_t(timePart * 16u) + counter % 16;
}

int32_t NextUploadId(std::optional<int32_t> last, uint32_t now) {
    // Identifiers form a ring of 2^30 numbers from 2^30 on.
    constexpr uint32_t kLowest = 0x40000000u;
    constexpr uint32_t kRing = 0x40000000u;
    const uint32_t first = uint32_t(UploadIdAt(now, 0));
    if (!last || uint32_t(*last) < kLowest) return int32_t(first);
    // Counting from kLowest lets the mask wrap the ring: after 0x7FFFFFFF comes 0x40000000.
    const uint32_t following = kLowest + ((uint32_t(*last) - kLowest + 1u) & (kRing - 1u));
    // How far the current second's first number lies ahead of the next free
    // one; half the ring or more means behind.
    const uint32_t ahead = (first - following) & (kRing - 1u);
    // If last is first - 14, following is first - 13 and ahead is 13, so first is taken. If last
    // is first + 3, ahead wraps to 2^30 - 4, which means behind, and first + 4 is taken.
    return int32_t(ahead < kRing / 2 ? first : following);
}

namespace {
std::mutex gUploadIdMutex;
std::optional<int32_t> gLastUploadId;
UploadIdBlocks gUploadIdBlocks;
}  // namespace

int32_t MakeUploadId(const std::vector<std::string>& directories) {
    std::lock_guard<std::mutex> lock(gUploadIdMutex);
    const uint32_t now = uint32_t(std::time(nullptr));
    std::optional<int32_t> shared;
    for (const std::string& dir : directories) {
        // back() below needs a non-empty string.
        if (dir.empty()) continue;
        shared = gUploadIdBlocks.Next(dir + (dir.back() == '/' ? "" : "/") + kUploadIdFile, now);
        if (shared) break;
    }
    // A number from the file is remembered too, so if every directory fails later, the process
    // counts on from it.
    gLastUploadId = shared ? *shared : NextUploadId(gLastUploadId, now);
    return *gLastUploadId;
}

void ReturnUnusedUploadIds() {
    std::lock_guard<std::mutex> lock(gUploadIdMutex);
    gUploadIdBlocks.ReturnUnused();
}

std::vector<std::string> UploadIdDirectories(const std::string& configurationPath) {
    return {platform::DirName(configurationPath), platform::StateDirectory()};
}

namespace {

// Byte counts of any size, kept clear of the margin's saturated ends.
int64_t Bounded(uint64_t bytes) { return int64_t(std::min<uint64_t>(bytes, uint64_t(INT64_MAX / 4))); }

}  // namespace

bool ClaimRoom(Request& req, const std::string& dir, uint64_t needed, uint64_t claimed) {
    // The volume is looked at under the ledger's lock, once for its
    // identifier and its free space: a write another request made meanwhile
    // is then either in the free space or still owed, never in neither.
    uint64_t volume = 0;
    req.space.Release();
    std::optional<SpaceClaim> claim = ClaimSpaceOnLookedVolume(
        claimed, [&](const std::function<uint64_t(uint64_t)>& owedOn) -> std::optional<uint64_t> {
            const int64_t room = CheckFreeSpace(req, dir, &volume);
            if (room - Bounded(owedOn(volume)) - Bounded(needed) > 0) return volume;
            return std::nullopt;
        });
    if (dir == req.info.TargetDirectory) req.targetVolume = volume;
    if (!claim) return false;
    req.space = std::move(*claim);
    return true;
}

bool RoomWatch::Wrote(uint64_t bytes) {
    if (lengthKnown_) {
        req_.space.Spent(bytes);
    } else if (copiedAfter_) {
        // On the volume now, and to be copied out again before the dump goes.
        req_.space.Grow(bytes);
    }
    sinceLook_ += bytes;
    if (sinceLook_ < kRoomCheckBytes) return true;
    sinceLook_ = 0;
    // What this request still has to write must fit above the reserve (of
    // a body without a length: what it owes and the bytes up to the next
    // look). What the process's other requests owe is not added: their
    // writes land before they are counted off, so the sum would count a copy
    // under way twice; each of them looks for itself.
    const uint64_t ahead = lengthKnown_ ? 0 : kRoomCheckBytes;
    return CheckFreeSpace(req_, dir_) - Bounded(req_.space.Owed()) - Bounded(ahead) >= 0;
}

Admission AdmitUpload(Request& req) {
    // Unknown: as a body of no bytes yet, which only a negative limit
    // refuses; its room is claimed as it comes (RoomWatch).
    const uint64_t body = req.bodyLength.value_or(0);
    return AdmitUploadOf(req, body, 2 * body, 2 * body);
}

Admission AdmitUploadOf(Request& req, uint64_t announced, uint64_t needed, uint64_t claimed) {
    req.Trace("Verifying for maxsize limitation...");
    if (CheckMaxsize(req, announced) != 0) {
        req.Trace("Upload maxsize limit reached!");
        return Admission::TooLarge;
    }
    req.Trace("Verifying for free disk space...");
    if (!ClaimRoom(req, req.info.TargetDirectory, needed, claimed)) {
        req.Trace("Not enough disk space for caller process!");
        return Admission::NoDiskSpace;
    }
    const std::string target = req.info.TargetDirectory;
    req.info = UploadInfo{};
    req.info.TargetDirectory = target;
    req.Trace("Building the upload UID...");
    req.info.UploadId =
        std::to_string(MakeUploadId(UploadIdDirectories(req.settings.ConfigurationPath)));
    req.Trace("Upload ID is: %s", req.info.UploadId);
    return Admission::Admitted;
}

}  // namespace qxl

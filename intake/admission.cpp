#include "intake/admission.h"

#include <atomic>

#include "common/text.h"
#include "config/config_keys.h"
#include "platform/system.h"

namespace qxl {

int32_t MaxsizeVerdict(int32_t limit, uint32_t length) {
    if (limit == 0) return 0;
    if (limit > 0 && uint32_t(limit) > length) return 0;
    return limit;
}

int32_t CheckMaxsize(const Request& req, uint32_t length) {
    const std::string value = req.Read(key::Maxsize);
    if (IEquals(value, "0")) return 0;
    return MaxsizeVerdict(LeadingInt(value), length);
}

int64_t CheckFreeSpace(const Request& req, const std::string& targetDirectory) {
    // Read in 64 bits: today's volumes warrant reserves beyond 2 GiB.
    const int64_t reserve = LeadingInt64(req.Read(key::FreeSpace));
    std::optional<uint64_t> free = platform::FreeDiskSpace(targetDirectory);
    if (!free) return 0;
    // Saturate rather than overflow at the ends of the signed range.
    const int64_t available = *free > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(*free);
    if (reserve < -(INT64_MAX / 2)) return INT64_MAX / 2;
    return available - reserve;
}

int32_t UploadIdAt(uint32_t seconds, int32_t counter) {
    const uint32_t timePart = (seconds & 0x07FFFFFFu) | 0x04000000u;
    return int32_t(timePart * 16u) + counter % 16;
}

namespace {
std::atomic<int32_t> gUploadCounter{0};
}

int32_t MakeUploadId() {
    const uint32_t now = uint32_t(std::time(nullptr));
    return UploadIdAt(now, gUploadCounter.fetch_add(1));
}

Admission AdmitUpload(Request& req) {
    req.Trace("Verifying for maxsize limitation...");
    if (CheckMaxsize(req, req.ecb->cbTotalBytes) != 0) {
        req.Trace("Upload maxsize limit reached!");
        return Admission::TooLarge;
    }
    req.Trace("Verifying for free disk space...");
    if (CheckFreeSpace(req, req.info.TargetDirectory) <= 0) {
        req.Trace("Not enough disk space for caller process!");
        return Admission::NoDiskSpace;
    }
    const std::string target = req.info.TargetDirectory;
    req.info = UploadInfo{};
    req.info.TargetDirectory = target;
    req.Trace("Building the upload UID...");
    req.info.UploadId = std::to_string(MakeUploadId());
    req.Trace("Upload ID is: %s", req.info.UploadId);
    return Admission::Admitted;
}

}  // namespace qxl

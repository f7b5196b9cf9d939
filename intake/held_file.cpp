// SPDX-License-Identifier: Apache-2.0
#include "intake/held_file.h"

#include <utility>

#include "platform/file.h"

namespace qxl {

// Holds the file in one of two forms, told apart by whether completePath_ is empty: a spooled
// LocalFile, or a complete file known by its path; scanning and naming branch on that.
HeldFile::HeldFile(std::size_t part, LocalFile local)
    : part_(part), local_(std::move(local)), finalPath_(local_.file.FinalPath()) {}

HeldFile::HeldFile(std::size_t part, std::string completePath, std::string finalPath)
    : part_(part), completePath_(std::move(completePath)), finalPath_(std::move(finalPath)) {}

// A moved-from string need not be empty, so completePath_ is exchanged for an empty one: otherwise
// the source's destructor, through Discard, could remove the file now held here.
HeldFile::HeldFile(HeldFile&& other) noexcept
    : part_(other.part_),
      local_(std::move(other.local_)),
      completePath_(std::exchange(other.completePath_, {})),
      finalPath_(std::move(other.finalPath_)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        Discard();
        part_ = other.part_;
        local_ = std::move(other.local_);
        completePath_ = std::exchange(other.completePath_, {});
        finalPath_ = std::move(other.finalPath_);
    }
    return *this;
}

const std::string& HeldFile::ScanPath() const {
    return completePath_.empty() ? local_.file.TemporaryPath() : completePath_;
}

const std::string& HeldFile::FinalPath() const { return finalPath_; }

IntakeResult HeldFile::Name(Request& req) {
    // StoreLocalFile discards the spool file itself on failure.
    if (completePath_.empty()) return StoreLocalFile(req, local_);
    const IntakeResult moved = MoveCompleteFile(req, completePath_, finalPath_);
    // Emptying the path keeps the destructor from removing what was stored; in a bucket the local
    // copy still lies there.
    if (moved == IntakeResult::Stored)
        completePath_.clear();
    else
        Discard();
    return moved;
}

void HeldFile::Discard() noexcept {
    local_.file.Discard();
    if (!completePath_.empty()) (void)platform::RemoveFile(completePath_);
    completePath_.clear();
}

}  // namespace qxl

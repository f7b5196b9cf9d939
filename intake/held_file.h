// SPDX-License-Identifier: Apache-2.0
// A stored file kept back from its name until the verdict of its scan: the
// scanner reads it under a name of its own (a form part's spool name beside
// the final one, a finished resumable upload's file in the store), and only
// a file that passed takes its final name. A held file that is not named is
// removed, whatever ends the request.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "intake/intake_result.h"
#include "intake/local_file.h"
#include "request/request.h"

namespace qxl {

class HeldFile {
public:
    // A form part's file, held (HoldLocalFile) under its spool name.
    HeldFile(std::size_t part, LocalFile local);
    // A complete file at completePath that is to take the name finalPath,
    // judged already (JudgeCompleteFile).
    HeldFile(std::size_t part, std::string completePath, std::string finalPath);
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile() { Discard(); }

    // The file's entry in req.parts.files.
    std::size_t Part() const { return part_; }
    // Where the scanner finds the file now.
    const std::string& ScanPath() const;
    // The name it takes once it has passed.
    const std::string& FinalPath() const;

    // Gives the file its final name, never replacing anything: Stored, or
    // what a part that cannot be named yields (FileExists, ShortWrite,
    // CannotCreate), and then the file is gone.
    IntakeResult Name(Request& req);

    // Removes the file (best effort) unless it has been named.
    void Discard() noexcept;

private:
    std::size_t part_ = 0;
    LocalFile local_;           // a form part's, else holding no file
    std::string completePath_;  // a complete file's, empty once named or removed
    std::string finalPath_;
};

using HeldFiles = std::vector<HeldFile>;

}  // namespace qxl

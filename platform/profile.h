// SPDX-License-Identifier: Apache-2.0
// INI profile files: the configuration file every request reads.
//
// Section and key names match without regard to ASCII case; blanks around
// names and values are not part of them; the first matching section and key
// win; lines starting with ';' or '#' are comments. Values are taken
// literally (no quote stripping, no escapes).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace qxl::platform {

// The key's value cut to width - 1 characters. A missing file, section or key
// gives the default (cut alike), as does a file that cannot be read; a key
// present with an empty value gives "".
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t width);

// True when the file exists (or cannot even be looked at) but cannot be
// read: access denied, an I/O error, no descriptor left, or something that
// is not a regular file (a directory, a FIFO, a device: never read, never
// waited for, here or by the readers above). A missing file is not
// unreadable: it reads as empty and the first write creates it.
bool ProfileUnreadable(const std::string& path);

// Replaces the key's value, or adds the key (and its section, and the file),
// as WriteProfileStep does: in place, every other line kept byte for byte.
// Returns false when the file could not be written, and writes nothing over a
// file that exists but cannot be read as one whole version.
bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value);

// A profile file read for a step that may write it back (the upload
// counter), so that the write never rests on a read that is stale, partial
// or empty. The file is opened once, symbolic links followed: a write goes to
// the file itself, which keeps its inode, owner, mode and links, and needs no
// right to its folder.
struct ProfileForStep {
    Fd fd;                  // for reading, and for writing when writable
    bool writable = false;
    bool missing = false;   // no file at all: a write creates it
    // The text is one version: a regular file that did not change while it
    // was read (looked at before and after).
    bool whole = false;
    // Nothing changed the file for a while (kProfileEditSettleMilliseconds,
    // scaled as the pauses are): no editor is in the middle of writing it.
    bool settled = false;
    std::string text;
};
inline constexpr unsigned kProfileEditSettleMilliseconds = 2000;

// Reads path as above. With lockFile, the descriptor also holds an exclusive
// flock on the file, taken before the read (for a caller that has no lock
// file of its own to serialize its steps).
ProfileForStep ReadProfileForStep(const std::string& path, bool lockFile = false);

// Sets the key's value in the file that `read` read (adding the key, its
// section or the file when missing), in place: only the bytes from the first
// one that changes are written (for a value of the same length, just its
// digits), and only while the file still holds exactly read.text, looked at
// again right before the write. With valueBytesOnly, only a value of the
// same length is written (no byte of the file moves). The caller decides
// whether the read may be written from at all (whole, and settled or known to
// be its own). Returns the text the file now holds, or nullopt when nothing
// was written.
std::optional<std::string> WriteProfileStep(const std::string& path, ProfileForStep& read,
                                            std::string_view section, std::string_view key,
                                            std::string_view value, bool valueBytesOnly = false);

// The value of a key in a profile file's text, cut to width - 1; nullopt
// when the key is not there.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key, std::size_t width);

// The key lines of a profile file in order, with the section of each.
struct ProfileEntry {
    std::string section, key, value;
};
using ProfileEntries = std::vector<ProfileEntry>;

// Every line of a profile file as the reader sees it, numbered from 1, for
// tools that explain a file to its author.
struct ProfileLine {
    enum class Kind { Blank, Comment, Section, Key, Other };
    int number = 0;
    Kind kind = Kind::Blank;
    std::string section;  // Section: its name; Key: the section above it ("" when none)
    bool inSection = false;  // Key: a section line came before it (else the reader skips it)
    std::string key, value;  // Key only; Other: the trimmed line in value
};
std::vector<ProfileLine> ScanProfileLines(std::string_view text);

// The key lines of a file's text, as the readers above see them.
ProfileEntries ParseProfileEntries(std::string_view text);

// A key's value among parsed entries, as ReadProfileString gives it.
std::string LookUpProfileEntry(const ProfileEntries& entries, std::string_view section,
                               std::string_view key, std::string_view defaultValue,
                               std::size_t width);

}  // namespace qxl::platform

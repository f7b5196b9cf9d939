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

// Replaces the key's value, or adds the key (and its section, and the file).
// Every other line is kept byte for byte. The file is replaced atomically (a
// new file in the same directory, then rename), so a reader never sees half a
// file. Returns false when the file could not be written, and writes nothing
// over a file that exists but cannot be read.
bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value);

// One key advanced from a single reading of the file, for a value whose next
// state depends on the last (the upload counter). The caller holds whatever
// lock keeps other writers of the key out. `next` gets the value read (cut to
// width - 1; the default when the file or key is missing) and returns the
// value to write, which is written as WriteProfileString would.
// expectedSize, when known (the size the file had a moment ago), saves
// looking at the file before it is read: then a file that is not a regular
// one fails the read, or, read as empty, is never replaced.
struct ProfileStep {
    std::string last, next;
    bool written = false;
};
ProfileStep StepProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t width,
                              const std::function<std::string(std::string_view last)>& next,
                              std::optional<std::size_t> expectedSize = std::nullopt);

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

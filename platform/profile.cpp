// SPDX-License-Identifier: Apache-2.0
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/syscall.h"
#include "platform/system.h"
#include "platform/uncached_read.h"

namespace qxl::platform {
namespace {

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the file, without its line feed.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The section name of a "[name]" line, if it is one.
std::optional<std::string_view> SectionName(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || IsComment(t)) return std::nullopt;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))};
}

// Calls visit(section, keyLine) for each key line inside a section, in file
// order, until it returns true.
template <typename Visit>
void ForEachKeyLine(std::string_view text, Visit&& visit) {
    std::string_view section;
    bool inSection = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (auto name = SectionName(line)) {
            section = *name;
            inSection = true;
            continue;
        }
        if (!inSection) continue;
        if (auto kv = ParseKeyLine(line); kv && visit(section, *kv)) return;
    }
}

}  // namespace

ProfileEntries ParseProfileEntries(std::string_view text) {
    ProfileEntries entries;
    ForEachKeyLine(text, [&](std::string_view section, const KeyLine& kv) {
        entries.push_back({std::string(section), std::string(kv.key), std::string(kv.value)});
        return false;
    });
    return entries;
}

namespace {

// One key straight from the file's text, without building every entry. The
// first matching key wins, in whichever section of that name it stands.
std::optional<std::string_view> FindKey(std::string_view text, std::string_view section,
                                        std::string_view key) {
    std::optional<std::string_view> found;
    ForEachKeyLine(text, [&](std::string_view inSection, const KeyLine& kv) {
        if (!IEquals(kv.key, key) || !IEquals(inSection, section)) return false;
        found = kv.value;
        return true;
    });
    return found;
}

std::string FindValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view defaultValue, std::size_t width) {
    return CutToWidth(FindKey(text, section, key).value_or(defaultValue), width);
}

}  // namespace

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key, std::size_t width) {
    std::optional<std::string_view> value = FindKey(text, section, key);
    if (!value) return std::nullopt;
    return CutToWidth(*value, width);
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t width) {
    return FindValue(ReadWholeFile(path).value_or(std::string()), section, key, defaultValue, width);
}

std::string LookUpProfileEntry(const ProfileEntries& entries, std::string_view section,
                               std::string_view key, std::string_view defaultValue,
                               std::size_t width) {
    for (const ProfileEntry& e : entries)
        if (IEquals(e.key, key) && IEquals(e.section, section)) return CutToWidth(e.value, width);
    return CutToWidth(defaultValue, width);
}

std::vector<ProfileLine> ScanProfileLines(std::string_view text) {
    std::vector<ProfileLine> out;
    std::string section;
    bool inSection = false;
    int number = 0;
    for (std::string_view raw : SplitLines(text)) {
        ProfileLine line;
        line.number = ++number;
        const std::string_view t = Trim(raw);
        if (t.empty()) {
            line.kind = ProfileLine::Kind::Blank;
        } else if (IsComment(t)) {
            line.kind = ProfileLine::Kind::Comment;
        } else if (auto name = SectionName(raw)) {
            line.kind = ProfileLine::Kind::Section;
            section = std::string(*name);
            inSection = true;
            line.section = section;
        } else if (auto kv = ParseKeyLine(raw)) {
            line.kind = ProfileLine::Kind::Key;
            line.section = section;
            line.inSection = inSection;
            line.key = std::string(kv->key);
            line.value = std::string(kv->value);
        } else {
            line.kind = ProfileLine::Kind::Other;
            line.value = std::string(t);
        }
        out.push_back(std::move(line));
    }
    return out;
}

namespace {

// The file's text with the key set to value: the key's line replaced where it
// stands, or added after the section's last line, or a new section at the end.
std::string WithKey(std::string_view original, std::string_view section, std::string_view key,
                    std::string_view value) {
    std::vector<std::string_view> lines = SplitLines(original);
    const std::string newLine = std::string(key) + "=" + std::string(value);

    // Where the key stands, or where the section's last non-blank line is.
    std::optional<std::size_t> keyAt, sectionEnd;
    bool inSection = false;
    for (std::size_t i = 0; i < lines.size() && !keyAt; ++i) {
        if (auto name = SectionName(lines[i])) {
            if (inSection) break;  // the first matching section ended
            inSection = IEquals(*name, section);
            if (inSection) sectionEnd = i;
            continue;
        }
        if (!inSection) continue;
        if (!Trim(lines[i]).empty()) sectionEnd = i;
        if (auto kv = ParseKeyLine(lines[i]); kv && IEquals(kv->key, key)) keyAt = i;
    }

    // A value of the same length changes only its own bytes; another one
    // gets the key's line written anew (its CR kept).
    if (keyAt) {
        const std::string_view line = lines[*keyAt];
        const std::string_view old = ParseKeyLine(line)->value;
        std::string_view replaced = old;
        std::string with(value);
        if (old.size() != value.size() || old.empty()) {
            replaced = line.substr(0, line.size() - (!line.empty() && line.back() == '\r' ? 1 : 0));
            with = newLine;
        }
        const std::size_t at = std::size_t(replaced.data() - original.data());
        std::string out(original.substr(0, at));
        out += with;
        out += original.substr(at + replaced.size());
        return out;
    }

    std::string out;
    out.reserve(original.size() + newLine.size() + section.size() + 8);
    auto append = [&](std::string_view line) {
        out.append(line);
        out += '\n';
    };
    // Keep the file's own line ending on the lines we write.
    const bool crlf = original.find("\r\n") != std::string::npos;
    const std::string written = crlf ? newLine + "\r" : newLine;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        append(lines[i]);
        if (sectionEnd && i == *sectionEnd) append(written);
    }
    if (!sectionEnd) {
        if (!out.empty() && !Trim(lines.back()).empty()) append(crlf ? "\r" : "");
        append("[" + std::string(section) + (crlf ? "]\r" : "]"));
        append(written);
    }
    return out;
}

bool SettledAt(const FileStamp& stamp) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The change time, which no program can set back.
    const int64_t changed = stamp.changedSeconds * 1000000000 + stamp.changedNanoseconds;
    const int64_t at = int64_t(now.tv_sec) * 1000000000 + int64_t(now.tv_nsec);
    return at - changed >= int64_t(ScaledPause(kProfileEditSettleMilliseconds).count());
}

}  // namespace

ProfileForStep ReadProfileForStep(const std::string& path, bool lockFile) {
    ProfileForStep read;
    // O_NONBLOCK: a FIFO in the file's place fails the read below instead of
    // waiting for a writer. A file that is only readable is still read.
    read.fd = Fd(SysOpen(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    read.writable = bool(read.fd);
    if (!read.fd) read.fd = Fd(SysOpen(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!read.fd) {
        read.missing = errno == ENOENT;
        return read;
    }
    if (lockFile && !LockExclusively(read.fd.Get())) return read;
    // An editor may be writing the file this moment: a read between its
    // truncation and its last write is partial. Such a read shows as a
    // change between the two looks; a few tries get past a quick writer.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::optional<FileStamp> before = StampOf(read.fd.Get());
        if (!before || !before->RegularFile()) return read;
        // Past the page cache: on a shared file system, what another host
        // wrote before it let go of the lock.
        std::optional<std::string> text = ReadWholeFileUncached(read.fd.Get(), std::size_t(before->size));
        const std::optional<FileStamp> after = StampOf(read.fd.Get());
        if (!text || !after) return read;
        if (*before == *after && text->size() == after->size) {
            read.text = std::move(*text);
            read.whole = true;
            read.settled = SettledAt(*after);
            return read;
        }
    }
    return read;
}

std::optional<std::string> WriteProfileStep(const std::string& path, ProfileForStep& read,
                                            std::string_view section, std::string_view key,
                                            std::string_view value, bool valueBytesOnly) {
    if (read.missing) {
        if (valueBytesOnly) return std::nullopt;
        const std::string text = WithKey({}, section, key, value);
        // Created only where nothing is: a file (or a link) that appeared
        // since the read is someone else's.
        OpenedFile created = CreateExclusive(path, 0644);
        if (!created.fd || WriteAll(created.fd.Get(), text.data(), text.size()).error)
            return std::nullopt;
        NoteOwnWrite(created.fd.Get(), text);
        return text;
    }
    if (!read.whole || !read.writable) return std::nullopt;
    const std::string_view old = read.text;
    std::string text = WithKey(old, section, key, value);
    if (valueBytesOnly && text.size() != old.size()) return std::nullopt;
    std::size_t from = 0;
    while (from < old.size() && from < text.size() && old[from] == text[from]) ++from;
    // Looked at once more right before the write: a file that changed since
    // the read is left as it now is.
    std::optional<std::string> now = ReadWholeFileUncached(read.fd.Get(), old.size());
    if (!now || *now != old) return std::nullopt;
    const int fd = read.fd.Get();
    // Other threads look at the file without the counter's lock.
    const OwnWrite writing;
    std::size_t done = from;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += std::size_t(n);
    }
    if (text.size() < old.size() && ::ftruncate(fd, off_t(text.size())) != 0) return std::nullopt;
    NoteOwnWrite(fd, text);
    read.text = text;
    return text;
}

bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value) {
    ProfileForStep read = ReadProfileForStep(path);
    return bool(WriteProfileStep(path, read, section, key, value));
}

bool ProfileUnreadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;
    return !ReadWholeFile(path);
}

}  // namespace qxl::platform

// SPDX-License-Identifier: Apache-2.0
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "common/text.h"
#include "platform/file.h"
#include "platform/syscall.h"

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

// Writes value at offset of the existing file, through writable (a
// descriptor open for writing) or, when it is -1, a descriptor opened here.
// False when that fails.
bool OverwriteInPlace(const std::string& path, int writable, std::size_t offset,
                      std::string_view value) {
    Fd opened;
    if (writable < 0) {
        // O_NONBLOCK: a FIFO swapped in since the read fails instead of
        // waiting for a reader.
        opened = Fd(SysOpen(path.c_str(), O_WRONLY | O_NONBLOCK));
        if (!opened) return false;
        writable = opened.Get();
    }
    return ::pwrite(writable, value.data(), value.size(), off_t(offset)) == ssize_t(value.size());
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
std::string FindValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view defaultValue, std::size_t width) {
    std::string_view found = defaultValue;
    ForEachKeyLine(text, [&](std::string_view inSection, const KeyLine& kv) {
        if (!IEquals(kv.key, key) || !IEquals(inSection, section)) return false;
        found = kv.value;
        return true;
    });
    return CutToWidth(found, width);
}

}  // namespace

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

// Writes over the file whose text was original (through writable when it is
// not -1).
bool WriteOver(const std::string& path, int writable, std::string_view original,
               std::string_view section, std::string_view key, std::string_view value) {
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

    // A value of the same length is overwritten where it stands: no reader
    // of another key sees a change, and a counter (read only under its lock)
    // advances without a new file and a rename for every number.
    if (keyAt) {
        std::string_view old = ParseKeyLine(lines[*keyAt])->value;
        if (old.size() == value.size() && !old.empty() &&
            OverwriteInPlace(path, writable, std::size_t(old.data() - original.data()), value))
            return true;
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
        if (keyAt && i == *keyAt) {
            append(written);
            continue;
        }
        append(lines[i]);
        if (!keyAt && sectionEnd && i == *sectionEnd) append(written);
    }
    if (!sectionEnd) {
        if (!out.empty() && !Trim(lines.back()).empty()) append(crlf ? "\r" : "");
        append("[" + std::string(section) + (crlf ? "]\r" : "]"));
        append(written);
    }
    return !ReplaceFileAtomically(path, out);
}

}  // namespace

bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value) {
    std::optional<std::string> text = ReadWholeFile(path);
    // As for a step: only a missing file starts empty.
    if (!text && ProfileUnreadable(path)) return false;
    return WriteOver(path, -1, text ? std::string_view(*text) : std::string_view(), section, key,
                     value);
}

bool ProfileUnreadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno != ENOENT;
    return !ReadWholeFile(path);
}

ProfileStep StepProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t width,
                              const std::function<std::string(std::string_view last)>& next,
                              std::optional<std::size_t> expectedSize) {
    // One descriptor serves the read and an in-place write. A file that is
    // only readable is still read: replacing it may yet be allowed. Opened
    // without blocking; what is not a regular file then fails the read.
    Fd fd(SysOpen(path.c_str(), O_RDWR | O_NONBLOCK));
    const bool writable = bool(fd);
    if (!writable) fd = Fd(SysOpen(path.c_str(), O_RDONLY | O_NONBLOCK));
    const int openError = fd ? 0 : errno;
    // With the stamp, the read stops at the size it gives: no read that
    // only reports the end. With the size known, there is no look at all:
    // what is not a regular file fails the read (a FIFO, a directory, a
    // device that never ends), unless it reads as empty (/dev/null), which
    // is then looked at before anything replaces it.
    FileStamp read;
    std::optional<std::string> text;
    if (fd) text = expectedSize ? ReadWholeFileAt(fd.Get(), *expectedSize) : ReadWholeFile(fd.Get(), &read);
    if (expectedSize && text && text->empty() && RegularFileError(fd.Get())) text.reset();
    ProfileStep step;
    const std::string_view content = text ? std::string_view(*text) : std::string_view();
    step.last = FindValue(content, section, key, defaultValue, width);
    step.next = next(step.last);
    // A file that exists but could not be read is never written: its other
    // lines are unknown, and a write would replace them all.
    if (!text && openError != ENOENT) return step;
    step.written = WriteOver(path, writable ? fd.Get() : -1, content, section, key, step.next);
    return step;
}

}  // namespace qxl::platform

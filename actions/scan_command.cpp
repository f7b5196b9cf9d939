// SPDX-License-Identifier: Apache-2.0
#include "actions/scan_command.h"

#include "common/text.h"

namespace qxl {
namespace {

// Where the path goes: the first "%s" not part of a "%%" pair; npos if none.
std::size_t FindPathMark(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (text[i + 1] == 's') return i;
        // The pair is stepped over whole, so in "%%s" the second percent sign cannot begin a mark,
        // while "%%%s" has one at index 2.
        if (text[i + 1] == '%') ++i;
    }
    return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> ScanCommandWords(std::string_view commandTemplate, std::string_view path) {
    // The mark is found before the path goes in, and the path is added in one piece, so blanks,
    // quotes or a "%s" inside it are never read as template syntax: "scan --file=%s" with "/a b"
    // gives "scan" and "--file=/a b".
    const std::size_t mark = FindPathMark(commandTemplate);
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (std::size_t i = 0; i < commandTemplate.size(); ++i) {
        char c = commandTemplate[i];
        if (i == mark) {
            word += path;
            inWord = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inWord = true;  // "" is an empty word of its own
        } else if (IsBlank(c) && !quoted) {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no certain content, so it is emptied before the next word.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word may have no blank after it; an unclosed quote also ends here.
    if (inWord) words.push_back(std::move(word));
    return words;
}

bool ScanSwitchedOff(std::string_view commandTemplate, std::string_view path) {
    return IEquals(ScanCommandLine(commandTemplate, path), "none");
}

std::string ScanCommandLine(std::string_view commandTemplate, std::string_view path) {
    const std::size_t mark = FindPathMark(commandTemplate);
    if (mark == std::string_view::npos) return std::string(commandTemplate);
    std::string line(commandTemplate.substr(0, mark));
    line += '"';
    line += path;
    line += '"';
    // The mark is two characters long and lies wholly inside the template, so this start is at
    // most its size and substr cannot throw.
    line += commandTemplate.substr(mark + 2);
    return line;
}

}  // namespace qxl

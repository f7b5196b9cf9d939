#include "host/host_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace qxhost {

namespace {

std::string Escape(std::string_view text, bool quotes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (quotes && (c == '"' || c == '\\'))) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

HostLog::HostLog(const std::string& path) {
    if (path.empty()) return;
    file_.reset(std::fopen(path.c_str(), "ae"));
    if (!file_) {
        const int err = errno;
        throw std::runtime_error("cannot open log file " + path + ": " + std::strerror(err));
    }
}

void HostLog::Line(std::string_view message) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = stamp;
    line += ' ';
    line += Escape(message, false);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::FILE* out = file_ ? file_.get() : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

std::string EscapeForLog(std::string_view text) { return Escape(text, true); }

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
// Runs the extension's parse on one spooled body, outside any server, so that
// bench/profile.sh can count its instructions under callgrind.
//
//   parse_driver make WORKDIR random|crlf BYTES   one file part of BYTES bytes
//   parse_driver make WORKDIR parts COUNT         COUNT file parts of 1 to 100 bytes
//       writes the multipart body WORKDIR/body.bin and the list of its files
//   parse_driver parse WORKDIR
//       calls qxl::ParseForm once on that body (as the dump file), with the
//       stored files going to WORKDIR/target, checks them, and prints
//       body=<bytes> parts=<n> result=<IntakeResult> seconds=<the parse's wall time>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "abi/isapi_abi.h"
#include "request/request.h"
#include "config/settings.h"
#include "intake/form_parser.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDelimiter = "--------------------------benchdelimiter0123456789";
constexpr std::size_t kWriteBlock = 1 << 20;
constexpr int kTinyMin = 1, kTinyMax = 100;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "parse_driver: %s\n", what.c_str());
    std::exit(1);
}

// The body and, one per line, "size name" of each file it carries.
fs::path BodyPath(const fs::path& work) { return work / "body.bin"; }
fs::path ListPath(const fs::path& work) { return work / "files.txt"; }

class BodyWriter {
public:
    explicit BodyWriter(const fs::path& work)
        : out_(BodyPath(work), std::ios::binary), list_(ListPath(work)) {
        if (!out_ || !list_) Fail("cannot write into " + work.string());
    }
    void FilePart(const std::string& name, std::uint64_t size, bool crlf) {
        Text(std::string(kDelimiter) + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" +
             name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
        std::vector<char> block(std::size_t(std::min<std::uint64_t>(size, kWriteBlock)));
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(size - done, block.size()));
            for (std::size_t i = 0; i < n; ++i)
                block[i] = crlf ? ((done + i) % 2 ? '\n' : '\r') : char(rng_() >> 56);
            out_.write(block.data(), std::streamsize(n));
            done += n;
        }
        list_ << size << ' ' << name << '\n';
        Text("\r\n");
    }
    void Finish() {
        Text(std::string(kDelimiter) + "--\r\n");
        out_.close();
        list_.close();
        if (!out_ || !list_) Fail("cannot finish the body");
    }
    std::mt19937_64& Rng() { return rng_; }

private:
    void Text(const std::string& text) { out_.write(text.data(), std::streamsize(text.size())); }

    std::ofstream out_;
    std::ofstream list_;
    std::mt19937_64 rng_{42};
};

void Make(const fs::path& work, const std::string& kind, std::uint64_t amount) {
    fs::create_directories(work);
    BodyWriter writer(work);
    if (kind == "random" || kind == "crlf") {
        writer.FilePart("data.bin", amount, kind == "crlf");
    } else if (kind == "parts") {
        std::uniform_int_distribution<int> size(kTinyMin, kTinyMax);
        for (std::uint64_t i = 0; i < amount; ++i) {
            std::string name = std::to_string(i);
            name.insert(0, 1, 't');
            name += ".bin";
            writer.FilePart(name, std::uint64_t(size(writer.Rng())), false);
        }
    } else {
        Fail("unknown body kind " + kind);
    }
    writer.Finish();
}

// The parse asks the server only for variables it logs; none is needed here.
BOOL WINAPI NoVariable(HCONN, LPSTR, LPVOID, LPDWORD lpdwSize) {
    if (lpdwSize) *lpdwSize = 0;
    return FALSE;
}

void WriteConfiguration(const fs::path& ini, const fs::path& target, const fs::path& work) {
    std::ofstream out(ini);
    out << "[Quaxel]\nTargetDir=" << target.string() << "\nLogFile=" << (work / "quaxel.log").string()
        << "\nTraceFile=none\n[UploadStatus]\nUploadStatus=0\n[Security]\nFreeSpace=0\n";
    if (!out) Fail("cannot write " + ini.string());
}

int Parse(const fs::path& work) {
    const fs::path target = work / "target";
    fs::remove_all(target);
    fs::create_directories(target);
    const fs::path ini = work / "upload.ini";
    WriteConfiguration(ini, target, work);

    EXTENSION_CONTROL_BLOCK ecb{};
    ecb.cbSize = sizeof ecb;
    ecb.cbTotalBytes = DWORD(fs::file_size(BodyPath(work)));
    ecb.GetServerVariable = NoVariable;
    qxl::Request req(&ecb);
    req.settings.ConfigurationPath = ini.string();
    req.settings.ConfigurationDirectory = work.string() + "/";
    qxl::LoadSettings(req.settings);
    req.info.TargetDirectory = target.string();

    qxl::platform::Fd dump(::open(BodyPath(work).c_str(), O_RDONLY));
    if (!dump) Fail("cannot open " + BodyPath(work).string());
    const auto start = std::chrono::steady_clock::now();
    const int result = int(qxl::ParseForm(req, dump));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;

    std::ifstream list(ListPath(work));
    std::uint64_t size = 0;
    std::string name;
    std::size_t parts = 0;
    while (list >> size >> name) {
        std::error_code ec;
        if (fs::file_size(target / name, ec) != size || ec) Fail(name + " was not stored whole");
        ++parts;
    }
    std::printf("body=%llu parts=%zu result=%d seconds=%.3f\n",
                (unsigned long long)ecb.cbTotalBytes, parts, result, seconds.count());
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "make" && argc == 5) {
        Make(fs::absolute(argv[2]), argv[3], std::strtoull(argv[4], nullptr, 10));
        return 0;
    }
    if (verb == "parse" && argc == 3) return Parse(fs::absolute(argv[2]));
    std::fprintf(stderr,
                 "usage: %s make WORKDIR random|crlf BYTES\n"
                 "       %s make WORKDIR parts COUNT\n"
                 "       %s parse WORKDIR\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}

// SPDX-License-Identifier: Apache-2.0
// Feeds any bytes to the multipart parser as a dump file and aborts when the
// linear parser and the reference parse (copy the rest, then cut) disagree in
// result, UploadInfo or stored files, and when the parse as the body arrives
// (fed in pieces the input's size picks) disagrees with the linear one.
// Odd-sized inputs run with numbered file names, even-sized ones without, so
// both naming paths are exercised.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/parser_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    std::string config = size % 2 ? "[Quaxel]\nPrefixFiles=yes\n" : "";
    std::string diff = qxl::test::CompareParsers(body, config, uint32_t(size * 2654435761u));
    if (!diff.empty()) {
        std::fprintf(stderr, "parsers disagree:\n%s", diff.c_str());
        std::abort();
    }
    return 0;
}

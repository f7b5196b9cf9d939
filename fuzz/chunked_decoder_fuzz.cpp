// SPDX-License-Identifier: Apache-2.0
// Feeds any bytes to the host's chunked-body decoder, whole and split at a
// point the input chooses, with a cap it chooses. Aborts when the two
// disagree (state, decoded bytes, bytes taken), when the decoded size is
// not what the steps handed out, or when the decoder takes bytes after the
// body's end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/chunked_decoder.h"

namespace {

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct Run {
    qxhost::ChunkedDecoder::State state;
    std::string body;
    std::size_t used = 0;
};

Run Decode(std::string_view input, std::uint64_t cap, std::size_t split) {
    qxhost::ChunkedDecoder decoder(cap);
    Run run{qxhost::ChunkedDecoder::State::More, {}, 0};
    for (std::string_view piece : {input.substr(0, split), input.substr(split)}) {
        while (!piece.empty()) {
            const auto step = decoder.Put(piece);
            if (step.used == 0) break;
            Require(step.data.size() <= step.used, "data beyond the bytes taken");
            run.body += step.data;
            run.used += step.used;
            piece.remove_prefix(step.used);
        }
        if (decoder.state() != qxhost::ChunkedDecoder::State::More) break;
    }
    run.state = decoder.state();
    Require(decoder.Size() == run.body.size(), "Size differs from the data handed out");
    Require(run.body.size() <= cap, "more data than the cap");
    Require(decoder.Put("x").used == 0 || run.state == qxhost::ChunkedDecoder::State::More,
            "bytes taken after the end");
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const std::uint64_t cap = std::uint64_t(data[0]) << (data[1] % 24);
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    const Run whole = Decode(input, cap, input.size());
    const Run split = Decode(input, cap, data[1] % (input.size() + 1));
    Require(whole.state == split.state, "the state depends on the split");
    if (whole.state == qxhost::ChunkedDecoder::State::Done) {
        Require(whole.body == split.body, "the body depends on the split");
        Require(whole.used == split.used, "the end depends on the split");
    }
    return 0;
}

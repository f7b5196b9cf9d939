// SPDX-License-Identifier: Apache-2.0
// Runs the linear parser and the reference parse on the same body, each in a
// directory of its own with the same configuration, and describes every
// difference in result, UploadInfo and stored files; the same for the parse
// as the body arrives (intake/form_stream.h), fed in pieces of random sizes,
// against the linear parser. Used by the unit tests and the fuzz target.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "intake/form_parser.h"
#include "intake/form_stream.h"
#include "platform/file.h"
#include "tests/support/intake_env.h"
#include "tests/support/reference_parser.h"

namespace qxl::test {

struct ParseOutcome {
    IntakeResult result = IntakeResult::Stored;
    UploadInfo info;
    std::map<std::string, std::string> files;
};

enum class Parser { Linear, Reference, Streaming };

// Pieces of 1 byte, of a few, of about a boundary's length and of many
// kilobytes, mixed as seed picks them.
inline std::vector<std::string_view> Pieces(std::string_view body, uint32_t seed) {
    std::mt19937 rng(seed);
    static constexpr std::size_t kSizes[] = {1, 2, 3, 7, 40, 64, 509, 4096, 65536};
    std::vector<std::string_view> pieces;
    const bool even = seed % 4 == 0;  // one size throughout
    std::size_t size = kSizes[rng() % std::size(kSizes)];
    while (!body.empty()) {
        if (!even) size = kSizes[rng() % std::size(kSizes)];
        pieces.push_back(body.substr(0, std::min(size, body.size())));
        body.remove_prefix(pieces.back().size());
    }
    return pieces;
}

// The body in two pieces, cut at `cut`.
inline std::vector<std::string_view> CutAt(std::string_view body, std::size_t cut) {
    return {body.substr(0, cut), body.substr(cut)};
}

inline ParseOutcome RunParser(Parser parser, const std::string& body, const std::string& config,
                              uint32_t seed = 1, std::optional<std::size_t> cut = std::nullopt) {
    IntakeEnv env(config);
    std::string dumpPath = env.dir / "dump";
    WriteFile(dumpPath, body);
    ParseOutcome out;
    if (parser == Parser::Reference) {
        out.result = ReferenceParseForm(env.req, dumpPath);
    } else if (parser == Parser::Streaming) {
        FormStream stream(env.req, {}, nullptr);
        for (std::string_view piece : cut ? CutAt(body, *cut) : Pieces(body, seed))
            if (!piece.empty()) (void)stream.Take(piece);
        out.result = stream.Finish();
    } else {
        platform::Fd dump = platform::OpenForReading(dumpPath).fd;
        out.result = ParseForm(env.req, dump);
    }
    out.info = env.req.info;
    // The two runs differ only in their temp directory's name (of equal
    // length, so cuts fall alike).
    for (std::string* path : {&out.info.LocalFilename, &out.info.TargetDirectory})
        if (path->compare(0, env.dir.path().size(), env.dir.path()) == 0)
            path->replace(0, env.dir.path().size(), "<dir>");
    out.files = env.StoredFiles();
    return out;
}

inline std::string Printable(const std::string& s) {
    std::ostringstream out;
    for (unsigned char c : s.substr(0, 200)) {
        if (c >= 32 && c < 127 && c != '\\')
            out << c;
        else
            out << "\\x" << std::hex << int(c) << std::dec;
    }
    if (s.size() > 200) out << "...(" << s.size() << " bytes)";
    return out.str();
}

// Every difference between two parses, described.
inline std::string Differences(const ParseOutcome& linear, const ParseOutcome& reference) {
    std::ostringstream diff;
    if (linear.result != reference.result)
        diff << "result " << int(linear.result) << " != " << int(reference.result) << "\n";
    auto field = [&](const char* name, const std::string& a, const std::string& b) {
        if (a != b) diff << name << " '" << Printable(a) << "' != '" << Printable(b) << "'\n";
    };
    field("RemoteFilename", linear.info.RemoteFilename, reference.info.RemoteFilename);
    field("LocalFilename", linear.info.LocalFilename, reference.info.LocalFilename);
    field("LocalFilesize", linear.info.LocalFilesize, reference.info.LocalFilesize);
    field("FormFields", linear.info.FormFields, reference.info.FormFields);
    field("TargetDirectory", linear.info.TargetDirectory, reference.info.TargetDirectory);
    for (const auto& [name, content] : reference.files) {
        auto it = linear.files.find(name);
        if (it == linear.files.end())
            diff << "missing file '" << Printable(name) << "'\n";
        else if (it->second != content)
            diff << "file '" << Printable(name) << "' holds '" << Printable(it->second)
                 << "' instead of '" << Printable(content) << "'\n";
    }
    for (const auto& [name, content] : linear.files)
        if (!reference.files.count(name)) diff << "extra file '" << Printable(name) << "'\n";
    return diff.str();
}

// Empty when the parsers agree: the linear one with the reference, and the
// one fed as the body arrives (in the pieces `seed` picks) with the linear.
inline std::string CompareParsers(const std::string& body, const std::string& config, uint32_t seed = 1) {
    const ParseOutcome linear = RunParser(Parser::Linear, body, config);
    std::string diff = Differences(linear, RunParser(Parser::Reference, body, config));
    if (std::string streamed = Differences(RunParser(Parser::Streaming, body, config, seed), linear);
        !streamed.empty())
        diff += "as it arrives (pieces of seed " + std::to_string(seed) + "): " + streamed;
    return diff;
}

}  // namespace qxl::test

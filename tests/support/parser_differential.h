// SPDX-License-Identifier: Apache-2.0
// Runs the linear parser and the reference parse on the same body, each in a
// directory of its own with the same configuration, and describes every
// difference in result, UploadInfo and stored files. Used by the unit tests
// and the fuzz target.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "intake/form_parser.h"
#include "platform/file.h"
#include "tests/support/intake_env.h"
#include "tests/support/reference_parser.h"

namespace qxl::test {

struct ParseOutcome {
    IntakeResult result = IntakeResult::Stored;
    UploadInfo info;
    std::map<std::string, std::string> files;
};

enum class Parser { Linear, Reference };

inline ParseOutcome RunParser(Parser parser, const std::string& body, const std::string& config) {
    IntakeEnv env(config);
    std::string dumpPath = env.dir / "dump";
    WriteFile(dumpPath, body);
    ParseOutcome out;
    if (parser == Parser::Reference) {
        out.result = ReferenceParseForm(env.req, dumpPath);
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

// Empty when both parsers agree.
inline std::string CompareParsers(const std::string& body, const std::string& config) {
    ParseOutcome linear = RunParser(Parser::Linear, body, config);
    ParseOutcome reference = RunParser(Parser::Reference, body, config);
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

}  // namespace qxl::test

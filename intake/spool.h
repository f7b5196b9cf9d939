// SPDX-License-Identifier: Apache-2.0
// Receives the request body, reporting its progress while it arrives: into
// the dump file before any of it is parsed, or, where nobody sees the dump,
// through the form stream as it comes (intake/form_stream.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>

#include "common/progress.h"
#include "intake/form_stream.h"
#include "platform/file.h"
#include "request/body_source.h"
#include "request/request.h"

namespace qxl {

enum class SpoolResult {
    Spooled,          // the body is in the dump file, open for reading
    DumpNotCreated,   // the dump file could not be created
    NoBody,           // the server announced no body
    NoMemory,         // no read buffer could be had
    BodyReadFailed,   // the server's read failed or delivered nothing
    DumpWriteFailed,  // a write to the dump file failed or fell short
    DumpNotReopened,  // the filled dump file could not be opened for reading
    TooLarge,         // a body of unknown length reached Maxsize as it came
};

struct Spool {
    SpoolResult result = SpoolResult::Spooled;
    // The errno that caused DumpNotCreated, BodyReadFailed or DumpWriteFailed.
    std::error_code error;
    // The body went through the form stream as it came: it is parsed, and
    // the stream's Finish places its parts; no dump file was filled.
    bool streamed = false;
};

// Names, creates and fills the dump file (setting req.dumpPath and
// req.errorUrl), then leaves it in `dump` open for reading at its first byte;
// or, for a body that came whole with the control block, fills an unnamed
// dump file and closes it, and points req.bodyInMemory at the body for the
// parse.
// progress, when set, hears of the start, of every changed percentage, and
// of the end (Final); it decides when the page is rewritten and never
// holds the body up. A body of unknown length (cbTotalBytes
// 0xFFFFFFFF without a CONTENT_LENGTH) is read until ReadClient gives 0
// bytes, and refused (TooLarge) as soon as it reaches Maxsize, before the
// piece that reaches it is written. The dump file is a spool file (intake/spool_file.h)
// and carries a lock while it lives (platform::MarkInUse); the target
// directory's stale spool files of dead processes are swept first
// (intake/stale_spool.h).
// With `stream`, a body whose dump nobody can see (DumpObservable) is fed
// to it as it comes instead: the dump is then the thread's kept unnamed file
// (intake/whole_body_dump.h), which receives only the bytes that go to no
// file part, so that a full volume or quota ends the upload as a dump's
// write would; a write of a file part's bytes that fails ends it the same
// way (DumpWriteFailed).
Spool SpoolBody(Request& req, platform::Fd& dump, const ProgressReport& progress,
                FormStream* stream = nullptr);

class DumpSink;

// SpoolBody in its three steps, for a body read by whichever pump: Begin
// names and creates the dump file (a Spool when the upload ends there,
// nullopt when the body is to be read), the body goes to Sink() within
// Bounds(), and End takes how it ended. Everything it was given lives as
// long as it does.
class BodySpool {
public:
    BodySpool(Request& req, platform::Fd& dump, const ProgressReport& progress, FormStream* stream);
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;
    ~BodySpool();

    std::optional<Spool> Begin();
    BodySink& Sink();
    const BodyBounds& Bounds() const { return bounds_; }
    Spool End(const BodyEnd& end);

private:
    Request& req_;
    platform::Fd& dump_;
    ProgressReport progress_;
    FormStream* stream_;
    bool unnamed_ = false;
    platform::Fd out_;
    std::unique_ptr<DumpSink> sink_;
    BodyBounds bounds_;
};

// Whether the dump file is part of what the operator sees: a fixed name
// (!QXL_DUMP_FILENAME, TempFilename), or the trace, whose lines tell the
// spool's steps before the parse's.
bool DumpObservable(const Request& req);

// What a form's body is held to as it comes: Maxsize for one without a
// length, and the progress reports.
BodyBounds SpoolBounds(const Request& req, bool lengthKnown, const ProgressReport& progress);

}  // namespace qxl

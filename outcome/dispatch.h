// Turns the intake's result into a status code, runs the follow-up actions of
// a stored upload, writes the result lines and sends the redirect.
#pragma once

#include "core/request.h"

namespace qxl {

struct Outcome {
    const char* code;
    const char* message;
    enum class Target { Ok, Violation, Error } target;
    bool logsFile;  // the file field carries LocalFilename, else "Unknown"
};

// The row for an intake result; anything unknown is an internal error.
Outcome OutcomeFor(int intakeResult);

void DispatchOutcome(Request& req, int intakeResult);

}  // namespace qxl

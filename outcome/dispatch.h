// Answers a parsed upload: the result line, the follow-up actions of a
// stored upload with their lines, and the redirect.
#pragma once

#include "intake/intake_result.h"
#include "request/request.h"

namespace qxl {

void DispatchOutcome(Request& req, IntakeResult result);

}  // namespace qxl

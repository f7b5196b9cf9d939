// SPDX-License-Identifier: Apache-2.0
// Answers the resumable protocol's steps (resumable/tus_step.h): protocol
// answers as decided, refusals with the access-log line a form upload would
// leave, and an upload's end, whose result (the answer a form upload of that
// one file would have had, held while the driver ran its actions) goes to the
// client in headers, and as JSON when it prefers JSON.
#pragma once

#include "request/request.h"
#include "resumable/tus_step.h"

namespace qxl {

// The result of a finished upload from its held answer: its code, message,
// stored name and composed Ok, Violation or Error URL, under the status of
// the protocol's success (successStatus: 201 for a creation, 204 for a
// piece, 200 for a piece answered with JSON) when it was stored, else the
// status a form upload's JSON answer has for its row.
UploadResult ResultOfUpload(const Request& req, const HeldAnswer& held, int successStatus);

// The result of an upload whose completion was cut off: an internal error.
UploadResult ResultOfAbandoned(const Request& req);

// The answer to the client, and the access-log line of a refusal or of an
// abandoned completion.
void AnswerResumable(const Request& req, const TusStep& step);

}  // namespace qxl

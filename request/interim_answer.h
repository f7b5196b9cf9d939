// SPDX-License-Identifier: Apache-2.0
// An informational (1xx) answer ahead of the final one, where the host can
// send it (abi/isapi_abi.h HSE_REQ_SEND_INTERIM_RESPONSE).
#pragma once

#include <string>

#include "request/request.h"

namespace qxl {

// headerLines: "Name: value\r\n" each. False when the host did not send it.
bool SendInterimAnswer(const Request& req, int status, const std::string& headerLines);

}  // namespace qxl

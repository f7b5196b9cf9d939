// SPDX-License-Identifier: Apache-2.0
#include "request/interim_answer.h"

namespace qxl {

// Asks the host to send an informational answer, passing a local copy of the header lines as
// writable text, and declines once the answer has started.
bool SendInterimAnswer(const Request& req, int status, const std::string& headerLines) {
    EXTENSION_CONTROL_BLOCK* ecb = req.ecb;
    if (ecb->ServerSupportFunction == nullptr || req.answerStarted) return false;
    std::string text = headerLines;
    DWORD code = DWORD(status);
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_INTERIM_RESPONSE, text.data(), &code,
                                      nullptr) != FALSE;
}

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
// The calls that answer through the server (abi/isapi_abi.h): the status
// line and header lines, the body's bytes, the redirect, an informational
// answer ahead of the final one, and the text the server may log. outcome/
// decides what they carry; these only hand it over. The server's answers to
// them are not acted on: a browser that has gone away cannot be told, and
// the request ends the same way either way.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// HSE_REQ_SEND_RESPONSE_HEADER: statusLine ("201 Created"; empty: the
// server's 200) and header, which ends with the empty line. Sets
// dwHttpStatusCode to status and marks the answer started.
void SendResponseHeader(const Request& req, int status, std::string statusLine, std::string header);

// WriteClient, synchronously.
void WriteToClient(const Request& req, std::string_view text);

// HSE_REQ_SEND_URL_REDIRECT_RESP (the server answers 302); marks the answer
// started.
void SendUrlRedirect(const Request& req, std::string url);

// An informational (1xx) answer, where the host can send it
// (HSE_REQ_SEND_INTERIM_RESPONSE); headerLines: "Name: value\r\n" each.
// False when the host did not send it.
bool SendInterimAnswer(const Request& req, int status, const std::string& headerLines);

// lpszLogData, cut to fit.
void SetLogData(const Request& req, std::string_view text);

// Ends the request's connection at once (HSE_REQ_CLOSE_CONNECTION), from
// any thread: a read of its body blocked meanwhile fails. False when the
// host did not.
bool CloseConnection(const Request& req);

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
// The extension's own pages, built by pages/ and sent to the browser here.
#pragma once

#include <string_view>

#include "request/request.h"

namespace qxl {

// The error page for a number and a one-line message, with status 200.
void ShowErrorPage(const Request& req, std::string_view message, int number);

// The /about page.
void ShowAboutPage(const Request& req);

// The /dump page.
void ShowDumpPage(const Request& req);

// /initstatus with the progress page switched off.
void ShowStatusDisabledPage(const Request& req);

}  // namespace qxl

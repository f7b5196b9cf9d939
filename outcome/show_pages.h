// The extension's own pages, built by pages/ and sent to the browser here.
#pragma once

#include <string_view>

#include "abi/isapi_abi.h"
#include "request/request.h"

namespace qxl {

// The error page for a number and a one-line message, with status 200.
void ShowErrorPage(EXTENSION_CONTROL_BLOCK* ecb, std::string_view message, int number);

// The /about page.
void ShowAboutPage(EXTENSION_CONTROL_BLOCK* ecb);

// The /dump page.
void ShowDumpPage(const Request& req);

// /initstatus with the progress page switched off.
void ShowStatusDisabledPage(EXTENSION_CONTROL_BLOCK* ecb);

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
#include "outcome/show_pages.h"

#include "outcome/answer.h"
#include "pages/pages.h"
#include "pages/status_page.h"

namespace qxl {

// Builds each page from the request with its pages/ builder and hands it straight to SendPage;
// nothing is logged here.
void ShowErrorPage(const Request& req, std::string_view message, int number) {
    SendPage(req, ErrorPage(req.VariableOrMarker("SCRIPT_NAME"), message, number));
}

void ShowAboutPage(const Request& req) {
    SendPage(req, AboutPage(req.VariableOrMarker("SERVER_SOFTWARE"),
                            req.VariableOrMarker("SERVER_PROTOCOL")));
}

// Does not check whether the dump is enabled: the caller must settle DumpShown or DumpRefused
// first.
void ShowDumpPage(const Request& req) { SendPage(req, DumpPage(req)); }

void ShowStatusDisabledPage(const Request& req) { SendPage(req, StatusDisabledPage()); }

}  // namespace qxl

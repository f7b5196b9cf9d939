#include "outcome/show_pages.h"

#include "outcome/answer.h"
#include "pages/about_page.h"
#include "pages/dump_page.h"
#include "pages/error_page.h"
#include "pages/status_page.h"

namespace qxl {

void ShowErrorPage(EXTENSION_CONTROL_BLOCK* ecb, std::string_view message, int number) {
    SendPage(ecb, ErrorPage(GetServerValueOrMarker(ecb, "SCRIPT_NAME"), message, number));
}

void ShowAboutPage(EXTENSION_CONTROL_BLOCK* ecb) {
    SendPage(ecb, AboutPage(GetServerValueOrMarker(ecb, "SERVER_SOFTWARE"),
                            GetServerValueOrMarker(ecb, "SERVER_PROTOCOL")));
}

void ShowDumpPage(const Request& req) { SendPage(req.ecb, DumpPage(req)); }

void ShowStatusDisabledPage(EXTENSION_CONTROL_BLOCK* ecb) { SendPage(ecb, StatusDisabledPage()); }

}  // namespace qxl

// The extension lists RejectExt and AcceptExt (section Security). An
// extension is everything from a name's first "." on, dot included; it is
// looked up in the list as a substring without regard to ASCII case, so the
// separators between entries play no role and ".EXE .COM" also refuses
// "a.ex" and "a.".
#pragma once

#include <string>

#include "request/request.h"

namespace qxl {

// True when RejectExt refuses the name: the list is not "none" (any case),
// the name has a dot, and its extension occurs in the list.
bool ExtensionRejected(const Request& req, const std::string& name);

// True when AcceptExt admits the name: the list is "all" (any case), the
// name has no dot, or its extension occurs in the list.
bool ExtensionAccepted(const Request& req, const std::string& name);

}  // namespace qxl

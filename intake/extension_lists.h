// The extension lists RejectExt and AcceptExt (section Security). A name's
// extension is everything from its last "." on, dot included; a list is a
// row of entries separated by blanks, commas or semicolons, and the
// extension must equal a whole entry, without regard to ASCII case. So
// ".EXE .COM" refuses "setup.v2.exe" but neither "a.ex" nor "a.exe.txt". A
// name without an extension ("README", "a.") matches no entry.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// True when RejectExt refuses the name: the list is not "none" (any case)
// and the name's extension is one of its entries.
bool ExtensionRejected(const Request& req, const std::string& name);

// True when AcceptExt admits the name: the list is "all" (any case), or the
// name's extension is one of its entries.
bool ExtensionAccepted(const Request& req, const std::string& name);

// Both lists together: the name is neither refused nor left unadmitted.
bool ExtensionAllowed(const Request& req, const std::string& name);

// The extension a list judges: from the last dot on, empty when the name has
// no dot or ends with it.
std::string_view ExtensionOf(std::string_view name);

// Whether the extension equals one of the list's entries (ASCII case ignored).
bool ListHasExtension(std::string_view list, std::string_view extension);

}  // namespace qxl

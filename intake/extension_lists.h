// SPDX-License-Identifier: Apache-2.0
// Which client names may become stored files or dump names: the extension
// lists RejectExt and AcceptExt (section Security), and the names refused
// whatever they say.
//
// A list is a row of entries separated by blanks, commas or semicolons. An
// entry matches a name that ends with it, without regard to ASCII case; as an
// entry begins with its dot, the match starts at a dot of the name. So
// ".TAR.GZ" and ".GZ" both match "backup.tar.gz", ".AR.GZ" does not, and
// ".EXE .COM" refuses "setup.v2.exe" but neither "a.ex" nor "a.exe.txt". An
// entry without a leading dot matches nothing, and neither does a name
// without an extension ("README").
//
// The name judged is the one without trailing dots and blanks, and a name
// that has any is refused outright: a client's file system drops them, so
// "shell.php." or "shell.php " is "shell.php" wherever the file goes next.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace qxl {

// True when the name is refused: it is refused whatever the lists say
// (RefusedWhateverTheLists), or RejectExt is not "none" (any case) and one
// of its entries matches the name.
bool ExtensionRejected(const Request& req, const std::string& name);

// True when AcceptExt admits the name: the list is "all" (any case), or one
// of its entries matches the name.
bool ExtensionAccepted(const Request& req, const std::string& name);

// Both lists together: the name is neither refused nor left unadmitted.
bool ExtensionAllowed(const Request& req, const std::string& name);

// Names that no list lets through: names ending in a dot or a blank, and the
// files that configure a web server (see the .cpp).
bool RefusedWhateverTheLists(std::string_view name);

// Whether one of the list's entries matches the name (trailing dots and
// blanks aside).
bool ListMatchesName(std::string_view list, std::string_view name);

}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
// Which client names may become stored files or dump names: the extension
// lists RejectExt and AcceptExt (section Security), and the names refused
// whatever they say.
//
// A list is free text in which the name's extensions are looked up, upper-
// cased; what stands between its entries plays no role: ".EXE .COM",
// ".EXE,.COM", ".EXE|.COM" and ".EXE.COM" list the same types. An extension
// is a part of the name from one of its dots to its end, so "setup.v2.exe"
// has ".V2.EXE" and ".EXE", and a name without a dot ("README") has none.
// - RejectExt refuses the name when one of its extensions occurs in the list
//   anywhere: ".EXE .COM" refuses "a.exe", "setup.v2.exe", "a.ex" and "a.e",
//   but not "a.exe.txt".
// - AcceptExt admits the name when one of its extensions occurs in the list
//   as a whole type: not followed by a letter, digit, '_' or '-'
//   (IsTypeCharacter). ".GIF .JPG" admits
//   "a.gif" and "x.y.jpg" but neither "a.jp" nor "a.gif.php", and ".PHPS"
//   does not admit "a.php".
// An entry without a dot ("EXE") matches nothing.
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
// (RefusedWhateverTheLists), or RejectExt is not "none" (any case) and
// refuses the name (RejectListMatches).
bool ExtensionRejected(const Request& req, const std::string& name);

// True when AcceptExt admits the name: the list is "all" (any case), or it
// admits the name (AcceptListMatches).
bool ExtensionAccepted(const Request& req, const std::string& name);

// Both lists together: the name is neither refused nor left unadmitted.
bool ExtensionAllowed(const Request& req, const std::string& name);

// Names that no list lets through: names ending in a dot or a blank, and the
// files that configure a web server (see the .cpp).
bool RefusedWhateverTheLists(std::string_view name);

// Whether a RejectExt list refuses the name, and whether an AcceptExt list
// admits it, by the rules above (trailing dots and blanks aside).
bool RejectListMatches(std::string_view list, std::string_view name);
bool AcceptListMatches(std::string_view list, std::string_view name);


}  // namespace qxl

// SPDX-License-Identifier: Apache-2.0
// The virus-scan command template: a program and its arguments, with "%s"
// standing for the stored file's path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxl {

// The template's words for starting the program without a shell. Words are
// separated by blanks and tabs; double quotes group blanks into a word and
// are removed. The first "%s", quoted or not, becomes the path, inside its
// word, so the path always stays within one argument whatever it holds.
// Every other "%" sequence ("%%", "%d", a second "%s") stays as written.
std::vector<std::string> ScanCommandWords(std::string_view commandTemplate, std::string_view path);

// The command line as text: the template with "\"path\"" in place of its
// first "%s" (the template unchanged when it has none). Compared with "none"
// to tell whether scanning is switched off.
std::string ScanCommandLine(std::string_view commandTemplate, std::string_view path);

// Whether the built command line (not the template: "none %s" names a
// program called none) is "none", in any case.
bool ScanSwitchedOff(std::string_view commandTemplate, std::string_view path);

}  // namespace qxl

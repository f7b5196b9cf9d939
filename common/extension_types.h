// SPDX-License-Identifier: Apache-2.0
// How the types of an extension list (RejectExt, AcceptExt) are read, for
// the lists' judgement of names and for the tools that show or check them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qxl {

// Whether c continues a type in a list (ASCII letters, digits, '_' and
// '-'); any other byte ends it, whatever it is.
bool IsTypeCharacter(char c);

// The types a list, or one entry of it, names: each a dot and the type
// characters after it, in order, as written. ".TAR.GZ" names ".TAR" and
// ".GZ", ".EXE|.COM" names ".EXE" and ".COM", "EXE" and "." none.
std::vector<std::string> TypesIn(std::string_view list);

}  // namespace qxl

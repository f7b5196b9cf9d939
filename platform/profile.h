// INI profile files: the configuration file every request reads.
//
// Section and key names match without regard to ASCII case; blanks around
// names and values are not part of them; the first matching section and key
// win; lines starting with ';' or '#' are comments. Values are taken
// literally (no quote stripping, no escapes).
#pragma once

#include <string>
#include <string_view>

namespace qxl::platform {

// The key's value cut to width - 1 characters. A missing file, section or key
// gives the default (cut alike); a key present with an empty value gives "".
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t width);

// Replaces the key's value, or adds the key (and its section, and the file).
// Every other line is kept byte for byte. The file is replaced atomically (a
// new file in the same directory, then rename), so a reader never sees half a
// file. Returns false when the file could not be written.
bool WriteProfileString(const std::string& path, std::string_view section,
                        std::string_view key, std::string_view value);

}  // namespace qxl::platform

#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "platform/file.h"

namespace qxl::platform {

std::error_code MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    return LastError();
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

}  // namespace qxl::platform

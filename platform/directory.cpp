#include "platform/directory.h"

#include <sys/stat.h>

#include "platform/file.h"

namespace qxl::platform {

std::error_code MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    return LastError();
}

}  // namespace qxl::platform

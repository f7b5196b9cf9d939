#include "platform/directory.h"

#include <sys/stat.h>

#include <cerrno>

namespace qxl::platform {

int MakeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    return errno;
}

}  // namespace qxl::platform

#include "apache/request_handler.h"

namespace qxapache {

int HandleRequest(request_rec*, const ExtensionMount&, const qxhost::ExtensionModule&, std::size_t) {
    return HTTP_NOT_IMPLEMENTED;
}

}  // namespace qxapache

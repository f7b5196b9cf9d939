// SPDX-License-Identifier: Apache-2.0
// One request answered from the document root (or a progress folder): the
// answer StaticFiles chooses, and the file's bytes a block at a time. The
// connection sends what each step put into the response and asks for the
// next block only once it has gone, so a large file never sits in memory.
#pragma once

#include <boost/beast/core/file.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "host/request.h"
#include "host/response_writer.h"
#include "host/static_files.h"

namespace qxhost {

class StaticExchange {
public:
    // Puts the answer's header (and, for a short answer, its whole body)
    // into response. True when file blocks follow (NextBlock); false when
    // the answer is complete: a short answer, or a file that cannot be
    // opened, answered 404.
    bool Start(const StaticFiles& files, const Request& request, ResponseWriter& response);

    // Puts the file's next block into response. False once the body is
    // complete and the response finished: every byte sent, or the file
    // shrank (the response then ends short, and the connection closes).
    bool NextBlock(ResponseWriter& response);

private:
    std::unique_ptr<beast::file> file_;
    std::uint64_t left_ = 0;
    std::string block_;
};

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
#include "host/static_exchange.h"

#include <algorithm>

#include "host/host_limits.h"

namespace qxhost {

bool StaticExchange::Start(const StaticFiles& files, const Request& request, ResponseWriter& response) {
    StaticAnswer answer = files.Resolve(request.target, request.message.method());
    if (answer.file.empty()) {
        response.SendSimple(answer.status, answer.text, answer.fields);
        return false;
    }
    file_ = std::make_unique<beast::file>();
    ErrorCode ec;
    file_->open(answer.file.c_str(), beast::file_mode::scan, ec);
    if (ec) {
        file_.reset();
        response.SendSimple(404, "Not Found\n");
        return false;
    }
    response.SendHeader(200, {}, answer.fields, answer.size);
    // A HEAD answer announces the full size but has no bytes to send, so the first NextBlock goes
    // straight to Finish.
    left_ = request.IsHead() ? 0 : answer.size;
    return true;
}

bool StaticExchange::NextBlock(ResponseWriter& response) {
    if (left_ > 0) {
        // left_ starts at the announced size, so a file that grows meanwhile never sends more than
        // the header promised.
        block_.resize(std::size_t(std::min<std::uint64_t>(left_, kIoBlock)));
        ErrorCode ec;
        const std::size_t n = file_->read(block_.data(), block_.size(), ec);
        if (!ec && n > 0) {
            left_ -= n;
            response.WriteBody(std::string_view(block_.data(), n));
            return true;
        }
        left_ = 0;  // the file shrank: Finish sees the short body and closes
    }
    file_.reset();
    // Assigning a new string releases the block's memory, where clear() would keep the capacity.
    block_ = std::string();
    response.Finish();
    return false;
}

}  // namespace qxhost

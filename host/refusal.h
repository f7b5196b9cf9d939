// SPDX-License-Identifier: Apache-2.0
// The answer to a connection over the limit: 503, then a short lingering
// close, all on the accepting thread's io_context so that a burst of
// connections costs no threads.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <memory>

namespace qxhost {

// Answers socket with 503 and closes it. inFlight counts refusals under way
// (it lives on the same io_context's thread); beyond kMaxRefusalsInFlight the
// socket is closed without an answer.
void Refuse(boost::asio::ip::tcp::socket socket, const std::shared_ptr<std::size_t>& inFlight);

}  // namespace qxhost

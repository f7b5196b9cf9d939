// SPDX-License-Identifier: Apache-2.0
// The Asio and Beast names the host uses.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace qxhost {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;
using RequestParser = http::request_parser<http::empty_body>;
using RequestMessage = http::request<http::empty_body>;

}  // namespace qxhost

// SPDX-License-Identifier: Apache-2.0
#include "host/write_delay.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <string>

#include "host/blocking_socket.h"

namespace qxhost {
namespace {

bool NoDelay(tcp::socket& socket) {
    tcp::no_delay option;
    socket.get_option(option);
    return option.value();
}

// A connection's first write goes out as it is; before its second, whether
// from the loop or from a call, Nagle's delay is off for good.
TEST(WriteDelay, OffFromTheSecondWriteOn) {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(ioc), server(ioc);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.non_blocking(true);

    WriteDelay delay;
    BlockingSocket socket(server, &delay);
    const std::string line = "line\n";
    const std::array<net::const_buffer, 1> buffers{net::buffer(line)};
    ASSERT_FALSE(socket.Write(buffers, Seconds(5)));
    EXPECT_FALSE(NoDelay(server));
    ASSERT_FALSE(socket.Write(buffers, Seconds(5)));
    EXPECT_TRUE(NoDelay(server));
    delay.BeforeWrite(server);
    EXPECT_TRUE(NoDelay(server));
}

}  // namespace
}  // namespace qxhost

// Starts a test server on 127.0.0.1 on a thread of its own.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace quenmarrow::testing {

// Binds a free loopback port, runs the listen loop on `thread` and returns the
// port once the server is running: a stop sent before the listen loop runs is
// lost, and the join in the owner's destructor would never return.
//
// The library listens with a queue of five: a burst of new connections on a
// busy machine overflows it, and each dropped one is retried a whole second
// later. A listening socket takes a longer queue by listening again.
inline int start_on_loopback(httplib::Server& server, std::thread& thread) {
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    EXPECT_GT(port, 0);
    EXPECT_EQ(::listen(listening, SOMAXCONN), 0);
    server.set_socket_options(httplib::default_socket_options);
    thread = std::thread([&server] { server.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(server.is_running());
    return port;
}

}  // namespace quenmarrow::testing

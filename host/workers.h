// The connection threads: at most a fixed number at once, each serving one
// connection from accept to close.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "host/connection.h"

namespace qxhost {

class Workers {
public:
    explicit Workers(std::size_t max) : max_(max) {}
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // Joins every thread; call WaitIdle (or Abandon) first.
    ~Workers();

    // Whether another connection may start now.
    bool HasRoom();

    // Serves connection on a new thread. Throws std::system_error when no
    // thread can be started (the connection is then closed).
    void Start(std::shared_ptr<Connection> connection);

    // Wakes every connection that waits for a request (see Connection).
    void InterruptAll();

    // Waits until every connection has ended, at most timeout; true when
    // they all did.
    bool WaitIdle(Seconds timeout);

    // Lets threads that are still running go on without being joined: the
    // process is about to end under them.
    void Abandon();

    std::size_t Running();

private:
    struct Worker {
        std::shared_ptr<Connection> connection;  // null once it has ended
        std::thread thread;
        bool done = false;
    };
    void ReapLocked();

    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Worker> workers_;
    std::size_t running_ = 0;
};

}  // namespace qxhost

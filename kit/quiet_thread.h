// SPDX-License-Identifier: Apache-2.0
// Threads of our own inside a server's process: they take no signal, so the
// server's own handlers (SIGTERM, SIGHUP, a prefork child's graceful stop)
// always run on the server's threads, never in the middle of ours.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace qxkit {

template <typename Function>
std::thread QuietThread(Function&& function) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // The new thread starts with the mask of the thread that made it.
    std::thread thread(std::forward<Function>(function));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
}

}  // namespace qxkit

/* Helper threads that take no signal: a signal sent to the process reaches
 * a thread that handles it or holds it (the main thread, with its held
 * interrupts and the progress line's eraser), never a helper thread where
 * its default action would end the process at once. */
#ifndef QZ_CLIENT_QUIET_THREAD_H
#define QZ_CLIENT_QUIET_THREAD_H

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

/* Starts body on a new thread with every signal blocked (the thread keeps
 * the mask it starts with); the caller's mask is as before. A thread that
 * cannot be made gives a thread object that is not joinable. */
template <typename Body> std::thread start_quiet_thread(Body &&body)
{
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    std::thread thread;
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return thread;
}

#endif

/* The threads of -P, each with a session of its own: a clone of the
 * command's session that keeps its events for the thread that prints
 * (session_reports.h), run by a thread that takes no signal, since signals
 * stay with the main thread, which may hold them. gSOAP contexts are never
 * shared: each thread calls on its own session only. */
#ifndef QZ_CLIENT_SESSION_THREADS_H
#define QZ_CLIENT_SESSION_THREADS_H

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "protocol/qmsession.h"

class SessionThreads {
  public:
    SessionThreads() = default;
    SessionThreads(const SessionThreads &) = delete;
    SessionThreads &operator=(const SessionThreads &) = delete;
    ~SessionThreads() { join(); }

    /* Starts up to count threads, each running body with its own clone of
     * session; fewer when a clone or a thread cannot be made. */
    void start(QmSession *session, unsigned count, const std::function<void(QmSession *)> &body);

    /* Waits for every thread to end (the caller has told them to). */
    void join();

    /* Whether any thread runs. */
    bool started() const { return !threads_.empty(); }

  private:
    struct SessionDeleter {
        void operator()(QmSession *session) const { session_destroy(session); }
    };
    std::vector<std::unique_ptr<QmSession, SessionDeleter>> sessions_;
    std::vector<std::thread> threads_;
};

#endif

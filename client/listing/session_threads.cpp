/* Sessions of their own for the threads of -P, and the threads that use them. */
#include "client/listing/session_threads.h"

#include "client/core/quiet_thread.h"
#include "client/listing/session_reports.h"

// Makes all the clones before the first thread runs, so no body is at work while session is still
// being cloned. Each thread gets its own copy of body, but whatever body refers to must last until
// join, which leaves the clones in place for the destructor to free afterwards.
void SessionThreads::start(QmSession *session, unsigned count, const std::function<void(QmSession *)> &body)
{
    const QmEvents events = keeping_events(session->events);
    for (unsigned i = 0; i < count; ++i) {
        std::unique_ptr<QmSession, SessionDeleter> clone(session_clone(session, &events));
        if (!clone)
            break;
        sessions_.push_back(std::move(clone));
    }
    for (const auto &clone : sessions_) {
        QmSession *own = clone.get();
        std::thread thread = start_quiet_thread([body, own] { body(own); });
        if (thread.joinable())
            threads_.push_back(std::move(thread));
    }
}

void SessionThreads::join()
{
    for (std::thread &thread : threads_)
        thread.join();
    threads_.clear();
}

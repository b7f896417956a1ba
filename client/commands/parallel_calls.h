/* The changing calls of -P N (delete, reprocess, deliver): N threads, each
 * with a session of its own (one runtime context per call in flight, cloned
 * from the command's), make the calls handed to them in the order they are
 * handed over, up to N at a time, over connections of their own. The
 * handing thread takes the results back in that same order from the
 * listing's reorder window, open-ended (the calls arrive one by one, as IDs
 * are read or items found), at most two calls per thread ahead of it. What
 * a thread's session would have reported is kept with the call and replayed
 * by the handing thread at the call's place. */
#ifndef QZ_CLIENT_PARALLEL_CALLS_H
#define QZ_CLIENT_PARALLEL_CALLS_H

#include <functional>
#include <memory>
#include <optional>

#include "client/listing/session_reports.h"

struct QmSession;

class ParallelCalls {
  public:
    /* One call, made on the session of the thread that makes it; its result. */
    using Call = std::function<int(QmSession *session)>;

    struct Finished {
        int result;
        SessionReports reports; /* what its session would have reported */
    };

    /* Starts up to threads threads with sessions cloned from session;
     * started() is false when none could be made. */
    ParallelCalls(QmSession *session, unsigned threads);
    /* Stops the starting of calls and waits for those in flight. */
    ~ParallelCalls();
    ParallelCalls(const ParallelCalls &) = delete;
    ParallelCalls &operator=(const ParallelCalls &) = delete;

    bool started() const;
    /* Whether one more call can be handed over without taking one back first. */
    bool has_room() const;
    /* Hands the next call over; false (it is not made) when there is no
     * room or the calls have been stopped. */
    bool start(Call call);
    /* The oldest call not yet taken back: with wait once it is complete;
     * none when no call handed over is left to take back (a call stopped
     * before it started is never taken back), or without wait while it is
     * in flight. */
    std::optional<Finished> next(bool wait);
    /* No call handed over that has not started yet is ever made; those in
     * flight end and are taken back as before. Any thread may stop. */
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif

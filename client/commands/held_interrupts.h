/* Signals held while the client changes the quarantine: every signal whose
 * default action ends the process (SIGKILL and SIGSTOP cannot be held) is
 * blocked for the lifetime of a HeldSignals, so that a call in flight ends,
 * and its result is reported and recorded, before such a signal can end the
 * client; a signal that the client ignores is left alone and stays ignored.
 * A watching thread takes the held signals as they arrive: the first is
 * noted (the command then starts no further call and says what it did); a
 * second one ends the client at once, after the records of the abandoned
 * calls when calls are in flight (several, with -P). When the guard goes, the first held signal that
 * arrived ends the client by that signal, with its default action. */
#ifndef QZ_CLIENT_HELD_INTERRUPTS_H
#define QZ_CLIENT_HELD_INTERRUPTS_H

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class HeldSignals {
  public:
    /* Holds the signals; with active false it holds nothing (a command that
     * changes nothing). */
    explicit HeldSignals(bool active = true);
    /* Lets the held signals go: the first that arrived ends the client now. */
    ~HeldSignals();
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

    /* The first held signal that has arrived, or 0. */
    int arrived() const;
    /* A descriptor that becomes readable once a held signal has arrived, for
     * waits that must end then; -1 when nothing is held. */
    int arrival_fd() const { return arrival_fd_; }

    /* A call that may change the quarantine is in flight from begin_call to
     * end_call, on any thread, beside others: a second held signal meanwhile
     * runs the abandon of every call in flight, in the order they began,
     * with its number (to record the call as interrupted) and ends the
     * client at once by it. The call's token for end_call. */
    uint64_t begin_call(std::function<void(int)> abandon);
    /* The call is over: runs record_outcome, and no second signal can come
     * between it and the end of the call. */
    void end_call(uint64_t call, const std::function<void()> &record_outcome);

    /* Runs on_first on the watching thread as the first held signal
     * arrives (at once when one has arrived already), so that no further
     * call is started; null: nothing. It must not wait for a call. */
    void when_arrived(std::function<void()> on_first);

    /* Whether signal_number is one that HeldSignals holds when its action is
     * not to ignore it: its default action ends the process. */
    static bool ends_by_default(int signal_number);

  private:
    static void *watch(void *self);
    void take(int signal_number);

    bool active_ = false;
    sigset_t held_{};
    sigset_t saved_mask_{};
    int signal_fd_ = -1;
    int stop_fd_ = -1;
    int arrival_fd_ = -1;
    pthread_t watcher_{};
    bool watching_ = false;
    mutable std::mutex mutex_;
    int first_ = 0;
    uint64_t next_call_ = 0;
    std::map<uint64_t, std::function<void(int)>> in_flight_; /* by token: in the order they began */
    std::function<void()> on_first_;
};

#endif

/* Holding the signals that would end the client while it changes the
 * quarantine: blocked in every thread, taken from a signalfd by a watching
 * thread, and let go, the first of them ending the client, when the hold
 * ends. */
#include "client/commands/held_interrupts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "client/core/signal_end.h"

namespace {

/* The signals whose default action ends the process, but SIGKILL and
 * SIGSTOP, which cannot be held (the real-time signals are added apart). */
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                  SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

void notify(int fd)
{
    const uint64_t one = 1;
    for (;;) {
        if (write(fd, &one, sizeof one) >= 0 || errno != EINTR)
            return;
    }
}

void close_if_open(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

bool HeldSignals::ends_by_default(int signal_number)
{
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return true;
    for (int ending : ENDING_SIGNALS) {
        if (ending == signal_number)
            return true;
    }
    return false;
}

HeldSignals::HeldSignals(bool active)
{
    if (!active)
        return;
    sigemptyset(&held_);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (!ends_by_default(signal_number))
            continue;
        struct sigaction action = {};
        /* A signal the client ignores (as under nohup) stays ignored: held,
         * it would stay pending and pass for one that arrived. */
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        sigaddset(&held_, signal_number);
    }
    if (pthread_sigmask(SIG_BLOCK, &held_, &saved_mask_) != 0)
        return;
    active_ = true;
    signal_fd_ = signalfd(-1, &held_, SFD_CLOEXEC | SFD_NONBLOCK);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    arrival_fd_ = eventfd(0, EFD_CLOEXEC);
    /* Without a watcher the signals are still held, and taken when the hold ends. */
    if (signal_fd_ >= 0 && stop_fd_ >= 0 && arrival_fd_ >= 0)
        watching_ = pthread_create(&watcher_, nullptr, watch, this) == 0;
}

HeldSignals::~HeldSignals()
{
    if (!active_)
        return;
    if (watching_) {
        notify(stop_fd_);
        pthread_join(watcher_, nullptr);
    }
    /* What arrived after the watcher's last look, or without a watcher. */
    if (arrived() == 0) {
        siginfo_t info;
        const struct timespec no_wait = {0, 0};
        if (const int signal_number = sigtimedwait(&held_, &info, &no_wait); signal_number > 0)
            first_ = signal_number;
    }
    close_if_open(signal_fd_);
    close_if_open(stop_fd_);
    close_if_open(arrival_fd_);
    if (first_ != 0)
        end_by_signal(first_);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

int HeldSignals::arrived() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_;
}

uint64_t HeldSignals::begin_call(std::function<void(int)> abandon)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t call = next_call_++;
    in_flight_.emplace(call, std::move(abandon));
    return call;
}

void HeldSignals::end_call(uint64_t call, const std::function<void()> &record_outcome)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    record_outcome();
    in_flight_.erase(call);
}

void HeldSignals::when_arrived(std::function<void()> on_first)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    on_first_ = std::move(on_first);
    if (first_ != 0 && on_first_)
        on_first_();
}

void HeldSignals::take(int signal_number)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (first_ == 0) {
        first_ = signal_number;
        if (on_first_)
            on_first_();
        notify(arrival_fd_);
        return;
    }
    /* A second signal: the admin insists. The lock stays taken, so the
     * outcome of no call can be recorded after its abandonment. */
    for (const auto &[call, abandon] : in_flight_) {
        if (abandon)
            abandon(signal_number);
    }
    end_by_signal(signal_number);
}

void *HeldSignals::watch(void *self)
{
    auto *hold = static_cast<HeldSignals *>(self);
    for (;;) {
        struct pollfd watched[2] = {{hold->signal_fd_, POLLIN, 0}, {hold->stop_fd_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        if (watched[1].revents != 0)
            return nullptr;
        struct signalfd_siginfo info;
        const ssize_t got = read(hold->signal_fd_, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info))
            hold->take(static_cast<int>(info.ssi_signo));
    }
}

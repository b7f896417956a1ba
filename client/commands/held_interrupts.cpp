/* Holding SIGINT, SIGTERM and SIGHUP while a changing call is in flight. */
#include "client/commands/held_interrupts.h"

namespace {

constexpr int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

HeldInterrupts::HeldInterrupts()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : HELD_SIGNALS)
        sigaddset(&held, signal_number);
    sigemptyset(&saved_mask_);
    sigprocmask(SIG_BLOCK, &held, &saved_mask_);
}

HeldInterrupts::~HeldInterrupts()
{
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

int HeldInterrupts::arrived() const
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    for (int signal_number : HELD_SIGNALS) {
        if (sigismember(&pending, signal_number) == 1 && sigismember(&saved_mask_, signal_number) != 1)
            return signal_number;
    }
    return 0;
}

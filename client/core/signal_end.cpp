/* Ending the process by a signal with its default action. */
#include "client/core/signal_end.h"

#include <csignal>

void end_by_signal(int signal_number)
{
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
}

/* Waiting for input on a non-blocking descriptor with poll(2). */
#include "client/core/input_wait.h"

#include <poll.h>

#include <cerrno>

bool wait_for_input(int fd)
{
    pollfd waited = {fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&waited, 1, -1);
        if (ready > 0)
            return true; /* readable, at its end, or failed: the next read tells */
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

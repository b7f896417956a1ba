/* The pager as a job on its own pseudo-terminal: the small process of the
 * switched client that leads the terminal's session, starts the pager as its
 * foreground job and carries the pager's stops to the process that relays
 * the administrator's terminal (client/terminal/pty_relay.h). */
#ifndef QZ_CLIENT_PAGER_JOB_H
#define QZ_CLIENT_PAGER_JOB_H

#include <termios.h>

/* The pager's pseudo-terminal as the switched client holds it: made by the
 * process that stayed root, handed over as descriptors only. */
struct PagerTerminal {
    int slave = -1;          /* the pseudo-terminal's slave */
    int keeper = -1;         /* a socket to the relay: a stopped pager, and its going on */
    struct termios modes {}; /* the modes it was handed over with */
    bool has_modes = false;
};

/* The bytes on the keeper socket: the monitor's report that the pager has
 * stopped, and the relay's answer that it is to go on. */
constexpr char PAGER_STOPPED = 'z';
constexpr char PAGER_GO_ON = 'c';

/* Starts the pager program, never to return. */
using PagerStart = void (*)(const void *context);

/* In a fresh child of the switched client: becomes the leader of a session
 * of its own with the pseudo-terminal as its controlling terminal (and as
 * those of standard output and error that are terminals), starts the pager
 * (start with context) as the terminal's foreground job, reports the pager's
 * stops over the keeper socket and continues it once told, and ends as the
 * pager ends, with its status or by its signal. The pager's job is not
 * orphaned, so its suspend key works. pipe_read and pipe_write are closed
 * here, only the pager reads. */
[[noreturn]] void lead_pager_job(const PagerTerminal &terminal, PagerStart start, const void *context,
                                 int pipe_read, int pipe_write);

#endif

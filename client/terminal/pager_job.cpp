/* The leader of the pager's session: between the pager's job and the relay.
 *
 * It never reads or writes the pager's terminal and ignores the signals the
 * terminal raises, which are the pager's business. When the pager stops
 * (its suspend key), it tells the relay, which gives the administrator's
 * terminal back to the shell; once the relay answers, the pager gets its
 * terminal back and goes on. */
#include "client/terminal/pager_job.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "client/core/signal_end.h"

namespace {

/* Where the leader keeps the keeper socket; everything above it is closed. */
constexpr int KEEPER_FD = 3;

void close_from(int first)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
#endif
    const long open_max = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < open_max; ++fd)
        close(static_cast<int>(fd));
}

/* Tells the relay that the pager has stopped and waits for its answer; a
 * relay that has gone answers at once. */
void wait_for_the_relay()
{
    const char stopped = PAGER_STOPPED;
    while (send(KEEPER_FD, &stopped, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    char answer = 0;
    while (recv(KEEPER_FD, &answer, 1, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void lead_pager_job(const PagerTerminal &terminal, PagerStart start, const void *context, int pipe_read,
                    int pipe_write)
{
    /* Nothing of the account may trace this process or read its memory. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (setsid() < 0 || ioctl(terminal.slave, TIOCSCTTY, 0) != 0)
        _exit(1);
    /* A pager killed before has left its modes behind. */
    if (terminal.has_modes)
        tcsetattr(terminal.slave, TCSANOW, &terminal.modes);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(fd) && dup2(terminal.slave, fd) < 0)
            _exit(1);
    }

    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0)
        _exit(1);
    const pid_t pager = fork();
    if (pager < 0)
        _exit(1);
    if (pager == 0) {
        /* A job of its own, started once it owns the terminal. */
        setpgid(0, 0);
        close(go[1]);
        char ignored;
        while (read(go[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        start(context);
        _exit(1);
    }
    /* The leader keeps the pager's terminal on standard input and the
     * keeper socket, nothing else of the client's. */
    close(go[0]);
    close(pipe_read);
    close(pipe_write);
    const int tty = STDIN_FILENO;
    if (dup2(terminal.slave, tty) < 0 || dup2(terminal.keeper, KEEPER_FD) < 0)
        _exit(1);
    setpgid(pager, pager);
    tcsetpgrp(tty, pager);
    close(go[1]);
    close_from(KEEPER_FD + 1);
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(signal_number, SIG_IGN);

    int status = 0;
    for (;;) {
        if (waitpid(pager, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        if (!WIFSTOPPED(status))
            break;
        wait_for_the_relay();
        tcsetpgrp(tty, pager);
        kill(-pager, SIGCONT);
    }
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int signal_number = WTERMSIG(status);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    end_by_signal(signal_number);
    _exit(128 + signal_number);
}

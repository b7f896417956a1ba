/* A pseudo-terminal of its own for a pager under another account, and the
 * relay between it and the administrator's terminal.
 *
 * The pager's terminal starts with the modes and window size of the
 * client's terminal. While the pager runs, the client's terminal is raw and a
 * thread of the client copies keys to the pseudo-terminal's master and the
 * master's output to the screen, so the pager's terminal does all the
 * processing of input and output. The e-mail's transfer into the pager's
 * pipe goes on meanwhile in the client's main thread; the relay touches no
 * daemon connection. A window change (SIGWINCH) is passed on to the pager's
 * terminal, and an interrupt or quit character that the pager's terminal
 * turns into a signal is also noted for the client, as the key would have
 * signalled the client on its own terminal. When the pager stops (its
 * suspend key), the client restores its terminal and stops too, so that the
 * shell takes over; when the client goes on, so does the pager. When the
 * client's terminal hangs up, the pager's terminal is hung up too. */
#include "client/terminal/pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "client/core/signal_end.h"

namespace {

constexpr char STOP_REQUEST = 's';
constexpr char WINDOW_CHANGED = 'w';
constexpr char CHILD_CHANGED = 'c';
/* The most that is passed on from the pager's terminal once the pager has ended. */
constexpr size_t MAX_DRAIN = 1 << 20;

/* Where the SIGWINCH and SIGCHLD handlers ask the relay to look. */
volatile sig_atomic_t window_change_fd = -1;

void note_window_change(int)
{
    const int saved_errno = errno;
    const int fd = window_change_fd;
    if (fd >= 0) {
        ssize_t ignored = write(fd, &WINDOW_CHANGED, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

void note_child_change(int)
{
    const int saved_errno = errno;
    const int fd = window_change_fd;
    if (fd >= 0) {
        ssize_t ignored = write(fd, &CHILD_CHANGED, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

void close_from_3()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(3, ~0U, 0) == 0)
        return;
#endif
    const long open_max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < open_max; ++fd)
        close(static_cast<int>(fd));
}

/* Writes all of bytes to fd, waiting while it takes none; false when fd
 * fails (the screen has gone). */
bool write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd wait_for = {fd, POLLOUT, 0};
            poll(&wait_for, 1, -1);
            continue;
        }
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

int first_terminal_of(std::initializer_list<int> fds)
{
    for (int fd : fds)
        if (fd >= 0 && isatty(fd))
            return fd;
    return -1;
}

} // namespace

void OwnedFd::reset(int fd)
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

bool SavedTerminalModes::save(int fd)
{
    if (fd < 0 || tcgetattr(fd, &modes_) != 0)
        return false;
    fd_ = fd;
    return true;
}

bool SavedTerminalModes::make_raw() const
{
    if (fd_ < 0)
        return false;
    struct termios raw = modes_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(fd_, TCSADRAIN, &raw) == 0;
}

void SavedTerminalModes::restore() const
{
    if (fd_ < 0)
        return;
    while (tcsetattr(fd_, TCSADRAIN, &modes_) != 0 && errno == EINTR) {
    }
}

bool PtyRelay::client_has_terminal()
{
    if (first_terminal_of({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) >= 0)
        return true;
    const OwnedFd controlling(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return controlling.valid();
}

std::unique_ptr<PtyRelay> PtyRelay::open(KeySignalNote note)
{
    std::unique_ptr<PtyRelay> relay(new (std::nothrow) PtyRelay);
    if (!relay) {
        errno = ENOMEM;
        return nullptr;
    }
    relay->note_ = note;
    relay->terminal_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int controlling = relay->terminal_.get();
    relay->keys_fd_ = first_terminal_of({STDIN_FILENO, controlling, STDOUT_FILENO, STDERR_FILENO});
    relay->screen_fd_ = first_terminal_of({STDOUT_FILENO, STDERR_FILENO, controlling, STDIN_FILENO});
    if (relay->keys_fd_ < 0 || relay->screen_fd_ < 0) {
        errno = ENOTTY;
        return nullptr;
    }

    relay->master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int master = relay->master_.get();
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return nullptr;
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0)
        return nullptr;
    relay->slave_.reset(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!relay->slave_.valid())
        return nullptr;
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return nullptr;

    relay->modes_saved_ = relay->saved_modes_.save(relay->keys_fd_);
    if (relay->modes_saved_) {
        if (tcsetattr(relay->slave_.get(), TCSANOW, &relay->saved_modes_.modes()) != 0)
            return nullptr;
    }
    struct winsize size;
    if (ioctl(relay->screen_fd_, TIOCGWINSZ, &size) == 0 || ioctl(relay->keys_fd_, TIOCGWINSZ, &size) == 0)
        ioctl(relay->slave_.get(), TIOCSWINSZ, &size);

    int control[2];
    if (pipe2(control, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    relay->control_read_.reset(control[0]);
    relay->control_write_.reset(control[1]);
    return relay;
}

PtyRelay::~PtyRelay()
{
    finish();
}

int PtyRelay::attach_child() const
{
    const int slave = slave_.get();
    if (ioctl(slave, TIOCSCTTY, 0) != 0)
        return -1;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(fd) && dup2(slave, fd) < 0)
            return -1;
    }
    return 0;
}

void PtyRelay::monitor_pager(PagerStart start, const void *context, int pipe_read, int pipe_write) const
{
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
    /* The monitor keeps the pager's terminal, on standard input, and
     * nothing else of the client's. */
    close(go[0]);
    close(pipe_read);
    close(pipe_write);
    const int terminal = STDIN_FILENO;
    if (dup2(slave_.get(), terminal) < 0)
        _exit(1);
    setpgid(pager, pager);
    tcsetpgrp(terminal, pager);
    close(go[1]);
    close_from_3();
    /* The terminal's signals are the pager's business. */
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
        /* The client sees this stop, stops in turn and continues us. */
        raise(SIGSTOP);
        tcsetpgrp(terminal, pager);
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

bool PtyRelay::start(pid_t pager)
{
    pager_ = pager;
    /* The pager holds the slave now; the master reports its end once the
     * pager and everything it started have closed it. */
    slave_.reset();
    if (modes_saved_)
        saved_modes_.make_raw();

    window_change_fd = control_write_.get();
    struct sigaction on_window_change = {};
    on_window_change.sa_handler = note_window_change;
    on_window_change.sa_flags = SA_RESTART;
    sigemptyset(&on_window_change.sa_mask);
    struct sigaction on_child_change = on_window_change;
    on_child_change.sa_handler = note_child_change;
    sigaction(SIGWINCH, nullptr, &saved_winch_);
    sigaction(SIGCHLD, nullptr, &saved_child_);
    handlers_installed_ = true;
    sigaction(SIGWINCH, &on_window_change, nullptr);
    sigaction(SIGCHLD, &on_child_change, nullptr);

    /* The relay takes no signal: they all go to the main thread, whose
     * handlers only write into pipes. */
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        relay_ = std::thread(&PtyRelay::relay_loop, this);
    } catch (...) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        finish();
    return started;
}

void PtyRelay::finish()
{
    if (relay_.joinable()) {
        write_all(control_write_.get(), &STOP_REQUEST, 1);
        relay_.join();
    }
    if (handlers_installed_) {
        sigaction(SIGWINCH, &saved_winch_, nullptr);
        sigaction(SIGCHLD, &saved_child_, nullptr);
        handlers_installed_ = false;
    }
    window_change_fd = -1;
    if (modes_saved_) {
        saved_modes_.restore();
        modes_saved_ = false;
    }
    master_.reset();
    slave_.reset();
}

void PtyRelay::pass_window_size() const
{
    struct winsize size;
    if (ioctl(screen_fd_, TIOCGWINSZ, &size) == 0 || ioctl(keys_fd_, TIOCGWINSZ, &size) == 0)
        ioctl(master_.get(), TIOCSWINSZ, &size);
}

void PtyRelay::relay_loop()
{
    char keys[4096];
    size_t keys_pending = 0;
    size_t keys_offset = 0;
    bool keys_open = true;
    bool pager_terminal_open = true;
    char screen[16384];

    for (;;) {
        const bool take_keys = keys_open && pager_terminal_open && keys_pending == 0;
        short master_events = 0;
        if (pager_terminal_open)
            master_events = static_cast<short>(POLLIN | (keys_pending > 0 ? POLLOUT : 0));
        struct pollfd watched[3] = {{control_read_.get(), POLLIN, 0},
                                    {take_keys ? keys_fd_ : -1, POLLIN, 0},
                                    {pager_terminal_open ? master_.get() : -1, master_events, 0}};
        const int ready = poll(watched, 3, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }

        if (watched[0].revents != 0) {
            char requests[64];
            const ssize_t count = read(control_read_.get(), requests, sizeof requests);
            bool stop = false;
            for (ssize_t i = 0; i < count; ++i) {
                if (requests[i] == WINDOW_CHANGED && pager_terminal_open)
                    pass_window_size();
                else if (requests[i] == CHILD_CHANGED && pager_terminal_open)
                    stop_with_pager();
                else if (requests[i] == STOP_REQUEST)
                    stop = true;
            }
            if (stop) {
                /* The pager has ended: pass on what it wrote last, but not
                 * endlessly for whatever may still hold its terminal. */
                size_t drained = 0;
                while (pager_terminal_open && drained < MAX_DRAIN) {
                    const ssize_t got = read(master_.get(), screen, sizeof screen);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0 || !write_all(screen_fd_, screen, static_cast<size_t>(got)))
                        break;
                    drained += static_cast<size_t>(got);
                }
                return;
            }
        }

        if (watched[2].revents != 0) {
            const ssize_t got = read(master_.get(), screen, sizeof screen);
            if (got > 0) {
                write_all(screen_fd_, screen, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                /* Every descriptor of the pager's terminal is closed (EIO). */
                pager_terminal_open = false;
                continue;
            }
            if ((watched[2].revents & POLLOUT) != 0 && keys_pending > 0) {
                const ssize_t written = write(master_.get(), keys + keys_offset, keys_pending);
                if (written > 0) {
                    keys_offset += static_cast<size_t>(written);
                    keys_pending -= static_cast<size_t>(written);
                }
            }
        }

        if (watched[1].revents != 0) {
            const ssize_t got = read(keys_fd_, keys, sizeof keys);
            if (got > 0) {
                keys_offset = 0;
                keys_pending = static_cast<size_t>(got);
                note_signal_keys(keys, keys_pending);
            } else if (got == 0 || errno == EIO) {
                /* The client's terminal has hung up: so does the pager's. */
                keys_open = false;
                pager_terminal_open = false;
                master_.reset();
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                keys_open = false; /* no keys from here: the pager runs on */
            }
        }
    }
}

void PtyRelay::note_signal_keys(const char *bytes, size_t length) const
{
    struct termios modes;
    if (note_ == nullptr || tcgetattr(master_.get(), &modes) != 0 || (modes.c_lflag & ISIG) == 0)
        return;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<cc_t>(bytes[i]);
        if (c == _POSIX_VDISABLE)
            continue;
        if (c == modes.c_cc[VINTR])
            note_(SIGINT);
        else if (c == modes.c_cc[VQUIT])
            note_(SIGQUIT);
    }
}

void PtyRelay::pass_pending_screen()
{
    char screen[4096];
    for (;;) {
        const ssize_t got = read(master_.get(), screen, sizeof screen);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !write_all(screen_fd_, screen, static_cast<size_t>(got)))
            return;
    }
}

void PtyRelay::stop_with_pager()
{
    /* Only a stop is taken here; the pager's end is the main thread's. */
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pager_), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid != pager_)
        return;
    /* The pager's monitor stops once the pager has stopped; what the pager
     * wrote before (its own terminal reset) goes out first. */
    pass_pending_screen();
    if (modes_saved_)
        saved_modes_.restore();
    /* Stopped as the suspend key would have stopped it: this thread takes
     * the signal itself, so it goes on only once the client is continued.
     * A client that ignores it, or that no shell could continue, goes on. */
    struct sigaction stop_action;
    if (sigaction(SIGTSTP, nullptr, &stop_action) == 0 && stop_action.sa_handler == SIG_DFL) {
        sigset_t stop_only;
        sigset_t previous;
        sigemptyset(&stop_only);
        sigaddset(&stop_only, SIGTSTP);
        pthread_sigmask(SIG_UNBLOCK, &stop_only, &previous);
        pthread_kill(pthread_self(), SIGTSTP);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (modes_saved_)
        saved_modes_.make_raw();
    pass_window_size();
    kill(pager_, SIGCONT);
}

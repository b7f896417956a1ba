/* A pseudo-terminal of its own for a pager under another account, and the
 * relay between it and the administrator's terminal.
 *
 * The pager's terminal starts with the modes and window size of the
 * client's terminal, except that the suspend characters are disabled: a
 * pager stopped in a session of its own could not hand the terminal back to
 * the shell. While the pager runs, the client's terminal is raw and a
 * thread of the client copies keys to the pseudo-terminal's master and the
 * master's output to the screen, so the pager's terminal does all the
 * processing of input and output. The e-mail's transfer into the pager's
 * pipe goes on meanwhile in the client's main thread; the relay touches no
 * daemon connection. A window change (SIGWINCH) is passed on to the pager's
 * terminal, and an interrupt or quit character that the pager's terminal
 * turns into a signal is also noted for the client, as the key would have
 * signalled the client on its own terminal. When the client's terminal
 * hangs up, the pager's terminal is hung up too. */
#include "client/pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr char STOP_REQUEST = 's';
constexpr char WINDOW_CHANGED = 'w';
/* The most that is passed on from the pager's terminal once the pager has ended. */
constexpr size_t MAX_DRAIN = 1 << 20;

/* Where the SIGWINCH handler asks the relay to pass on the new size. */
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
        struct termios modes = relay->saved_modes_.modes();
        modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
        modes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
        if (tcsetattr(relay->slave_.get(), TCSANOW, &modes) != 0)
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

bool PtyRelay::start()
{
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
    winch_installed_ = sigaction(SIGWINCH, &on_window_change, &saved_winch_) == 0;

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
    if (winch_installed_) {
        sigaction(SIGWINCH, &saved_winch_, nullptr);
        winch_installed_ = false;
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

/* The part of a client started by root that keeps the administrator's
 * terminal while the rest of it runs under the service account.
 *
 * Before the split it makes the pager's pseudo-terminal (owned by root,
 * mode 0600, so that no process of the account can open it by its path) with
 * the modes and window size of the administrator's terminal. The other part
 * leaves the administrator's session and holds the pseudo-terminal in place
 * of the terminals among its standard descriptors. This part makes its
 * terminal raw and relays in one loop: keys in unchanged, the screen out
 * through ScreenFilter, window changes on. It never runs code of the other
 * part and takes only one byte from it: the pager's leader reports a
 * stopped pager, which stops this part too with the terminal as found, when
 * the administrator typed the suspend character.
 *
 * Everything of the pager's side is the service account's: its terminal's
 * modes (which a process of the account that traces the pager can change),
 * its stops and its output are never trusted. Interrupts: which of root's
 * keys is the interrupt, quit or suspend character is read from root's own
 * modes as saved before the terminal went raw. The interrupt and quit
 * characters reach the pager through its own terminal and are passed on to
 * the other part as its signals, as are SIGINT, SIGQUIT, SIGTERM and SIGHUP
 * sent to this part; a hang-up of the administrator's terminal hangs up the
 * pager's. Each of them starts the grace: when the other part has not ended
 * by then, the pager's session and the other part are killed. A stopped
 * other part gets the grace once no pager's session is left on the
 * terminal, then it is killed. Whatever the other part does, this part
 * kills what is left of the pager's session, drains its last output for at
 * most the grace (still answering signals), puts back what the screen was
 * left with and the terminal's modes, discards what the terminal answered
 * meanwhile and ends as the other part did, or by the signal noted first. */
#include "client/terminal/pty_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "client/core/message_ids.h"
#include "client/core/signal_end.h"
#include "client/terminal/pager.h"
#include "client/terminal/pager_job.h"
#include "client/terminal/screen_filter.h"
#include "messages/qzmres.h"

namespace {

/* After the last output: how long the terminal may take to answer what
 * reached it before its input is discarded, in milliseconds. */
constexpr int SETTLE_MS = 100;
/* The pager's last output is read until its terminal is closed, until none
 * came for this long, or until the grace has passed since the drain began,
 * in milliseconds; at most MAX_DRAIN bytes. */
constexpr int DRAIN_IDLE_MS = 100;
constexpr size_t MAX_DRAIN = 1 << 20;
/* While the other part is stopped and no pager runs: how often the relay
 * looks whether the pager's session has gone, in milliseconds. */
constexpr int STOPPED_CHECK_MS = 100;

/* The signals passed on to the other part. */
constexpr int FORWARDED_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

/* Where the handlers note a signal, one byte each. */
volatile sig_atomic_t signal_note_fd = -1;

void note_signal(int signal_number)
{
    const int saved_errno = errno;
    const int fd = signal_note_fd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal_number);
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

long long now_ms()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pause_ms(int milliseconds)
{
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

/* Writes all of bytes to fd; false when fd fails (the screen has gone). */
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

/* Message id with the system's text for errnum; the split's failure status. */
TerminalSplit split_failed(unsigned id, int errnum)
{
    if (ArgList *args = arglist_new()) {
        report_message_errno(args, errnum, REPORT_STDERR, id, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return {false, EXIT_COMMAND};
}

bool locale_is_utf8()
{
    return std::strcmp(qzmres_locale_charset(), "UTF-8") == 0;
}

/* The administrator's own signal keys, from the modes of the terminal as
 * found, before it was made raw. The pager's terminal is the account's to
 * change: nothing of its modes decides what root's keys mean. */
struct SignalKeys {
    bool signals = true; /* ISIG */
    cc_t interrupt = 0x03;
    cc_t quit = 0x1c;
    cc_t suspend = 0x1a;
};

SignalKeys signal_keys_of(const SavedTerminalModes &modes)
{
    SignalKeys keys;
    if (!modes.saved())
        return keys;
    const struct termios &found = modes.modes();
    keys.signals = (found.c_lflag & ISIG) != 0;
    keys.interrupt = found.c_cc[VINTR];
    keys.quit = found.c_cc[VQUIT];
    keys.suspend = found.c_cc[VSUSP];
    return keys;
}

/* Ends the process by signal_number, without a core file of root's memory. */
int end_by(int signal_number)
{
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::fflush(stdout);
    std::fflush(stderr);
    end_by_signal(signal_number);
    return 128 + signal_number;
}

class TerminalKeeper {
  public:
    TerminalKeeper() : filter_(locale_is_utf8()) {}

    TerminalSplit split();

  private:
    /* 0, or the message id of what failed with errno set. */
    unsigned make_terminal();
    void become_the_other_part();
    int relay();
    bool forwarded(int signal_number) const;
    void forward(int signal_number);
    void take_signals();
    void take_keys();
    void take_screen();
    void take_control();
    void hang_up();
    void on_pager_stopped();
    void pass_window_size() const;
    void pass_screen(const char *bytes, size_t length);
    /* Puts back what the pager's screen left set (ScreenFilter::finish). */
    void end_of_screen();
    /* Reads what the pager wrote: with deadline 0 only what is there, else
     * until DRAIN_IDLE_MS of silence or the deadline; a signal noted
     * meanwhile ends it. */
    void drain_screen(long long deadline);
    bool pager_session_runs() const;
    void watch_stopped_part();
    int end_stopped_part();
    void kill_pager_session();
    void settle_terminal();
    int end_as_the_other_part();

    OwnedFd tty_;           /* /dev/tty, when the client has a controlling terminal */
    OwnedFd master_;        /* the pager's pseudo-terminal */
    OwnedFd slave_;         /* until the split */
    OwnedFd control_;       /* to the pager's leader: a stopped pager */
    OwnedFd other_control_; /* its end, until the split */
    OwnedFd signals_read_;
    OwnedFd signals_write_;
    int keys_fd_ = -1;   /* where the administrator's keys come from */
    int screen_fd_ = -1; /* where the pager's screen goes */
    SavedTerminalModes modes_;
    SignalKeys signal_keys_;
    ScreenFilter filter_;
    std::string screen_;

    pid_t other_ = -1; /* the part under the service account */
    bool other_running_ = false;
    int other_status_ = 0;
    bool handled_[sizeof FORWARDED_SIGNALS / sizeof FORWARDED_SIGNALS[0]] = {};
    bool other_stopped_ = false;
    long long stopped_grace_end_ = 0; /* stopped with no pager running: its grace */

    int noted_ = 0; /* the first interrupt: the signal the client ends by */
    long long grace_end_ = 0;
    bool suspend_typed_ = false; /* since the pager last went on */
    bool keys_open_ = true;
    bool screen_open_ = true;
    bool master_open_ = true;
    std::string keys_; /* typed, not yet taken by the pager's terminal */
    pid_t hung_up_group_ = 0;
    pid_t hung_up_session_ = 0;
};

unsigned TerminalKeeper::make_terminal()
{
    tty_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int controlling = tty_.get();
    keys_fd_ = first_terminal_of({STDIN_FILENO, controlling, STDOUT_FILENO, STDERR_FILENO});
    screen_fd_ = first_terminal_of({STDOUT_FILENO, STDERR_FILENO, controlling, STDIN_FILENO});
    if (keys_fd_ < 0 || screen_fd_ < 0) {
        errno = ENOTTY;
        return MSG_PAGER_TERMINAL_FAILED;
    }

    master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    const int master = master_.get();
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return MSG_PAGER_TERMINAL_FAILED;
#ifdef TIOCGPTPEER
    slave_.reset(ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
#endif
    if (!slave_.valid()) {
        char slave_name[128];
        if (ptsname_r(master, slave_name, sizeof slave_name) != 0)
            return MSG_PAGER_TERMINAL_FAILED;
        slave_.reset(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!slave_.valid())
            return MSG_PAGER_TERMINAL_FAILED;
    }
    /* Root's alone: the account reaches it only through the descriptors. */
    if (fchown(slave_.get(), 0, 0) != 0 || fchmod(slave_.get(), S_IRUSR | S_IWUSR) != 0)
        return MSG_PAGER_TERMINAL_FAILED;
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        return MSG_PAGER_TERMINAL_FAILED;
    if (modes_.save(keys_fd_) && tcsetattr(slave_.get(), TCSANOW, &modes_.modes()) != 0)
        return MSG_PAGER_TERMINAL_FAILED;
    struct winsize size;
    if (ioctl(screen_fd_, TIOCGWINSZ, &size) == 0 || ioctl(keys_fd_, TIOCGWINSZ, &size) == 0)
        ioctl(slave_.get(), TIOCSWINSZ, &size);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return MSG_PAGER_PIPE_FAILED;
    control_.reset(pair[0]);
    other_control_.reset(pair[1]);
    int notes[2];
    if (pipe2(notes, O_CLOEXEC | O_NONBLOCK) != 0)
        return MSG_PAGER_PIPE_FAILED;
    signals_read_.reset(notes[0]);
    signals_write_.reset(notes[1]);
    return 0;
}

TerminalSplit TerminalKeeper::split()
{
    if (const unsigned failed = make_terminal(); failed != 0) {
        const int errnum = errno;
        modes_.forget();
        return split_failed(failed, errnum);
    }

    /* No signal is taken between the fork and the handlers. */
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (int signal_number : FORWARDED_SIGNALS)
        sigaddset(&held, signal_number);
    sigaddset(&held, SIGCHLD);
    sigaddset(&held, SIGWINCH);
    sigprocmask(SIG_BLOCK, &held, &previous);
    /* Output still buffered here must not be written twice. */
    std::fflush(stdout);
    std::fflush(stderr);
    other_ = fork();
    if (other_ < 0) {
        const int errnum = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        modes_.forget();
        return split_failed(MSG_PAGER_PROCESS_FAILED, errnum);
    }
    if (other_ == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        become_the_other_part();
        return {true, EXIT_OK};
    }
    other_running_ = true;
    slave_.reset();
    other_control_.reset();

    signal_note_fd = signals_write_.get();
    struct sigaction noting = {};
    noting.sa_handler = note_signal;
    noting.sa_flags = SA_RESTART;
    sigfillset(&noting.sa_mask);
    for (size_t i = 0; i < sizeof FORWARDED_SIGNALS / sizeof FORWARDED_SIGNALS[0]; ++i) {
        struct sigaction found;
        sigaction(FORWARDED_SIGNALS[i], nullptr, &found);
        /* A signal the client ignores stays ignored. */
        handled_[i] = found.sa_handler != SIG_IGN && sigaction(FORWARDED_SIGNALS[i], &noting, nullptr) == 0;
    }
    sigaction(SIGCHLD, &noting, nullptr);
    sigaction(SIGWINCH, &noting, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigset_t needed;
    sigemptyset(&needed);
    sigaddset(&needed, SIGCHLD);
    sigaddset(&needed, SIGWINCH);
    sigprocmask(SIG_UNBLOCK, &needed, nullptr);

    signal_keys_ = signal_keys_of(modes_);
    modes_.make_raw();
    return {false, static_cast<ExitStatus>(relay())};
}

void TerminalKeeper::become_the_other_part()
{
    /* Nothing of root's terminal stays with this part. */
    modes_.forget();
    tty_.reset();
    master_.reset();
    control_.reset();
    signals_read_.reset();
    signals_write_.reset();
    if (setsid() < 0)
        _exit(EXIT_COMMAND);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(fd) && dup2(slave_.get(), fd) < 0)
            _exit(EXIT_COMMAND);
    }
    PagerTerminal terminal;
    terminal.has_modes = tcgetattr(slave_.get(), &terminal.modes) == 0;
    terminal.slave = slave_.release();
    terminal.keeper = other_control_.release();
    set_pager_terminal(terminal);
}

bool TerminalKeeper::forwarded(int signal_number) const
{
    for (size_t i = 0; i < sizeof FORWARDED_SIGNALS / sizeof FORWARDED_SIGNALS[0]; ++i)
        if (FORWARDED_SIGNALS[i] == signal_number)
            return handled_[i];
    return false;
}

void TerminalKeeper::forward(int signal_number)
{
    if (!forwarded(signal_number))
        return;
    if (other_running_)
        kill(other_, signal_number);
    if (noted_ == 0) {
        noted_ = signal_number;
        grace_end_ = now_ms() + PAGER_GRACE_MS;
    }
}

int TerminalKeeper::relay()
{
    while (other_running_) {
        int timeout = -1;
        if (noted_ != 0) {
            const long long left = grace_end_ - now_ms();
            if (left <= 0) {
                kill_pager_session();
                kill(other_, SIGKILL);
                while (waitpid(other_, &other_status_, 0) < 0 && errno == EINTR) {
                }
                other_running_ = false;
                end_of_screen();
                settle_terminal();
                return end_by(noted_);
            }
            timeout = static_cast<int>(left);
        }
        if (other_stopped_) {
            watch_stopped_part();
            if (stopped_grace_end_ != 0 && now_ms() >= stopped_grace_end_)
                return end_stopped_part();
            const long long left = stopped_grace_end_ != 0 ? stopped_grace_end_ - now_ms() : STOPPED_CHECK_MS;
            if (timeout < 0 || left < timeout)
                timeout = static_cast<int>(left);
        }
        const bool keys_wanted = keys_open_ && master_open_ && keys_.empty();
        short master_events = 0;
        if (master_open_)
            master_events = static_cast<short>(POLLIN | (keys_.empty() ? 0 : POLLOUT));
        struct pollfd watched[4] = {{signals_read_.get(), POLLIN, 0},
                                    {keys_wanted ? keys_fd_ : -1, POLLIN, 0},
                                    {master_open_ ? master_.get() : -1, master_events, 0},
                                    {control_.valid() ? control_.get() : -1, POLLIN, 0}};
        if (poll(watched, 4, timeout) < 0) {
            if (errno != EINTR)
                pause_ms(10); /* out of memory for the moment: try again */
            continue;
        }
        if (watched[0].revents != 0)
            take_signals();
        if (watched[2].revents != 0)
            take_screen();
        if (watched[1].revents != 0)
            take_keys();
        if (watched[3].revents != 0)
            take_control();
    }
    return end_as_the_other_part();
}

void TerminalKeeper::take_signals()
{
    unsigned char notes[64];
    const ssize_t count = read(signals_read_.get(), notes, sizeof notes);
    for (ssize_t i = 0; i < count; ++i) {
        const int signal_number = notes[i];
        if (signal_number == SIGCHLD) {
            int status = 0;
            while (other_running_ && waitpid(other_, &status, WNOHANG | WUNTRACED | WCONTINUED) == other_) {
                if (WIFSTOPPED(status)) {
                    other_stopped_ = true;
                } else if (WIFCONTINUED(status)) {
                    other_stopped_ = false;
                } else {
                    other_status_ = status;
                    other_running_ = false;
                }
            }
        } else if (signal_number == SIGWINCH) {
            pass_window_size();
        } else {
            forward(signal_number);
        }
    }
}

void TerminalKeeper::take_keys()
{
    char keys[4096];
    const ssize_t got = read(keys_fd_, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got <= 0) {
        /* The administrator's terminal has hung up. */
        hang_up();
        return;
    }
    keys_.assign(keys, static_cast<size_t>(got));
    if (!signal_keys_.signals)
        return;
    for (const char key : keys_) {
        const auto c = static_cast<cc_t>(key);
        if (c == _POSIX_VDISABLE)
            continue;
        /* The pager's terminal may signal the pager; the other part learns
         * it here, from root's own keys. */
        if (c == signal_keys_.suspend)
            suspend_typed_ = true;
        else if (c == signal_keys_.interrupt)
            forward(SIGINT);
        else if (c == signal_keys_.quit)
            forward(SIGQUIT);
    }
}

void TerminalKeeper::take_screen()
{
    char screen[16384];
    const ssize_t got = read(master_.get(), screen, sizeof screen);
    if (got > 0) {
        pass_screen(screen, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        /* Every descriptor of the pager's terminal is closed (EIO). */
        master_open_ = false;
        return;
    }
    if (!keys_.empty()) {
        const ssize_t written = write(master_.get(), keys_.data(), keys_.size());
        if (written > 0)
            keys_.erase(0, static_cast<size_t>(written));
    }
}

void TerminalKeeper::take_control()
{
    char report = 0;
    const ssize_t got = recv(control_.get(), &report, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (got <= 0) {
        control_.reset(); /* every pager's leader has gone */
        return;
    }
    if (report == PAGER_STOPPED)
        on_pager_stopped();
}

void TerminalKeeper::hang_up()
{
    keys_open_ = false;
    screen_open_ = false;
    keys_.clear();
    if (master_.valid()) {
        ioctl(master_.get(), TIOCGPGRP, &hung_up_group_);
        ioctl(master_.get(), TIOCGSID, &hung_up_session_);
    }
    /* Closing the master hangs up the pager's terminal. */
    master_.reset();
    master_open_ = false;
    forward(SIGHUP);
}

void TerminalKeeper::on_pager_stopped()
{
    const char go_on = PAGER_GO_ON;
    /* A pager stopped by anyone but the administrator goes on at once. */
    if (noted_ != 0 || !suspend_typed_ || !keys_open_) {
        send(control_.get(), &go_on, 1, MSG_NOSIGNAL);
        return;
    }
    suspend_typed_ = false;
    /* What the pager wrote before it stopped (its terminal reset) goes out
     * first, and what it left set is put back. */
    drain_screen(0);
    end_of_screen();
    modes_.restore();
    /* Stopped as the suspend key would have stopped the client: the shell
     * takes the terminal; a client that ignores the key, or that no shell
     * could continue, goes on. */
    struct sigaction stop_action;
    if (sigaction(SIGTSTP, nullptr, &stop_action) == 0 && stop_action.sa_handler == SIG_DFL)
        raise(SIGTSTP);
    modes_.make_raw();
    pass_window_size();
    send(control_.get(), &go_on, 1, MSG_NOSIGNAL);
}

void TerminalKeeper::pass_window_size() const
{
    struct winsize size;
    if (!master_open_)
        return;
    if (ioctl(screen_fd_, TIOCGWINSZ, &size) == 0 || ioctl(keys_fd_, TIOCGWINSZ, &size) == 0)
        ioctl(master_.get(), TIOCSWINSZ, &size);
}

void TerminalKeeper::pass_screen(const char *bytes, size_t length)
{
    screen_.clear();
    filter_.pass(bytes, length, screen_);
    if (screen_open_ && !screen_.empty() && !write_all(screen_fd_, screen_.data(), screen_.size()))
        screen_open_ = false;
}

void TerminalKeeper::drain_screen(long long deadline)
{
    char screen[16384];
    size_t drained = 0;
    const int noted_before = noted_;
    while (master_open_ && drained < MAX_DRAIN) {
        if (deadline > 0) {
            const long long left = deadline - now_ms();
            if (left <= 0)
                return;
            struct pollfd watched[2] = {{master_.get(), POLLIN, 0}, {signals_read_.get(), POLLIN, 0}};
            const int ready = poll(watched, 2, static_cast<int>(left < DRAIN_IDLE_MS ? left : DRAIN_IDLE_MS));
            if (ready == 0)
                return;
            if (ready < 0)
                continue;
            if (watched[1].revents != 0) {
                take_signals();
                if (noted_ != noted_before)
                    return;
            }
            if (watched[0].revents == 0)
                continue;
        }
        const ssize_t got = read(master_.get(), screen, sizeof screen);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (deadline > 0)
                continue;
            return;
        }
        if (got <= 0) {
            master_open_ = false;
            return;
        }
        pass_screen(screen, static_cast<size_t>(got));
        drained += static_cast<size_t>(got);
    }
}

bool TerminalKeeper::pager_session_runs() const
{
    pid_t session = 0;
    return master_.valid() && ioctl(master_.get(), TIOCGSID, &session) == 0 && session > 0;
}

void TerminalKeeper::watch_stopped_part()
{
    /* A stop is no way to hold root's terminal: once no pager runs, the
     * other part has the grace to go on and end. Its going on alone does
     * not give it more time; a new pager does. */
    if (pager_session_runs())
        stopped_grace_end_ = 0;
    else if (stopped_grace_end_ == 0)
        stopped_grace_end_ = now_ms() + PAGER_GRACE_MS;
}

int TerminalKeeper::end_stopped_part()
{
    kill_pager_session();
    kill(other_, SIGKILL);
    while (waitpid(other_, &other_status_, 0) < 0 && errno == EINTR) {
    }
    other_running_ = false;
    drain_screen(now_ms() + DRAIN_IDLE_MS);
    end_of_screen();
    settle_terminal();
    if (noted_ != 0)
        return end_by(noted_);
    if (ArgList *args = arglist_new()) {
        report_message(args, REPORT_STDERR, MSG_PAGER_PART_STOPPED, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_COMMAND;
}

void TerminalKeeper::kill_pager_session()
{
    pid_t group = hung_up_group_;
    pid_t session = hung_up_session_;
    if (master_.valid()) {
        group = 0;
        session = 0;
        ioctl(master_.get(), TIOCGPGRP, &group);
        ioctl(master_.get(), TIOCGSID, &session);
    }
    /* Only processes of the pager's session: never this part's own. */
    if (group > 1 && group != getpgrp())
        kill(-group, SIGKILL);
    if (session > 1 && session != getsid(0) && session != getpid())
        kill(session, SIGKILL);
}

void TerminalKeeper::settle_terminal()
{
    if (!keys_open_) {
        modes_.restore();
        return;
    }
    /* Answers of the terminal to what it was sent are no input for the
     * shell: they may come in while the terminal is still raw (no echo),
     * and go with the modes' change. */
    pause_ms(SETTLE_MS);
    modes_.restore_discarding_input();
}

void TerminalKeeper::end_of_screen()
{
    screen_.clear();
    filter_.finish(screen_);
    if (screen_open_ && !screen_.empty() && !write_all(screen_fd_, screen_.data(), screen_.size()))
        screen_open_ = false;
}

int TerminalKeeper::end_as_the_other_part()
{
    /* Whatever still runs on the pager's terminal has no client any more;
     * its last bytes (its terminal reset) still reach the screen, for at
     * most the grace, whatever keeps writing there. */
    kill_pager_session();
    drain_screen(now_ms() + PAGER_GRACE_MS);
    end_of_screen();
    settle_terminal();
    if (noted_ != 0)
        return end_by(noted_);
    if (WIFSIGNALED(other_status_))
        return end_by(WTERMSIG(other_status_));
    return WIFEXITED(other_status_) ? WEXITSTATUS(other_status_) : EXIT_COMMAND;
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

void SavedTerminalModes::restore_discarding_input() const
{
    if (fd_ < 0)
        return;
    while (tcsetattr(fd_, TCSAFLUSH, &modes_) != 0 && errno == EINTR) {
    }
}

bool client_has_terminal()
{
    if (first_terminal_of({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) >= 0)
        return true;
    const OwnedFd controlling(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    return controlling.valid();
}

TerminalSplit split_off_pager_terminal()
{
    TerminalKeeper keeper;
    return keeper.split();
}

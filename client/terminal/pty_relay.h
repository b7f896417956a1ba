/* A pseudo-terminal of its own for a pager that runs under another account
 * than the administrator's, and the relay between the administrator's
 * terminal and it: keystrokes in, screen out, byte for byte. No descriptor
 * of the administrator's terminal reaches the pager, so nothing it does can
 * push input into that terminal or keep it after the client has ended. */
#ifndef QZ_CLIENT_PTY_RELAY_H
#define QZ_CLIENT_PTY_RELAY_H

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <memory>
#include <thread>

/* A descriptor that is closed when it goes out of scope. */
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd &&other) noexcept : fd_(other.release()) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

/* The terminal's modes as found, put back when this goes out of scope. */
class SavedTerminalModes {
  public:
    SavedTerminalModes() = default;
    ~SavedTerminalModes() { restore(); }
    SavedTerminalModes(const SavedTerminalModes &) = delete;
    SavedTerminalModes &operator=(const SavedTerminalModes &) = delete;

    /* Remembers fd's modes: false when fd is no terminal. */
    bool save(int fd);
    /* Raw mode: every byte passes unchanged, no signal characters, no echo. */
    bool make_raw() const;
    /* Puts the remembered modes back (again after a later make_raw). */
    void restore() const;
    const struct termios &modes() const { return modes_; }

  private:
    int fd_ = -1;
    struct termios modes_ {};
};

/* Called by the relay when it passes the pager's interrupt or quit
 * character: the signal that the key raises in the pager's terminal. */
using KeySignalNote = void (*)(int signal_number);

class PtyRelay {
  public:
    /* Whether the client has a terminal: standard input, output or error is
     * one, or the process has a controlling terminal. */
    static bool client_has_terminal();

    /* A new pseudo-terminal for the pager with the modes and window size of
     * the client's terminal; null with errno set when none can be made. */
    static std::unique_ptr<PtyRelay> open(KeySignalNote note);

    ~PtyRelay();
    PtyRelay(const PtyRelay &) = delete;
    PtyRelay &operator=(const PtyRelay &) = delete;

    /* In the pager's child, after setsid: the pseudo-terminal becomes its
     * controlling terminal, and those of standard output and error that are
     * terminals become it; the rest stays. 0, or -1 with errno. */
    int attach_child() const;

    /* Starts the pager program, never to return. */
    using PagerStart = void (*)(const void *context);
    /* In the child after attach_child: becomes the session's leader that
     * starts the pager (start with context) as the foreground job of the
     * pseudo-terminal, stops when the pager stops and continues it when it
     * is continued, and ends as the pager ends, with its status or by its
     * signal. The pager's job is not orphaned, so its suspend key works.
     * pipe_read and pipe_write are closed here, only the pager reads. */
    [[noreturn]] void monitor_pager(PagerStart start, const void *context, int pipe_read,
                                    int pipe_write) const;

    /* In the client once the pager (pager) runs: the client's terminal goes
     * raw and the relay starts. false when it could not start. */
    bool start(pid_t pager);

    /* Once the pager has ended: what it wrote is passed on, the relay stops
     * and the client's terminal has its modes again. Also on destruction. */
    void finish();

  private:
    PtyRelay() = default;
    void relay_loop();
    void pass_window_size() const;
    /* The pager has stopped (its suspend key): the client stops likewise
     * with its terminal as it found it, and both go on together. */
    void stop_with_pager();
    void pass_pending_screen();
    /* Notes the signals that these keys raise in the pager's terminal. */
    void note_signal_keys(const char *bytes, size_t length) const;

    OwnedFd master_;
    OwnedFd slave_;        /* closed in the client once the pager has it */
    OwnedFd terminal_;     /* /dev/tty when the client has opened it */
    int keys_fd_ = -1;     /* where the administrator's keys come from */
    int screen_fd_ = -1;   /* where the pager's screen goes */
    OwnedFd control_read_; /* readable: stop (byte 's') or window change ('w') */
    OwnedFd control_write_;
    SavedTerminalModes saved_modes_;
    bool modes_saved_ = false;
    KeySignalNote note_ = nullptr;
    std::thread relay_;
    pid_t pager_ = -1;
    /* SIGWINCH and SIGCHLD while the relay runs: their actions as found. */
    bool handlers_installed_ = false;
    struct sigaction saved_winch_ {};
    struct sigaction saved_child_ {};
};

#endif

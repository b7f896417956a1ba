/* The administrator's terminal out of the service account's reach, for a
 * client started by root whose pager runs under the service account: the
 * client splits before its identity switch, as sudo's use_pty does. The
 * part that stays root makes the pager's pseudo-terminal, holds the
 * administrator's terminal, relays between the two and puts the terminal's
 * modes back whatever becomes of the rest; the other part switches, talks to
 * the daemon and runs the pager (client/terminal/pager.h) on that
 * pseudo-terminal, which it holds as descriptors only. */
#ifndef QZ_CLIENT_PTY_RELAY_H
#define QZ_CLIENT_PTY_RELAY_H

#include <termios.h>

#include "client/core/client.h"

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
    /* The same once the output has gone out, and what came in unread is discarded. */
    void restore_discarding_input() const;
    /* Forgets the terminal: nothing is put back (in a process that does not hold it). */
    void forget() { fd_ = -1; }
    bool saved() const { return fd_ >= 0; }
    const struct termios &modes() const { return modes_; }

  private:
    int fd_ = -1;
    struct termios modes_ {};
};

/* Whether the client has a terminal: standard input, output or error is
 * one, or the process has a controlling terminal. */
bool client_has_terminal();

/* How long an interrupt, a signal to the client or a hang-up waits for the
 * pager to end before its session is killed, in milliseconds. */
constexpr int PAGER_GRACE_MS = 1500;

/* What the split leaves to the process that returns from it. */
struct TerminalSplit {
    bool go_on;        /* this process goes on with the command and its identity switch */
    ExitStatus status; /* otherwise: the status the client ends with */
};

/* Splits the client in two before its identity switch. The process that
 * goes on (go_on) has left the administrator's session and holds the
 * pager's pseudo-terminal instead of the terminals among its standard
 * descriptors; its pager uses it (set_pager_terminal). The other stays root
 * and relays until that process has ended, then ends as it did: with its
 * exit status (returned), or by its signal. An interrupt or quit key typed
 * into the pager, a SIGINT, SIGQUIT, SIGTERM or SIGHUP to the client (those
 * it does not ignore) and a hang-up of the terminal are passed on to the
 * other process; when it has not ended PAGER_GRACE_MS later, it and the
 * pager's session are killed and the client ends by that signal. The keys
 * are those of the administrator's terminal as found. A process that is
 * stopped once no pager runs is killed PAGER_GRACE_MS later, and the client
 * ends with status 70. When the
 * pseudo-terminal or the process cannot be made, the failure is reported
 * and the client ends with status 70. */
TerminalSplit split_off_pager_terminal();

#endif

/* `view`: streams one quarantined e-mail from the daemon into a pager.
 *
 * The pager runs as a child that reads a pipe; the daemon's get-file reply
 * carries the e-mail as an attachment that the session writes into the
 * pipe's write end chunk by chunk, so the e-mail is never held in memory.
 * The write end is closed exactly once, after which the pager sees the end
 * of its input; then the client waits for the pager and reports.
 *
 * The pager owns the terminal until it ends. It starts with the default
 * action for the signals the client changed and no blocked signal. An
 * interrupt (SIGINT, SIGQUIT, SIGTERM, SIGHUP) meanwhile stops the transfer,
 * so the pager sees the end of its input, and ends the client by that
 * signal only once the pager has ended. A pager that ends first stops the
 * transfer at once; when it ended with status 0 the e-mail counts as shown,
 * however much of it the pager read.
 *
 * A pager under another account than the one the client was started as
 * (after the identity switch) gets no descriptor of the administrator's
 * terminal and a clean environment (client/terminal/pager_environment.h):
 * it starts in a session of its own and, when the client has a terminal, on
 * the pseudo-terminal that the part of the client which stayed root made
 * and relays (client/terminal/pty_relay.h), as a job under a small leader
 * (client/terminal/pager_job.h). The interrupt and quit keys reach the pager
 * through that terminal; the relay passes them on to this process as
 * signals. The child the client waits for is then the leader, which ends
 * as the pager did. */
#include "client/terminal/pager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/core/signal_end.h"
#include "client/terminal/pager_choice.h"
#include "client/terminal/pager_environment.h"
#include "client/terminal/pager_job.h"

const char *const pager_default_candidates[] = {"/usr/bin/less", "/bin/more"};
const size_t pager_default_candidate_count =
    sizeof pager_default_candidates / sizeof pager_default_candidates[0];

namespace {

/* The signals that would end the client while its pager holds the terminal. */
constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr size_t INTERRUPT_SIGNAL_COUNT = sizeof INTERRUPT_SIGNALS / sizeof INTERRUPT_SIGNALS[0];

/* Whether the pager runs under another account than the client's first. */
bool pager_isolated = false;
/* The pseudo-terminal made for it by the part of the client that stayed root. */
PagerTerminal pager_terminal;

/* Set by the handler: the first interrupt received, and where it asks the
 * transfer to stop. */
std::atomic<int> received_interrupt{0};
std::atomic<int> stop_request_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "noted from a signal handler");

void note_interrupt(int signal_number)
{
    const int saved_errno = errno;
    int none = 0;
    received_interrupt.compare_exchange_strong(none, signal_number);
    const int fd = stop_request_fd;
    if (fd >= 0) {
        const char byte = 0;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

/* While a pager runs: the interrupts are noted instead of ending the client,
 * and a pipe becomes readable when one arrives (the stop request). The
 * signals stay blocked from construction until release_in_parent or
 * prepare_child, so that neither side of the fork runs the handler early.
 * Signals that the client ignores stay ignored. */
class InterruptGuard {
  public:
    InterruptGuard()
    {
        if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            stop_pipe_[0] = stop_pipe_[1] = -1;
            return;
        }
        received_interrupt = 0;
        stop_request_fd = stop_pipe_[1];
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal_number : INTERRUPT_SIGNALS)
            sigaddset(&interrupts, signal_number);
        sigprocmask(SIG_BLOCK, &interrupts, &saved_mask_);
        struct sigaction noting = {};
        noting.sa_handler = note_interrupt;
        noting.sa_flags = SA_RESTART;
        sigfillset(&noting.sa_mask);
        for (size_t i = 0; i < INTERRUPT_SIGNAL_COUNT; ++i) {
            sigaction(INTERRUPT_SIGNALS[i], nullptr, &saved_actions_[i]);
            installed_[i] = saved_actions_[i].sa_handler != SIG_IGN &&
                            sigaction(INTERRUPT_SIGNALS[i], &noting, nullptr) == 0;
        }
    }
    ~InterruptGuard()
    {
        if (!ready())
            return;
        restore_actions();
        sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
        stop_request_fd = -1;
        close(stop_pipe_[0]);
        close(stop_pipe_[1]);
    }
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

    bool ready() const { return stop_pipe_[0] >= 0; }
    /* Readable once an interrupt has arrived. */
    int stop_fd() const { return stop_pipe_[0]; }
    void release_in_parent() { sigprocmask(SIG_SETMASK, &saved_mask_, nullptr); }
    /* In the child before exec: the actions the client found, the default
     * for SIGPIPE (which the session ignores), and no blocked signal. */
    void prepare_child()
    {
        restore_actions();
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    }

  private:
    void restore_actions()
    {
        for (size_t i = 0; i < INTERRUPT_SIGNAL_COUNT; ++i)
            if (installed_[i])
                sigaction(INTERRUPT_SIGNALS[i], &saved_actions_[i], nullptr);
    }

    int stop_pipe_[2] = {-1, -1};
    sigset_t saved_mask_{};
    struct sigaction saved_actions_[INTERRUPT_SIGNAL_COUNT] = {};
    bool installed_[INTERRUPT_SIGNAL_COUNT] = {};
};

bool is_executable_regular_file(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

/* Where the pager's child keeps the pipe that reports a failed exec; it
 * closes on exec, so the pager holds only 0, 1, 2. */
constexpr int EXEC_REPORT_FD = 3;

/* Closes every descriptor from first up. */
void close_descriptors_from(int first, long open_max)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
#endif
    for (long fd = first; fd < open_max; ++fd)
        close(static_cast<int>(fd));
}

/* A pager running as root must start no other program for its user: less
 * heeds LESSSECURE, newer more MORESECURE; older more runs `!command`
 * through SHELL, and both start VISUAL or EDITOR; LESSOPEN and LESSCLOSE
 * would run input filters. */
void secure_root_pager_environment()
{
    setenv("LESSSECURE", "1", 1);
    setenv("MORESECURE", "1", 1);
    for (const char *program : {"SHELL", "VISUAL", "EDITOR"})
        setenv(program, "/bin/false", 1);
    unsetenv("LESSOPEN");
    unsetenv("LESSCLOSE");
}

/* How the pager is started, made ready before the fork: the child does as
 * little as it can. A pager under the service account starts by its path
 * as found along the administrator's PATH, with a clean environment. */
struct PagerLaunch {
    const char *program = nullptr;
    bool clean = false;
    std::string path;
    std::vector<std::string> environment;
    std::vector<char *> envp;
    long open_max = 0;
    int read_end = -1;
    int write_end = -1;
    int exec_report = -1; /* the write end of the pipe that reports a failed exec */
};

void prepare_launch(PagerLaunch &launch, const char *program)
{
    launch.program = program;
    launch.open_max = sysconf(_SC_OPEN_MAX);
    launch.clean = pager_isolated;
    if (!launch.clean)
        return;
    launch.path = find_program(program, std::getenv("PATH"));
    launch.environment = service_account_environment(environ, getpwuid(getuid()));
    for (std::string &entry : launch.environment)
        launch.envp.push_back(entry.data());
    launch.envp.push_back(nullptr);
}

/* The child: the pipe's read end becomes standard input, then the pager runs. */
[[noreturn]] void run_pager_child(const PagerLaunch &launch)
{
    if (launch.read_end != STDIN_FILENO) {
        if (dup2(launch.read_end, STDIN_FILENO) < 0)
            _exit(1);
        close(launch.read_end);
    }
    /* A write end numbered 0 was replaced by dup2 above. */
    if (launch.write_end != STDIN_FILENO)
        close(launch.write_end);
    int report = -1;
    if (launch.exec_report == EXEC_REPORT_FD || dup3(launch.exec_report, EXEC_REPORT_FD, O_CLOEXEC) >= 0)
        report = EXEC_REPORT_FD;
    close_descriptors_from(report >= 0 ? EXEC_REPORT_FD + 1 : EXEC_REPORT_FD, launch.open_max);

    char *argv[2] = {const_cast<char *>(launch.program), nullptr};
    if (launch.clean) {
        execve(launch.path.c_str(), argv, launch.envp.data());
    } else {
        if (getuid() == 0 || geteuid() == 0)
            secure_root_pager_environment();
        execvp(launch.program, argv);
    }
    const int errnum = errno;
    if (report >= 0) {
        ssize_t ignored = write(report, &errnum, sizeof errnum);
        (void)ignored;
    }
    _exit(1);
}

/* The pager's child's exec error, read once it has ended; 0 when it
 * started its program. Closes read_end. */
int exec_error(int read_end)
{
    int errnum = 0;
    if (read_end < 0)
        return 0;
    ssize_t got;
    while ((got = read(read_end, &errnum, sizeof errnum)) < 0 && errno == EINTR) {
    }
    close(read_end);
    return got == static_cast<ssize_t>(sizeof errnum) ? errnum : 0;
}

/* Why the pager could not start, on a line of its own before the view's failure. */
void report_pager_not_started(const char *program, int errnum)
{
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    if (*program == '\0') {
        report_message(args, REPORT_STDERR, MSG_PAGER_EMPTY, QZLOG_ERROR);
    } else {
        arglist_add_string(args, program);
        if (errnum == ENOENT && std::strchr(program, '/') == nullptr)
            report_message(args, REPORT_STDERR, MSG_PAGER_NOT_FOUND, QZLOG_ERROR);
        else if (errnum == EACCES)
            report_message(args, REPORT_STDERR, MSG_PAGER_NOT_EXECUTABLE, QZLOG_ERROR);
        else
            report_message_errno(args, errnum, REPORT_STDERR, MSG_PAGER_START_FAILED, QZLOG_ERROR);
    }
    arglist_destroy(args);
}

[[noreturn]] void start_pager_child(const void *context)
{
    run_pager_child(*static_cast<const PagerLaunch *>(context));
}

/* Reports message with the system's text for errnum; gives result. */
int failed(unsigned message, int errnum, int result)
{
    if (ArgList *args = arglist_new()) {
        report_message_errno(args, errnum, REPORT_STDERR, message, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return result;
}

/* Waits for the child, again after interruptions: 0 and its status, or -1. */
int wait_for_child(pid_t pid, int *status)
{
    for (;;) {
        const pid_t done = waitpid(pid, status, 0);
        if (done == pid)
            return 0;
        if (done < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

} // namespace

void set_pager_isolation(bool isolated)
{
    pager_isolated = isolated;
}

void set_pager_terminal(const PagerTerminal &terminal)
{
    pager_terminal = terminal;
}

const char *choose_pager_candidate(const char *const *candidates, size_t count)
{
    if (candidates == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (candidates[i] != nullptr && is_executable_regular_file(candidates[i]))
            return candidates[i];
    }
    return nullptr;
}

const char *choose_pager_program(void)
{
    const char *from_environment = std::getenv("PAGER");
    if (from_environment != nullptr)
        return from_environment;
    return choose_pager_candidate(pager_default_candidates, pager_default_candidate_count);
}

int view_with_pager(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;

    const char *program = choose_pager_program();
    if (program == nullptr)
        return QM_NO_VIEWER;

    PagerLaunch launch;
    prepare_launch(launch, program);

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return failed(MSG_PAGER_PIPE_FAILED, errno, QM_PIPE);
    const int read_end = pipe_ends[0];
    const int write_end = pipe_ends[1];
    launch.read_end = read_end;
    launch.write_end = write_end;

    /* Output still buffered here must not reach the terminal after the pager's. */
    std::fflush(stdout);
    std::fflush(stderr);

    /* The child reports a failed exec here; the pipe closes on exec. */
    int exec_report[2] = {-1, -1};
    if (pipe2(exec_report, O_CLOEXEC | O_NONBLOCK) != 0)
        exec_report[0] = exec_report[1] = -1;
    launch.exec_report = exec_report[1];

    int status = 0;
    int wait_result = 0;
    int exec_errnum = 0;
    int fetch_result = QM_OK;
    PipeFetch fetch{};
    {
        InterruptGuard guard;
        if (!guard.ready()) {
            const int errnum = errno;
            close(read_end);
            close(write_end);
            for (int fd : exec_report)
                if (fd >= 0)
                    close(fd);
            return failed(MSG_PAGER_PIPE_FAILED, errnum, QM_PIPE);
        }
        const pid_t child = fork();
        if (child < 0) {
            const int errnum = errno;
            close(read_end);
            close(write_end);
            for (int fd : exec_report)
                if (fd >= 0)
                    close(fd);
            return failed(MSG_PAGER_PROCESS_FAILED, errnum, QM_OS_ERROR);
        }
        if (child == 0) {
            guard.prepare_child();
            if (pager_isolated && pager_terminal.slave >= 0)
                lead_pager_job(pager_terminal, start_pager_child, &launch, read_end, write_end);
            if (pager_isolated && setsid() < 0)
                _exit(1);
            run_pager_child(launch);
        }
        guard.release_in_parent();
        close(read_end);
        if (exec_report[1] >= 0)
            close(exec_report[1]);
        /* A full pipe must not hold the transfer where nothing could stop it. */
        fcntl(write_end, F_SETFL, fcntl(write_end, F_GETFL) | O_NONBLOCK);
        fetch_result = fetch_file_to_pipe(session, kind, id_text, write_end, guard.stop_fd(), &fetch);
        if (!fetch.fd_closed) {
            /* No attachment went through the stream: the pager still waits for
             * the end of its input. A reply that succeeded without delivering
             * the e-mail has shown nothing, so it does not count as success. */
            close(write_end);
            if (fetch_result == QM_OK)
                fetch_result = QM_UNKNOWN;
        }
        wait_result = wait_for_child(child, &status);
        exec_errnum = exec_error(exec_report[0]);
    }
    /* The pager has ended and the terminal is the client's again; the
     * handlers are gone, so no interrupt can be noted any more. */
    if (received_interrupt != 0)
        end_by_signal(received_interrupt);

    if (wait_result != 0)
        return QM_CHILD_WAIT;
    if (!WIFEXITED(status))
        return QM_CHILD_SIGNAL;
    if (WEXITSTATUS(status) != 0) {
        if (exec_errnum != 0)
            report_pager_not_started(program, exec_errnum);
        return QM_CHILD_FAILED;
    }
    /* Quitting the pager is how a reader moves on: what it did not read
     * was not wanted. */
    if (fetch.reader_gone)
        return QM_OK;
    return fetch_result;
}

/* `view`: streams one quarantined e-mail from the daemon into a pager.
 *
 * The pager runs as a child that reads a pipe; the daemon's get-file reply
 * carries the e-mail as an attachment that the session writes into the
 * pipe's write end chunk by chunk, so the e-mail is never held in memory.
 * The write end is closed exactly once, after which the pager sees the end
 * of its input; then the client waits for the pager and reports. */
#include "client/pager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "client/pager_choice.h"

const char *const pager_default_candidates[] = {"/usr/bin/less", "/bin/more"};
const size_t pager_default_candidate_count =
    sizeof pager_default_candidates / sizeof pager_default_candidates[0];

namespace {

bool is_executable_regular_file(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

/* Closes every descriptor from 3 up, so that the pager holds only 0, 1, 2. */
void close_descriptors_from_3(long open_max)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(3, ~0U, 0) == 0)
        return;
#endif
    for (long fd = 3; fd < open_max; ++fd)
        close(static_cast<int>(fd));
}

/* The child: the pipe's read end becomes standard input, then the pager runs. */
[[noreturn]] void run_pager_child(const char *program, int read_end, int write_end, long open_max)
{
    if (read_end != STDIN_FILENO) {
        if (dup2(read_end, STDIN_FILENO) < 0)
            _exit(1);
        close(read_end);
    }
    /* A write end numbered 0 was replaced by dup2 above. */
    if (write_end != STDIN_FILENO)
        close(write_end);
    close_descriptors_from_3(open_max);

    char *argv[2] = {const_cast<char *>(program), nullptr};
    execvp(program, argv);
    _exit(1);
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

    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return QM_PIPE;
    const int read_end = pipe_ends[0];
    const int write_end = pipe_ends[1];

    /* Looked up before the fork: the child does as little as it can. */
    const long open_max = sysconf(_SC_OPEN_MAX);
    /* Output still buffered here must not reach the terminal after the pager's. */
    std::fflush(stdout);
    std::fflush(stderr);

    const pid_t child = fork();
    if (child < 0) {
        close(read_end);
        close(write_end);
        return QM_OS_ERROR;
    }
    if (child == 0)
        run_pager_child(program, read_end, write_end, open_max);

    close(read_end);
    int stream_closed_fd = 0;
    int fetch_result =
        fetch_file_to_descriptor_tracked(session, kind, id_text, write_end, &stream_closed_fd);
    if (!stream_closed_fd) {
        /* No attachment went through the stream: the pager still waits for
         * the end of its input. A reply that succeeded without delivering
         * the e-mail has shown nothing, so it does not count as success. */
        close(write_end);
        if (fetch_result == QM_OK)
            fetch_result = QM_UNKNOWN;
    }

    int status = 0;
    if (wait_for_child(child, &status) != 0)
        return QM_CHILD_WAIT;
    if (!WIFEXITED(status))
        return QM_CHILD_SIGNAL;
    if (WEXITSTATUS(status) != 0)
        return QM_CHILD_FAILED;
    return fetch_result;
}

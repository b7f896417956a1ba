/* Standard output in blocks when the pacing thread's write is the one that
 * fails: stdio drops the bytes of a failed flush, so whoever looks next must
 * still learn why (a reader gone ends quietly as by SIGPIPE, a full disk is
 * reported with its own error text), whichever way the listing looks next.
 * Without the pacing thread (none could be made), the printer writes a due
 * block itself. Each case runs in a child of its own, whose standard output
 * is the case's pipe or file. */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "client/core/client.h"
#include "client/core/output.h"
#include "client/core/quiet_thread.h"

namespace {

/* How the listing looks at its output after the pacing thread's failure. */
enum class NextLook { ITEM_CHECK, MESSAGE_ON_STDERR, FINISH };

ExitStatus look(BlockOutput &output, NextLook next)
{
    switch (next) {
    case NextLook::ITEM_CHECK:
        return output.check();
    case NextLook::MESSAGE_ON_STDERR:
        flush_output_before_stderr();
        return check_output();
    case NextLook::FINISH:
        return output.finish();
    }
    return EXIT_OK;
}

/* In a child whose standard output is out_fd and standard error err_fd:
 * a few bytes are buffered, left to the pacing thread, and looked at once
 * it has written them. Ends with the status the listing would end with. */
[[noreturn]] void run_case(int out_fd, int err_fd, NextLook next)
{
    QzmRes *catalog = nullptr;
    if (qzmres_open_embedded("resource_en.qzr", "/proc/self/exe", &catalog, "UTF-8") == QZMRES_OK)
        client_state.catalog = catalog;
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    {
        BlockOutput output(true);
        fputs("ID: 1\n", stdout);
        if (output.check() != EXIT_OK)
            _exit(100); /* nothing has been written yet */
        std::this_thread::sleep_for(std::chrono::milliseconds(OUTPUT_WAIT_MS * 4));
        const ExitStatus status = look(output, next);
        fflush(stderr);
        _exit(status);
    }
}

struct PacedFailure {
    const char *name;
    bool reader_gone; /* else the output is /dev/full */
    NextLook next;
    int status;
    const char *stderr_text;
};

class PacedWriteFailure : public ::testing::TestWithParam<PacedFailure> {};

TEST_P(PacedWriteFailure, TellsWhyWhateverLooksNext)
{
    const PacedFailure &c = GetParam();
    int out[2] = {-1, -1};
    if (c.reader_gone) {
        ASSERT_EQ(pipe(out), 0);
        close(out[0]);
    } else {
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out[1], 0);
    }
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(err[0]);
        run_case(out[1], err[1], c.next);
    }
    close(out[1]);
    close(err[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(err[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    close(err[0]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "signal " << WTERMSIG(wait_status);
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status);
    EXPECT_EQ(text, c.stderr_text);
}

constexpr const char *NO_SPACE = "Failed to write the output (No space left on device)\n";

INSTANTIATE_TEST_SUITE_P(
    Looks, PacedWriteFailure,
    ::testing::Values(
        PacedFailure{"reader_gone_item_check", true, NextLook::ITEM_CHECK, EXIT_PIPE_CLOSED, ""},
        PacedFailure{"reader_gone_message", true, NextLook::MESSAGE_ON_STDERR, EXIT_PIPE_CLOSED, ""},
        PacedFailure{"reader_gone_finish", true, NextLook::FINISH, EXIT_PIPE_CLOSED, ""},
        PacedFailure{"full_item_check", false, NextLook::ITEM_CHECK, EXIT_OUTPUT, NO_SPACE},
        PacedFailure{"full_message", false, NextLook::MESSAGE_ON_STDERR, EXIT_OUTPUT, NO_SPACE},
        PacedFailure{"full_finish", false, NextLook::FINISH, EXIT_OUTPUT, NO_SPACE}),
    [](const ::testing::TestParamInfo<PacedFailure> &info) { return std::string(info.param.name); });

/* What the pipe's read end holds now, without waiting. */
std::string pending_in(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(got));
    return text;
}

constexpr int NO_THREAD_LIMIT = 77; /* the child could not be kept from making threads */

/* In a child that may make no thread (no process or thread beyond those
 * its user has: RLIMIT_NPROC 0 for a user other than root): a block that
 * is due goes out when the printer looks after an item, and not before. */
[[noreturn]] void run_without_pacing_thread(int out_read, int out_write)
{
    dup2(out_write, STDOUT_FILENO);
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0 || (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)))
        _exit(NO_THREAD_LIMIT);
    std::thread probe = start_quiet_thread([] {});
    if (probe.joinable()) {
        probe.join();
        _exit(NO_THREAD_LIMIT);
    }
    fcntl(out_read, F_SETFL, O_NONBLOCK);
    BlockOutput output(true);
    fputs("ID: 1\n", stdout);
    if (output.check() != EXIT_OK || !pending_in(out_read).empty())
        _exit(101); /* not due yet: nothing written */
    std::this_thread::sleep_for(std::chrono::milliseconds(OUTPUT_WAIT_MS * 2));
    if (!pending_in(out_read).empty())
        _exit(102); /* no thread wrote it meanwhile */
    if (output.check() != EXIT_OK || pending_in(out_read) != "ID: 1\n")
        _exit(103); /* due: the printer writes it */
    _exit(0);
}

TEST(BlockOutput, ThePrinterWritesADueBlockWhenThePacingThreadCouldNotStart)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_without_pacing_thread(out[0], out[1]);
    close(out[0]);
    close(out[1]);
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status)) << "signal " << WTERMSIG(wait_status);
    if (WEXITSTATUS(wait_status) == NO_THREAD_LIMIT)
        GTEST_SKIP() << "threads could not be refused here";
    EXPECT_EQ(WEXITSTATUS(wait_status), 0) << "101: written before it was due, 102: written by a thread, "
                                              "103: not written by the printer once due";
}

} // namespace

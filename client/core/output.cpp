/* Checks standard output after each piece of output and turns a failed
 * write into the client's exit status: a closed pipe ends it quietly as by
 * SIGPIPE, any other failure is reported (message 400182) and ends it with
 * status 74. */
#include "client/core/output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "client/core/message_ids.h"
#include "client/core/signal_end.h"
#include "qzlogger/qzlog.h"

namespace {

/* The status of the first failure found; EXIT_OK while there was none. */
ExitStatus output_failure = EXIT_OK;

void report_output_failure(int errnum)
{
    if (ArgList *args = arglist_new()) {
        report_message_errno(args, errnum, REPORT_STDERR, MSG_OUTPUT_FAILED, QZLOG_ERROR);
        arglist_destroy(args);
    }
}

} // namespace

ExitStatus check_output()
{
    if (output_failure != EXIT_OK)
        return output_failure;
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    if (flushed && !ferror(stdout))
        return EXIT_OK;
    /* A write that failed earlier leaves its bytes in the buffer, so the
     * flush tries them again and sets errno anew; EIO stands for a failure
     * whose cause is no longer known. */
    return note_output_failure(errno != 0 ? errno : EIO);
}

ExitStatus note_output_failure(int errnum)
{
    if (output_failure != EXIT_OK)
        return output_failure;
    if (errnum == EPIPE) {
        output_failure = EXIT_PIPE_CLOSED;
        return output_failure;
    }
    output_failure = EXIT_OUTPUT;
    report_output_failure(errnum);
    return output_failure;
}

void end_by_closed_pipe()
{
    end_by_signal(SIGPIPE);
}

namespace {
StderrLineEraser stderr_line_eraser = nullptr;
}

void set_stderr_line_eraser(StderrLineEraser erase)
{
    stderr_line_eraser = erase;
}

void take_away_stderr_line()
{
    if (stderr_line_eraser)
        stderr_line_eraser();
}

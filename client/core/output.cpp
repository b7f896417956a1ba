/* Checks standard output after each piece of output and turns a failed
 * write into the client's exit status: a closed pipe ends it quietly as by
 * SIGPIPE, any other failure is reported (message 400182) and ends it with
 * status 74. A listing's output goes out in blocks, paced by a small thread
 * that writes what has waited too long. */
#include "client/core/output.h"

#include <stdio_ext.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "client/core/message_ids.h"
#include "client/core/quiet_thread.h"
#include "client/core/signal_end.h"
#include "qzlogger/qzlog.h"

namespace {

/* The status of the first failure found; EXIT_OK while there was none. */
ExitStatus output_failure = EXIT_OK;

/* A flush of the pacing thread and check_output's flush go one at a time:
 * stdio drops the bytes of a flush that failed, so the next flush succeeds
 * with nothing to write, and only the error that the pacing thread kept
 * (paced_flush_errno, set under the lock) still tells why. */
std::mutex flush_lock;
int paced_flush_errno = 0;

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
    int errnum = 0;
    {
        std::lock_guard<std::mutex> guard(flush_lock);
        errno = 0;
        const bool flushed = fflush(stdout) == 0;
        if (flushed && !ferror(stdout))
            return EXIT_OK;
        /* A write that failed inside fwrite leaves its bytes in the
         * buffer, so the flush tries them again and sets errno anew; a
         * failed flush of the pacing thread left its error instead. EIO
         * stands for a failure whose cause is no longer known. */
        errnum = errno != 0 ? errno : paced_flush_errno != 0 ? paced_flush_errno : EIO;
    }
    return note_output_failure(errnum);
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

namespace {

using Clock = std::chrono::steady_clock;

/* Standard output's buffer once a listing has written in blocks; stdio may
 * use it up to the process's end, so it is never freed. */
char output_block[OUTPUT_BLOCK_BYTES];
bool output_block_set = false;

/* Bytes written into standard output's buffer and not yet out. */
size_t output_pending()
{
    flockfile(stdout);
    const size_t pending = __fpending(stdout);
    funlockfile(stdout);
    return pending;
}

} // namespace

/* When the buffered bytes must go out: the printer arms it as bytes start
 * to wait, and either the printer (after an item) or the pacing thread
 * (while the printer waits for the next one) writes them once it is due. */
struct BlockOutput::Pacer {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false; /* bytes wait; they go out at due */
    Clock::time_point due;
    bool stopping = false;
    bool write_failed = false; /* a write of the thread failed: the printer asks check_output why */
    std::thread thread;

    /* The pacing thread: waits for an armed deadline and writes the buffer
     * once it has passed. Its write's failure stays in the stream for the
     * printer to report. */
    void run()
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            if (!armed) {
                changed.wait(guard);
                continue;
            }
            changed.wait_until(guard, due);
            if (stopping || !armed || Clock::now() < due)
                continue;
            armed = false;
            guard.unlock();
            bool failed = false;
            {
                std::lock_guard<std::mutex> flushing(flush_lock);
                errno = 0;
                failed = fflush(stdout) != 0;
                if (failed && paced_flush_errno == 0)
                    paced_flush_errno = errno != 0 ? errno : EIO;
            }
            guard.lock();
            write_failed = write_failed || failed;
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable())
            thread.join();
    }
};

BlockOutput::BlockOutput(bool paced) : pacer_(std::make_unique<Pacer>())
{
    if (!output_block_set) {
        /* What an earlier command put out goes first; a failure stays
         * in the stream for check() to find. */
        fflush(stdout);
        output_block_set = setvbuf(stdout, output_block, _IOFBF, sizeof output_block) == 0;
    }
    /* Without the thread (none could be made) the buffer still goes out
     * when it is full, before messages and at the end. */
    if (paced)
        pacer_->thread = start_quiet_thread([pacer = pacer_.get()] { pacer->run(); });
}

BlockOutput::~BlockOutput()
{
    pacer_->stop();
}

ExitStatus BlockOutput::check()
{
    if (output_failure != EXIT_OK)
        return output_failure;
    bool write_failed = false;
    bool due = false;
    {
        std::lock_guard<std::mutex> guard(pacer_->lock);
        write_failed = pacer_->write_failed;
        if (!write_failed && output_pending() == 0) {
            pacer_->armed = false;
        } else if (!write_failed && !pacer_->armed) {
            pacer_->armed = true;
            pacer_->due = Clock::now() + std::chrono::milliseconds(OUTPUT_WAIT_MS);
            pacer_->changed.notify_all();
        } else {
            due = write_failed || Clock::now() >= pacer_->due;
            pacer_->armed = pacer_->armed && !due;
        }
    }
    /* A block that stdio wrote when the buffer was full may have failed. */
    if (write_failed || due || ferror(stdout))
        return check_output();
    return EXIT_OK;
}

ExitStatus BlockOutput::finish()
{
    pacer_->stop();
    return check_output();
}

void flush_output_before_stderr()
{
    if (output_failure != EXIT_OK)
        return;
    if (output_pending() > 0 || ferror(stdout))
        check_output();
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

ExitStatus write_output(std::string_view text)
{
    fwrite(text.data(), 1, text.size(), stdout); /* a failed write shows in the check */
    return check_output();
}

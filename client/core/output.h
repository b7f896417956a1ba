/* Standard output's health: after each piece of output (an item, a row, a
 * count, a message, the help) the client asks check_output whether it
 * reached its reader, and stops the command at once when it did not. A
 * listing writes in blocks instead (BlockOutput): it asks after each item
 * whether a write has failed, and its bytes go out when a block is full,
 * when they have waited long enough, before anything goes to standard
 * error, and at its end. */
#ifndef QZ_CLIENT_OUTPUT_H
#define QZ_CLIENT_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string_view>

#include "client/core/client.h"

/* Flushes standard output and tells how the command goes on: EXIT_OK when
 * everything written so far has gone out; EXIT_PIPE_CLOSED, silently, when
 * its reader has gone (EPIPE); EXIT_OUTPUT for any other failed write or
 * flush, reported once with message 400182 and the system's error text.
 * After a failure every further call gives the same status and reports
 * nothing. */
ExitStatus check_output();

/* Writes text whole to standard output and checks it as check_output does. */
ExitStatus write_output(std::string_view text);

/* Notes that a write of standard output past stdio failed with errnum and
 * gives the status, as check_output would have: a closed pipe (EPIPE)
 * silently, anything else reported once. */
ExitStatus note_output_failure(int errnum);

/* Ends the process as the standard tools end at a closed pipe: by SIGPIPE
 * with its default action, unblocked. Returns only if the signal did not
 * end it. */
void end_by_closed_pipe();

/* The buffer of standard output while a listing writes in blocks, and the
 * longest time a byte waits in it. */
constexpr size_t OUTPUT_BLOCK_BYTES = 64 * 1024;
constexpr int OUTPUT_WAIT_MS = 100;

/* Standard output in blocks for as long as the object lives: from then on
 * standard output keeps a buffer of OUTPUT_BLOCK_BYTES, written by stdio
 * when it is full; with paced set, a thread of its own also writes what has
 * waited OUTPUT_WAIT_MS there (a listing whose next item is slow to come).
 * flush_output_before_stderr writes it before any text goes to standard
 * error; finish() writes the rest. */
class BlockOutput {
  public:
    explicit BlockOutput(bool paced);
    /* Stops the pacing thread; what is still buffered is left to finish()
     * or to the next check_output. */
    ~BlockOutput();
    BlockOutput(const BlockOutput &) = delete;
    BlockOutput &operator=(const BlockOutput &) = delete;

    /* After each piece of output: the status of a write that failed so far
     * (as check_output gives it, reported alike), else EXIT_OK. The buffer
     * is written here only once its oldest byte has waited OUTPUT_WAIT_MS. */
    ExitStatus check();
    /* The rest written: check_output's status. */
    ExitStatus finish();

  private:
    struct Pacer;
    std::unique_ptr<Pacer> pacer_;
};

/* Writes what standard output holds before a text goes to standard error,
 * so that the two keep their order; a failure is noted as check_output
 * notes it. Nothing after standard output has failed. */
void flush_output_before_stderr();

/* A line that long work keeps on standard error (the progress line) is taken
 * away before any message goes there: whoever draws such a line names, once,
 * the function that takes it away; take_away_stderr_line calls it. */
using StderrLineEraser = void (*)();
void set_stderr_line_eraser(StderrLineEraser erase);
void take_away_stderr_line();

#endif

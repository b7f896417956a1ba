/* Standard output's health: after each piece of output (an item, a row, a
 * count, a message, the help) the client asks check_output whether it
 * reached its reader, and stops the command at once when it did not. */
#ifndef QZ_CLIENT_OUTPUT_H
#define QZ_CLIENT_OUTPUT_H

#include "client/core/client.h"

/* Flushes standard output and tells how the command goes on: EXIT_OK when
 * everything written so far has gone out; EXIT_PIPE_CLOSED, silently, when
 * its reader has gone (EPIPE); EXIT_OUTPUT for any other failed write or
 * flush, reported once with message 400182 and the system's error text.
 * After a failure every further call gives the same status and reports
 * nothing. */
ExitStatus check_output();

/* Notes that a write of standard output past stdio failed with errnum and
 * gives the status, as check_output would have: a closed pipe (EPIPE)
 * silently, anything else reported once. */
ExitStatus note_output_failure(int errnum);

/* Ends the process as the standard tools end at a closed pipe: by SIGPIPE
 * with its default action, unblocked. Returns only if the signal did not
 * end it. */
void end_by_closed_pipe();

/* A line that long work keeps on standard error (the progress line) is taken
 * away before any message goes there: whoever draws such a line names, once,
 * the function that takes it away; take_away_stderr_line calls it. */
using StderrLineEraser = void (*)();
void set_stderr_line_eraser(StderrLineEraser erase);
void take_away_stderr_line();

#endif

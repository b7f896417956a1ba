/* The logging library's small unbuffered stream: a file descriptor opened
 * with an fopen-style mode, one write per formatted line, lockf locking. */
#ifndef QZ_QZLOGGER_QZSTREAM_H
#define QZ_QZLOGGER_QZSTREAM_H

#include <cstddef>

enum { QZSTREAM_LINE_MAX = 16384 };

struct QzStream {
    int fd;
};

/* Opens path with "r", "r+", "w", "w+", "a" or "a+" (permissions 0666 less the
 * umask for new files), close-on-exec, never through a symbolic link in the
 * last component and without blocking on a FIFO. Null when the mode is
 * unknown or the open fails (errno kept; ELOOP for a symbolic link). */
QzStream *qzstream_open(const char *path, const char *mode);
/* Closes the descriptor and frees the stream; 0, or -1 (null stream or close failed). */
int qzstream_close(QzStream *stream);
/* Formats into a 16384-byte buffer and writes it with one write call.
 * The number of bytes written; -1 when the text does not fit (nothing is
 * written) or the write fails. */
int qzstream_printf(QzStream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* lockf lock of the whole file (taken at offset 0, before anything is
 * written), waiting at most wait_ms for another process to release it: 0, or
 * -1 when it was not had in time or cannot be taken. */
int qzstream_lock(QzStream *stream, unsigned wait_ms);
/* Releases the lock of the whole file: 0 or -1. */
int qzstream_unlock(QzStream *stream);
/* True when the stream's file is a regular file with exactly one name (no
 * device, FIFO or directory, and no hard link to a file elsewhere). */
bool qzstream_is_single_regular_file(const QzStream *stream);

#endif

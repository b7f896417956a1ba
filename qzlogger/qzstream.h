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
 * umask for new files). Null when the mode is unknown or the open fails (errno kept). */
QzStream *qzstream_open(const char *path, const char *mode);
/* Closes the descriptor and frees the stream; 0, or -1 (null stream or close failed). */
int qzstream_close(QzStream *stream);
/* Formats into a 16384-byte buffer and writes it with one write call.
 * The number of bytes written; -1 when the text does not fit (nothing is
 * written) or the write fails. */
int qzstream_printf(QzStream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Blocking lockf lock from the current offset to the end of the file, and its release: 0 or -1. */
int qzstream_lock(QzStream *stream);
int qzstream_unlock(QzStream *stream);

#endif

/* The logging library's unbuffered stream layer: fopen-style modes on plain
 * descriptors that never follow a symbolic link, one write per line so that
 * appends of concurrent writers never mix, and lockf locks with a bounded
 * wait that serialise the processes sharing a log file. */
#include "qzlogger/qzstream.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_LARGEFILE
#define O_LARGEFILE 0
#endif

/* Kept in the read-only data so that the layer's version can be read from a binary. */
__attribute__((used)) extern const char qzstream_version_marker[] = "QzStReAmSvErSiOn=0.9.7";

namespace {

/* open(2) flags for an fopen-style mode, or -1 for an unknown mode. */
int flags_for_mode(const char *mode)
{
    struct ModeFlags {
        const char *mode;
        int flags;
    };
    static const ModeFlags table[] = {
        {"r", O_RDONLY},
        {"r+", O_RDWR},
        {"w", O_WRONLY | O_CREAT | O_TRUNC},
        {"w+", O_RDWR | O_CREAT | O_TRUNC},
        {"a", O_WRONLY | O_CREAT | O_APPEND},
        {"a+", O_RDWR | O_CREAT | O_APPEND},
    };
    if (mode == nullptr)
        return -1;
    for (const ModeFlags &entry : table) {
        if (strcmp(entry.mode, mode) == 0)
            return entry.flags;
    }
    return -1;
}

} // namespace

QzStream *qzstream_open(const char *path, const char *mode)
{
    int flags = flags_for_mode(mode);
    if (path == nullptr || flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    QzStream *stream = static_cast<QzStream *>(calloc(1, sizeof(QzStream)));
    if (stream == nullptr)
        return nullptr;
    /* Close-on-exec: a pager or other child never inherits the log file.
     * No following of a symbolic link in the last component: a link planted
     * where the log file belongs must not redirect the writes (or the owner
     * change) of a process running as root. Non-blocking open: a FIFO planted
     * there fails at once instead of waiting for a reader. */
    stream->fd = open(path, flags | O_LARGEFILE | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (stream->fd < 0) {
        int saved = errno;
        free(stream);
        errno = saved;
        return nullptr;
    }
    return stream;
}

int qzstream_close(QzStream *stream)
{
    if (stream == nullptr)
        return -1;
    int result = close(stream->fd);
    free(stream);
    return result == 0 ? 0 : -1;
}

int qzstream_printf(QzStream *stream, const char *format, ...)
{
    if (stream == nullptr || format == nullptr)
        return -1;
    char line[QZSTREAM_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    int length = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (length < 0 || length >= QZSTREAM_LINE_MAX)
        return -1;
    ssize_t written;
    do {
        written = write(stream->fd, line, static_cast<size_t>(length));
    } while (written < 0 && errno == EINTR);
    return written < 0 ? -1 : static_cast<int>(written);
}

int qzstream_lock(QzStream *stream, unsigned wait_ms)
{
    if (stream == nullptr)
        return -1;
    /* Polled rather than blocking, so that a lock held for good (a hung or
     * hostile process) delays the writer by wait_ms at most. */
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long pause_us = 500;
    for (;;) {
        if (lockf(stream->fd, F_TLOCK, 0) == 0)
            return 0;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return -1;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waited_ms =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
        if (waited_ms >= static_cast<long long>(wait_ms))
            return -1;
        usleep(static_cast<useconds_t>(pause_us));
        if (pause_us < 20000)
            pause_us *= 2;
    }
}

int qzstream_unlock(QzStream *stream)
{
    if (stream == nullptr)
        return -1;
    /* The lock was taken from offset 0; an append has moved the offset since. */
    if (lseek(stream->fd, 0, SEEK_SET) < 0)
        return -1;
    return lockf(stream->fd, F_ULOCK, 0) == 0 ? 0 : -1;
}

bool qzstream_is_single_regular_file(const QzStream *stream)
{
    struct stat st {};
    return stream != nullptr && fstat(stream->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

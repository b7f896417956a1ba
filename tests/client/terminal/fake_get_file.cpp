/* Writes the chosen attachment into the pipe as the session's attachment
 * stream would: whole chunks, remainders after short writes, a wait while
 * the non-blocking pipe is full, and a failure once the reader has gone. */
#include "fake_get_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Plays the part of the call that streams an attachment, on a real descriptor. Both entry points
// share the one global fake_get_file: a test fills in the reply, the call writes it out and
// records what it saw. fetch_file_to_pipe goes through fetch_file_to_descriptor_tracked, which
// does the writing and closing.
FakeGetFile fake_get_file;

namespace {

bool write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EAGAIN) {
            struct pollfd writable = {fd, POLLOUT, 0};
            poll(&writable, 1, -1);
            continue;
        }
        if (written <= 0) {
            fake_get_file.write_errno = written < 0 ? errno : 0;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

int fetch_file_to_descriptor_tracked(QmSession *, IdKind kind, const char *id_text, int fd, int *fd_closed)
{
    FakeGetFile &f = fake_get_file;
    ++f.calls;
    f.kind = kind;
    f.id_text = id_text ? id_text : "";
    f.fd = fd;
    if (fd_closed)
        *fd_closed = 0;
    // Without an attachment fd stays open and *fd_closed stays 0, so closing it is left to the
    // caller.
    if (!f.has_attachment)
        return f.result;

    int result = f.result;
    // chunk_size must be above 0, or a loop over non-empty content never advances.
    for (size_t at = 0; at < f.content.size(); at += f.chunk_size) {
        const size_t n = std::min(f.chunk_size, f.content.size() - at);
        if (!write_all(fd, f.content.data() + at, n)) {
            f.write_failed = true;
            result = QM_UNKNOWN;
            break;
        }
    }
    close(fd);
    if (fd_closed)
        *fd_closed = 1;
    // open returns the lowest free number, which may be fd itself; only otherwise must dup2 move
    // the marker there.
    const int marker = open("/dev/null", O_RDONLY);
    if (marker >= 0 && marker != fd) {
        f.marker_fd = dup2(marker, fd);
        close(marker);
    } else {
        f.marker_fd = marker;
    }
    return result;
}

int fetch_file_to_pipe(QmSession *session, IdKind kind, const char *id_text, int fd, int stop_fd,
                       PipeFetch *outcome)
{
    fake_get_file.stop_fd = stop_fd;
    int closed = 0;
    const int result = fetch_file_to_descriptor_tracked(session, kind, id_text, fd, &closed);
    if (outcome)
        *outcome = PipeFetch{closed, fake_get_file.write_errno == EPIPE, 0};
    return result;
}

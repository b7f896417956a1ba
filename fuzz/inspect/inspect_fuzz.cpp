/* Arbitrary bytes as an e-mail: the inspector describes it and writes its
 * first and last parts without crashing, leaking or going beyond its
 * limits, whatever the bytes are. */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "client/content/inspection.h"

namespace {

/* A file of the bytes that needs no disk. */
int message_file(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("qzfuzz_inspect", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(written);
    }
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int sink = [] {
        signal(SIGPIPE, SIG_IGN);
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    }();
    const int fd = message_file(data, size);
    if (fd < 0)
        return 0;
    InspectLimits limits;
    limits.text_lines = 5;
    const Inspection inspection = inspect_message(fd, limits);
    if (inspection.error_number == 0 && inspection.size != size)
        __builtin_trap();
    const std::vector<std::string> parts = writable_parts(fd, limits);
    if (!parts.empty()) {
        write_part(fd, parts.front(), sink, limits);
        write_part(fd, parts.back(), sink, limits);
    }
    write_part(fd, "0", sink, limits);
    close(fd);
    return 0;
}

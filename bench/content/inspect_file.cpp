// Inspects the e-mail in a file as the client's inspect does, without the
// daemon: the e-mail is copied into an unlinked temporary file in pieces of
// 1 MiB while a FileDigest hashes what has been written (as the fetch writes
// its temporary file), then inspect_message reads the copy with that digest.
// Prints each leaf's number, decoded size and SHA-256, one line each:
//     number size sha256
// and the seconds of the copy and of the inspection on standard error:
//     phases copy_seconds inspect_seconds
//
//     qzbench_inspect_file FILE TEMPORARY_FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "client/content/file_digest.h"
#include "client/content/inspection.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool copy_into(int from, int to, FileDigest *digest)
{
    std::vector<char> piece(1 << 20);
    for (;;) {
        const ssize_t got = read(from, piece.data(), piece.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (write(to, piece.data(), static_cast<std::size_t>(got)) != got)
            return false;
        digest->add_written(static_cast<std::uint64_t>(got));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qzbench_inspect_file FILE TEMPORARY_FOLDER\n");
        return 2;
    }
    const int from = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int copy = open(argv[2], O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (from < 0 || copy < 0) {
        std::perror(from < 0 ? argv[1] : argv[2]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    FileDigest digest(copy);
    if (!copy_into(from, copy, &digest)) {
        std::perror("copy");
        return 1;
    }
    close(from);
    const double copied = seconds_since(start);
    const Inspection inspection = inspect_message(copy, InspectLimits{}, &digest);
    std::fprintf(stderr, "phases %.3f %.3f\n", copied, seconds_since(start) - copied);
    close(copy);
    if (inspection.error_number != 0) {
        std::fprintf(stderr, "inspect_message: error %d\n", inspection.error_number);
        return 1;
    }
    for (const Part &part : inspection.parts)
        if (part.kind == PartKind::leaf)
            std::printf("%s %llu %s\n", part.number.c_str(),
                        static_cast<unsigned long long>(part.size.value_or(0)),
                        part.sha256.value_or("-").c_str());
    return 0;
}

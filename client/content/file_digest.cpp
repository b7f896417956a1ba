/* The file's hash as it grows: the thread reads what the writer has
 * announced, a block at a time, and after complete() up to the end. */
#include "client/content/file_digest.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace {

constexpr std::size_t kBlock = 256 * 1024;

} // namespace

FileDigest::FileDigest(int file) : file_(file), checksum_(g_checksum_new(G_CHECKSUM_SHA256))
{
    try {
        thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error &) {
        /* result() hashes in the caller's thread. */
    }
}

FileDigest::~FileDigest()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    g_checksum_free(static_cast<GChecksum *>(checksum_));
}

void FileDigest::add_written(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ += bytes;
    }
    changed_.notify_all();
}

void FileDigest::complete()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        complete_ = true;
    }
    changed_.notify_all();
}

/* Hashes one block at result_.size, no further than up_to (UINT64_MAX: the
 * file's end); false at the end or on a failure. */
bool FileDigest::hash_block(std::uint64_t up_to)
{
    thread_local std::vector<unsigned char> block(kBlock);
    const std::uint64_t wanted = up_to - result_.size < kBlock ? up_to - result_.size : kBlock;
    ssize_t got;
    do
        got = pread(file_, block.data(), wanted, static_cast<off_t>(result_.size));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        result_.error_number = errno;
    if (got <= 0)
        return false;
    g_checksum_update(static_cast<GChecksum *>(checksum_), block.data(), got);
    result_.size += static_cast<std::uint64_t>(got);
    return true;
}

void FileDigest::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || complete_ || written_ > result_.size; });
        if (stop_)
            return;
        const bool to_end = complete_;
        const std::uint64_t up_to = to_end ? UINT64_MAX : written_;
        lock.unlock();
        bool more = true;
        while (more && result_.size < up_to)
            more = hash_block(up_to);
        lock.lock();
        if (to_end || result_.error_number != 0)
            return;
        if (!more) /* shorter than announced: the rest comes with complete() */
            changed_.wait(lock, [this] { return stop_ || complete_; });
    }
}

FileDigestResult FileDigest::result()
{
    complete();
    if (thread_.joinable()) {
        thread_.join();
    } else {
        while (hash_block(UINT64_MAX)) {
        }
    }
    FileDigestResult result = result_;
    if (result.error_number == 0)
        result.sha256 = g_checksum_get_string(static_cast<GChecksum *>(checksum_));
    return result;
}

/* Decoded blocks are gathered into large ones; beyond the first MiB they go
 * through a short queue to the hashing thread (the reader waits when the
 * queue is full, so that memory stays bounded). */
#include "client/content/part_digest.h"

#include <glib.h>

#include <system_error>

namespace {

constexpr std::size_t kGathered = 256 * 1024; /* bytes of a block handed over */
constexpr std::size_t kInline = 1024 * 1024;  /* a content this small is hashed inline */
constexpr std::size_t kQueued = 8;            /* blocks waiting at most */

} // namespace

PartDigest::PartDigest() : checksum_(g_checksum_new(G_CHECKSUM_SHA256))
{
    pending_.reserve(kGathered);
}

PartDigest::~PartDigest()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    g_checksum_free(static_cast<GChecksum *>(checksum_));
}

void PartDigest::update(const char *bytes, std::size_t length)
{
    seen_ += length;
    if (!threaded_ && seen_ > kInline) {
        try {
            thread_ = std::jthread([this] { run(); });
            threaded_ = true;
        } catch (const std::system_error &) {
            /* hashed inline */
        }
    }
    if (!threaded_) {
        g_checksum_update(static_cast<GChecksum *>(checksum_), reinterpret_cast<const guchar *>(bytes),
                          length);
        return;
    }
    while (length > 0) {
        const std::size_t taken = std::min(length, kGathered - pending_.size());
        pending_.insert(pending_.end(), bytes, bytes + taken);
        bytes += taken;
        length -= taken;
        if (pending_.size() == kGathered)
            hand_over();
    }
}

void PartDigest::hand_over()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(pending_));
    pending_ = std::vector<char>();
    pending_.reserve(kGathered);
    lock.unlock();
    changed_.notify_all();
}

void PartDigest::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return finished_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::vector<char> block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        changed_.notify_all();
        g_checksum_update(static_cast<GChecksum *>(checksum_), reinterpret_cast<const guchar *>(block.data()),
                          block.size());
        lock.lock();
    }
}

std::string PartDigest::finish()
{
    if (threaded_) {
        if (!pending_.empty())
            hand_over();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    return g_checksum_get_string(static_cast<GChecksum *>(checksum_));
}

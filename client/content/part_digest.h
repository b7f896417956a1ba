/* The SHA-256 of a part's decoded content as it is read. A large content is
 * hashed by a thread of its own, so that decoding and hashing run at once;
 * a small one in the caller's thread. Hashes through GLib's GChecksum. */
#ifndef QZ_CLIENT_CONTENT_PART_DIGEST_H
#define QZ_CLIENT_CONTENT_PART_DIGEST_H

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PartDigest {
  public:
    PartDigest();
    ~PartDigest();
    PartDigest(const PartDigest &) = delete;
    PartDigest &operator=(const PartDigest &) = delete;

    void update(const char *bytes, std::size_t length);
    /* The hash in lower-case hex; update is not called after it. */
    std::string finish();

  private:
    void hand_over();
    void run();

    void *checksum_; /* GChecksum, owned */
    std::vector<char> pending_;
    std::size_t seen_ = 0;
    bool threaded_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    bool finished_ = false;
    std::jthread thread_;
};

#endif

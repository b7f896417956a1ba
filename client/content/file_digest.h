/* The size and SHA-256 of the message's file, hashed by a thread of its own
 * while the file is still being written: the writer says how far it has
 * come, so that hashing the message costs no time after the last byte is
 * in. Hashes through GLib's GChecksum. */
#ifndef QZ_CLIENT_CONTENT_FILE_DIGEST_H
#define QZ_CLIENT_CONTENT_FILE_DIGEST_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct FileDigestResult {
    int error_number = 0; /* the file could not be read (errno), else 0 */
    std::uint64_t size = 0;
    std::string sha256; /* lower-case hex */
};

class FileDigest {
  public:
    /* Starts hashing file (read from offset 0 with pread, so that the
     * writer's offset does not move); without a thread to be had, the
     * hashing happens in result(). */
    explicit FileDigest(int file);
    ~FileDigest(); /* stops and waits for the thread */
    FileDigest(const FileDigest &) = delete;
    FileDigest &operator=(const FileDigest &) = delete;

    /* bytes more of the file have been written (by the caller's thread). */
    void add_written(std::uint64_t bytes);
    /* Nothing more is written: the rest is read up to the file's end. */
    void complete();
    /* Waits for the hash of the whole file; completes it first. */
    FileDigestResult result();

  private:
    void run();
    bool hash_block(std::uint64_t up_to);

    int file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0;
    bool complete_ = false;
    bool stop_ = false;
    FileDigestResult result_;
    void *checksum_ = nullptr; /* GChecksum, owned */
    std::jthread thread_;
};

#endif

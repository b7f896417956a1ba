/* Runs the development daemon scripts/qzqmd-dev on the build's socket path
 * for one test, with a script of replies, and reads back the requests it
 * recorded. */
#ifndef QZ_TESTS_PROTOCOL_DEV_DAEMON_H
#define QZ_TESTS_PROTOCOL_DEV_DAEMON_H

#include <string>
#include <sys/types.h>
#include <vector>

class DevDaemon {
  public:
    DevDaemon() = default;
    DevDaemon(const DevDaemon &) = delete;
    DevDaemon &operator=(const DevDaemon &) = delete;
    ~DevDaemon();

    /* Starts the daemon with script_json as its script (empty: none) and the
     * extra command-line arguments; true once it listens. */
    bool start(const std::string &script_json, const std::vector<std::string> &extra_args = {});
    void stop();

    /* The raw bytes of every request received so far, in order. */
    std::vector<std::string> raw_requests() const;

  private:
    pid_t pid_ = -1;
    std::string dir_;
};

#endif

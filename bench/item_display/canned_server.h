/* A small UNIX-socket server that answers each request with a fixed reply
 * chosen by the request's operation, one request per connection, on a
 * thread of its own. The benchmarks run the session against it in place of
 * the daemon. */
#ifndef QZ_BENCH_CANNED_SERVER_H
#define QZ_BENCH_CANNED_SERVER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class CannedServer {
  public:
    /* replies: operation element name (as "get-mgt-item") to the whole HTTP reply. */
    CannedServer(std::string path, std::map<std::string, std::string> replies);
    ~CannedServer();
    CannedServer(const CannedServer &) = delete;
    CannedServer &operator=(const CannedServer &) = delete;

    /* Listens on the path (replacing a stale socket file): true on success. */
    bool start();
    void stop();

    /* The last request received for an operation. */
    std::string last_request(const std::string &operation);

  private:
    void serve();
    void answer(int fd);

    std::string path_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, std::string> last_requests_;
    std::mutex lock_;
    std::atomic<bool> stopping_{false};
    int listener_ = -1;
    std::thread thread_;
};

/* An HTTP reply carrying a SOAP envelope around the body element. */
std::string canned_soap_reply(const std::string &body_element);

#endif

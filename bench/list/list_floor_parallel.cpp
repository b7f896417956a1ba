// The floor of `qzqmc-mgt -P N -j list`: a minimal client making the same
// exchanges over the daemon's socket with N calls in flight (N threads, each
// item's three requests one after another on connections of their own, the
// request bytes written, the whole reply read), no SOAP built or parsed and
// no identity check of the peer. The items come back to one writer in list
// order, at most two per thread ahead of it, and each is written as the
// given JSON line through a 64 KiB buffer to standard output.
//
//     qzbench_list_floor_parallel SOCKET REQUEST_DIR ITEMS THREADS LINE_FILE
// REQUEST_DIR holds contact-server, get-item-ids, get-mgt-item,
// get-recipients-by-item-id and get-alerts-by-item-id, one request each.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exchange(const char *socket_path, const std::string &request)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              write(fd, request.data(), request.size()) == ssize_t(request.size());
    char buffer[65536];
    while (ok && !request.empty()) { /* the probe connection only connects */
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
    }
    close(fd);
    return ok;
}

/* Items handed out in order, at most `ahead` beyond the first one not yet
 * written, and marked done by the threads. */
struct Order {
    std::mutex lock;
    std::condition_variable changed;
    long next_claim = 0;
    long written = 0;
    long items;
    long ahead;
    std::vector<char> done;
    bool failed = false;

    Order(long items_, long ahead_) : items(items_), ahead(ahead_), done(static_cast<size_t>(items_), 0) {}

    long claim()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return failed || next_claim >= items || next_claim < written + ahead; });
        return failed || next_claim >= items ? -1 : next_claim++;
    }
    void complete(long item, bool ok)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            done[static_cast<size_t>(item)] = 1;
            failed = failed || !ok;
        }
        changed.notify_all();
    }
    /* Waits for the next item in order; false after a failure. */
    bool next_done()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return failed || done[static_cast<size_t>(written)]; });
        if (failed)
            return false;
        ++written;
        changed.notify_all();
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: qzbench_list_floor_parallel SOCKET REQUEST_DIR ITEMS THREADS LINE_FILE\n");
        return 2;
    }
    const char *socket_path = argv[1];
    const std::string dir = argv[2];
    const long items = atol(argv[3]);
    const long threads = atol(argv[4]);
    const std::string line = load(argv[5]);
    const char *names[] = {"get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"};
    std::string per_item[3];
    for (int i = 0; i < 3; ++i)
        per_item[i] = load(dir + "/" + names[i]);
    if (!exchange(socket_path, "") || !exchange(socket_path, load(dir + "/contact-server")) ||
        !exchange(socket_path, load(dir + "/get-item-ids")))
        return 1;
    static char block[64 * 1024];
    setvbuf(stdout, block, _IOFBF, sizeof block);
    Order order(items, 2 * threads);
    std::vector<std::thread> workers;
    for (long t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (long item; (item = order.claim()) >= 0;) {
                bool ok = true;
                for (const std::string &request : per_item)
                    ok = ok && exchange(socket_path, request);
                order.complete(item, ok);
            }
        });
    long written = 0;
    while (written < items && order.next_done()) {
        fwrite(line.data(), 1, line.size(), stdout);
        ++written;
    }
    for (std::thread &worker : workers)
        worker.join();
    return fflush(stdout) == 0 && written == items ? 0 : 1;
}

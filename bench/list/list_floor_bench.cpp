// The floor of the list benchmark: the same exchanges over the daemon's
// socket as `qzqmc-mgt list` makes (one connection per request, the request
// bytes written, the whole reply read), without building or parsing SOAP.
//
//     qzbench_list_floor SOCKET REQUEST_DIR ITEMS
// REQUEST_DIR holds contact-server, get-item-ids, get-mgt-item,
// get-recipients-by-item-id and get-alerts-by-item-id, one request each.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

static std::string load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

static bool exchange(const char *socket_path, const std::string &request)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
              write(fd, request.data(), request.size()) == ssize_t(request.size());
    char buffer[65536];
    while (ok && !request.empty()) { /* the probe connection only connects */
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
    }
    close(fd);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: qzbench_list_floor SOCKET REQUEST_DIR ITEMS\n");
        return 2;
    }
    std::string dir = argv[2];
    long items = atol(argv[3]);
    const char *names[] = {"get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"};
    std::string per_item[3];
    for (int i = 0; i < 3; ++i)
        per_item[i] = load(dir + "/" + names[i]);
    if (!exchange(argv[1], "") || !exchange(argv[1], load(dir + "/contact-server")) ||
        !exchange(argv[1], load(dir + "/get-item-ids")))
        return 1;
    for (long n = 0; n < items; ++n)
        for (const std::string &request : per_item)
            if (!exchange(argv[1], request))
                return 1;
    return 0;
}

// The canned server of the list benchmarks: answers each request on the
// socket with the reply stored for its operation, one request per
// connection, on a fixed number of worker threads that all accept on the
// same socket (so connections in flight are answered at once, as the
// development daemon does, without a thread started per connection).
//
//     qzbench_list_server SOCKET REPLY_DIR WORKERS
// REPLY_DIR holds one file per operation, named by it (get-mgt-item, ...),
// with the whole HTTP reply. Prints "ready" once it listens; ends when its
// standard input ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, std::string> load_replies(const std::string &dir)
{
    std::map<std::string, std::string> replies;
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr)
        return replies;
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + entry->d_name, std::ios::binary);
        replies[entry->d_name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    closedir(folder);
    return replies;
}

/* The request: its headers and a body of Content-Length bytes; empty when
 * the client sent nothing (the probe). */
std::string read_request(int fd)
{
    std::string data;
    char buffer[16384];
    size_t expected = std::string::npos;
    while (expected == std::string::npos || data.size() < expected) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
        const size_t head_end = data.find("\r\n\r\n");
        if (expected == std::string::npos && head_end != std::string::npos) {
            size_t length = 0;
            for (const char *name : {"Content-Length:", "content-length:"}) {
                const size_t at = data.find(name);
                if (at != std::string::npos && at < head_end)
                    length = strtoul(data.c_str() + at + strlen(name), nullptr, 10);
            }
            expected = head_end + 4 + length;
        }
    }
    return data;
}

/* The local name of the body's first element in the namespace prefix ns. */
std::string operation_of(const std::string &request)
{
    const size_t body = request.find("Body");
    size_t at = body == std::string::npos ? std::string::npos : request.find("<ns:", body);
    if (at == std::string::npos)
        return "";
    at += 4;
    const size_t end = request.find_first_of(">/ \r\n\t", at);
    return request.substr(at, end - at);
}

void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void serve(int listener, const std::map<std::string, std::string> &replies)
{
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        const std::string request = read_request(fd);
        if (!request.empty()) {
            const auto reply = replies.find(operation_of(request));
            if (reply != replies.end())
                write_all(fd, reply->second);
        }
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: qzbench_list_server SOCKET REPLY_DIR WORKERS\n");
        return 2;
    }
    const std::map<std::string, std::string> replies = load_replies(argv[2]);
    const int workers = atoi(argv[3]);
    if (replies.empty() || workers < 1) {
        fprintf(stderr, "qzbench_list_server: no replies in %s, or no workers\n", argv[2]);
        return 2;
    }
    unlink(argv[1]);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 256) != 0) {
        perror("qzbench_list_server");
        return 1;
    }
    for (int i = 0; i < workers; ++i)
        std::thread(serve, listener, std::cref(replies)).detach();
    printf("ready\n");
    fflush(stdout);
    char ignored[256];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    unlink(argv[1]);
    return 0;
}

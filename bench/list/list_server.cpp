// The canned server of the list benchmarks: answers each request on the
// socket with the reply stored for its operation, one request per
// connection, on a fixed number of worker threads that all accept on the
// same socket (so connections in flight are answered at once, as the
// development daemon does, without a thread started per connection).
//
//     qzbench_list_server SOCKET REPLY_DIR WORKERS [DELAY_MS]
// REPLY_DIR holds one file per operation, named by it (get-mgt-item, ...),
// with the whole HTTP reply; a reply larger than 1 MiB (a get-file reply
// with a large e-mail) is streamed from its file for each request instead
// of being held. DELAY_MS: each answer waits that long first, as a real
// daemon's database and file work would. Prints "ready" once it listens;
// ends when its standard input ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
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

/* A stored reply: its bytes, or for a large one the file to stream. */
struct Reply {
    std::string bytes;
    std::string path;
};

constexpr off_t LARGEST_HELD_REPLY = 1 << 20;

std::map<std::string, Reply> load_replies(const std::string &dir)
{
    std::map<std::string, Reply> replies;
    DIR *folder = opendir(dir.c_str());
    if (folder == nullptr)
        return replies;
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = dir + "/" + entry->d_name;
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (in.tellg() > LARGEST_HELD_REPLY) {
            replies[entry->d_name].path = path;
            continue;
        }
        in.seekg(0);
        replies[entry->d_name].bytes = std::string(std::istreambuf_iterator<char>(in), {});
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

void write_all(int fd, const char *bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

/* Streams the file at path to fd, 1 MiB at a time. */
void write_file(int fd, const std::string &path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(file, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        write_all(fd, buffer.data(), static_cast<size_t>(n));
    }
    close(file);
}

void serve(int listener, const std::map<std::string, Reply> &replies, int delay_ms)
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
            if (reply != replies.end() && delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            if (reply != replies.end() && reply->second.path.empty())
                write_all(fd, reply->second.bytes.data(), reply->second.bytes.size());
            else if (reply != replies.end())
                write_file(fd, reply->second.path);
        }
        close(fd);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: qzbench_list_server SOCKET REPLY_DIR WORKERS [DELAY_MS]\n");
        return 2;
    }
    const std::map<std::string, Reply> replies = load_replies(argv[2]);
    const int workers = atoi(argv[3]);
    const int delay_ms = argc == 5 ? atoi(argv[4]) : 0;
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
        std::thread(serve, listener, std::cref(replies), delay_ms).detach();
    printf("ready\n");
    fflush(stdout);
    char ignored[256];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    unlink(argv[1]);
    return 0;
}

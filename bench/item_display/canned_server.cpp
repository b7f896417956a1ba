/* The canned-reply server of the benchmarks. */
#include "canned_server.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/* Reads one request: the headers and a body of Content-Length bytes. */
std::string read_request(int fd)
{
    // Stays npos until the blank line after the headers arrives, then holds the full request size,
    // so the loop ends without waiting for the client to close.
    std::string data;
    char buffer[16384];
    size_t expected = std::string::npos;
    while (expected == std::string::npos || data.size() < expected) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // End of stream or a read error ends the loop early, and the caller gets whatever arrived,
        // possibly nothing.
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
        size_t head_end = data.find("\r\n\r\n");
        // The search covers all data so far, since the blank line may be split between two reads.
        if (expected == std::string::npos && head_end != std::string::npos) {
            size_t length = 0;
            size_t at = data.find("Content-Length: ");
            if (at != std::string::npos && at < head_end)
                length = std::stoul(data.substr(at + 16));
            // With the blank line at offset 120 and a Content-Length of 300, this gives 120 + 4 +
            // 300 = 424; without that header the length counts as 0.
            expected = head_end + 4 + length;
        }
    }
    return data;
}

/* The operation element's local name in a request body. */
std::string operation_of(const std::string &request)
{
    // A body starting "<SOAP-ENV:Body><ns:get-mgt-item>" yields "get-mgt-item"; any other prefix
    // spelling yields an empty name.
    size_t at = request.find("<SOAP-ENV:Body><ns:");
    if (at == std::string::npos)
        return "";
    at += strlen("<SOAP-ENV:Body><ns:");
    size_t end = request.find_first_of(">/ ", at);
    return request.substr(at, end - at);
}

// Repeats after short writes and interrupted calls; any other failure drops the rest without
// telling the caller.
void write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string canned_soap_reply(const std::string &body_element)
{
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:qzqmd\"><SOAP-ENV:Body>" +
        body_element + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return "HTTP/1.1 200 OK\r\nServer: qzqmd\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

CannedServer::CannedServer(std::string path, std::map<std::string, std::string> replies)
    : path_(std::move(path)), replies_(std::move(replies))
{
}

CannedServer::~CannedServer()
{
    stop();
}

bool CannedServer::start()
{
    std::string parent = path_.substr(0, path_.rfind('/'));
    std::string command = "mkdir -p '" + parent + "'";
    if (!parent.empty() && system(command.c_str()) != 0)
        return false;
    // bind fails if the path already exists, so a leftover socket file has to go first.
    unlink(path_.c_str());
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0)
        return false;
    // Started only once the socket listens, so clients can connect as soon as start returns true.
    thread_ = std::thread([this] { serve(); });
    return true;
}

void CannedServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (listener_ < 0)
        return;
    stopping_ = true;
    // Wakes the thread blocked in accept; the descriptor is closed only after the join, so serve
    // never uses a closed one.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
    close(listener_);
    listener_ = -1;
    unlink(path_.c_str());
}

std::string CannedServer::last_request(const std::string &operation)
{
    std::lock_guard<std::mutex> guard(lock_);
    // An operation not yet requested gives an empty string.
    return last_requests_[operation];
}

void CannedServer::serve()
{
    while (!stopping_) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        answer(fd);
        close(fd);
    }
}

void CannedServer::answer(int fd)
{
    std::string request = read_request(fd);
    std::string operation = operation_of(request);
    {
        // Stored before the reply is written, so a client that has its reply can already look up
        // its request.
        std::lock_guard<std::mutex> guard(lock_);
        last_requests_[operation] = request;
    }
    auto reply = replies_.find(operation);
    // An operation without a reply gets no bytes, just the close in serve.
    if (reply != replies_.end())
        write_all(fd, reply->second);
}

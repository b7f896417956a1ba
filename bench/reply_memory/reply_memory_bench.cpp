/* Peak resident memory of decoding one recipients reply, in a child process
 * each, as a ratio against the reply's own size and against a floor measured
 * in the same run: a reply of the same size whose one member holds all its
 * bytes. The worst case is a reply of millions of empty members ("<i/>",
 * four bytes each): what each decoded member costs shows there; next to it
 * the same size of plain addresses.
 *
 *     qzbench_reply_memory [MEMBER_BYTES]   (default 67108864: 16777216
 *                                            empty members, the member cap)
 */
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "canned_server.h"
#include "protocol/memory_transport.h"
#include "protocol/session_internal.h"

namespace {

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::stol(line.substr(length));
    return -1;
}

std::string recipients_reply(const std::string &members)
{
    return canned_soap_reply("<ns:get-recipients-by-item-idResponse><array>" + members +
                             "</array></ns:get-recipients-by-item-idResponse>");
}

std::string repeated(const std::string &member, size_t count)
{
    std::string out;
    out.reserve(member.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += member;
    return out;
}

struct Measured {
    bool ok = false;
    long peak_kib = 0;
    int64_t members = 0;
};

/* Decodes reply as get-recipients-by-item-id in a child: the peak resident
 * memory above that before the call (the reply's bytes are resident already). */
Measured measure(const std::string &reply)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        QmSession *session = session_new_unchecked();
        memory_transport_attach(session->context);
        memory_transport_set_reply(reply.data(), reply.size());
        /* Free memory that the parent's heap kept resident would hide what the call takes. */
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        Measured m;
        m.ok = load_item_recipients(session, 1) == 0;
        m.peak_kib = status_kib("VmHWM:") - before;
        m.members = session->item->recipient_count;
        if (write(channel[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    Measured m;
    if (read(channel[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m))
        m.ok = false;
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    const size_t member_bytes = argc > 1 ? strtoull(argv[1], nullptr, 10) : QM_MAX_ARRAY_MEMBERS * 4;
    struct Case {
        const char *what;
        std::string member;
    };
    const Case cases[] = {
        {"empty members <i/>", "<i/>"},
        {"addresses <item>user@example.com</item>", "<item>user@example.com</item>"},
    };
    printf("%-42s %10s %12s %12s %10s %10s\n", "reply", "members", "reply MiB", "peak MiB", "x reply",
           "x floor");
    for (const Case &c : cases) {
        const size_t members = member_bytes / c.member.size();
        const std::string reply = recipients_reply(repeated(c.member, members));
        /* The floor: one member as long as all of them together. */
        const std::string floor_reply =
            recipients_reply("<i>" + std::string(members * c.member.size() - 7, 'a') + "</i>");
        const Measured floor = measure(floor_reply);
        const Measured got = measure(reply);
        if (!floor.ok || !got.ok || got.members != static_cast<int64_t>(members)) {
            fprintf(stderr, "%s: the reply was not decoded (%lld members)\n", c.what,
                    static_cast<long long>(got.members));
            return 1;
        }
        const double reply_mib = reply.size() / 1048576.0;
        printf("%-42s %10zu %12.1f %12.1f %10.2f %10.2f\n", c.what, members, reply_mib, got.peak_kib / 1024.0,
               got.peak_kib / 1024.0 / reply_mib, static_cast<double>(got.peak_kib) / floor.peak_kib);
        printf("%-42s %10d %12.1f %12.1f %10.2f\n", "  floor: one member of the same size", 1,
               floor_reply.size() / 1048576.0, floor.peak_kib / 1024.0, floor.peak_kib / 1024.0 / reply_mib);
    }
    return 0;
}

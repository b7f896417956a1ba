/* The time limit of the session's calls: a reply that does not come or
 * comes one byte at a time, an attachment that stalls, a listener that
 * never takes the connection, each ending the call within the limit
 * (result 9, ETIMEDOUT told once); a reply within the limit, or no limit at
 * all, still comes. */
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dev_daemon.h"
#include "protocol/qmsession.h"
#include "qz_config.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<int> told_errnos;
void record_failure(const char *, int errnum)
{
    told_errnos.push_back(errnum);
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct TimeoutCase {
    const char *name;
    const char *script;
    unsigned limit; /* seconds; 0: none */
    int result;     /* of count_items: the count, or -1 */
    int told;       /* the error told to the owner, 0: none */
    double least;   /* the call lasts at least this many seconds */
    double most;    /* and at most this many */
};

class CallLimit : public ::testing::TestWithParam<TimeoutCase> {
  protected:
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_P(CallLimit, EndsTheCallWhenTheDaemonIsSilent)
{
    const TimeoutCase &c = GetParam();
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start(c.script, {"--sample"}));
    told_errnos.clear();
    const QmEvents events = {record_failure, nullptr, false, 0, c.limit};
    QmSession *session = session_create(&events, nullptr);
    ASSERT_NE(session, nullptr);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(count_items(session), c.result);
    const double took = seconds_since(start);
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
    EXPECT_EQ(session_connect_errno(session), c.told);
    EXPECT_EQ(told_errnos, c.told ? std::vector<int>{c.told} : std::vector<int>{});
    session_destroy(session);
}

INSTANTIATE_TEST_SUITE_P(
    Session, CallLimit,
    ::testing::Values(TimeoutCase{"silent_daemon", R"({"get-item-count": [{"kind": "normal", "delay": 30}]})",
                                  1, -1, ETIMEDOUT, 0.9, 10},
                      TimeoutCase{"answer_within_the_limit",
                                  R"({"get-item-count": [{"kind": "normal", "delay": 0.5}]})", 2, 5, 0, 0.4,
                                  10},
                      TimeoutCase{"no_limit", R"({"get-item-count": [{"kind": "normal", "delay": 2.5}]})", 0,
                                  5, 0, 2.4, 20},
                      /* Each byte comes well within the limit, the answer as a whole never. */
                      TimeoutCase{"trickling_daemon",
                                  R"({"get-item-count": [{"kind": "normal", "byte_delay": 0.3}]})", 1, -1,
                                  ETIMEDOUT, 0.9, 10}),
    [](const ::testing::TestParamInfo<TimeoutCase> &info) { return std::string(info.param.name); });

std::string drain(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
}

/* An attachment that stalls after its first bytes: what came stays, the
 * call fails at the limit, in the plain and in the watched (pager's)
 * transfer alike. */
TEST(CallLimit, StalledAttachmentEndsTheTransfer)
{
    signal(SIGPIPE, SIG_IGN);
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start(R"({"get-file": {"kind": "file", "size": 200000, "chunk_size": 1000,
                                              "pause_after": 3000, "pause": 30}})",
                             {"--sample"}));
    const QmEvents events = {record_failure, nullptr, false, 0, 1};
    QmSession *session = session_create(&events, nullptr);
    ASSERT_NE(session, nullptr);
    for (const bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watched" : "plain");
        told_errnos.clear();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string received;
        std::thread reader([&] { received = drain(fds[0]); });
        const Clock::time_point start = Clock::now();
        int result = 0;
        if (watched) {
            PipeFetch outcome{};
            result = fetch_file_to_pipe(session, DATABASE_ID, "1", fds[1], -1, &outcome);
            if (!outcome.fd_closed)
                close(fds[1]);
        } else {
            int closed = 0;
            result = fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed);
            if (!closed)
                close(fds[1]);
        }
        reader.join();
        close(fds[0]);
        EXPECT_EQ(result, 9);
        EXPECT_LE(seconds_since(start), 10);
        EXPECT_EQ(received.size(), 3000u);
        EXPECT_EQ(told_errnos, std::vector<int>{ETIMEDOUT});
    }
    session_destroy(session);
}

/* A listener whose backlog is full never takes the connection: the connect
 * gives up at the limit. */
TEST(ConnectLimit, FullBacklogTimesOut)
{
    char folder[] = "/tmp/qz-backlog-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/s";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    /* Fill the backlog with connections nobody accepts. */
    std::vector<int> waiting;
    for (;;) {
        int errnum = 0;
        const int fd = connect_daemon_socket(path.c_str(), &errnum, 1);
        if (fd < 0) {
            EXPECT_EQ(errnum, ETIMEDOUT);
            break;
        }
        waiting.push_back(fd);
        ASSERT_LT(waiting.size(), 64u);
    }
    const Clock::time_point start = Clock::now();
    int errnum = 0;
    EXPECT_EQ(connect_daemon_socket(path.c_str(), &errnum, 1), -1);
    EXPECT_EQ(errnum, ETIMEDOUT);
    const double took = seconds_since(start);
    EXPECT_GE(took, 0.9);
    EXPECT_LE(took, 10);
    for (int fd : waiting)
        close(fd);
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace

/* The client's words for the first contact with the daemon: the handshake's
 * outcomes and the connection that cannot be made, as the user reads them on
 * stderr, against the development daemon. */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/core/client.h"
#include "client/core/daemon_contact.h"
#include "dev_daemon.h"
#include "messages/qzmres.h"
#include "qz_config.h"

namespace {

// Sets the process-wide catalog once and keeps it for later tests. A failed open is not reported
// here; the catalog then stays null, and the comparisons of message texts have to show it.
void load_english_catalog()
{
    if (client_state.catalog != nullptr)
        return;
    QzmRes *catalog = nullptr;
    if (qzmres_open_embedded("resource_en.qzr", QZ_CATALOGS_BIN, &catalog, "UTF-8") == QZMRES_OK)
        client_state.catalog = catalog;
}

// One outcome: args go to the daemon's command line, created tells whether a session must result,
// and message is the complete stderr text, empty when the client must stay silent.
struct HandshakeCase {
    const char *name;
    std::vector<std::string> args;
    bool created;
    const char *message;
};

class HandshakeMessage : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeMessage, PrintedByTheClient)
{
    load_english_catalog();
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start("", GetParam().args));
    // The capture spans just the opening of the session, so that the comparison can be exact.
    testing::internal::CaptureStderr();
    QmSession *session = open_client_session(getuid());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
    EXPECT_EQ(session != nullptr, GetParam().created);
    // Reached with a null session in the three cases that create none.
    session_destroy(session);
}

// An absent code is accepted like a matching one. Code 5 ends without a session and without a
// word, whereas code 32 and a fault each have a message of their own. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, HandshakeMessage,
    ::testing::Values(
        HandshakeCase{"accepted", {}, true, ""},
        HandshakeCase{"code_absent", {"--handshake-omit-code"}, true, ""},
        HandshakeCase{"mismatch", {"--handshake-code", "32"}, false, "Version mismatch\n"},
        HandshakeCase{"refused", {"--handshake-code", "5"}, false, ""},
        HandshakeCase{"fault", {"--handshake-fault", "31"}, false, "Unknown error during version check\n"}),
    [](const ::testing::TestParamInfo<HandshakeCase> &info) { return std::string(info.param.name); });

TEST(ClientSession, UnreachableDaemonGivesUnknownError)
{
    load_english_catalog();
    // Writing to a socket whose peer is gone raises SIGPIPE, which would end the whole test
    // process; ignored, it leaves the write to fail with EPIPE. The setting outlasts this test.
    signal(SIGPIPE, SIG_IGN);
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start(""));
    QmSession *session = open_client_session(getuid());
    ASSERT_NE(session, nullptr);
    // Stopped only after the handshake, so that the failure meets an open session and not its
    // creation.
    daemon.stop();
    testing::internal::CaptureStderr();
    // The two calls tell failure differently: a status of 9 here, a count of -1 below, where 0
    // would mean an empty quarantine.
    EXPECT_EQ(delete_all_items(session), 9);
    EXPECT_EQ(count_items(session), -1);
    // One report anywhere in the text is enough; this does not show that both calls printed one.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to connect to qzqmd at"),
              std::string::npos);
    session_destroy(session);
}

/* The refusal of a daemon running as another user names the path and both
 * user IDs as unsigned numbers, the largest included. */
TEST(PeerRefusedReport, NamesPathAndBothUserIds)
{
    load_english_catalog();
    // 4294967294 is 2^32 - 2 and would appear as -2 if it were printed as a signed int.
    const struct {
        uid_t peer;
        uid_t expected;
        const char *text;
    } cases[] = {
        {1, 0, "The process answering on /run/q.sock runs as user ID 1, not as the expected user ID 0\n"},
        {4294967294u, 65534,
         "The process answering on /run/q.sock runs as user ID 4294967294, not as the expected user ID "
         "65534\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peer);
        testing::internal::CaptureStderr();
        report_peer_refused("/run/q.sock", c.peer, c.expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}

/* The report names the socket path as given, however long, with the system's text. */
TEST(ConnectReport, NamesThePathAsGiven)
{
    load_english_catalog();
    // The second path has 155 characters, more than the 108 bytes Linux has for a socket address's
    // path, so a report that took the path from such an address would cut it.
    const std::string paths[] = {QZQMD_SOCKET_PATH, "/tmp/" + std::string(150, 's')};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        report_connect_failure(path.c_str(), ENOENT);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to connect to qzqmd at " + path + " (" + strerror(ENOENT) + ")\n");
    }
}

} // namespace

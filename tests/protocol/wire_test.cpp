/* The session against the development daemon: the bytes of every request,
 * one connection per call, the handshake outcomes, faults, reply forms and
 * the streaming of get-file into a pipe. */
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "dev_daemon.h"
#include "protocol/qmsession.h"
#include "qz_config.h"

namespace {

// The requests are compared byte for byte, so the order of the namespace attributes, the single
// spaces and the one line break after the XML declaration all count. The adjacent literals join
// into one string.
const char ENVELOPE_OPEN[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:qzqmd\"><SOAP-ENV:Body>";
/* The runtime ends the envelope with a line break, counted in Content-Length. */
const char ENVELOPE_CLOSE[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

/* The whole request the daemon must receive for a body element. */
std::string golden_request(const std::string &element)
{
    // The body is put together first because Content-Length needs its size. size() counts bytes,
    // not characters, so a two-byte UTF-8 letter adds two.
    std::string body = std::string(ENVELOPE_OPEN) + element + ENVELOPE_CLOSE;
    // The order of the headers is part of the comparison too. The empty line after SOAPAction ends
    // the headers, and the body follows with nothing in between.
    return "POST /qzqmd HTTP/1.1\r\nHost: localhost\r\nUser-Agent: gSOAP/2.7\r\n"
           "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\nSOAPAction: \"\"\r\n\r\n" + body;
}

// Base of the tests that need one daemon and one session. The test framework builds a new object
// for each test, so no script or session carries over from one test to the next.
class SessionTest : public ::testing::Test {
  protected:
    // With the default action, a write to a pipe or socket whose reader has gone would end the
    // whole test program. Ignored, the signal becomes a failed write with EPIPE, which the session
    // can turn into a result.
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
    // This runs before the members are destroyed, so the session ends while the daemon object
    // still exists.
    void TearDown() override { session_destroy(session); }

    /* Starts the daemon with a script and opens a session. */
    void open(const std::string &script, const std::vector<std::string> &args = {})
    {
        // The daemon has to run before the session is created, because session_create already
        // sends the contact-server request and waits for its outcome.
        ASSERT_TRUE(daemon.start(script, args));
        session = session_create(nullptr, nullptr);
        ASSERT_NE(session, nullptr);
    }

    DevDaemon daemon;
    // Tests borrow this pointer; TearDown is what destroys the session.
    QmSession *session = nullptr;
};

// One operation and the body element it must put on the wire.
struct RequestCase {
    const char *name;
    // Whatever the operation returns is dropped, as only the bytes sent are compared.
    std::function<void(QmSession *)> call;
    // The element as sent, with markup characters already escaped.
    const char *element;
};

// SessionTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RequestBytes : public SessionTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestBytes, MatchGoldenBytes)
{
    open("");
    GetParam().call(session);
    std::vector<std::string> requests = daemon.raw_requests();
    // The first request is the handshake made in open, the second the operation itself. The check
    // must stop the test on failure because both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    // QZQMC_VERSION is a string literal pasted between its neighbours, so the expected handshake
    // follows the configured version.
    EXPECT_EQ(requests[0],
              golden_request("<ns:contact-server><version-number>" QZQMC_VERSION "</version-number>"
                             "</ns:contact-server>"));
    EXPECT_EQ(requests[1], golden_request(GetParam().element));
}

// At namespace scope so that the lambdas below can use it without a capture. Its contents are not
// checked.
ItemIdArray ids;

// A search splits at its first equals sign: "a=b=c" gives key a and value b=c. Without the sign no
// value element is sent, while "alert_name=" sends an empty one. The ids cover both ends of the
// 64-bit range; the lowest is written as a subtraction because 9223372036854775808 does not fit a
// signed literal. QUEUE_ID travels as cond-type 2 and DATABASE_ID as 1.
INSTANTIATE_TEST_SUITE_P(
    AllOperations, RequestBytes,
    ::testing::Values(
        RequestCase{"list", [](QmSession *s) { list_item_ids(s, &ids); },
                    "<ns:get-item-ids></ns:get-item-ids>"},
        RequestCase{"search", [](QmSession *s) { search_item_ids(s, "alert_type=worm", &ids); },
                    "<ns:get-item-ids-by><key>alert_type</key><value>worm</value></ns:get-item-ids-by>"},
        RequestCase{"search_split_at_first", [](QmSession *s) { search_item_ids(s, "a=b=c", &ids); },
                    "<ns:get-item-ids-by><key>a</key><value>b=c</value></ns:get-item-ids-by>"},
        RequestCase{"search_without_value", [](QmSession *s) { search_item_ids(s, "alert_name", &ids); },
                    "<ns:get-item-ids-by><key>alert_name</key></ns:get-item-ids-by>"},
        RequestCase{"search_empty_value", [](QmSession *s) { search_item_ids(s, "alert_name=", &ids); },
                    "<ns:get-item-ids-by><key>alert_name</key><value/></ns:get-item-ids-by>"},
        RequestCase{"search_utf8_and_markup",
                    [](QmSession *s) { search_item_ids(s, "k=\xc3\xa9\xe2\x82\xac<&", &ids); },
                    "<ns:get-item-ids-by><key>k</key><value>\xc3\xa9\xe2\x82\xac&lt;&amp;</value></"
                    "ns:get-item-ids-by>"},
        RequestCase{"count", [](QmSession *s) { count_items(s); }, "<ns:get-item-count></ns:get-item-count>"},
        RequestCase{"item", [](QmSession *s) { load_item(s, -9223372036854775807LL - 1); },
                    "<ns:get-mgt-item><id>-9223372036854775808</id></ns:get-mgt-item>"},
        RequestCase{"recipients", [](QmSession *s) { load_item_recipients(s, 17); },
                    "<ns:get-recipients-by-item-id><id>17</id></ns:get-recipients-by-item-id>"},
        RequestCase{"alerts", [](QmSession *s) { load_item_alerts(s, 9223372036854775807LL); },
                    "<ns:get-alerts-by-item-id><id>9223372036854775807</id></ns:get-alerts-by-item-id>"},
        RequestCase{
            "file",
            [](QmSession *s) { fetch_file_to_descriptor_tracked(s, QUEUE_ID, "16358-mHMeQX", -1, nullptr); },
            "<ns:get-file><cond-type>2</cond-type><value>16358-mHMeQX</value></ns:get-file>"},
        RequestCase{
            "delete", [](QmSession *s) { delete_item(s, DATABASE_ID, "123"); },
            "<ns:delete-item-by-cond><cond-type>1</cond-type><value>123</value></ns:delete-item-by-cond>"},
        RequestCase{"delete_span", [](QmSession *s) { delete_items_in_time_span(s, 86400, 4294967295u); },
                    "<ns:delete-item-time-span><time-a>86400</time-a><time-b>4294967295</time-b>"
                    "</ns:delete-item-time-span>"},
        RequestCase{"delete_all", [](QmSession *s) { delete_all_items(s); },
                    "<ns:delete-all></ns:delete-all>"},
        RequestCase{"reprocess", [](QmSession *s) { reprocess_item(s, QUEUE_ID, "1-a"); },
                    "<ns:restore-file><cond-type>2</cond-type><value>1-a</value></ns:restore-file>"},
        RequestCase{"deliver", [](QmSession *s) { deliver_item(s, DATABASE_ID, "5"); },
                    "<ns:deliver-mail><cond-type>1</cond-type><value>5</value></ns:deliver-mail>"}),
    [](const ::testing::TestParamInfo<RequestCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, EveryCallOpensItsOwnConnection)
{
    // The expected count of 5 comes from the sample data, so the tests that check for 5 start the
    // daemon with this argument.
    open("", {"--sample"});
    EXPECT_EQ(count_items(session), 5);
    EXPECT_EQ(count_items(session), 5);
    /* The daemon answers one request per connection: three answers, three connections. */
    EXPECT_EQ(daemon.raw_requests().size(), 3u);
}

struct FaultCase {
    const char *name;
    // One reply object in JSON, placed as the sole entry of the delete-all list.
    const char *reply;
    int result;
};

class FaultResults : public SessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultResults, GiveTheFaultsCodeOrUnknown)
{
    // For the first case the script becomes {"delete-all": [{"kind": "fault", "code": 8}]}. Only
    // delete-all is scripted, so the handshake in open still succeeds.
    open(std::string("{\"delete-all\": [") + GetParam().reply + "]}");
    EXPECT_EQ(delete_all_items(session), GetParam().result);
}

// A fault whose code is a bare number gives that number, even 99. A prefixed code, one too large
// for an int, a SOAP 1.2 fault, or a reply that is broken, missing or of the wrong name or type
// gives 9. An ec child in an ordinary response is not a fault: 31 there still gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultResults,
    ::testing::Values(
        FaultCase{"unprefixed_number", R"({"kind": "fault", "code": 8})", 8},
        FaultCase{"unknown_search_key", R"({"kind": "fault", "code": 35})", 35},
        FaultCase{"code_without_row", R"({"kind": "fault", "code": 99})", 99},
        FaultCase{"soap_server", R"({"kind": "fault", "code": "SOAP-ENV:Server"})", 9},
        FaultCase{"number_in_namespace", R"({"kind": "fault", "code": "SOAP-ENV:8"})", 9},
        /* The runtime mangles a code with blanks around it; it is no result code. */
        FaultCase{"blanks_around_number", R"({"kind": "fault", "code": " 8 "})", 9},
        FaultCase{"out_of_range", R"({"kind": "fault", "code": "99999999999"})", 9},
        FaultCase{"soap12_fault", R"({"kind": "fault12", "code": "8"})", 9},
        FaultCase{"error_code_without_fault", R"({"kind": "response", "children": [["ec", 31]]})", 0},
        FaultCase{"not_xml", R"({"kind": "body", "body": "hello"})", 9},
        FaultCase{"wrong_element", R"({"kind": "response", "element": "get-item-countResponse"})", 9},
        FaultCase{"wrong_namespace", R"({"kind": "response", "namespace": "urn:other"})", 9},
        FaultCase{"closed_without_reply", R"({"kind": "close"})", 9},
        FaultCase{"cut_off_reply", R"({"kind": "close", "after": 300})", 9},
        FaultCase{"incompatible_type",
                  R"({"kind": "response", "children": [["ec", "x", {"xsi:type": "xsd:dateTime"}]]})", 9}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

/* What a session told its owner: every connect failure, in order. */
struct ConnectFailure {
    // A copy, so the record does not depend on how long the callback's pointer stays valid.
    std::string path;
    int errnum;
};
// Shared by the tests below, so each of them clears it before its first call that may fail.
std::vector<ConnectFailure> told_failures;
void record_connect_failure(const char *path, int errnum)
{
    told_failures.push_back({path, errnum});
}
// The last value is the time limit in seconds; 0 sets none.
const QmEvents RECORDING_EVENTS = {record_connect_failure, nullptr, false, 0, 0};

/* A call that cannot connect gives the unknown error, tells the owner once
 * with the socket path and the system's error, and leaves the error in the
 * session; the next call that connects clears it. The session itself prints nothing. */
TEST(Session, UnreachableDaemonIsToldAndRecorded)
{
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start("", {"--sample"}));
    told_failures.clear();
    // Created while the daemon is up, since the handshake needs it. The daemon is stopped only
    // afterwards, so the failures below come from later calls and not from session_create.
    QmSession *session = session_create(&RECORDING_EVENTS, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session_connect_errno(session), 0);
    daemon.stop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(delete_all_items(session), 9);
    const int first_errno = session_connect_errno(session);
    // Which error comes depends on the socket file: ENOENT when it is gone, ECONNREFUSED when it
    // remains but nobody listens.
    EXPECT_TRUE(first_errno == ENOENT || first_errno == ECONNREFUSED) << first_errno;
    // count_items returns the count itself, so its failure is -1 and not the result code 9.
    EXPECT_EQ(count_items(session), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(told_failures.size(), 2u);
    for (const ConnectFailure &told : told_failures) {
        EXPECT_EQ(told.path, QZQMD_SOCKET_PATH);
        EXPECT_EQ(told.errnum, first_errno);
    }
    EXPECT_EQ(session_connect_errno(session), first_errno);

    ASSERT_TRUE(daemon.start("", {"--sample"}));
    // The same session works again after the restart without a new handshake by the test, because
    // a call opens its own connection.
    EXPECT_EQ(count_items(session), 5);
    EXPECT_EQ(session_connect_errno(session), 0);
    // Still two: a successful call tells the owner nothing.
    EXPECT_EQ(told_failures.size(), 2u);
    session_destroy(session);
}

/* The probe tells the same failure; without events it is silent. */
TEST(Probe, ToldWhenTheSocketIsMissing)
{
    told_failures.clear();
    testing::internal::CaptureStderr();
    // No daemon has been started yet in this test, so the probe must find nobody listening at the
    // configured path.
    EXPECT_EQ(probe_daemon(&RECORDING_EVENTS), -1);
    EXPECT_EQ(probe_daemon(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Two probes failed but only the first had events to tell.
    ASSERT_EQ(told_failures.size(), 1u);
    EXPECT_EQ(told_failures[0].path, QZQMD_SOCKET_PATH);
    EXPECT_TRUE(told_failures[0].errnum == ENOENT || told_failures[0].errnum == ECONNREFUSED);

    DevDaemon daemon;
    ASSERT_TRUE(daemon.start(""));
    EXPECT_EQ(probe_daemon(&RECORDING_EVENTS), 0);
    EXPECT_EQ(told_failures.size(), 1u);
}

/* A path longer than the socket address holds is cut to 107 characters, so
 * a socket listening at the cut path is reached; a path that reaches nothing
 * gives the system's error. */
TEST(Connect, PathIsCutTo107Characters)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir_template[] = "/tmp/qz-connect-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string cut = std::string(dir_template) + "/";
    // The folder name has 22 characters and the slash makes 23, so 84 letters fill the path up to
    // 107.
    cut += std::string(107 - cut.size(), 's');
    ASSERT_EQ(cut.size(), 107u);

    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux. The 107 copied here leave the last one at the zero set
    // above, which ends the string.
    memcpy(address.sun_path, cut.c_str(), cut.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Nobody accepts in this test. A connect to a Unix stream socket succeeds once it is queued,
    // and the backlog has room for the two expected here.
    ASSERT_EQ(listen(listener, 4), 0);

    struct Case {
        std::string path;
        bool connects;
    };
    // The exact path and a longer one must reach the same listener. The path of 106 characters
    // names no file and gives ENOENT, which shows that the cut is not made one character earlier.
    const Case cases[] = {
        {cut, true},
        {cut + "-beyond-the-address", true},
        {cut.substr(0, 106), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        int errnum = 0;
        int fd = connect_daemon_socket(c.path.c_str(), &errnum);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fd >= 0, c.connects);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(errnum, c.connects ? 0 : ENOENT);
        EXPECT_EQ(err, "");
    }
    close(listener);
    // The socket file outlives its descriptor, and rmdir needs an empty folder, so the file goes
    // first.
    unlink(cut.c_str());
    rmdir(dir_template);
}

struct HandshakeCase {
    const char *name;
    // Command-line arguments that make the daemon answer the handshake in a given way.
    std::vector<std::string> args;
    // NONE means that a session must be returned.
    SessionFailure failure;
};

class Handshake : public ::testing::TestWithParam<HandshakeCase> {};

/* The session reports the handshake's outcome to its caller and prints nothing. */
TEST_P(Handshake, DecidesTheSession)
{
    DevDaemon daemon;
    ASSERT_TRUE(daemon.start("", GetParam().args));
    testing::internal::CaptureStderr();
    // Starts at a value no case expects, so an accepted handshake must also write its outcome,
    // NONE, over it.
    SessionFailure failure = SessionFailure::NO_MEMORY;
    QmSession *session = session_create(nullptr, &failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(session != nullptr, GetParam().failure == SessionFailure::NONE);
    EXPECT_EQ(failure, GetParam().failure);
    session_destroy(session);
}

// A reply without a code counts as accepted. Code 32 is reported as a version mismatch and another
// code, such as 5, as a refusal. A fault is a failed handshake whatever number it carries, here
// 31.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Handshake,
    ::testing::Values(HandshakeCase{"accepted", {}, SessionFailure::NONE},
                      HandshakeCase{"code_absent", {"--handshake-omit-code"}, SessionFailure::NONE},
                      HandshakeCase{"mismatch", {"--handshake-code", "32"}, SessionFailure::VERSION_MISMATCH},
                      HandshakeCase{"refused", {"--handshake-code", "5"}, SessionFailure::HANDSHAKE_REFUSED},
                      HandshakeCase{"fault", {"--handshake-fault", "31"}, SessionFailure::HANDSHAKE_FAILED}),
    [](const ::testing::TestParamInfo<HandshakeCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, ResponseChildrenInAnyOrderAndUnknownOnesSkipped)
{
    // The array lists the column names first and then their values in the same order: subject
    // pairs with Hello and timestamp with 86400. The extra, more and other children are unknown to
    // the session and must not disturb the result.
    open(R"({"get-mgt-item": [{"kind": "response", "children": [["extra", "x"],
             ["array", ["subject", "timestamp", "Hello", "86400"]], ["more", {"raw": "<a><b/></a>"}]]}],
             "get-item-ids": [{"kind": "response", "children": []}],
             "get-item-count": [{"kind": "response", "children": [["other", 1]]}]})");
    EXPECT_EQ(load_item(session, 1), 0);
    // load_item leaves what it read in the session, not in an argument.
    EXPECT_EQ(session->item->timestamp, 86400u);
    EXPECT_STREQ(session->item->subject, "Hello");
    // Starts with a count of 7 to show that a reply without an array overwrites it with an empty
    // result.
    ItemIdArray out{7, nullptr};
    EXPECT_EQ(list_item_ids(session, &out), 0);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.ids, nullptr);
    // A valid reply that lacks the count gives 0; -1 is kept for failed calls.
    EXPECT_EQ(count_items(session), 0);
}

TEST_F(SessionTest, IdsArriveInTheDaemonsOrder)
{
    // The ids are not in sorted order and one is negative, so sorting them or dropping the sign
    // would show.
    open(R"({"get-item-ids-by": [{"kind": "response", "children": [["array", [17, 42, -3]]]}]})");
    ItemIdArray out{};
    ASSERT_EQ(search_item_ids(session, "alert_type=worm", &out), 0);
    ASSERT_EQ(out.count, 3);
    EXPECT_EQ(out.ids[0], 17);
    EXPECT_EQ(out.ids[1], 42);
    EXPECT_EQ(out.ids[2], -3);
    // The id array belongs to the caller, who releases it with free.
    free(out.ids);
}

/* Reads everything from fd until its end. */
std::string drain(int fd)
{
    std::string data;
    char buffer[65536];
    ssize_t n;
    // read returns 0 only when every write end of the pipe is closed, so until then this loop
    // waits. An error ends it as well.
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<size_t>(n));
    return data;
}

TEST_F(SessionTest, AttachmentInChunkRecordsArrivesWholeInAPipe)
{
    // Not a multiple of the chunk size: 5242883 bytes make 80 chunks of 65521 and a last one of
    // 1203, so a short final chunk is covered too.
    const std::string content(5 * 1024 * 1024 + 3, 'x');
    open(R"({"get-file": [{"kind": "file", "data": ")" + content + R"(", "chunk_size": 65521}]})");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    // The content is far larger than a pipe holds. Without a reader running at the same time the
    // fetch would block on a full pipe.
    std::thread reader([&] { received = drain(fds[0]); });
    int closed = 0;
    EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed), 0);
    // The fetch has closed the write end itself. That is also what lets drain finish, so the join
    // below can return.
    EXPECT_EQ(closed, 1);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received.size(), content.size());
    // Compared as a plain condition so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(received == content);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the stream closes the write end";
}

TEST_F(SessionTest, ReaderThatHasGoneGivesUnknownError)
{
    open(R"({"get-file": [{"kind": "file", "size": 4194304, "chunk_size": 65536}]})");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the only read end closed before the fetch, writing to the pipe fails with EPIPE.
    close(fds[0]);
    int closed = 0;
    EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed), 9);
    EXPECT_EQ(session->context != nullptr, true);
    // The write end is closed after a failed transfer too, so the caller must check this flag
    // before closing it.
    EXPECT_EQ(closed, 1);
}

TEST_F(SessionTest, FileWithoutAttachmentLeavesTheDescriptorToTheCaller)
{
    // The two replies are used in turn: a success without an attachment, then a fault.
    open(R"({"get-file": [{"kind": "file", "no_attachment": true}, {"kind": "fault", "code": 8}]})");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Starts at 1 to show that the call resets it when it leaves the descriptor open.
    int closed = 1;
    EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed), 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed), 8);
    EXPECT_EQ(closed, 0);
    // Must come before drain, which would otherwise wait without end for this process's own write
    // end.
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]), "");
    close(fds[0]);
}

} // namespace

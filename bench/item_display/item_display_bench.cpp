/* What showing one item costs in session calls (get-mgt-item,
 * get-recipients-by-item-id, get-alerts-by-item-id against a canned-reply
 * server), next to the floor: a raw socket loop that sends the same request
 * bytes and reads the same replies. The same item printed whole, as the
 * human-readable block and as a JSON line (-j), next to that floor and to
 * each other. The JSON escaping of a text next to a plain copy of it and to
 * the block's escaping for a terminal, short and long (its cost grows with
 * the text, no faster). And the decoding of a reply of a million IDs next to
 * a plain scan of the same bytes. Ratios are printed at the end. */
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "canned_server.h"
#include "client/listing/display.h"
#include "client/listing/json_output.h"
#include "client/listing/terminal_text.h"
#include "protocol/memory_transport.h"
#include "protocol/session_internal.h"
#include "qz_config.h"

namespace {

const char *const OPERATIONS[] = {"get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"};

std::string str_array_reply(const char *operation, std::initializer_list<const char *> members)
{
    std::string xml = std::string("<ns:") + operation + "Response><array>";
    for (const char *m : members)
        xml += std::string("<item>") + m + "</item>";
    return canned_soap_reply(xml + "</array></ns:" + operation + "Response>");
}

std::map<std::string, std::string> item_replies()
{
    return {
        {"get-mgt-item", str_array_reply("get-mgt-item", {"timestamp",
                                                          "queue_id",
                                                          "sender",
                                                          "header_to",
                                                          "subject",
                                                          "header_date",
                                                          "header_from",
                                                          "message_id",
                                                          "quarantine_file_name",
                                                          "qze_version",
                                                          "vdf_version",
                                                          "1281864000",
                                                          "16358-mHMeQX",
                                                          "billing@example.com",
                                                          "ops@example.org",
                                                          "Invoice 2010-0815",
                                                          "Sun, 15 Aug 2010 10:00:00 +0200",
                                                          "Billing &lt;billing@example.com&gt;",
                                                          "&lt;20100815100000.1234@example.com&gt;",
                                                          "/var/spool/qzqmd/q/16358-mHMeQX.qua",
                                                          "8.2.4.30",
                                                          "7.10.10.186"})},
        {"get-recipients-by-item-id",
         str_array_reply("get-recipients-by-item-id",
                         {"ops@example.org", "admin@example.org", "sec@example.org"})},
        {"get-alerts-by-item-id",
         str_array_reply("get-alerts-by-item-id",
                         {"Eicar-Test-Signature", "virus", "1", "HTML/Phishing.Gen", "phishing", "2"})},
    };
}

/* One request over a fresh connection; reads the reply to its end. */
size_t raw_exchange(const std::string &request)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, QZQMD_SOCKET_PATH, sizeof address.sun_path - 1);
    size_t received = 0;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            received += static_cast<size_t>(n);
    }
    close(fd);
    return received;
}

CannedServer *server = nullptr;
QmSession *session = nullptr;

void BM_ItemDisplaySession(benchmark::State &state)
{
    for (auto _ : state) {
        session_reset_item(session);
        int r = load_item(session, 1) | load_item_recipients(session, 1) | load_item_alerts(session, 1);
        if (r != 0)
            state.SkipWithError("a session call failed");
        benchmark::DoNotOptimize(session->item->subject);
    }
}
BENCHMARK(BM_ItemDisplaySession);

void BM_ItemDisplayFloor(benchmark::State &state)
{
    std::string requests[3];
    for (int i = 0; i < 3; ++i)
        requests[i] = server->last_request(OPERATIONS[i]);
    for (auto _ : state)
        for (const std::string &request : requests)
            benchmark::DoNotOptimize(raw_exchange(request));
}
BENCHMARK(BM_ItemDisplayFloor);

/* Points standard output at /dev/null while a benchmark prints items; the
 * benchmark library writes its report only after the runs. */
class StdoutToNull {
  public:
    StdoutToNull()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~StdoutToNull()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    StdoutToNull(const StdoutToNull &) = delete;
    StdoutToNull &operator=(const StdoutToNull &) = delete;

  private:
    int saved_;
};

/* One item as list prints it without options: the three calls and the block. */
void BM_PrintItemBlock(benchmark::State &state)
{
    const int64_t id = 1;
    StdoutToNull quiet;
    for (auto _ : state)
        print_items(session, 1, &id, Selection{});
}
BENCHMARK(BM_PrintItemBlock);

/* One item as list -j prints it: the three calls and the JSON line. */
void BM_PrintItemJson(benchmark::State &state)
{
    std::string line;
    StdoutToNull quiet;
    for (auto _ : state) {
        session_reset_item(session);
        if (load_item(session, 1) != 0) {
            state.SkipWithError("get-mgt-item failed");
            break;
        }
        ItemListCalls calls{load_item_recipients(session, 1) == 0, load_item_alerts(session, 1) == 0};
        if (json_format_item(line, 1, *session->item, calls) != 0 || json_write_line(stdout, line) != 0)
            state.SkipWithError("the line was not written");
    }
}
BENCHMARK(BM_PrintItemJson);

/* A header text of the given length with a quote, a control character and
 * a multibyte character in every 64 bytes, the rest plain. */
std::string header_text(size_t length)
{
    static const std::string piece = std::string("Re: \"Rechnung\" f\xc3\xbcr Mai\t") + std::string(40, 'x');
    std::string text;
    while (text.size() < length)
        text += piece;
    text.resize(length);
    return text;
}

void BM_JsonEscapeText(benchmark::State &state)
{
    const std::string text = header_text(size_t(state.range(0)));
    std::string line;
    for (auto _ : state) {
        line.clear();
        json_append_string(line, text);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JsonEscapeText)->Arg(64)->Arg(1 << 20);

/* The floor of escaping: the same text copied into the line as it is. */
void BM_JsonEscapeTextFloor(benchmark::State &state)
{
    const std::string text = header_text(size_t(state.range(0)));
    std::string line;
    for (auto _ : state) {
        line.clear();
        line.push_back('"');
        line.append(text);
        line.push_back('"');
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JsonEscapeTextFloor)->Arg(64)->Arg(1 << 20);

/* The same text as the human-readable block shows it on a UTF-8 terminal
 * (control characters escaped), written to /dev/null. */
void BM_TerminalSafeText(benchmark::State &state)
{
    const std::string text = header_text(size_t(state.range(0)));
    FILE *null_stream = fopen("/dev/null", "w");
    if (!null_stream) {
        state.SkipWithError("/dev/null cannot be opened");
        return;
    }
    for (auto _ : state)
        write_terminal_safe(null_stream, text.c_str(), true);
    fclose(null_stream);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TerminalSafeText)->Arg(64)->Arg(1 << 20);

std::string million_ids_reply()
{
    std::string xml = "<ns:get-item-idsResponse><array>";
    for (int i = 0; i < 1000000; ++i)
        xml += "<item>" + std::to_string(1000000000LL + i) + "</item>";
    return canned_soap_reply(xml + "</array></ns:get-item-idsResponse>");
}

const std::string &million_reply()
{
    static const std::string reply = million_ids_reply();
    return reply;
}

void BM_DecodeMillionIds(benchmark::State &state)
{
    QmSession *memory_session = session_new_unchecked();
    memory_transport_attach(memory_session->context);
    const std::string &reply = million_reply();
    for (auto _ : state) {
        memory_transport_set_reply(reply.data(), reply.size());
        ItemIdArray ids{};
        if (list_item_ids(memory_session, &ids) != 0 || ids.count != 1000000)
            state.SkipWithError("decoding failed");
        free(ids.ids);
    }
    session_destroy(memory_session);
}
BENCHMARK(BM_DecodeMillionIds)->Unit(benchmark::kMillisecond);

/* The floor of decoding: every member's number read out of the same bytes. */
void BM_DecodeMillionIdsFloor(benchmark::State &state)
{
    const std::string &reply = million_reply();
    for (auto _ : state) {
        std::vector<int64_t> ids;
        const char *p = reply.c_str();
        while ((p = strstr(p, "<item>")) != nullptr) {
            char *end;
            ids.push_back(strtoll(p + 6, &end, 10));
            p = end;
        }
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_DecodeMillionIdsFloor)->Unit(benchmark::kMillisecond);

/* Keeps each benchmark's time per iteration for the ratios: the elapsed time,
 * and the CPU time of the benchmark's own thread (the client's work without
 * the canned server's, and far less disturbed by other load on the machine). */
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            cpu_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu_times;
};

} // namespace

int main(int argc, char **argv)
{
    server = new CannedServer(QZQMD_SOCKET_PATH, item_replies());
    if (!server->start()) {
        fprintf(stderr, "cannot listen on %s\n", QZQMD_SOCKET_PATH);
        return 1;
    }
    session = session_new_unchecked();
    /* One round so that the floor has the session's request bytes. */
    if (session == nullptr || load_item(session, 1) != 0 || load_item_recipients(session, 1) != 0 ||
        load_item_alerts(session, 1) != 0) {
        fprintf(stderr, "the session cannot show an item from the canned server\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char *a, const char *b) {
        if (reporter.times.count(a) && reporter.times.count(b) && reporter.times[b] > 0)
            printf("%s / %s = %.2f (elapsed), %.2f (CPU of the calling thread)\n", a, b,
                   reporter.times[a] / reporter.times[b], reporter.cpu_times[a] / reporter.cpu_times[b]);
    };
    ratio("BM_ItemDisplaySession", "BM_ItemDisplayFloor");
    ratio("BM_PrintItemBlock", "BM_ItemDisplayFloor");
    ratio("BM_PrintItemJson", "BM_ItemDisplayFloor");
    ratio("BM_PrintItemJson", "BM_PrintItemBlock");
    ratio("BM_JsonEscapeText/64", "BM_JsonEscapeTextFloor/64");
    ratio("BM_JsonEscapeText/1048576", "BM_JsonEscapeTextFloor/1048576");
    ratio("BM_JsonEscapeText/64", "BM_TerminalSafeText/64");
    ratio("BM_JsonEscapeText/1048576", "BM_TerminalSafeText/1048576");
    ratio("BM_DecodeMillionIds", "BM_DecodeMillionIdsFloor");
    session_destroy(session);
    server->stop();
    delete server;
    return 0;
}

/* Tests of the logging library: level filter, system-log lines, log-file
 * lines and their owner, concurrent appends from two processes, failures of
 * the log file, and the packed record and callback sinks. */
#include "qzlogger/qzlog.h"

#include "test_catalog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The catalog that SetUpTestSuite builds maps these ids to templates. kEcho returns its single
// string unchanged, so a test can choose the exact text it wants to see in a sink.
constexpr unsigned kEcho = 400000;          /* "%1" */
constexpr unsigned kPlain = 400001;         /* no insertion points */
// Must stay out of the catalog's list in SetUpTestSuite: FormattingFailureLogsNothing relies on
// there being no text for it.
constexpr unsigned kNoMessage = 400002;     /* empty slot */
constexpr unsigned kConnectFailed = 400157; /* two strings */

struct SyslogEntry {
    int priority;
    std::string text;
};

// Global because the sink is a plain function pointer with no room for a context argument. SetUp
// empties it for each test. A forked child fills its own copy, so the parent never sees lines that
// a child logged.
std::vector<SyslogEntry> syslog_lines;

// The text is copied into a std::string, so an entry stays valid after the library has finished
// with its buffer.
void capture_syslog(int priority, const char *text)
{
    syslog_lines.push_back({priority, text});
}

// Lets unique_ptr free a list through the library. In a call such as qzlog_write(...,
// strings({...}).get()) the temporary lives until the whole statement ends, so the list is still
// there while the message is formatted and packed.
struct ArgListDeleter {
    void operator()(ArgList *list) const { arglist_destroy(list); }
};
using ArgListPtr = std::unique_ptr<ArgList, ArgListDeleter>;

// The order of the values is the order of the insertion points: for kConnectFailed the first value
// replaces %1 and the second %2.
ArgListPtr strings(const std::vector<std::string> &values)
{
    ArgListPtr list(arglist_new());
    for (const std::string &value : values)
        arglist_add_string(list.get(), value.c_str());
    return list;
}

// A file that is missing or cannot be opened gives an empty string, just like an empty file.
// Comparing with "" therefore proves that no line was written, not that the file exists.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// getline drops the newline and also returns a last line that has none. A test that cares about
// the final newline has to look at read_file instead.
std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string host_name()
{
    // The array starts zeroed and gethostname is told of one byte less, so the name is terminated
    // even if it had to be cut.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Base of the fixtures here. Each test gets an empty folder, an empty list of captured lines and a
// null handle; a test or a derived SetUp then opens the log with the settings it needs. The
// catalog is costlier state that the tests of one suite share and do not change.
class QzLogTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // Runs once for each suite, also for the fixtures derived from this one. They all use the
        // same static pointer, which works because one suite is torn down before the next is set
        // up.
        catalog = new TestCatalog(400181, {
                                              {kEcho, "%1"},
                                              {kPlain, "Quarantine is empty"},
                                              {kConnectFailed, "Cannot connect to '%1' (%2)"},
                                          });
    }
    static void TearDownTestSuite()
    {
        delete catalog;
        catalog = nullptr;
    }

    void SetUp() override
    {
        syslog_lines.clear();
        qzlog_set_syslog_sink(capture_syslog);
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place. The changed array is then the folder's name.
        char pattern[] = "/tmp/qzlog_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override
    {
        // Null when the test has closed the log itself or never got a handle; qzlog_close would
        // merely return -1 for it.
        if (log != nullptr)
            qzlog_close(&log);
        qzlog_set_syslog_sink(nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw for a file-system error, so a leftover
        // file cannot turn a passed test into a failed one.
        std::filesystem::remove_all(dir, ignored);
    }

    // The defaults let every level from 0 to 4 through and give the product code QZ12. An empty
    // file name becomes a null path, which means system log only. The handle must be null on
    // entry: qzlog_init refuses an occupied slot, so a test that opens twice has to close in
    // between.
    int open_log(const std::string &file, unsigned product = 11, unsigned level = 4, unsigned sublevel = 15,
                 const char *user = nullptr, const char *group = nullptr)
    {
        return qzlog_init(&log, product, "qzqmd.bin", file.empty() ? nullptr : file.c_str(),
                          catalog->handle(), LOG_DAEMON, level, sublevel, user, group);
    }

    // Goes through kEcho, so a percent sign or line break in the text is data of the argument and
    // not part of the template. The result is that of qzlog_write: 0 also for a filtered message,
    // -1 when the log file could not be written.
    int write_text(unsigned level, unsigned sublevel, const std::string &text)
    {
        return qzlog_write(log, level, sublevel, kEcho, strings({text}).get());
    }

    std::string path(const char *name) const { return dir + "/" + name; }

    static std::vector<SyslogEntry> warnings()
    {
        std::vector<SyslogEntry> found;
        for (const SyslogEntry &entry : syslog_lines) {
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // test. A message that has "warning:" further on is not counted.
            if (entry.text.rfind("warning:", 0) == 0)
                found.push_back(entry);
        }
        return found;
    }

    static TestCatalog *catalog;
    // Has to start as null, since qzlog_init takes a non-null slot as occupied and returns -1.
    QzLog *log = nullptr;
    std::string dir;
};

TestCatalog *QzLogTest::catalog = nullptr;

/* ---- level filter ---- */

struct FilterCase {
    // The first pair is the threshold given when the log is opened, the second pair belongs to the
    // message.
    unsigned highest_level, highest_sublevel, level, sublevel;
    bool passes;
};

class QzLogFilter : public QzLogTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(QzLogFilter, PassesOnlyMessagesUpToTheThreshold)
{
    const FilterCase &c = GetParam();
    ASSERT_EQ(open_log("", 11, c.highest_level, c.highest_sublevel), 0);
    // The query and the write must agree. A filtered message is not an error: the write still
    // returns 0, and just the missing system-log line shows that it was dropped.
    EXPECT_EQ(qzlog_enabled(log, c.level, c.sublevel) != 0, c.passes);
    EXPECT_EQ(write_text(c.level, c.sublevel, "filtered?"), 0);
    EXPECT_EQ(syslog_lines.size(), c.passes ? 1u : 0u);
}

// The rows fit one number, level * 16 + sublevel, compared with the threshold's. For threshold 1/0
// that is 16: message 0/15 gives 15 and passes, 1/1 gives 17 and is dropped. Threshold 9/40 is
// capped to 4/15, which is 79: message 4/99 counts as 4/15 and passes, 5/0 gives 80 and does not.
// A level of 0x10000000 must be judged before the multiplication wraps.
INSTANTIATE_TEST_SUITE_P(Thresholds, QzLogFilter,
                         ::testing::Values(FilterCase{1, 0, 1, 0, true}, FilterCase{1, 0, 1, 1, false},
                                           FilterCase{1, 0, 2, 0, false}, FilterCase{1, 0, 4, 0, false},
                                           FilterCase{1, 0, 0, 0, true}, FilterCase{1, 0, 0, 15, true},
                                           FilterCase{1, 0, 0, 1000, true}, /* sublevel counts as 15 */
                                           FilterCase{9, 40, 0, 0, true}, FilterCase{9, 40, 3, 15, true},
                                           FilterCase{9, 40, 4, 15, true}, FilterCase{9, 40, 4, 99, true},
                                           FilterCase{9, 40, 5, 0, false},
                                           FilterCase{9, 40, 0x10000000u, 0,
                                                      false} /* level * 16 wraps to 0 */));

TEST_F(QzLogTest, ThresholdsAreCappedWhenSet)
{
    ASSERT_EQ(open_log("", 11, 9, 40), 0);
    // The handle keeps the level already multiplied by 16: 9 is capped to 4 and stored as 64. The
    // sublevel 40 is capped to 15 and stored apart.
    EXPECT_EQ(log->level_threshold, 4u * 16);
    EXPECT_EQ(log->sublevel_threshold, 15u);
}

/* ---- system log ---- */

TEST_F(QzLogTest, LineBreaksBecomeBlanks)
{
    ASSERT_EQ(open_log(""), 0);
    ASSERT_EQ(write_text(QZLOG_ERROR, 0, "first\nsecond\r\n"), 0);
    ASSERT_EQ(syslog_lines.size(), 1u);
    // Each break character becomes one blank, so the final "\r\n" leaves two of them; nothing is
    // trimmed or joined.
    EXPECT_EQ(syslog_lines[0].text, "first second  ");
}

TEST_F(QzLogTest, WithoutLogFileOnlyTheSystemLogIsWritten)
{
    ASSERT_EQ(open_log(""), 0);
    EXPECT_EQ(qzlog_write(log, QZLOG_ERROR, 0, kConnectFailed,
                          strings({"/var/run/qzqmd/qzqmd.sock", "Connection refused"}).get()),
              0);
    ASSERT_EQ(syslog_lines.size(), 1u);
    EXPECT_EQ(syslog_lines[0].priority, LOG_ERR);
    EXPECT_EQ(syslog_lines[0].text, "Cannot connect to '/var/run/qzqmd/qzqmd.sock' (Connection refused)");
    // The folder is new for this test, so any entry in it would have been made by the library.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(QzLogTest, FormattingFailureLogsNothing)
{
    ASSERT_EQ(open_log(path("f.log")), 0);
    // With no text to send, the write fails before either sink is reached, and the failure itself
    // is not reported in the system log.
    EXPECT_EQ(qzlog_write(log, QZLOG_ERROR, 0, kNoMessage, nullptr), -1);
    EXPECT_TRUE(syslog_lines.empty());
    EXPECT_EQ(read_file(path("f.log")), "");
}

TEST_F(QzLogTest, ArgumentCountMismatchIsStillLogged)
{
    ASSERT_EQ(open_log(""), 0);
    // The template has no insertion point but the list holds one string. The surplus is ignored
    // and the message still goes out, so a wrong argument count cannot lose a log line.
    EXPECT_EQ(qzlog_write(log, QZLOG_INFO, 0, kPlain, strings({"unused"}).get()), 0);
    ASSERT_EQ(syslog_lines.size(), 1u);
    EXPECT_EQ(syslog_lines[0].text, "Quarantine is empty");
}

TEST_F(QzLogTest, VariadicWriteBuildsTheArgumentList)
{
    ASSERT_EQ(open_log("", 11, 1, 0), 0);
    // The count 2 is the number of arguments, not of the values after it: each argument is a type
    // followed by its value, four values here.
    EXPECT_EQ(qzlog_write_v(log, QZLOG_ERROR, 0, kConnectFailed, 2, ARG_STRING, "/tmp/s", ARG_STRING, "boom"),
              0);
    // The threshold 1/0 filters this one, and it still returns 0. The single captured line must
    // therefore be the first message.
    EXPECT_EQ(qzlog_write_v(log, QZLOG_DEBUG, 0, kConnectFailed, 2, ARG_STRING, "/tmp/s", ARG_STRING, "x"),
              0);
    ASSERT_EQ(syslog_lines.size(), 1u);
    EXPECT_EQ(syslog_lines[0].text, "Cannot connect to '/tmp/s' (boom)");
}

/* ---- log-file lines ---- */

TEST_F(QzLogTest, EachLevelHasItsPriorityAndName)
{
    const std::string file = path("levels.log");
    ASSERT_EQ(open_log(file), 0);
    // Indexed by level. Level 0 is named ALERT in the file but goes to the system log with
    // priority LOG_INFO, so the two arrays do not follow one common order of severity.
    const int priorities[5] = {LOG_INFO, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_DEBUG};
    const char *names[5] = {"ALERT", "ERROR", "WARNING", "INFO", "DEBUG"};
    for (unsigned level = 0; level < 5; ++level)
        ASSERT_EQ(write_text(level, 0, "level " + std::to_string(level)), 0);

    std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 5u);
    ASSERT_EQ(syslog_lines.size(), 5u);
    for (unsigned level = 0; level < 5; ++level) {
        EXPECT_EQ(syslog_lines[level].priority, priorities[level]) << "level " << level;
        const std::string tail = std::string(": QZ12: ") + names[level] + " level " + std::to_string(level);
        // The size is compared first because the subtraction is unsigned: for a shorter line it
        // would wrap, and compare would throw for a position past the end.
        EXPECT_TRUE(lines[level].size() > tail.size() &&
                    lines[level].compare(lines[level].size() - tail.size(), tail.size(), tail) == 0)
            << lines[level];
    }
}

struct ProductCase {
    // The code carries the product number plus one in two digits: 0 gives QZ01, 11 gives QZ12.
    unsigned product;
    const char *code;
};

class QzLogLineFormat : public QzLogTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(QzLogLineFormat, LineHasTimeHostIdentPidProductLevelAndText)
{
    const std::string file = path("line.log");
    ASSERT_EQ(open_log(file, GetParam().product), 0);
    ASSERT_EQ(write_text(QZLOG_ERROR, 0, "Failed to connect"), 0);

    const std::string content = read_file(file);
    ASSERT_FALSE(content.empty());
    // Checked on the raw content, because read_lines would hide a missing final newline.
    EXPECT_EQ(content.back(), '\n');
    const std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 1u);
    const std::string &line = lines[0];
    // Keeps substr(20) within the line, and an assertion that fails here reports a short line
    // instead of an exception.
    ASSERT_GT(line.size(), 20u);
    // The time stamp has a fixed width: 10 characters of date, a blank, 8 of time and a blank make
    // 20. The pattern checks its shape only, since the second of the write is not known; the rest
    // of the line is compared exactly.
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")))
        << line;
    EXPECT_EQ(line.substr(20), host_name() + " qzqmd.bin[" + std::to_string(getpid()) +
                                   "]: " + GetParam().code + ": ERROR Failed to connect");
}

INSTANTIATE_TEST_SUITE_P(Products, QzLogLineFormat,
                         ::testing::Values(ProductCase{0, "QZ01"}, ProductCase{3, "QZ04"},
                                           ProductCase{10, "QZ11"}, ProductCase{11, "QZ12"}));

TEST_F(QzLogTest, RemovedLogFileIsCreatedAgain)
{
    const std::string file = path("rotate.log");
    ASSERT_EQ(open_log(file), 0);
    ASSERT_EQ(write_text(QZLOG_INFO, 0, "before rotation"), 0);
    // The handle stays open while its file is renamed. The next write has to land in a new file at
    // the old path and not follow the renamed one, which must keep its single line.
    ASSERT_EQ(rename(file.c_str(), path("rotate.log.1").c_str()), 0);
    ASSERT_EQ(write_text(QZLOG_INFO, 0, "after rotation"), 0);
    ASSERT_EQ(read_lines(path("rotate.log.1")).size(), 1u);
    std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after rotation"), std::string::npos);
}

TEST_F(QzLogTest, OverlongLineIsLeftOutOfTheFileOnly)
{
    const std::string file = path("long.log");
    ASSERT_EQ(open_log(file), 0);
    // The write returns 0 although the file gets nothing: a line that is too long for the file is
    // left out whole, neither cut nor counted as a failure, and the system log still receives it.
    EXPECT_EQ(write_text(QZLOG_INFO, 0, std::string(17000, 'x')), 0);
    EXPECT_EQ(syslog_lines.size(), 1u);
    EXPECT_EQ(read_file(file), "");
}

TEST_F(QzLogTest, TwoProcessesAppendingLoseAndMixNoLine)
{
    const std::string file = path("shared.log");
    ASSERT_EQ(open_log(file), 0);
    constexpr int kLinesPerWriter = 300;
    // Each writer has its own letter, so bytes of one line inside the other's show up in the
    // payload.
    const std::string payloads[2] = {std::string(400, 'a'), std::string(400, 'b')};

    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        // Both children inherit the handle that the parent opened, so they append to the same path
        // through the same settings.
        writers[w] = fork();
        ASSERT_GE(writers[w], 0) << strerror(errno);
        if (writers[w] == 0) {
            int failures = 0;
            for (int i = 0; i < kLinesPerWriter; ++i) {
                std::string text = "writer" + std::to_string(w) + " " + std::to_string(i) + " " + payloads[w];
                // Counts the failed writes and reports them as 0 or 1 below. The bare count would
                // not do as an exit status, which keeps 8 bits: 256 failures would read as
                // success.
                failures += write_text(QZLOG_ERROR, 0, text) != 0;
            }
            // Must be _exit: returning would run the rest of the test and TearDown in the child,
            // which would delete the folder while the other writer still uses it.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer reported failed writes";
    }

    const std::vector<std::string> lines = read_lines(file);
    EXPECT_EQ(lines.size(), 2u * kLinesPerWriter);
    // The class [ab]+ accepts a payload with both letters on purpose. Such a line gets past the
    // match and is then reported by the payload comparison, which names the writer.
    const std::regex shape(R"(.*: QZ12: ERROR writer([01]) (\d+) ([ab]+))");
    // The number expected next from each writer. Lines of the two may alternate in any way, but
    // those of one writer must appear in the order written.
    int next[2] = {0, 0};
    for (const std::string &line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << "garbled line: " << line.substr(0, 120);
        const int w = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[w]) << "writer " << w << " lost or reordered a line";
        // Taken from the line that was read and not just increased, so one lost line gives one
        // failure. If 7 is missing, 8 is reported once and 9 is expected afterwards.
        next[w] = std::stoi(m[2]) + 1;
        EXPECT_EQ(m[3].str(), payloads[w]) << "payload of writer " << w << " mixed";
    }
    // Catches lines lost at the very end, which the check inside the loop cannot see.
    EXPECT_EQ(next[0], kLinesPerWriter);
    EXPECT_EQ(next[1], kLinesPerWriter);
}

/* ---- log-file failures and owners ---- */

TEST_F(QzLogTest, LogFileThatCannotBeCreated)
{
    /* Below a regular file: no process, root included, can create it. */
    const std::string blocker = path("plain");
    // The temporary stream is destroyed at the end of the statement, so the file is closed with
    // its content before the log is opened.
    std::ofstream(blocker) << "not a directory\n";
    // Unlike the other failing results in these tests, -4 leaves a usable handle: the log file
    // could not be prepared, but the system log works.
    ASSERT_EQ(open_log(blocker + "/qz.log"), -4);
    ASSERT_NE(log, nullptr);
    // Two attempts show that the first failure does not switch anything off. Each write sends its
    // line to the system log and returns -1 for the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        syslog_lines.clear();
        EXPECT_EQ(write_text(QZLOG_ERROR, 0, "still in the system log"), -1) << "attempt " << attempt;
        ASSERT_EQ(syslog_lines.size(), 1u);
        EXPECT_EQ(syslog_lines[0].text, "still in the system log");
    }
}

TEST_F(QzLogTest, UnknownUserIsWarnedOncePerHandle)
{
    const std::string file = path("warn.log");
    const std::string expected = "warning: invalid user name or UID: \"qz-no-such-user\"";
    // Opening prepares the file and gives the one warning. The group "0" is valid, so the warning
    // can come from the user name alone, and an unknown user does not make the opening fail.
    ASSERT_EQ(open_log(file, 11, 4, 15, "qz-no-such-user", "0"), 0);
    /* Each write after removal prepares the file again. */
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(write_text(QZLOG_INFO, 0, "line"), 0);
        EXPECT_TRUE(std::filesystem::exists(file));
    }
    // The file was prepared three times by now, once at opening and twice in the loop, yet one
    // warning is expected.
    std::vector<SyslogEntry> found = warnings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, expected);
    EXPECT_EQ(found[0].priority, LOG_WARNING);

    ASSERT_EQ(qzlog_close(&log), 0);
    // Without this the warning of the first handle would be counted again below.
    syslog_lines.clear();
    ASSERT_EQ(open_log(file, 11, 4, 15, "qz-no-such-user", "0"), 0);
    found = warnings();
    ASSERT_EQ(found.size(), 1u) << "a new handle warns again";
    EXPECT_EQ(found[0].text, expected);
}

struct OwnerCase {
    const char *user;
    const char *group;
    // True when the file is expected to end as 0:0 with mode 0660; otherwise owner and mode must
    // stay as the test set them.
    bool owner_changes;
    const char *warning; /* null: none */
};

class QzLogOwner : public QzLogTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(QzLogOwner, NewOwnerOnlyWhenUserAndGroupResolve)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root; this test runs as uid " << geteuid();
    const OwnerCase &c = GetParam();
    const std::string file = path("owned.log");
    {
        std::ofstream(file) << "";
    }
    // Starts from 1:1, which differs from the owner asked for and from the root process itself, so
    // both a change and the lack of one can be seen.
    ASSERT_EQ(chown(file.c_str(), 1, 1), 0);
    // Sets the mode explicitly, which keeps the umask out of the result, and picks one that
    // differs from the 0660 expected after a change.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);

    ASSERT_EQ(open_log(file, 11, 4, 15, c.user, c.group), 0);

    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    if (c.owner_changes) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
    } else {
        EXPECT_EQ(st.st_uid, 1u);
        EXPECT_EQ(st.st_gid, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    std::vector<SyslogEntry> found = warnings();
    if (c.warning == nullptr) {
        // The streamed text is evaluated only when the check fails, that is when there is a first
        // element; an empty vector is not indexed.
        EXPECT_TRUE(found.empty()) << found[0].text;
    } else {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].text, c.warning);
    }
}

// Names and numbers are both accepted. A user or group that is null or empty means that no change
// was asked for, so nothing is warned about. A value that is given but unknown warns and leaves
// the file as it is, even if the other one resolves.
INSTANTIATE_TEST_SUITE_P(
    Owners, QzLogOwner,
    ::testing::Values(
        OwnerCase{"0", "0", true, nullptr}, OwnerCase{"root", "root", true, nullptr},
        OwnerCase{"0", nullptr, false, nullptr}, OwnerCase{nullptr, "0", false, nullptr},
        OwnerCase{"", "", false, nullptr},
        OwnerCase{"0", "qz-no-such-group", false, "warning: invalid group name or GID: \"qz-no-such-group\""},
        OwnerCase{"qz-no-such-user", "0", false, "warning: invalid user name or UID: \"qz-no-such-user\""},
        /* the group is looked at only once the user resolved */
        OwnerCase{"qz-no-such-user", "qz-no-such-group", false,
                  "warning: invalid user name or UID: \"qz-no-such-user\""}));

/* ---- planted links and the lock ---- */

/* What an attacker who can write the log's folder plants at the log's path,
 * pointing at a file of root's (victim) in the same folder. */
struct PlantCase {
    const char *name;
    // A plain function pointer suffices because the lambdas below capture nothing. The log path
    // does not exist yet when it is called.
    void (*plant)(const std::string &log_path, const std::string &victim);
    int init_result;
};
// Without this, googletest would print the parameter as raw bytes in its messages.
void PrintTo(const PlantCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case puts something other than an ordinary new file at the log's path, then checks from
// outside that the victim has kept its content, owner and mode.
class QzLogPlanted : public QzLogTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(QzLogPlanted, FileOfRootStaysUntouched)
{
    const PlantCase &c = GetParam();
    const std::string victim = path("shadow");
    std::ofstream(victim) << "secret\n";
    ASSERT_EQ(chown(victim.c_str(), 0, 0), 0) << "this test runs as root (uid " << geteuid() << ")";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string file = path("qz.log");
    c.plant(file, victim);

    /* In a child with an alarm: an open that waited for ever would kill it. */
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGALRM ends the process, so a blocked open shows up in the parent
        // as a status for which WIFEXITED is false.
        alarm(10);
        // Asks for owner 1:1, so an owner change that reached the victim would be visible against
        // the 0:0 checked below.
        const int init = open_log(file, 11, 4, 15, "1", "1");
        const int written = write_text(QZLOG_ERROR, 0, "planted");
        // The write must fail in each case, also for the hard link, where the initialisation
        // succeeds. The parent learns both results through the exit status, because the child's
        // variables and assertions are not shared with it.
        _exit(init == c.init_result && written == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the logging process hung or died, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "initialisation must give " << c.init_result << " and the write -1";

    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(read_file(victim), "secret\n");
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Matters for the dangling link, which points at this name: an open that creates files and
    // follows links would make the target.
    EXPECT_FALSE(std::filesystem::exists(victim + ".new")) << "a file was made through the link";
}

INSTANTIATE_TEST_SUITE_P(
    Plants, QzLogPlanted,
    ::testing::Values(PlantCase{"SymbolicLink",
                                [](const std::string &log_path, const std::string &victim) {
                                    ASSERT_EQ(symlink(victim.c_str(), log_path.c_str()), 0);
                                },
                                -4},
                      PlantCase{"DanglingSymbolicLink",
                                [](const std::string &log_path, const std::string &victim) {
                                    ASSERT_EQ(symlink((victim + ".new").c_str(), log_path.c_str()), 0);
                                },
                                -4},
                      /* Opened, but a file with a second name is neither given away nor written. */
                      PlantCase{"HardLink",
                                [](const std::string &log_path, const std::string &victim) {
                                    // Both names lead to the same inode, so a line written or an
                                    // owner set through the log path would change the victim
                                    // directly.
                                    ASSERT_EQ(link(victim.c_str(), log_path.c_str()), 0);
                                },
                                0},
                      PlantCase{"Fifo",
                                [](const std::string &log_path, const std::string &) {
                                    // Opening a FIFO for writing normally waits until some process
                                    // reads from it, and none does here. This is the case that
                                    // needs the alarm.
                                    ASSERT_EQ(mkfifo(log_path.c_str(), 0666), 0);
                                },
                                -4}),
    [](const ::testing::TestParamInfo<PlantCase> &info) { return info.param.name; });

/* A child that takes the log file's lock, says so on a pipe, holds the lock
 * for hold_ms and ends (which releases it). */
pid_t hold_lock(const std::string &file, int hold_ms)
{
    // The pipe makes the caller wait until the lock is really held. Starting the clock right after
    // fork could let the write under test get in first.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        int fd = open(file.c_str(), O_WRONLY);
        // Offset 0 with length 0 locks from the start to any future end of the file, appended
        // lines included. The holder must be another process, since such a lock does not conflict
        // with its owner's own requests.
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0)
            _exit(1);
        (void)!write(ready[1], "L", 1);
        usleep(static_cast<useconds_t>(hold_ms) * 1000);
        _exit(0);
    }
    // Needed before the read: if the child fails and exits, the read sees the end of the pipe only
    // when the parent's write end is closed too. Otherwise it would wait for ever.
    close(ready[1]);
    char byte = 0;
    const bool locked = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return locked ? child : -1;
}

long long elapsed_ms(const timespec &since)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then corrects the seconds: from 1.9 s to 3.1 s gives
    // 2000 - 800 = 1200 ms.
    return (now.tv_sec - since.tv_sec) * 1000LL + (now.tv_nsec - since.tv_nsec) / 1000000;
}

TEST_F(QzLogTest, HeldLockDelaysTheLine)
{
    const std::string file = path("locked.log");
    ASSERT_EQ(open_log(file), 0);
    pid_t holder = hold_lock(file, 600);
    ASSERT_GT(holder, 0);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    EXPECT_EQ(write_text(QZLOG_INFO, 0, "after the lock"), 0);
    // Taken before waitpid, so the time for the holder to end is not counted.
    const long long waited = elapsed_ms(start);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    // The lock is held for 600 ms, but the clock starts a little after it was taken. The lower
    // limit of 450 leaves room for that delay.
    EXPECT_GE(waited, 450) << "the line did not wait for the lock";
    std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("after the lock"), std::string::npos);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(QzLogTest, LockHeldForGoodGivesUpAfterABoundedWait)
{
    const std::string file = path("stuck.log");
    ASSERT_EQ(open_log(file), 0);
    // Far longer than the 10 seconds allowed below, so the lock cannot be released by chance while
    // the writer still waits.
    pid_t holder = hold_lock(file, 60000);
    ASSERT_GT(holder, 0);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const int result = write_text(QZLOG_INFO, 0, "never written");
    const long long waited = elapsed_ms(start);
    // Ends the holder before any check that could leave the test, so no process is left sleeping
    // for the rest of the minute.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, 1500);
    EXPECT_LT(waited, 10000) << "the writer stalled";
    EXPECT_EQ(read_file(file), "");
    // The message comes first and the warning about the lock after it: the system-log line does
    // not depend on the file.
    ASSERT_EQ(syslog_lines.size(), 2u);
    EXPECT_EQ(syslog_lines[0].text, "never written");
    EXPECT_EQ(syslog_lines[1].text, "warning: unable to lock file \"" + file + "\"");
    EXPECT_EQ(syslog_lines[1].priority, LOG_WARNING);
}

/* ---- packed record and callback ---- */

struct CallbackCall {
    unsigned level = 0;
    unsigned message_id = 0;
    const QzmRes *catalog = nullptr;
    std::vector<unsigned char> packed;
    int calls = 0;
};
CallbackCall callback_seen;

void capture_callback(unsigned level, unsigned message_id, const QzmRes *catalog,
                      const unsigned char *packed_args, size_t length)
{
    callback_seen.level = level;
    callback_seen.message_id = message_id;
    callback_seen.catalog = catalog;
    // Copies the bytes, so the test can compare them after the write has returned.
    callback_seen.packed.assign(packed_args, packed_args + length);
    ++callback_seen.calls;
}

// Little-endian: the bytes 1d 1b 06 00 give 0x00061b1d, which is 400157. The top byte is cast
// before the shift because a value of 128 or more would not fit a signed int.
uint32_t le32(const unsigned char *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Adds the two binary sinks to the base fixture: the record stream goes into a pipe that the test
// reads back, the callback into callback_seen. One write thus feeds both, and the tests compare
// what arrived.
class QzLogRecord : public QzLogTest {
  protected:
    void SetUp() override
    {
        QzLogTest::SetUp();
        callback_seen = CallbackCall{};
        ASSERT_EQ(pipe(fds), 0);
        /* A writer that would block shows up as a short record, not a hung test. */
        ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(open_log(""), 0);
        // The option takes the address of the descriptor, not the descriptor itself.
        ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_RECORD_FD, 1, &fds[1]), 0);
        ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_CALLBACK, 1, reinterpret_cast<void *>(capture_callback)),
                  0);
    }
    void TearDown() override
    {
        close(fds[0]);
        close(fds[1]);
        QzLogTest::TearDown();
    }

    std::vector<unsigned char> drain()
    {
        std::vector<unsigned char> bytes;
        unsigned char buf[65536];
        ssize_t n;
        // The write end stays open, so an empty pipe does not look like the end of a file. It is
        // the non-blocking mode set in SetUp that makes read return -1 and ends the loop.
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        return bytes;
    }

    int fds[2] = {-1, -1};
};

TEST_F(QzLogRecord, ConnectFailureRecordHasHeaderAndPackedStrings)
{
    const std::string socket_path = "/var/run/qzqmd/qzqmd.sock"; /* 25 bytes */
    const std::string reason = "Connection refused";             /* 18 bytes */
    const time_t before = time(nullptr);
    ASSERT_EQ(qzlog_write(log, QZLOG_ERROR, 0, kConnectFailed, strings({socket_path, reason}).get()), 0);
    const time_t after = time(nullptr);

    const std::vector<unsigned char> record = drain();
    // The 2-byte length does not count itself. It covers 10 bytes of header and the packed list: 2
    // bytes, then 1 + 4 + 25 and 1 + 4 + 18 for the strings, 65 in all.
    ASSERT_EQ(record.size(), 2u + 65u);
    EXPECT_EQ(record[0], 65);
    EXPECT_EQ(record[1], 0);
    EXPECT_EQ(record[2], 1); /* level */
    EXPECT_EQ(record[3], 0);
    // The time is taken inside the write, so it can only be bracketed by the readings before and
    // after.
    EXPECT_GE(le32(&record[4]), static_cast<uint32_t>(before));
    EXPECT_LE(le32(&record[4]), static_cast<uint32_t>(after));
    EXPECT_EQ(le32(&record[8]), 400157u);

    // The list starts with 2, 0 for two arguments. Each string follows as type 6, a 4-byte length
    // with the low byte first, and the bytes without a terminator.
    std::vector<unsigned char> expected_args = {2, 0, 6, 25, 0, 0, 0};
    expected_args.insert(expected_args.end(), socket_path.begin(), socket_path.end());
    expected_args.insert(expected_args.end(), {6, 18, 0, 0, 0});
    expected_args.insert(expected_args.end(), reason.begin(), reason.end());
    // The arguments start at 12, after the 2 bytes of length and the 10 of header. The callback
    // gets the same bytes without either.
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + 12, record.end()), expected_args);

    ASSERT_EQ(callback_seen.calls, 1);
    EXPECT_EQ(callback_seen.level, 1u);
    EXPECT_EQ(callback_seen.message_id, 400157u);
    EXPECT_EQ(callback_seen.catalog, catalog->handle());
    EXPECT_EQ(callback_seen.packed, expected_args);
    EXPECT_EQ(syslog_lines.size(), 1u);
}

TEST_F(QzLogRecord, ListLongerThanTheStackBufferIsPackedWhole)
{
    const std::string big(3000, 'x');
    ASSERT_EQ(qzlog_write(log, QZLOG_INFO, 0, kEcho, strings({big}).get()), 0);
    const std::vector<unsigned char> record = drain();
    ASSERT_EQ(record.size(), 2u + 10 + 2 + 5 + 3000);
    // Checks that the length uses both bytes: 3017 is 11 * 256 + 201, so the record starts with
    // 201, 11.
    EXPECT_EQ(record[0] | record[1] << 8, 10 + 2 + 5 + 3000);
    EXPECT_EQ(record[14], ARG_STRING);
    EXPECT_EQ(le32(&record[15]), 3000u);
    // Compared inside EXPECT_TRUE so that a failure does not print 3000 characters twice.
    EXPECT_TRUE(std::string(record.begin() + 19, record.end()) == big) << "string bytes differ";
    EXPECT_EQ(callback_seen.packed.size(), 2u + 5 + 3000);
}

TEST_F(QzLogRecord, RecordTooLongForItsLengthFieldIsLeftOut)
{
    // 70000 bytes of text exceed the 65535 that two length bytes can express. The record is left
    // out whole and the write still returns 0.
    ASSERT_EQ(qzlog_write(log, QZLOG_INFO, 0, kEcho, strings({std::string(70000, 'y')}).get()), 0);
    ASSERT_EQ(qzlog_write(log, QZLOG_INFO, 0, kEcho, strings({"z"}).get()), 0);
    const std::vector<unsigned char> records = drain();
    // The size of the second record alone: a partial first one would leave extra bytes and shift
    // everything a reader takes from the stream afterwards.
    ASSERT_EQ(records.size(), 2u + 10 + 2 + 5 + 1) << "only the short record is in the stream";
    EXPECT_EQ(records.back(), 'z');
}

TEST_F(QzLogRecord, FilteredMessageReachesNoSink)
{
    // SetUp opened the log with a threshold that lets everything through. The new handle starts
    // without sinks, so both options have to be set again.
    ASSERT_EQ(qzlog_close(&log), 0);
    ASSERT_EQ(open_log("", 11, 1, 0), 0);
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_RECORD_FD, 1, &fds[1]), 0);
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_CALLBACK, 1, reinterpret_cast<void *>(capture_callback)), 0);
    ASSERT_EQ(qzlog_write(log, QZLOG_DEBUG, 0, kEcho, strings({"debug"}).get()), 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(callback_seen.calls, 0);
    EXPECT_TRUE(syslog_lines.empty());
}

TEST_F(QzLogRecord, DisabledSinksStayQuiet)
{
    // A switch of 0 turns the sink off, and no value is needed for it.
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_RECORD_FD, 0, nullptr), 0);
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_CALLBACK, 0, nullptr), 0);
    ASSERT_EQ(qzlog_write(log, QZLOG_ERROR, 0, kEcho, strings({"x"}).get()), 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(callback_seen.calls, 0);
}

/* ---- options, initialisation and close ---- */

TEST_F(QzLogTest, LogFileOptionTurnsTheFileOnAndOff)
{
    ASSERT_EQ(open_log(""), 0);
    const std::string file = path("option.log");
    // The option takes an array of three strings, with the path first.
    const char *texts[3] = {file.c_str(), nullptr, nullptr};
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_LOG_FILE, 1, texts), 0);
    EXPECT_TRUE(std::filesystem::exists(file)) << "prepared when set";
    ASSERT_EQ(write_text(QZLOG_INFO, 0, "into the file"), 0);
    // Stops the file output without closing the handle; the system log goes on.
    ASSERT_EQ(qzlog_set_option(log, QZLOG_OPT_LOG_FILE, 0, nullptr), 0);
    ASSERT_EQ(write_text(QZLOG_INFO, 0, "system log only"), 0);
    std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("into the file"), std::string::npos);

    const std::string unusable = path("plain");
    std::ofstream(unusable) << "x";
    const std::string below = unusable + "/x.log";
    const char *bad[3] = {below.c_str(), nullptr, nullptr};
    // The same kind of path gives -4 from qzlog_init, but here the result is -1.
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_LOG_FILE, 1, bad), -1);
}

TEST_F(QzLogTest, OptionsRejectMissingOrInvalidValues)
{
    ASSERT_EQ(open_log(""), 0);
    int negative = -1;
    const char *no_path[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(qzlog_set_option(nullptr, QZLOG_OPT_RECORD_FD, 0, nullptr), -1);
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_RECORD_FD, 1, nullptr), -1);
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_RECORD_FD, 1, &negative), -1);
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_LOG_FILE, 1, nullptr), -1);
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_LOG_FILE, 1, no_path), -1);
    EXPECT_EQ(qzlog_set_option(log, QZLOG_OPT_CALLBACK, 1, nullptr), -1);
    EXPECT_EQ(qzlog_set_option(log, 3, 1, &negative), -1);
    // The rejected values must leave the handle as it was opened: -1 and null stand for a sink
    // that is off.
    EXPECT_EQ(log->record_fd, -1);
    EXPECT_EQ(log->callback, nullptr);
}

// Null passes no slot at all, Occupied a slot that already holds a pointer, Empty a proper slot
// holding null.
enum class Slot { Null, Occupied, Empty };

struct InitCase {
    const char *name;
    Slot slot;
    unsigned product;
    bool with_catalog;
    const char *ident;
};

class QzLogInitRejects : public QzLogTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(QzLogInitRejects, BadArgumentsGiveMinusOne)
{
    const InitCase &c = GetParam();
    // An address that is not a real handle: it may be compared but not dereferenced, so the
    // library has to reject the slot without looking at what it points to.
    QzLog *occupant = reinterpret_cast<QzLog *>(0x1);
    QzLog *slot_value = c.slot == Slot::Occupied ? occupant : nullptr;
    QzLog **slot = c.slot == Slot::Null ? nullptr : &slot_value;
    EXPECT_EQ(qzlog_init(slot, c.product, c.ident, nullptr, c.with_catalog ? catalog->handle() : nullptr,
                         LOG_DAEMON, 4, 15, nullptr, nullptr),
              -1);
    EXPECT_EQ(slot_value, c.slot == Slot::Occupied ? occupant : nullptr) << "the slot is left as it was";
    EXPECT_TRUE(syslog_lines.empty());
}

// Each row breaks one argument and keeps the others valid, so the -1 can be traced to that
// argument. Product 12 is one above the highest that the line-format test accepts.
INSTANTIATE_TEST_SUITE_P(Cases, QzLogInitRejects,
                         ::testing::Values(InitCase{"NullSlot", Slot::Null, 11, true, "qzqmd.bin"},
                                           InitCase{"OccupiedSlot", Slot::Occupied, 11, true, "qzqmd.bin"},
                                           InitCase{"Product12", Slot::Empty, 12, true, "qzqmd.bin"},
                                           InitCase{"NoCatalog", Slot::Empty, 11, false, "qzqmd.bin"},
                                           InitCase{"EmptyIdent", Slot::Empty, 11, true, ""},
                                           InitCase{"NullIdent", Slot::Empty, 11, true, nullptr}),
                         [](const ::testing::TestParamInfo<InitCase> &info) { return info.param.name; });

TEST_F(QzLogTest, CatalogFileThatCannotBeLoadedGivesMinusTwo)
{
    EXPECT_EQ(qzlog_init_with_catalog(&log, 11, "qzqmd.bin", nullptr, path("missing.qzr").c_str(), LOG_DAEMON,
                                      4, 15, nullptr, nullptr),
              -2);
    // Contrast with -4: no handle is left behind, so there is nothing to close.
    EXPECT_EQ(log, nullptr);
}

TEST_F(QzLogTest, CloseEmptiesTheSlotOnce)
{
    EXPECT_EQ(qzlog_close(nullptr), -1);
    ASSERT_EQ(open_log(""), 0);
    EXPECT_EQ(qzlog_close(&log), 0);
    EXPECT_EQ(log, nullptr);
    // The first close has set the slot to null, which makes a second one a reported error instead
    // of a double release.
    EXPECT_EQ(qzlog_close(&log), -1);
    EXPECT_EQ(qzlog_write(nullptr, 0, 0, kPlain, nullptr), -1);
    // For a null handle the answer is 0, "not enabled", and not -1, which a caller testing for
    // non-zero would take as enabled.
    EXPECT_EQ(qzlog_enabled(nullptr, 0, 0), 0);
}

} // namespace

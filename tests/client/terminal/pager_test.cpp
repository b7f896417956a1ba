/* `view` through a real pager child: what the pager receives, which
 * descriptors it holds, and the result code for each way the fetch and the
 * pager can end. The session's get-file call is a stand-in. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "client/terminal/pager.h"
#include "fake_get_file.h"

namespace fs = std::filesystem;

namespace {

// Each test prepares the global fake_get_file and the variables that steer a recording pager,
// calls view_with_pager, and then compares three things: the returned code, what the fake noted
// about its call, and the files the pager left in a folder made for that test. The PagerRun
// fixture resets all of this before each test and restores the environment afterwards. Larger
// contents come from a generator with a fixed start, so lost, repeated or reordered pieces show up
// in the comparison.
std::string patterned_bytes(size_t size)
{
    std::string bytes(size, '\0');
    // The start value must not be zero: shifting and xoring zero gives zero again, and all bytes
    // would be the same. Since it is fixed, equal sizes give equal bytes.
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x & 0xff);
    }
    return bytes;
}

// A file that can't be opened gives nullopt, an empty one an empty string. The tests rely on the
// difference: the first means the pager did not run, the second that it ran and read nothing.
std::optional<std::string> read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// fcntl fails on a number that is not open. This checks the number only, so a descriptor reused
// for another file also counts as open.
bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

/* Environment variables set for one test and put back afterwards. */
class ScopedEnvironment {
  public:
    void set(const char *name, const std::string &value)
    {
        // Must come before setenv, or the new value would be saved as the old one.
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char *name)
    {
        remember(name);
        unsetenv(name);
    }
    // A variable that did not exist before is removed again rather than left as an empty string,
    // which a program could tell apart.
    ~ScopedEnvironment()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

  private:
    // Only the first call for a name saves anything. SetUp sets PAGER and a test may set it again;
    // the value to put back is the one from before SetUp.
    void remember(const char *name)
    {
        if (saved_.count(name))
            return;
        const char *v = std::getenv(name);
        // The value is copied into a string because a later setenv may invalidate the pointer from
        // getenv.
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Tests change only what they are about, after SetUp and before view_with_pager. The environment
// is put back when env_ is destroyed, which is after TearDown.
class PagerRun : public ::testing::Test {
  protected:
    void SetUp() override
    {
        /* The session makes the process ignore SIGPIPE; so does this test. */
        std::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/qz-pager-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        record_dir_ = pattern;
        env_.set("RECORD_DIR", record_dir_.string());
        env_.set("PAGER", RECORDING_PAGER);
        // These are unset so that values inherited from the shell running the tests can't change
        // how the pager behaves.
        env_.unset("PAGER_READ_LIMIT");
        env_.unset("PAGER_EXIT");
        env_.unset("PAGER_SIGNAL");
        env_.unset("PAGER_SLEEP");
        env_.unset("PAGER_IGNORE");
        // The fake is global, so without this its call count and content would carry over from the
        // previous test.
        fake_get_file = FakeGetFile{};
    }
    void TearDown() override
    {
        if (fake_get_file.marker_fd >= 0)
            close(fake_get_file.marker_fd);
        // With an error code the removal reports failure without throwing, so a leftover folder
        // fails no test.
        std::error_code ignored;
        fs::remove_all(record_dir_, ignored);
    }

    /* What the n-th pager run read, or nothing when it did not run. */
    std::optional<std::string> pager_input(int run = 1) const
    {
        return read_file(record_dir_ / ("input." + std::to_string(run)));
    }
    // A missing record gives an empty list, which can't equal the expected {0, 1, 2}, so a pager
    // that never ran does not pass.
    std::vector<int> pager_descriptors(int run = 1) const
    {
        std::vector<int> fds;
        std::istringstream lines(read_file(record_dir_ / ("fds." + std::to_string(run))).value_or(""));
        for (int fd; lines >> fd;)
            fds.push_back(fd);
        return fds;
    }

    QmSession session_{};
    ScopedEnvironment env_;
    fs::path record_dir_;
};

// One row of the table: the reply the fake gives, how the pager behaves, and what must follow. A
// null string leaves the variable unset, as SetUp left it.
struct OutcomeCase {
    const char *name;
    /* the reply */
    bool has_attachment;
    size_t content_size;
    int fetch_result;
    /* the pager */
    const char *pager_exit;   /* null: 0 */
    const char *pager_signal; /* null: none */
    const char *read_limit;   /* null: reads everything */
    /* expected */
    int result;
    bool receives_all;
    bool write_fails;
};

void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

// PagerRun is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class PagerOutcome : public PagerRun, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PagerOutcome, ResultAndWhatThePagerRead)
{
    const OutcomeCase &c = GetParam();
    fake_get_file.has_attachment = c.has_attachment;
    fake_get_file.content = patterned_bytes(c.content_size);
    fake_get_file.chunk_size = 7001; /* not a divisor of the pipe's buffer */
    fake_get_file.result = c.fetch_result;
    if (c.pager_exit)
        env_.set("PAGER_EXIT", c.pager_exit);
    if (c.pager_signal)
        env_.set("PAGER_SIGNAL", c.pager_signal);
    if (c.read_limit)
        env_.set("PAGER_READ_LIMIT", c.read_limit);

    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "12"), c.result);

    EXPECT_EQ(fake_get_file.calls, 1);
    EXPECT_EQ(fake_get_file.write_failed, c.write_fails);
    const auto input = pager_input();
    // Fatal, because the checks below dereference the optional.
    ASSERT_TRUE(input.has_value()) << "the pager did not run";
    // When the pager quits early neither branch applies: how much it took is not checked, only
    // that the write failed and which code came back.
    if (c.receives_all) {
        // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of
        // bytes.
        EXPECT_TRUE(*input == fake_get_file.content)
            << "pager read " << input->size() << " of " << fake_get_file.content.size() << " bytes";
    } else if (!c.has_attachment) {
        EXPECT_EQ(input->size(), 0u);
    }
    /* Closed exactly once: the stream's close stands, nobody closed the
     * number again; without a stream the caller closed it. */
    if (c.has_attachment)
        EXPECT_TRUE(is_open(fake_get_file.marker_fd)) << "write end closed a second time";
    else
        EXPECT_FALSE(is_open(fake_get_file.fd)) << "write end left open";
}

// 8 MiB is far more than a pipe holds by default. A pager that stops after 4096 bytes therefore
// leaves the writer with data still to send, and its write fails; 1000 bytes would fit into the
// pipe unnoticed.
constexpr size_t large = 8u << 20;

// The rows also fix which code wins. A fetch fault alone gives its own code, but with pager exit
// status 1 the result is QM_CHILD_FAILED. A failed write alone gives 0, and with exit status 2 it
// gives QM_CHILD_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PagerOutcome,
    ::testing::Values(
        OutcomeCase{"WholeAttachment", true, 3u << 20, 0, nullptr, nullptr, nullptr, 0, true, false},
        OutcomeCase{"EmptyAttachment", true, 0, 0, nullptr, nullptr, nullptr, 0, true, false},
        OutcomeCase{"FaultGivesItsCode", false, 0, QM_NO_SUCH_ITEM, nullptr, nullptr, nullptr,
                    QM_NO_SUCH_ITEM, false, false},
        OutcomeCase{"SuccessWithoutAttachmentFails", false, 0, 0, nullptr, nullptr, nullptr, QM_UNKNOWN,
                    false, false},
        OutcomeCase{"PagerExitStatus", true, 1000, 0, "3", nullptr, nullptr, QM_CHILD_FAILED, true, false},
        OutcomeCase{"PagerFailureWinsOverFault", false, 0, QM_NO_SUCH_ITEM, "1", nullptr, nullptr,
                    QM_CHILD_FAILED, false, false},
        OutcomeCase{"PagerSignalAfterAllContent", true, 1000, 0, nullptr, "SIGKILL", nullptr, QM_CHILD_SIGNAL,
                    true, false},
        /* Quitting the pager is how a reader moves on: not a failure. */
        OutcomeCase{"PagerQuitsEarlyCountsAsShown", true, large, 0, nullptr, nullptr, "4096", 0, false, true},
        OutcomeCase{"PagerQuitsEarlyAndFails", true, large, 0, "2", nullptr, "4096", QM_CHILD_FAILED, false,
                    true}),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return std::string(info.param.name); });

struct UnstartableCase {
    const char *name;
    const char *pager;
};

void PrintTo(const UnstartableCase &c, std::ostream *os)
{
    *os << '"' << c.pager << '"';
}

class UnstartablePager : public PagerRun, public ::testing::WithParamInterface<UnstartableCase> {};

TEST_P(UnstartablePager, ChildFailsAndTheFetchStillEnds)
{
    env_.set("PAGER", GetParam().pager);
    fake_get_file.content = patterned_bytes(1000);
    // A pager that can't start gives the same code as one that exits with a failure, and the fetch
    // is still called once.
    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "12"), QM_CHILD_FAILED);
    EXPECT_EQ(fake_get_file.calls, 1);
    EXPECT_FALSE(pager_input().has_value());
}

// PAGER is taken as one program name: an empty value selects no default, and with blanks it is not
// split into program and argument. /tmp exists but is a folder, so it can't be executed.
INSTANTIATE_TEST_SUITE_P(
    Pagers, UnstartablePager,
    ::testing::Values(UnstartableCase{"Empty", ""}, UnstartableCase{"WithBlanks", RECORDING_PAGER " --quiet"},
                      UnstartableCase{"Missing", "/nonexistent/pager"}, UnstartableCase{"Directory", "/tmp"}),
    [](const ::testing::TestParamInfo<UnstartableCase> &info) { return std::string(info.param.name); });

TEST_F(PagerRun, PagerHoldsOnlyStandardDescriptors)
{
    /* Descriptors the client might hold, low and high, none close-on-exec. */
    const int low = open("/dev/null", O_RDONLY);
    // At least 3 means that 0, 1 and 2 were already open in the test process; otherwise /dev/null
    // would have taken one of them and blurred the expected list.
    ASSERT_GE(low, 3);
    // A number far above the others catches a child that closes only the first few. dup2 leaves
    // close-on-exec off, so nothing but an explicit close keeps 900 out of the pager.
    const int high = dup2(low, 900);
    ASSERT_EQ(high, 900);
    fake_get_file.content = "Subject: x\n\nbody\n";

    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "12"), 0);
    close(low);
    close(high);
    EXPECT_EQ(pager_descriptors(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(pager_input(), fake_get_file.content);
}

/* The value of a SigIgn: or SigBlk: line that the signal-state pager recorded. */
unsigned long long recorded_signal_set(const fs::path &record_dir, const std::string &field)
{
    std::istringstream lines(read_file(record_dir / "signals").value_or(""));
    // Matches the field only at the start of a line. For SigBlk the text after the colon is parsed
    // as hexadecimal, with stoull skipping the blanks before the digits.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    ADD_FAILURE() << field << " not recorded";
    // All bits set makes the callers' checks for zero fail as well, where 0 would look like a good
    // result.
    return ~0ull;
}

// Ignored signals and the blocked mask both survive fork and exec, so without a reset in the child
// the pager would inherit them.
TEST_F(PagerRun, PagerStartsWithDefaultSigpipeAndNoBlockedSignal)
{
    /* The client ignores SIGPIPE (SetUp) and may hold signals blocked. */
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &saved), 0);
    env_.set("PAGER", SIGNAL_STATE_PAGER);
    fake_get_file.content = "x";
    const int result = view_with_pager(&session_, DATABASE_ID, "12");
    // The mask is restored before the expectations, so a failing one can't leave signals blocked
    // for later tests.
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    EXPECT_EQ(result, 0);
    // Signal n is bit n - 1 of the mask: with SIGPIPE as 13 on Linux, the bit tested is 0x1000.
    EXPECT_EQ(recorded_signal_set(record_dir_, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE ignored";
    EXPECT_EQ(recorded_signal_set(record_dir_, "SigBlk"), 0u);
    /* The client's own settings are back once the pager has ended. */
    EXPECT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
}

// volatile sig_atomic_t is the type a signal handler may write while the interrupted code reads
// it.
volatile sig_atomic_t alarms = 0;

TEST_F(PagerRun, WaitForThePagerIsRetriedWhenASignalInterruptsIt)
{
    /* A handler without SA_RESTART: every alarm interrupts the wait. */
    struct sigaction counting = {}, saved = {};
    counting.sa_handler = [](int) { alarms = alarms + 1; };
    ASSERT_EQ(sigaction(SIGALRM, &counting, &saved), 0);
    // First expiry and interval are both 20 ms. A pager that sleeps 0.5 s sees about 25 alarms, so
    // the check for more than 5 leaves room for a slow machine.
    const struct itimerval every_20_ms = {{0, 20000}, {0, 20000}};
    const struct itimerval off = {};
    alarms = 0;
    setitimer(ITIMER_REAL, &every_20_ms, nullptr);
    env_.set("PAGER_SLEEP", "0.5");
    fake_get_file.content = "slow reader";
    const int result = view_with_pager(&session_, DATABASE_ID, "12");
    // The timer stops before the old handler returns: an alarm arriving under the default action
    // would end the test process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);

    EXPECT_EQ(result, 0);
    EXPECT_GT(alarms, 5);
    EXPECT_EQ(pager_input(), "slow reader");
}

// The fake keeps the kind and the text it was called with. The id must arrive as the same string,
// letters and case included.
TEST_F(PagerRun, IdKindAndTextPassUnchanged)
{
    fake_get_file.content = "x";
    EXPECT_EQ(view_with_pager(&session_, QUEUE_ID, "4F2A1B0C"), 0);
    EXPECT_EQ(fake_get_file.kind, QUEUE_ID);
    EXPECT_EQ(fake_get_file.id_text, "4F2A1B0C");
}

TEST_F(PagerRun, BareNameIsFoundAlongPath)
{
    const fs::path script(RECORDING_PAGER);
    // The recording pager's folder goes in front so that the bare name is found there first; the
    // rest of PATH stays for other programs.
    env_.set("PATH", script.parent_path().string() + ":" + std::getenv("PATH"));
    env_.set("PAGER", script.filename().string());
    fake_get_file.content = "abc";
    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "12"), 0);
    EXPECT_EQ(pager_input(), "abc");
}

// Runs are numbered from 1, each with its own input file, so the second view can't hide what the
// first pager read. The fake is not reset in between; only its content changes.
TEST_F(PagerRun, TwoViewsRunTwoPagersInTurn)
{
    fake_get_file.content = "first";
    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "12"), 0);
    fake_get_file.content = "second";
    EXPECT_EQ(view_with_pager(&session_, DATABASE_ID, "13"), 0);
    EXPECT_EQ(pager_input(1), "first");
    EXPECT_EQ(pager_input(2), "second");
}

// A null session is refused before either side begins: the fetch is not called and no pager leaves
// a record.
TEST_F(PagerRun, NoSessionStartsNothing)
{
    EXPECT_EQ(view_with_pager(nullptr, DATABASE_ID, "12"), QM_BAD_PARAMETER);
    EXPECT_EQ(fake_get_file.calls, 0);
    EXPECT_FALSE(pager_input().has_value());
}

} // namespace

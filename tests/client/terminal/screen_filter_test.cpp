/* What of a pager's screen output reaches the administrator's terminal:
 * what less and more draw with passes unchanged; everything off the
 * allow-list is dropped (clipboard writes, strings, the sequences that make
 * a terminal answer, C1 controls in every form, broken characters, numbers
 * beyond the bound), wherever the reads split the input; at the end of a
 * view what the pager left set is put back. Real less and more on a
 * pseudo-terminal draw the same bytes through the filter as without it. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "client/terminal/screen_filter.h"

namespace {

struct FilterCase {
    const char *name;
    bool utf8;
    std::string input;
    std::string shown;
    std::string reset = ""; /* what finish() puts back */
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

/* The screen and the reset of input read in the given pieces. */
std::string filtered(bool utf8, const std::string &input, const std::vector<size_t> &cuts)
{
    ScreenFilter filter(utf8);
    std::string out;
    size_t at = 0;
    for (size_t cut : cuts) {
        filter.pass(input.data() + at, cut - at, out);
        at = cut;
    }
    filter.pass(input.data() + at, input.size() - at, out);
    out += "|";
    filter.finish(out);
    return out;
}

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ShowsWhatMayPassWhereverTheReadsSplitIt)
{
    const FilterCase &c = GetParam();
    const std::string expected = c.shown + "|" + c.reset;
    EXPECT_EQ(filtered(c.utf8, c.input, {}), expected) << "in one piece";
    std::vector<size_t> every_byte;
    for (size_t at = 1; at < c.input.size(); ++at) {
        every_byte.push_back(at);
        ASSERT_EQ(filtered(c.utf8, c.input, {at}), expected) << "split at " << at;
    }
    EXPECT_EQ(filtered(c.utf8, c.input, every_byte), expected) << "byte by byte";
}

/* less's screen with TERM=xterm: the alternate screen, the title pushed,
 * the keypad, standout, and all of it put back at its end. */
const std::string LESS_SCREEN = "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\rline 001\r\n\x1b[7m(END)\x1b[27m\x1b[K"
                                "\a\x1b[H\x1b[2J\x1b[1;31mred\x1b[0m\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t";
const std::string OVERLONG = "\x1b[" + std::string(600, '1') + "m";
const std::string LONG_TITLE = "\x1b]2;" + std::string(5000, 't') + "\x07";

const FilterCase CASES[] = {
    // What pagers draw with passes as it is.
    {"text", true, "Grüße \xe2\x82\xac\ttab\r\n\b\a", "Grüße \xe2\x82\xac\ttab\r\n\b\a"},
    {"the edges of the well-formed table", true,
     "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
     "\xc2\xa0\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    {"less's screen and its reset", true, LESS_SCREEN, LESS_SCREEN},
    {"sgr0 of xterm, screen, tmux and linux", true, "\x1b(B\x1b[m\x1b[m\x0f", "\x1b(B\x1b[m\x1b[m\x0f"},
    {"scrolling back, lines, cursor saves", false,
     "\x1bM\x1b[L\x1b[3L\x1b[M\x1b[2M\x1b"
     "7\x1b"
     "8\x1b[s\x1b[u\x1b[5;20r\x1b[r\x1b"
     "D\x1b"
     "E",
     "\x1bM\x1b[L\x1b[3L\x1b[M\x1b[2M\x1b"
     "7\x1b"
     "8\x1b[s\x1b[u\x1b[5;20r\x1b[r\x1b"
     "D\x1b"
     "E"},
    {"cursor movement and erasing", true,
     "\x1b[A\x1b[2B\x1b[3C\x1b[D\x1b[24;80H\x1b[5G\x1b[7d\x1b[J\x1b[1K\x1b[3X\x1b[2P",
     "\x1b[A\x1b[2B\x1b[3C\x1b[D\x1b[24;80H\x1b[5G\x1b[7d\x1b[J\x1b[1K\x1b[3X\x1b[2P"},
    {"cursor visibility of xterm, screen and tmux", true, "\x1b[?25l\x1b[?12;25h\x1b[34l\x1b[34h\x1b[?25h",
     "\x1b[?25l\x1b[?12;25h\x1b[34l\x1b[34h\x1b[?25h"},
    {"cursor style", true, "\x1b[2 q", "\x1b[2 q"},
    {"colours, also as sub-parameters", true, "\x1b[38;5;196m\x1b[38:2::1:2:3m\x1b[4:3m\x1b[0m",
     "\x1b[38;5;196m\x1b[38:2::1:2:3m\x1b[4:3m\x1b[0m"},
    {"numbers up to the bound", true, "\x1b[65535;00001H", "\x1b[65535;00001H"},
    {"titles and links", true, "\x1b]0;mail\x07\x1b]2;Grüße\x1b\\\x1b]8;;https://x/\x1b\\x\x1b]8;;\x1b\\",
     "\x1b]0;mail\x07\x1b]2;Grüße\x1b\\\x1b]8;;https://x/\x1b\\x\x1b]8;;\x1b\\"},
    {"a character with a byte of the C1 range", true, "\xe2\x9b\x84 \xc3\x9c \xc2\xa0",
     "\xe2\x9b\x84 \xc3\x9c \xc2\xa0"},
    {"Latin-1 letters", false,
     "Gr\xfc\xdf"
     "e",
     "Gr\xfc\xdf"
     "e"},
    {"a Latin-1 title", false, "\x1b]2;Gr\xfc\xdf\x07", "\x1b]2;Gr\xfc\xdf\x07"},

    // The clipboard.
    {"OSC 52 ended by BEL", true,
     "a\x1b]52;c;SGVsbG8=\x07"
     "b",
     "ab"},
    {"OSC 52 ended by ST", true, "a\x1b]52;c;SGVsbG8=\x1b\\b", "ab"},
    {"OSC 52 in its UTF-8 C1 form", true,
     "a\xc2\x9d"
     "52;c;eA==\xc2\x9c"
     "b",
     "ab"},
    {"OSC 52 in its 8-bit form", false,
     "a\x9d"
     "52;c;eA==\x9c"
     "b",
     "ab"},
    {"OSC 52 abandoned by CAN", true,
     "a\x1b]52;c;eA\x18"
     "b",
     "ab"},
    {"an OSC number read whole", true, "\x1b]100000;x\x07\x1b]052;c;eA==\x07\x1b]00000000;x\x07", ""},

    // Controls inside a title: a terminal leaves the string there.
    {"a UTF-8 C1 CSI in a title", true,
     "a\x1b]0;t\xc2\x9b"
     "6n\x07"
     "b",
     "ab"},
    {"an 8-bit CSI in a title", false,
     "a\x1b]0;t\x9b"
     "6n\x07"
     "b",
     "ab"},
    {"a raw C1 byte in a UTF-8 title", true,
     "a\x1b]2;t\x9d"
     "52;c;eA==\x07"
     "b",
     "ab"},
    {"an ST in its 8-bit form ends a title that is dropped", false,
     "a\x1b]2;t\x9c"
     "b",
     "ab"},
    {"the answerback in a title", true,
     "a\x1b]2;x\x05y\x07"
     "b",
     "ab"},
    {"a line feed in a title", true,
     "a\x1b]2;x\ny\x07"
     "b",
     "ab"},
    {"a broken character in a title", true,
     "a\x1b]2;x\xe2\x82\x07"
     "b",
     "ab"},
    {"a title too long", true, LONG_TITLE + "b", "b"},

    // Queries the terminal answers on its input.
    {"colour queries", true, "\x1b]10;?\x07\x1b]4;1;?\x1b\\\x1b]11;?\x07", ""},
    {"device status", true, "\x1b[6n\x1b[5n\x1b[?6n\x1b[?996n", ""},
    {"device attributes", true, "\x1b[c\x1b[0c\x1b[>c\x1b[=0c\x1b[?1c\x1bZ", ""},
    {"window reports and moves", true, "\x1b[21t\x1b[20t\x1b[14t\x1b[18t\x1b[3;0;0t\x1b[8;1;1t", ""},
    {"a number beyond the bound is no title push", true, "\x1b[100022t\x1b[65558t\x1b[22;100000t", ""},
    {"numbers beyond the bound", true, "\x1b[65536H\x1b[99999999999999999999m", ""},
    {"the locator: DECRQLP, DECELR, DECSLE", true, "\x1b['|\x1b[1'|\x1b[2;1'z\x1b[1'{", ""},
    {"DECRQSS and XTGETTCAP", true, "\x1bP$qm\x1b\\\x1bP+q544e\x1b\\", ""},
    {"other strings", true, "\x1b_Gf=100;AAAA\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\", ""},
    {"mode, version and checksum requests", true, "\x1b[?25$p\x1b[>0q\x1b[1;1;1;1;1;1*y\x1b[?u\x1b[?1;1S",
     ""},
    {"key settings and resets", true,
     "\x1b[>4;2m\x1b[>1u\x1b[<u\x1b[!p\x1b[?r\x1b[?s\x1b"
     "c\x1b#8",
     ""},
    {"a private mode off the list drops the whole sequence", true, "\x1b[?1049;5h\x1b[?1049;1005h\x1b[20h",
     ""},
    {"answerback and other controls", true,
     "a\x05\x0e\x0b\x0c\x7f"
     "b",
     "ab"},
    {"CSI in its UTF-8 C1 form", true,
     "a\xc2\x9b"
     "6nb",
     "ab"},
    {"a stray CSI byte in UTF-8", true,
     "a\x9b"
     "6nb",
     "ab"},
    {"CSI in its 8-bit form", false,
     "a\x9b"
     "6nb",
     "ab"},
    {"DCS in its 8-bit form", false,
     "a\x90$qm\x9c"
     "b",
     "ab"},
    {"other C1 controls", true,
     "a\xc2\x85\xc2\x8d\x84\x9a"
     "b",
     "ab"},

    // Characters that are not well-formed go whole.
    {"a character cut off", true, "\xe2\x82x\xf0\x9f\x98y", "xy"},
    {"a dropped byte in a character lets no lead byte out", true,
     "a\xe2\x05\x9d"
     "52;c;eA==\x07"
     "b",
     "ab"},
    {"overlong forms", true, "\xc0\x80\xc1\xbf\xe0\x80\x80\xe0\x81\xbf\xf0\x80\x80\x80\xf0\x8f\xbf\xbfx",
     "x"},
    {"surrogates and beyond U+10FFFF", true, "\xed\xa0\x80\xed\xbf\xbf\xf4\xa0\x80\x80\xf5\x80\x80\x80\xffx",
     "x"},
    {"a second byte out of range that may be a C1 introducer", true,
     "\xf4\x90$qm\x1b\\x\xe0\x9b"
     "6ny",
     "xy"},
    {"stray continuation bytes", true, "\xa0\xbfx", "x"},

    // Sequences that do not complete, and controls inside them.
    {"a line feed inside a dropped query acts", true, "\x1b[6\nn", "\n"},
    {"a new ESC abandons a sequence", true, "\x1b[6\x1b[1mbold", "\x1b[1mbold", "\x1b[0m"},
    {"an overlong sequence is dropped", true, OVERLONG + "after", "after"},
    {"a sequence cut off at the end is dropped", true, "x\x1b[1", "x"},
    {"a title cut off at the end is never shown", true, "x\x1b]2;half", "x"},

    // What the pager left set is put back at the end.
    {"modes left set", true, "\x1b[?1049h\x1b[1mx\x1b[?25l\x1b[?1000;1006h\x1b[?2004h",
     "\x1b[?1049h\x1b[1mx\x1b[?25l\x1b[?1000;1006h\x1b[?2004h",
     "\x1b[0m\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[?1049l\x1b[?25h"},
    {"keypad, cursor keys, character set, autowrap, insert mode", true, "\x1b[?1h\x1b=\x1b(0\x1b[?7l\x1b[4h",
     "\x1b[?1h\x1b=\x1b(0\x1b[?7l\x1b[4h", "\x1b(B\x1b[?1l\x1b[?7h\x1b[4l\x1b>"},
    {"modes set and reset again", true, "\x1b[?2004h\x1b[?2004l\x1b[31m\x1b[m\x1b[?25l\x1b[?25h",
     "\x1b[?2004h\x1b[?2004l\x1b[31m\x1b[m\x1b[?25l\x1b[?25h"},
};

/* A test's name from its case's words. */
std::string name_of(const ::testing::TestParamInfo<FilterCase> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Filter, ::testing::ValuesIn(CASES), name_of);

TEST(FilterEnd, StartsAfreshAfterTheReset)
{
    ScreenFilter filter(true);
    std::string out;
    filter.pass("\x1b]2;open", 8, out);
    filter.finish(out);
    filter.pass("\x07x", 2, out);
    /* The bell rings on its own: it no longer ends a title. */
    EXPECT_EQ(out, "\ax");
}

/* A pager on a pseudo-terminal of 24 rows with the given terminal type;
 * screen collects everything it writes. */
struct PagerRun {
    std::vector<std::string> command;
    const char *term;
    pid_t pid = -1;
    int master = -1;
    std::string screen;
    bool open = false;

    void start()
    {
        struct winsize size = {24, 80, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("TERM", term, 1);
            setenv("LANG", "C.UTF-8", 1);
            setenv("LESSHISTFILE", "-", 1);
            setenv("LESSSECURE", "1", 1);
            unsetenv("LESS");
            unsetenv("MORE");
            std::vector<char *> argv;
            for (const std::string &word : command)
                argv.push_back(const_cast<char *>(word.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        open = pid > 0;
    }
    void end()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }
};

/* Reads every run's screen until none has written for quiet_ms (or, with
 * to_the_end, until each has closed its terminal), at most BOUND_MS. */
void read_screens(std::vector<PagerRun> &runs, int quiet_ms, bool to_the_end)
{
    constexpr int BOUND_MS = 10000;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
    while (std::chrono::steady_clock::now() < bound) {
        std::vector<struct pollfd> watched;
        std::vector<PagerRun *> of;
        for (PagerRun &run : runs) {
            if (run.open) {
                watched.push_back({run.master, POLLIN, 0});
                of.push_back(&run);
            }
        }
        if (watched.empty() || poll(watched.data(), watched.size(), quiet_ms) <= 0) {
            if (!to_the_end || watched.empty())
                return;
            continue;
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            char piece[4096];
            const ssize_t got = read(watched[i].fd, piece, sizeof piece);
            if (got <= 0)
                of[i]->open = false;
            else
                of[i]->screen.append(piece, static_cast<size_t>(got));
        }
    }
}

std::string pager_text()
{
    std::string text;
    for (int n = 1; n <= 120; ++n) {
        text += "line " + std::to_string(n) +
                " B\bBo\bol\bld u\b_n\b_d Grüße \xe2\x82\xac word\t\x1b[1;31mred\x1b[0m\n";
    }
    return text;
}

TEST(RealPagers, DrawTheSameScreenThroughTheFilter)
{
    const std::string path = ::testing::TempDir() + "screen_filter_pager_text";
    std::ofstream(path) << pager_text();
    /* See the text though it has escape sequences, forward, back a page, a
     * search, its next hit, the end, the start, back by lines (reverse index
     * or inserted lines), quit; more takes what it knows of that. */
    const std::vector<std::string> keys = {"y", " ",  "b", "/word\r", "n",      "G",
                                           "g", "5j", "k", "k",       "\x1b[A", "q"};
    std::vector<std::vector<std::string>> pagers;
    if (access("/usr/bin/less", X_OK) == 0) {
        pagers.push_back({"/usr/bin/less", path});
        pagers.push_back({"/usr/bin/less", "-R", path});
    }
    if (access("/bin/more", X_OK) == 0)
        pagers.push_back({"/bin/more", path});
    if (pagers.empty())
        GTEST_SKIP() << "neither less nor more";
    /* All at once: each key goes to every pager, then the screens settle. */
    std::vector<PagerRun> runs;
    for (const char *term :
         {"xterm", "xterm-256color", "screen", "screen-256color", "tmux", "tmux-256color", "linux"})
        for (const std::vector<std::string> &command : pagers)
            runs.push_back(PagerRun{command, term, -1, -1, {}, false});
    for (PagerRun &run : runs)
        run.start();
    read_screens(runs, 300, false);
    for (const std::string &key : keys) {
        for (PagerRun &run : runs)
            if (run.open && write(run.master, key.data(), key.size()) < 0)
                run.open = false;
        read_screens(runs, 100, false);
    }
    read_screens(runs, 100, true);
    std::string all;
    for (PagerRun &run : runs) {
        all += run.screen;
        run.end();
        SCOPED_TRACE(std::string(run.term) + " " + run.command[0] + " " + run.command[1]);
        const std::string &screen = run.screen;
        ASSERT_NE(screen.find("line 1 "), std::string::npos) << screen;
        for (size_t piece : {screen.size(), size_t{1}}) {
            ScreenFilter filter(true);
            std::string out;
            for (size_t at = 0; at < screen.size(); at += piece)
                filter.pass(screen.data() + at, std::min(piece, screen.size() - at), out);
            EXPECT_EQ(out, screen) << "in pieces of " << piece;
        }
    }
    /* What the runs drew with: the alternate screen, the keypad, scrolling
     * back, sgr0 of linux, overstrike in more. */
    for (const char *drawn : {"\x1b[?1049h", "\x1b=", "\x1bM", "\x1b[m\x0f", "\b"})
        EXPECT_NE(all.find(drawn), std::string::npos) << ::testing::PrintToString(std::string(drawn));
    std::remove(path.c_str());
}

} // namespace

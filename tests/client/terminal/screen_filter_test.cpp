/* What of a pager's screen output reaches the administrator's terminal:
 * what less and more draw with passes unchanged; clipboard writes, strings
 * and the sequences that make a terminal answer are dropped, also in their
 * 8-bit forms and when a read splits them anywhere. */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "client/terminal/screen_filter.h"

namespace {

struct FilterCase {
    const char *name;
    bool utf8;
    std::string input;
    std::string shown;
};

void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string filtered(const FilterCase &c, size_t piece)
{
    ScreenFilter filter(c.utf8);
    std::string out;
    for (size_t at = 0; at < c.input.size(); at += piece)
        filter.pass(c.input.data() + at, std::min(piece, c.input.size() - at), out);
    return out;
}

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, ShowsWhatMayPassWhereverTheReadsSplitIt)
{
    const FilterCase &c = GetParam();
    for (size_t piece : {c.input.size() + 1, size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        EXPECT_EQ(filtered(c, piece), c.shown);
    }
}

const std::string LESS_SCREEN = "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\rline 001\r\n\x1b[7m(END)\x1b[27m\x1b[K"
                                "\a\x1b[H\x1b[2J\x1b[1;31mred\x1b[0m\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t";
const std::string OVERLONG = "\x1b[" + std::string(600, '1') + "m";

const FilterCase CASES[] = {
    // What pagers draw with passes as it is.
    {"text", true, "Grüße \xe2\x82\xac\ttab\r\n", "Grüße \xe2\x82\xac\ttab\r\n"},
    {"less's screen and its reset", true, LESS_SCREEN, LESS_SCREEN},
    {"charset, line drawing, cursor saves", false,
     "\x1b(B\x1b)0\x1b#8\x1b"
     "7\x1b"
     "8\x1b"
     "c",
     "\x1b(B\x1b)0\x1b#8\x1b"
     "7\x1b"
     "8\x1b"
     "c"},
    {"cursor style", true, "\x1b[2 q", "\x1b[2 q"},
    {"titles and links", true, "\x1b]0;mail\x07\x1b]2;Grüße\x1b\\\x1b]8;;https://x/\x1b\\x\x1b]8;;\x1b\\",
     "\x1b]0;mail\x07\x1b]2;Grüße\x1b\\\x1b]8;;https://x/\x1b\\x\x1b]8;;\x1b\\"},
    {"a character with a byte of the C1 range", true, "\xe2\x9b\x84 \xc3\x9c \xc2\xa0",
     "\xe2\x9b\x84 \xc3\x9c \xc2\xa0"},
    {"Latin-1 letters", false,
     "Gr\xfc\xdf"
     "e",
     "Gr\xfc\xdf"
     "e"},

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

    // Queries the terminal answers on its input.
    {"colour queries", true, "\x1b]10;?\x07\x1b]4;1;?\x1b\\\x1b]11;?\x07", ""},
    {"device status", true, "\x1b[6n\x1b[5n\x1b[?6n\x1b[?996n", ""},
    {"device attributes", true, "\x1b[c\x1b[0c\x1b[>c\x1b[=0c\x1bZ", ""},
    {"window reports and moves", true, "\x1b[21t\x1b[20t\x1b[14t\x1b[18t\x1b[3;0;0t\x1b[8;1;1t", ""},
    {"DECRQSS and XTGETTCAP", true, "\x1bP$qm\x1b\\\x1bP+q544e\x1b\\", ""},
    {"other strings", true, "\x1b_Gf=100;AAAA\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\", ""},
    {"mode, version and checksum requests", true, "\x1b[?25$p\x1b[>0q\x1b[1;1;1;1;1;1*y\x1b[?u\x1b[?1;1S",
     ""},
    {"answerback", true,
     "a\x05"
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

    // Sequences that do not complete, and controls inside them.
    {"a line feed inside a dropped query acts", true, "\x1b[6\nn", "\n"},
    {"a new ESC abandons a sequence", true, "\x1b[6\x1b[1mbold", "\x1b[1mbold"},
    {"an overlong sequence is dropped", true, OVERLONG + "after", "after"},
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

} // namespace

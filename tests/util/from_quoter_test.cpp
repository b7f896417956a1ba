// The ">From " quoting of mailboxes over a chunked stream: the same output
// however the stream is cut into chunks, the held-back "From" released at
// the end, a preamble only before a first byte, and a failing writer
// stopping the quoting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/from_quoter.h"

using namespace std::string_literals;

namespace {

// Writer that collects the output: context must point to a std::string, and returning true tells
// the quoter to go on.
bool append(void *context, const char *bytes, size_t length)
{
    static_cast<std::string *>(context)->append(bytes, length);
    return true;
}

/* The quoted stream when input arrives in the chunks that cuts give. */
std::string quote_in_chunks(const std::string &input, const std::vector<size_t> &cuts,
                            bool *at_line_start = nullptr, const std::string *preamble = nullptr)
{
    FromQuoter quoter;
    // The quoter is given a pointer into the caller's string, which therefore has to outlive the
    // feeding below.
    if (preamble) {
        quoter.preamble = preamble->data();
        quoter.preamble_length = preamble->size();
    }
    std::string output;
    size_t from = 0;
    // Cuts are offsets from the start of the input in ascending order, not lengths: {1, 3} on five
    // bytes feeds chunks of 1, 2 and 2 bytes.
    for (size_t cut : cuts) {
        EXPECT_TRUE(from_quoter_feed(&quoter, input.data() + from, cut - from, append, &output));
        from = cut;
    }
    EXPECT_TRUE(from_quoter_feed(&quoter, input.data() + from, input.size() - from, append, &output));
    // Finishing must come before the output is compared, since a possible start of a quoted line
    // such as ">>Fro" may still be held back.
    EXPECT_TRUE(from_quoter_finish(&quoter, append, &output));
    if (at_line_start)
        *at_line_start = from_quoter_at_line_start(&quoter);
    return output;
}

struct Case {
    const char *name;
    std::string input;
    std::string expected;
    // The state after finishing; an empty stream counts as being at a line start.
    bool ends_at_line_start;
};

// A line is quoted when it begins with any number of '>' followed by "From " with the space. In
// "mismatch_on_line_feed" the byte that breaks the match also starts the next line, which must
// still be quoted. In "from_after_mismatch" the rest of a line is left alone once its start has
// failed to match. The s suffix keeps the NUL byte, at which a plain literal would end.
const Case CASES[] = {
    {"empty", "", "", true},
    {"first_line", "From me\n", ">From me\n", true},
    {"quoted_lines_get_one_more", "a\n>From me\n>>From x\n", "a\n>>From me\n>>>From x\n", true},
    {"no_space_after_from", "From\nFrom:x\nFromage\n", "From\nFrom:x\nFromage\n", true},
    {"not_at_line_start", "a From b\n >From c\n", "a From b\n >From c\n", true},
    {"partial_from_at_end", "x\n>>Fro", "x\n>>Fro", false},
    {"quote_run_at_end", "x\n>>", "x\n>>", false},
    {"crlf_and_nul", "a\r\nFrom \0b\r\n"s, "a\r\n>From \0b\r\n"s, true},
    {"mismatch_on_line_feed", "Fr\nFrom z", "Fr\n>From z", false},
    {"from_after_mismatch", "FFrom \n>F>From \n", "FFrom \n>F>From \n", true},
    {"blank_lines", "\n\nFrom \n\n", "\n\n>From \n\n", true},
};

class FromQuoting : public ::testing::TestWithParam<Case> {};

TEST_P(FromQuoting, GivesTheSameOutputForEveryCutOfTheStream)
{
    const Case &c = GetParam();
    bool at_line_start = false;
    EXPECT_EQ(quote_in_chunks(c.input, {}, &at_line_start), c.expected);
    EXPECT_EQ(at_line_start, c.ends_at_line_start);
    // Cuts at 0 and at the full size are included, so an empty first or last chunk must change
    // nothing.
    for (size_t cut = 0; cut <= c.input.size(); ++cut)
        EXPECT_EQ(quote_in_chunks(c.input, {cut}), c.expected) << "cut at " << cut;
    std::vector<size_t> every_byte;
    // Cuts run from 1 to size - 1, which makes each chunk one byte long; an empty input gets no
    // cuts.
    for (size_t cut = 1; cut < c.input.size(); ++cut)
        every_byte.push_back(cut);
    EXPECT_EQ(quote_in_chunks(c.input, every_byte), c.expected) << "one byte per chunk";
    /* A preamble goes out before the first byte, and only when one comes. */
    const std::string separator = "From x Thu Jan  1 00:00:00 1970\n";
    // The separator itself begins with "From " yet must come out unquoted. It must not disturb the
    // line state either: a "From " at the very start of the input is still quoted after it.
    const std::string with_preamble = c.input.empty() ? "" : separator + c.expected;
    EXPECT_EQ(quote_in_chunks(c.input, {}, nullptr, &separator), with_preamble);
    EXPECT_EQ(quote_in_chunks(c.input, every_byte, nullptr, &separator), with_preamble)
        << "one byte per chunk";
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mboxrd, FromQuoting, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FromQuoting, StopsAtTheFirstFailedWrite)
{
    int calls = 0;
    // The lambda captures nothing and counts through context, so it can be passed as a plain
    // function just like append.
    const auto failing = [](void *context, const char *, size_t) {
        ++*static_cast<int *>(context);
        return false;
    };
    FromQuoter quoter;
    // The 11 bytes hold three lines with more output to come, but one refused write must end the
    // feeding.
    EXPECT_FALSE(from_quoter_feed(&quoter, "x\nFrom y\nz\n", 11, failing, &calls));
    EXPECT_EQ(calls, 1);
    // "Fro" may still grow into "From ", so feeding it writes nothing and succeeds even with this
    // writer. The failure shows only when finishing has to release the held bytes.
    FromQuoter holding;
    EXPECT_TRUE(from_quoter_feed(&holding, "Fro", 3, failing, &calls));
    EXPECT_FALSE(from_quoter_finish(&holding, failing, &calls));
}

} // namespace

// IDs from standard input: the lines that give IDs and those passed over,
// however the input arrives in pieces; lines of any length; reading line by
// line; read failures; and memory that stays the same for a million IDs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client/commands/id_input.h"

namespace {

using namespace std::string_literals;

// Hands out a text in pieces of at most piece bytes, then the end of input,
// or, with fail_errno set, a failure after the text.
struct TextSource {
    // Held as std::string rather than a C string, so that inputs with NUL bytes reach the reader
    // at their full length.
    std::string text;
    size_t piece = 0; // 0: as much as asked for
    int fail_errno = 0;
    size_t offset = 0;
    // Counts the calls of read, so that a test can tell whether the reader asked for more input
    // than it needed for a line.
    int reads = 0;

    // IdReader gets this function together with the address of the source as context, so the
    // source must live as long as the reader reads. Offset moves on by what was copied, so the
    // calls together hand out the text once; with nothing left, n becomes 0, which means end of
    // input as with read(2).
    static ssize_t read(void *context, char *buffer, size_t size)
    {
        auto *self = static_cast<TextSource *>(context);
        ++self->reads;
        size_t left = self->text.size() - self->offset;
        // Only reached once the whole text is handed out. Offset stays at the end, so a further
        // call fails in the same way.
        if (left == 0 && self->fail_errno != 0) {
            errno = self->fail_errno;
            return -1;
        }
        // The smallest of the three wins: 5 bytes left, a large buffer and piece 2 give reads of
        // 2, 2 and 1. Piece 0 is replaced by size, because a plain 0 would make n 0 and look like
        // the end of input at once.
        size_t n = std::min({left, size, self->piece ? self->piece : size});
        self->text.copy(buffer, n, self->offset);
        self->offset += n;
        return ssize_t(n);
    }
};

// Holds its own copy of the line's text, so the comparison at the end does not depend on how long
// the reader keeps the text behind IdLine valid.
struct Taken {
    std::string text;
    bool usable;
    bool operator==(const Taken &) const = default;
};

// gtest uses this to print the lists when they differ; without the mark, a usable and an unusable
// line of the same text would look alike.
std::ostream &operator<<(std::ostream &out, const Taken &taken)
{
    return out << (taken.usable ? "" : "unusable ") << '"' << taken.text << '"';
}

// Every line the reader gives until it stops, and how it stopped.
std::vector<Taken> take_all(IdReader &reader, IdReadResult *stop)
{
    std::vector<Taken> lines;
    IdLine line{};
    // The result is stored before it is compared, so after the loop *stop holds the first one that
    // was not LINE: END or FAILED.
    while ((*stop = reader.next(&line)) == IdReadResult::LINE)
        lines.push_back({line.text, line.usable});
    return lines;
}

// Runs a new reader over the text and fails the test unless it stops with END. The source has no
// fail_errno here, so FAILED would be the reader's own mistake.
std::vector<Taken> ids_of(const std::string &text, size_t piece)
{
    TextSource source{text, piece};
    IdReader reader(TextSource::read, &source);
    IdReadResult stop{};
    std::vector<Taken> lines = take_all(reader, &stop);
    EXPECT_EQ(stop, IdReadResult::END);
    IdLine line{};
    EXPECT_EQ(reader.next(&line), IdReadResult::END) << "the end stays the end";
    return lines;
}

// ---- which lines give IDs ------------------------------------------------

struct LineCase {
    const char *name;
    // A std::string, because one of the inputs has a NUL byte in its middle.
    std::string input;
    std::vector<Taken> expected;
};

// gtest calls this to print a parameter; without it, it would dump the raw bytes of the object.
void PrintTo(const LineCase &c, std::ostream *out)
{
    *out << c.name;
}

class IdLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(IdLines, GiveTheIdsInOrderHoweverTheInputIsCut)
{
    // Pieces of 1 byte split every line and every CRLF pair, 2 and 7 cut at other places, and 0
    // gives as much as the reader asks for. The expected list is the same for each size.
    for (size_t piece : {0, 1, 2, 7})
        EXPECT_EQ(ids_of(GetParam().input, piece), GetParam().expected) << "pieces of " << piece;
}

// Some literals are cut or escaped on purpose. "\0" and "2" stand apart because "\02" would be a
// single byte, and the s suffix keeps what follows the NUL. The e after \x9f is written \x65,
// since a plain e would be read as another hex digit.
const LineCase line_cases[] = {
    {"empty_input", "", {}},
    {"one_id", "5\n", {{"5", true}}},
    {"last_line_without_newline", "5\n16358-mHMeQX", {{"5", true}, {"16358-mHMeQX", true}}},
    {"blanks_around_removed",
     "  5  \n\t16358-mHMeQX\t\n \v\f7\f\n",
     {{"5", true}, {"16358-mHMeQX", true}, {"7", true}}},
    {"blank_inside_kept", "1 2\n", {{"1 2", true}}},
    {"empty_and_blank_lines_skipped", "\n\n   \n\t\n5\n\n", {{"5", true}}},
    {"comments_skipped", "# list of 2010-05-01\n5\n  # padded comment\n#7\n#\n", {{"5", true}}},
    {"hash_after_first_character_kept", "5#x\n", {{"5#x", true}}},
    {"crlf_lines",
     "5\r\n7\r\n\r\n# note\r\n16358-mHMeQX\r\n",
     {{"5", true}, {"7", true}, {"16358-mHMeQX", true}}},
    {"invalid_ids_given_as_they_are", "abc\n+12\n-\n", {{"abc", true}, {"+12", true}, {"-", true}}},
    {"nul_byte_makes_no_id",
     "1\0"s
     "2\n7\n",
     {{"1\\02", false}, {"7", true}}},
    {"umlauts_as_they_are", "Gr\xc3\xbc\xc3\x9f\x65\n", {{"Gr\xc3\xbc\xc3\x9f\x65", true}}},
};

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(IdInput, IdLines, ::testing::ValuesIn(line_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- long lines ----------------------------------------------------------

const std::string TEN_MB_OF_DIGITS(10 * 1024 * 1024, '1');
// These strings must stay above long_cases, which builds its inputs from them at start-up: objects
// of one file are initialised in the order of their definition.
const std::string TEN_MB_OF_BLANKS(10 * 1024 * 1024, ' ');
// What is still shown of a digit line that is too long; the expected texts add "..." to it.
const std::string SHOWN_DIGITS(SHOWN_PREFIX_LENGTH, '1');

struct LongCase {
    const char *name;
    std::string input;
    std::vector<Taken> expected;
};

void PrintTo(const LongCase &c, std::ostream *out)
{
    *out << c.name;
}

class LongLines : public ::testing::TestWithParam<LongCase> {};

// The rest of an overlong line must not come out as a further ID: after ten megabytes of digits
// the next line given is 7.
TEST_P(LongLines, AreNeverCutIntoOtherIds)
{
    for (size_t piece : {0, 4093})
        EXPECT_EQ(ids_of(GetParam().input, piece), GetParam().expected) << "pieces of " << piece;
}

// The limit counts neither the newline nor blanks around the ID: MAX_ID_LINE_LENGTH digits are
// usable, one more is not, yet ten megabytes of blanks on both sides of 5 still give 5. Blanks
// followed by more text do count, so 5, many blanks and x make an unusable line, shown as 5 with
// SHOWN_PREFIX_LENGTH - 1 blanks and "...".
const LongCase long_cases[] = {
    {"longest_id",
     std::string(MAX_ID_LINE_LENGTH, '1') + "\n",
     {{std::string(MAX_ID_LINE_LENGTH, '1'), true}}},
    {"one_byte_too_long",
     std::string(MAX_ID_LINE_LENGTH + 1, '1') + "\n7\n",
     {{SHOWN_DIGITS + "...", false}, {"7", true}}},
    {"ten_mb_line_then_id", TEN_MB_OF_DIGITS + "\n7\n", {{SHOWN_DIGITS + "...", false}, {"7", true}}},
    {"ten_mb_line_at_end", "5\n" + TEN_MB_OF_DIGITS, {{"5", true}, {SHOWN_DIGITS + "...", false}}},
    {"ten_mb_of_blanks_around_an_id", TEN_MB_OF_BLANKS + "5" + TEN_MB_OF_BLANKS + "\n", {{"5", true}}},
    {"blanks_past_the_limit_then_text",
     "5" + std::string(2 * MAX_ID_LINE_LENGTH, ' ') + "x\n",
     {{"5" + std::string(SHOWN_PREFIX_LENGTH - 1, ' ') + "...", false}}},
    {"ten_mb_comment", "#" + TEN_MB_OF_DIGITS + "\n5\n", {{"5", true}}},
    {"short_line_with_nul_shown_whole", "a\0b"s + "\n", {{"a\\0b", false}}},
};

INSTANTIATE_TEST_SUITE_P(IdInput, LongLines, ::testing::ValuesIn(long_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- line by line --------------------------------------------------------

TEST(IdReading, GivesAnIdBeforeReadingFurther)
{
    // Pieces of two bytes make the first read return exactly "5\n", a complete line.
    TextSource source{"5\n7\n", 2};
    IdReader reader(TextSource::read, &source);
    IdLine line{};
    ASSERT_EQ(reader.next(&line), IdReadResult::LINE);
    EXPECT_STREQ(line.text, "5");
    // A second read could wait on a terminal or pipe although an ID was ready.
    EXPECT_EQ(source.reads, 1);
}

TEST(IdReading, GivesAnIdFromAPipeWhoseWriterIsStillOpen)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Without a writer's end of input a further read would find nothing:
    // the reader must not need one to give the first ID.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // The 7 arrives without its newline, so the reader has to keep it between the calls until the
    // newline written below completes it.
    ASSERT_EQ(write(ends[1], "5\n7", 3), 3);
    IdReader reader(ends[0]);
    IdLine line{};
    ASSERT_EQ(reader.next(&line), IdReadResult::LINE);
    EXPECT_STREQ(line.text, "5");
    ASSERT_EQ(write(ends[1], "\n", 1), 1);
    close(ends[1]);
    // Takes O_NONBLOCK off again. The writer is closed by now, so a blocking read cannot hang: it
    // gives the newline and then the end.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, 0), 0);
    ASSERT_EQ(reader.next(&line), IdReadResult::LINE);
    EXPECT_STREQ(line.text, "7");
    EXPECT_EQ(reader.next(&line), IdReadResult::END);
    close(ends[0]);
}

// ---- read failures -------------------------------------------------------

TEST(IdReadFailure, ComesAfterTheCompleteLinesAndStays)
{
    // The source hands out "5\n7" and then fails with EIO instead of ending.
    TextSource source{"5\n7", 0, EIO};
    IdReader reader(TextSource::read, &source);
    IdReadResult stop{};
    // 7 has no end of line: its line was never read whole and is not acted on.
    EXPECT_EQ(take_all(reader, &stop), (std::vector<Taken>{{"5", true}}));
    EXPECT_EQ(stop, IdReadResult::FAILED);
    EXPECT_EQ(reader.error_number(), EIO);
    IdLine line{};
    EXPECT_EQ(reader.next(&line), IdReadResult::FAILED);
}

TEST(IdReadFailure, InterruptedReadsAreRepeated)
{
    // Fails with EINTR first, then gives a 5 without a newline, then the end. The 5 still counts
    // as a line because the input ended properly, unlike after a failed read.
    struct Interrupted {
        int calls = 0;
        static ssize_t read(void *context, char *buffer, size_t)
        {
            int call = ++static_cast<Interrupted *>(context)->calls;
            if (call == 1) {
                errno = EINTR;
                return -1;
            }
            if (call == 2) {
                buffer[0] = '5';
                return 1;
            }
            return 0;
        }
    } source;
    IdReader reader(Interrupted::read, &source);
    IdReadResult stop{};
    EXPECT_EQ(take_all(reader, &stop), (std::vector<Taken>{{"5", true}}));
    EXPECT_EQ(stop, IdReadResult::END);
    // An interruption that was overcome must not remain as the reader's error.
    EXPECT_EQ(reader.error_number(), 0);
}

TEST(IdReadFailure, UnreadableDescriptorsGiveTheirErrno)
{
    // A directory can be opened for reading, but read(2) on it fails with EISDIR. It is opened
    // before the pipe is closed, since otherwise it could get the number of a closed end, which
    // has to stay unused to give EBADF.
    int directory = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    close(ends[1]);
    const std::pair<int, int> cases[] = {{ends[0], EBADF}, {directory, EISDIR}};
    for (const auto &[fd, expected_errno] : cases) {
        IdReader reader(fd);
        IdLine line{};
        EXPECT_EQ(reader.next(&line), IdReadResult::FAILED) << "fd " << fd;
        EXPECT_EQ(reader.error_number(), expected_errno) << "fd " << fd;
    }
    close(directory);
}

TEST(IdReading, PipeClosedByTheWriterIsTheEnd)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "5\n", 2), 2);
    // With the write end still open, the read after 5 would wait for ever.
    close(ends[1]);
    IdReader reader(ends[0]);
    IdReadResult stop{};
    EXPECT_EQ(take_all(reader, &stop), (std::vector<Taken>{{"5", true}}));
    EXPECT_EQ(stop, IdReadResult::END);
    close(ends[0]);
}

// ---- a million IDs -------------------------------------------------------

// Makes the lines "1\n" to "<count>\n" as they are read, never holding them all.
struct CountingSource {
    int64_t next = 1;
    int64_t last;
    std::string pending;

    static ssize_t read(void *context, char *buffer, size_t size)
    {
        auto *self = static_cast<CountingSource *>(context);
        // Makes lines until a full read can be served or the last number is reached, so pending
        // holds less than one line more than was asked for.
        while (self->pending.size() < size && self->next <= self->last)
            self->pending += std::to_string(self->next++) + "\n";
        size_t n = std::min(size, self->pending.size());
        self->pending.copy(buffer, n);
        self->pending.erase(0, n);
        return ssize_t(n);
    }
};

TEST(IdReading, AMillionIdsInOrderWithoutTheHeapGrowing)
{
    CountingSource source{1, 1000000, {}};
    // Room is taken before the measurement, so that growth of the source's own string is not
    // blamed on the reader.
    source.pending.reserve(128 * 1024);
    IdReader reader(CountingSource::read, &source);
    IdLine line{};
    // The first line is read before the heap is measured, so that buffers set up by the first read
    // belong to the starting value.
    ASSERT_EQ(reader.next(&line), IdReadResult::LINE);
    ASSERT_STREQ(line.text, "1");
    size_t heap_in_use = mallinfo2().uordblks;
    int64_t expected = 2;
    bool in_order = true;
    while (reader.next(&line) == IdReadResult::LINE)
        in_order &= std::to_string(expected++) == line.text;
    EXPECT_TRUE(in_order);
    EXPECT_EQ(expected, 1000001);
    EXPECT_EQ(reader.error_number(), 0);
    EXPECT_LE(mallinfo2().uordblks, heap_in_use) << "memory grew with the number of IDs";
}

} // namespace

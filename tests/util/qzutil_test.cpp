/* Tests of the string, number and list helpers. */
#include "util/qzutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr release strings with free, the counterpart of the malloc family, where its
// default deleter would use delete.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

/* ---- strings ---- */

TEST(SafeStrdup, CopiesTextAndPassesNullThrough)
{
    EXPECT_EQ(safe_strdup(nullptr), nullptr);
    const char original[] = "quarantine";
    HeapText copy(safe_strdup(original));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy.get(), original);
    // The addresses must differ, since a returned original would pass the text comparison.
    EXPECT_NE(copy.get(), original);
    HeapText empty(safe_strdup(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
}

TEST(StrAppend, GrowsFromNullPieceByPiece)
{
    // A null string counts as empty, so callers can build a list without allocating a first piece.
    char *text = nullptr;
    ASSERT_EQ(str_append(&text, "alice@example.org"), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "alice@example.org");
    ASSERT_EQ(str_append(&text, ", "), 0);
    ASSERT_EQ(str_append(&text, "bob@example.org"), 0);
    EXPECT_STREQ(text, "alice@example.org, bob@example.org");
    // Appending an empty text is a success that changes nothing, unlike appending null, which
    // fails.
    ASSERT_EQ(str_append(&text, ""), 0);
    EXPECT_STREQ(text, "alice@example.org, bob@example.org");
    free(text);
}

TEST(StrAppend, MissingReferenceOrTextFailsAndKeepsString)
{
    EXPECT_EQ(str_append(nullptr, "x"), -1);
    char *text = safe_strdup("kept");
    // Keeping the old address lets the test see that the failed call neither moved nor replaced
    // the string, which the text alone would not show.
    char *before = text;
    EXPECT_EQ(str_append(&text, nullptr), -1);
    EXPECT_EQ(text, before);
    EXPECT_STREQ(text, "kept");
    free(text);

    char *none = nullptr;
    EXPECT_EQ(str_append(&none, nullptr), -1);
    EXPECT_EQ(none, nullptr);
}

TEST(SystemErrorText, GivesTheSystemsTextCutToFit)
{
    char buf[128];
    ASSERT_EQ(system_error_text(ENOENT, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, strerror(ENOENT));

    // Five bytes hold four characters and the terminator, so "No such file or directory" would be
    // cut to "No s". The 'x' filling makes sure that the terminator comes from the call. A cut
    // text still counts as success.
    char small[5];
    memset(small, 'x', sizeof small);
    ASSERT_EQ(system_error_text(ENOENT, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), std::string(strerror(ENOENT)).substr(0, 4));
}

TEST(SystemErrorText, FailsWithoutBufferOrForUnknownNumber)
{
    char buf[64];
    EXPECT_EQ(system_error_text(ENOENT, nullptr, 64), -1);
    EXPECT_EQ(system_error_text(ENOENT, buf, 0), -1);
    // The buffer is large enough here, so the failure can come only from the number, which the
    // system does not know.
    EXPECT_EQ(system_error_text(987654, buf, sizeof buf), -1);
}

/* ---- number parsers ---- */

/* A text, the parser's result and, on success, the value it must store. */
template <typename Number> struct NumberCase {
    const char *text;
    int result;
    // Compared only when result is 0; the failing cases just put 0 here.
    Number value;
};

/* A failed parse must leave the target as it was (untouched). */
template <typename Number>
void expect_parse(int (*parse)(const char *, Number *), const NumberCase<Number> &c, Number untouched)
{
    // The target starts with a value that none of the cases expects, so both a missing store on
    // success and a stray store on failure are noticed.
    Number value = untouched;
    EXPECT_EQ(parse(c.text, &value), c.result) << "text: \"" << c.text << "\"";
    EXPECT_EQ(value, c.result == 0 ? c.value : untouched) << "text: \"" << c.text << "\"";
}

using Int64Case = NumberCase<int64_t>;
class ParseInt64 : public ::testing::TestWithParam<Int64Case> {};

TEST_P(ParseInt64, ReadsStrictDecimal)
{
    expect_parse<int64_t>(parse_int64, GetParam(), 12345);
}

// Both ends of the 64-bit range are accepted and one step beyond either fails. Leading blanks and
// a plus sign are allowed, but anything after the digits fails, even a blank: " 42" gives 42 while
// "42 " is refused.
INSTANTIATE_TEST_SUITE_P(Cases, ParseInt64,
                         ::testing::Values(Int64Case{"9223372036854775807", 0, INT64_MAX},
                                           Int64Case{"-9223372036854775808", 0, INT64_MIN},
                                           Int64Case{"9223372036854775808", -1, 0},
                                           Int64Case{"-9223372036854775809", -1, 0}, Int64Case{" 42", 0, 42},
                                           Int64Case{"42 ", -1, 0}, Int64Case{"0x10", -1, 0},
                                           Int64Case{"", -1, 0}, Int64Case{"+7", 0, 7}, Int64Case{"-", -1, 0},
                                           Int64Case{"0", 0, 0}, Int64Case{"12a", -1, 0},
                                           Int64Case{"1234567890123", 0, 1234567890123LL}));

using Uint32Case = NumberCase<uint32_t>;
class ParseUint32 : public ::testing::TestWithParam<Uint32Case> {};

TEST_P(ParseUint32, ReadsStrictDecimal)
{
    expect_parse<uint32_t>(parse_uint32, GetParam(), 777u);
}

// A minus sign wraps modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1. The range check
// applies to the digits without the sign, so "-4294967296" fails although wrapping it would give
// 0.
INSTANTIATE_TEST_SUITE_P(Cases, ParseUint32,
                         ::testing::Values(Uint32Case{"4294967295", 0, 4294967295u},
                                           Uint32Case{"4294967296", -1, 0},
                                           Uint32Case{"18446744073709551616", -1, 0},
                                           Uint32Case{"-1", 0, 4294967295u}, Uint32Case{"-4294967295", 0, 1u},
                                           Uint32Case{"-4294967296", -1, 0}, Uint32Case{"0", 0, 0},
                                           Uint32Case{"1700000000", 0, 1700000000u}, Uint32Case{"", -1, 0},
                                           Uint32Case{"5x", -1, 0}, Uint32Case{" 8", 0, 8}));

using Int32Case = NumberCase<int32_t>;
class ParseInt32 : public ::testing::TestWithParam<Int32Case> {};

TEST_P(ParseInt32, ReadsStrictDecimal)
{
    expect_parse<int32_t>(parse_int32, GetParam(), 99);
}

// Values just outside 32 bits must be refused rather than cut: keeping the low 32 bits of
// 2147483648 would give -2147483648.
INSTANTIATE_TEST_SUITE_P(Cases, ParseInt32,
                         ::testing::Values(Int32Case{"2147483647", 0, INT32_MAX},
                                           Int32Case{"2147483648", -1, 0},
                                           Int32Case{"-2147483648", 0, INT32_MIN},
                                           Int32Case{"-2147483649", -1, 0}, Int32Case{"3", 0, 3},
                                           Int32Case{"", -1, 0}, Int32Case{"3 ", -1, 0}));

TEST(Parsers, NullArgumentsFail)
{
    // The targets stay uninitialised because only the return values are checked.
    int64_t i64;
    uint32_t u32;
    int32_t i32;
    EXPECT_EQ(parse_int64(nullptr, &i64), -1);
    EXPECT_EQ(parse_int64("1", nullptr), -1);
    EXPECT_EQ(parse_uint32(nullptr, &u32), -1);
    EXPECT_EQ(parse_uint32("1", nullptr), -1);
    EXPECT_EQ(parse_int32(nullptr, &i32), -1);
    EXPECT_EQ(parse_int32("1", nullptr), -1);
    // This function returns the place where the number ends, so its failure is a null pointer
    // instead of -1.
    EXPECT_EQ(scan_uint32(nullptr, &u32), nullptr);
    EXPECT_EQ(scan_uint32("1", nullptr), nullptr);
}

/* A number at the start of a text: where it ends (-1: no number) and its value. */
struct ScanCase {
    const char *text;
    // Counted from the start of the text, with blanks and sign included: " \t+12." has two blanks,
    // a sign and two digits, so its number ends at 5.
    int end;
    uint32_t value;
};

class ScanUint32 : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanUint32, ReadsLeadingNumberWithinRange)
{
    const ScanCase &c = GetParam();
    // No case expects 777, so it shows whether the call has stored anything.
    uint32_t value = 777;
    const char *end = scan_uint32(c.text, &value);
    if (c.end < 0) {
        EXPECT_EQ(end, nullptr) << "text: \"" << c.text << "\"";
        EXPECT_EQ(value, 777u) << "a text without a number must not store: \"" << c.text << "\"";
    } else {
        // Has to stop the test on null, because the next line subtracts pointers.
        ASSERT_NE(end, nullptr) << "text: \"" << c.text << "\"";
        EXPECT_EQ(end - c.text, c.end) << "text: \"" << c.text << "\"";
        EXPECT_EQ(value, c.value) << "text: \"" << c.text << "\"";
    }
}

// Unlike the whole-text parsers, the scan stops at the first character after the digits and leaves
// it to the caller. The range limits the value and not the length, so 21 leading zeros before 42
// are fine. A sign must be followed directly by a digit: "- 1" and "+-1" hold no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanUint32,
    ::testing::Values(ScanCase{"6.1.0-13-amd64", 1, 6}, ScanCase{"4294967295", 10, 4294967295u},
                      ScanCase{"4294967295x", 10, 4294967295u}, ScanCase{" \t+12.", 5, 12},
                      ScanCase{"-1", 2, 4294967295u}, ScanCase{"-0", 2, 0},
                      ScanCase{"00000000000000000000042", 23, 42},
                      /* beyond 32 bits: no number, where the scan would cut or wrap it */
                      ScanCase{"4294967296", -1, 0}, ScanCase{"-4294967296", -1, 0},
                      ScanCase{"18446744073709551617", -1, 0},
                      ScanCase{"99999999999999999999999999999", -1, 0},
                      /* no digit where the number must begin */
                      ScanCase{"", -1, 0}, ScanCase{"rc1", -1, 0}, ScanCase{"+", -1, 0},
                      ScanCase{"- 1", -1, 0}, ScanCase{"+-1", -1, 0}, ScanCase{".5", -1, 0}));

/* ---- four-part versions ---- */

struct VersionParseCase {
    const char *text;
    int result;
    // Ignored when result is -1, where the parts must keep their earlier values.
    Version4 version;
};

class ParseVersion4 : public ::testing::TestWithParam<VersionParseCase> {};

TEST_P(ParseVersion4, ReadsFourNumbers)
{
    const VersionParseCase &c = GetParam();
    // Four distinct starting parts show a partial store: "8.0.1" has three good numbers, but its
    // failure must not leave 8, 0, 1 behind.
    Version4 v{{1, 2, 3, 4}};
    EXPECT_EQ(parse_version4(&v, c.text), c.result) << "text: \"" << c.text << "\"";
    const Version4 expected = c.result == 0 ? c.version : Version4{{1, 2, 3, 4}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v.part[i], expected.part[i]) << "part " << i << " of \"" << c.text << "\"";
}

// Blanks may stand before a number but not before a dot, so " 8. 0.\t1.+20" passes and "8 .0.1.20"
// fails. Whatever follows the fourth number is ignored, be it ".5" or "-beta". A negative part
// wraps as in the 32-bit parser: "-1" becomes 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersion4,
    ::testing::Values(VersionParseCase{"8.0.1.20", 0, {{8, 0, 1, 20}}}, VersionParseCase{"8.0.1", -1, {}},
                      VersionParseCase{"8.0.1.20.5", 0, {{8, 0, 1, 20}}},
                      VersionParseCase{"7.11.240.138", 0, {{7, 11, 240, 138}}}, VersionParseCase{"", -1, {}},
                      VersionParseCase{"a.b.c.d", -1, {}},
                      /* read as the formatted scan reads them */
                      VersionParseCase{" 8. 0.\t1.+20", 0, {{8, 0, 1, 20}}},
                      VersionParseCase{"8.-1.0.1", 0, {{8, 4294967295u, 0, 1}}},
                      VersionParseCase{"4294967295.0.0.4294967295", 0, {{4294967295u, 0, 0, 4294967295u}}},
                      VersionParseCase{"8.0.1.20-beta", 0, {{8, 0, 1, 20}}},
                      VersionParseCase{"8 .0.1.20", -1, {}}, VersionParseCase{"8..1.20", -1, {}},
                      VersionParseCase{"8.0.1.", -1, {}}, VersionParseCase{"8,0,1,20", -1, {}},
                      /* a number beyond 32 bits in any place fails the version */
                      VersionParseCase{"4294967296.0.1.20", -1, {}},
                      VersionParseCase{"8.18446744073709551616.1.20", -1, {}},
                      VersionParseCase{"8.0.-4294967296.20", -1, {}},
                      VersionParseCase{"8.0.1.99999999999999999999999999", -1, {}}));

TEST(ParseVersion4, NullArgumentsFail)
{
    Version4 v{};
    EXPECT_EQ(parse_version4(nullptr, "1.2.3.4"), -1);
    EXPECT_EQ(parse_version4(&v, nullptr), -1);
}

/* Versions of random shape (blanks, signs, empty or stray fields, odd
 * separators), with no number longer than nine digits so that none
 * overflows: every one must be read as the C library's formatted scan reads it. */
TEST(ParseVersion4, AgreesWithTheFormattedScanOnTextsWithinRange)
{
    // Repeated entries weight the choice: three of nine prefixes are empty and four of seven
    // separators are a plain dot. Otherwise too few of the texts would be versions.
    static const char *const PREFIXES[] = {"", "", "", " ", "\t", "+", "-", " -", "x"};
    static const char *const SEPARATORS[] = {".", ".", ".", ".", " .", "..", ","};
    static const char *const SUFFIXES[] = {"", ".7", "-rc1", " ", "x"};
    // The fixed seed gives the same texts on each run with the same library, so a failure can be
    // repeated.
    std::mt19937 random(20261215);
    auto pick = [&random](auto &table) {
        return table[std::uniform_int_distribution<size_t>(0, std::size(table) - 1)(random)];
    };
    // A digit count of 0 makes an empty field, and a field count of 1 to 5 covers texts with too
    // few numbers as well as a stray fifth one.
    std::uniform_int_distribution<int> digits(0, 9), digit_count(0, 9), field_count(1, 5);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int field = field_count(random); field > 0; --field) {
            text += pick(PREFIXES);
            for (int n = digit_count(random); n > 0; --n)
                text += static_cast<char>('0' + digits(random));
            // The field number counts down to 1, so a separator goes between fields but not after
            // the last.
            if (field > 1)
                text += pick(SEPARATORS);
        }
        text += pick(SUFFIXES);

        // Left uninitialised: the numbers are read only after sscanf has reported all four
        // conversions.
        unsigned scanned[4];
        const bool scan_read_four =
            sscanf(text.c_str(), "%u.%u.%u.%u", &scanned[0], &scanned[1], &scanned[2], &scanned[3]) == 4;
        Version4 v{};
        // Stops at the first disagreement, with the text in the message, instead of repeating a
        // failure over thousands of rounds.
        ASSERT_EQ(parse_version4(&v, text.c_str()), scan_read_four ? 0 : -1) << "text: \"" << text << "\"";
        if (!scan_read_four)
            continue;
        ++accepted;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(v.part[i], scanned[i]) << "part " << i << " of \"" << text << "\"";
    }
    // Guards the test itself: if nearly all texts were refused, the rounds would pass while
    // comparing hardly any parts.
    EXPECT_GT(accepted, 500) << "too few generated texts were versions to compare";
}

struct VersionFormatCase {
    Version4 version;
    // The room in the buffer, terminator included.
    size_t size;
    int result;
    // Also checked when result is -1: a text that does not fit must still leave its beginning,
    // properly terminated.
    const char *text;
};

class FormatVersion4 : public ::testing::TestWithParam<VersionFormatCase> {};

TEST_P(FormatVersion4, PrintsBoundedText)
{
    const VersionFormatCase &c = GetParam();
    // The '#' filling holds no NUL, so the terminator that the comparison relies on must have been
    // written by the call.
    std::vector<char> buf(c.size, '#');
    EXPECT_EQ(format_version4(&c.version, buf.data(), c.size), c.result);
    EXPECT_STREQ(buf.data(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatVersion4,
                         ::testing::Values(VersionFormatCase{{{8, 0, 1, 20}}, 16, 0, "8.0.1.20"},
                                           VersionFormatCase{{{8, 0, 1, 20}}, 9, 0, "8.0.1.20"},
                                           VersionFormatCase{{{8, 0, 1, 20}}, 8, -1, "8.0.1.2"},
                                           VersionFormatCase{
                                               {{4294967295u, 0, 0, 1}}, 16, -1, "4294967295.0.0."}));

// The null buffer comes with a size of 16, so it is the pointer and not the size that must be
// refused.
TEST(FormatVersion4, NullVersionOrBufferFails)
{
    char buf[16];
    Version4 v{{1, 2, 3, 4}};
    EXPECT_EQ(format_version4(nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(format_version4(&v, nullptr, 16), -1);
}

/* ---- key=value split ---- */

struct SplitCase {
    const char *text;
    const char *key;
    const char *value; /* null: no separator in the text */
};

class SplitKeyValue : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitKeyValue, SplitsAtFirstSeparator)
{
    const SplitCase &c = GetParam();
    char *key = nullptr;
    char *value = nullptr;
    ASSERT_EQ(split_key_value(c.text, &key, &value, '='), 0);
    // Only key is freed; value is treated as part of the same block, so it gets no owner and is
    // read while this one is alive.
    HeapText owner(key);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, c.key);
    if (c.value == nullptr) {
        EXPECT_EQ(value, nullptr);
    } else {
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value, c.value);
    }
}

// Only the first separator splits, so "a=b=c" gives "a" and "b=c". Either side may be empty, and
// "x=" with its empty value must stay distinct from "foo", whose value is null.
INSTANTIATE_TEST_SUITE_P(Cases, SplitKeyValue,
                         ::testing::Values(SplitCase{"alert_type=virus", "alert_type", "virus"},
                                           SplitCase{"a=b=c", "a", "b=c"}, SplitCase{"foo", "foo", nullptr},
                                           SplitCase{"=x", "", "x"}, SplitCase{"x=", "x", ""},
                                           SplitCase{"alert_name=Eicar*", "alert_name", "Eicar*"}));

TEST(SplitKeyValue, WorksOnACopyAndRejectsNullText)
{
    // A writable array, so that a split done in place would show as a changed text.
    char text[] = "k=v";
    char *key = nullptr;
    char *value = nullptr;
    ASSERT_EQ(split_key_value(text, &key, &value, '='), 0);
    HeapText owner(key);
    EXPECT_STREQ(text, "k=v");
    EXPECT_NE(key, text);

    // The pointers start as non-null dummies, never dereferenced, to prove that a failed call sets
    // both outputs to null rather than leaving them alone.
    char *k2 = reinterpret_cast<char *>(1);
    char *v2 = reinterpret_cast<char *>(1);
    EXPECT_EQ(split_key_value(nullptr, &k2, &v2, '='), -1);
    EXPECT_EQ(k2, nullptr);
    EXPECT_EQ(v2, nullptr);
}

/* ---- pointer list ---- */

class PtrList : public ::testing::Test {
  protected:
    // Each removal moves head on through its reference, which ends the loop. This also clears
    // lists left behind by a test that stopped at a failed assertion; the items themselves are not
    // freed.
    void TearDown() override
    {
        while (head != nullptr)
            ptr_list_remove(&head, head);
    }

    // Collects the items from front to back and checks each node's backward link on the way, so
    // every comparison of the order also tests prev. The check is an EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    std::vector<const char *> items() const
    {
        std::vector<const char *> out;
        const PtrListNode *prev = nullptr;
        for (const PtrListNode *n = head; n != nullptr; n = n->next) {
            EXPECT_EQ(n->prev, prev) << "backward link broken";
            out.push_back(static_cast<const char *>(n->data));
            prev = n;
        }
        return out;
    }

    PtrListNode *head = nullptr;
    // The items are told apart by address: the tests compare vectors of pointers, not the letters.
    char a[2] = "a", b[2] = "b", c[2] = "c";
};

// Each push makes its node the new head, so a, b, c pushed in turn read back as c, b, a.
TEST_F(PtrList, PushFrontReversesOrder)
{
    ASSERT_EQ(ptr_list_push_front(&head, a), 0);
    ASSERT_EQ(ptr_list_push_front(&head, b), 0);
    ASSERT_EQ(ptr_list_push_front(&head, c), 0);
    EXPECT_EQ(items(), (std::vector<const char *>{c, b, a}));
    EXPECT_EQ(head->prev, nullptr);
}

TEST_F(PtrList, RemovingMiddleHeadAndTailRelinks)
{
    ptr_list_push_front(&head, a);
    ptr_list_push_front(&head, b);
    ptr_list_push_front(&head, c);
    // The list is c, b, a here, so the second node has neighbours on both sides that must be
    // joined.
    ASSERT_EQ(ptr_list_remove(&head, head->next), 0); /* b */
    EXPECT_EQ(items(), (std::vector<const char *>{c, a}));
    // Pushing b again gives b, c, a. Removing the head must then move head to c and clear its
    // backward link, which items() checks.
    ptr_list_push_front(&head, b);
    ASSERT_EQ(ptr_list_remove(&head, head), 0); /* b, the head */
    EXPECT_EQ(items(), (std::vector<const char *>{c, a}));
    ASSERT_EQ(ptr_list_remove(&head, head->next), 0); /* a, the tail */
    EXPECT_EQ(items(), (std::vector<const char *>{c}));
    EXPECT_EQ(head->next, nullptr);
}

// With no neighbour to take over, head itself must become null, or TearDown would go on with a
// removed node.
TEST_F(PtrList, RemovingOnlyNodeEmptiesList)
{
    ptr_list_push_front(&head, a);
    ASSERT_EQ(ptr_list_remove(&head, head), 0);
    EXPECT_EQ(head, nullptr);
}

// A missing list reference or node gives 1 and changes nothing: the one pushed item is still there
// after both failed removals.
TEST_F(PtrList, MissingReferencesGiveOne)
{
    EXPECT_EQ(ptr_list_push_front(nullptr, a), 1);
    EXPECT_EQ(ptr_list_remove(nullptr, nullptr), 1);
    ptr_list_push_front(&head, a);
    EXPECT_EQ(ptr_list_remove(&head, nullptr), 1);
    EXPECT_EQ(ptr_list_remove(nullptr, head), 1);
    EXPECT_EQ(items(), (std::vector<const char *>{a}));
}

TEST_F(PtrList, DataIsNotReleased)
{
    // The list stores only the pointer, so the string must still be readable after its node is
    // gone, and the test has to free it itself.
    char *owned = safe_strdup("recipient@example.org");
    ptr_list_push_front(&head, owned);
    ptr_list_remove(&head, head);
    EXPECT_STREQ(owned, "recipient@example.org");
    free(owned);
}

} // namespace

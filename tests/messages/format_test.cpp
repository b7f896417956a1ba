/* The message formatter: arguments at their insertion points, result codes,
 * the caller's buffer, conversion into the catalog's codeset, and tables
 * whose slots or insertion points point outside the table. */
#include "catalog_builder.h"
#include "messages/qzmres.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the formatter on tables made in memory and compares the result code, the text and the
// caller's pointer. Arg values go through make_list into an argument list, a notation goes through
// build_table into a TableHandle, and both meet in qzmres_format, called directly or by way of
// format(), which copies the text out and releases it. Outputs start at a sentinel address, so a
// call that hands nothing back can be told from one that returns an empty text. The parameterized
// suites share one message id and vary the text, codeset, arguments or damage.
struct ListDeleter {
    void operator()(ArgList *list) const { arglist_destroy(list); }
};
using List = std::unique_ptr<ArgList, ListDeleter>;

/* An argument of a test case. */
struct Arg {
    // The type decides which of the other two fields counts: text for a string, number for the
    // numeric types and char.
    uint32_t type;
    long number;
    const char *text;
};
Arg int_arg(int v)
{
    return {ARG_INT, v, nullptr};
}
Arg long_arg(long v)
{
    return {ARG_LONG, v, nullptr};
}
Arg ulong_arg(unsigned long v)
{
    // The value passes through a signed long and is cast back in make_list, which restores it
    // unchanged.
    return {ARG_ULONG, static_cast<long>(v), nullptr};
}
Arg uint_arg(unsigned v)
{
    return {ARG_UINT, static_cast<long>(v), nullptr};
}
Arg char_arg(char v)
{
    return {ARG_CHAR, v, nullptr};
}
Arg str_arg(const char *v)
{
    return {ARG_STRING, 0, v};
}
// Sets a bare type code. An unknown code reaches arglist_add_typed in make_list, but a known one
// takes its normal branch: typed_arg(ARG_INT) adds the int 0.
Arg typed_arg(uint32_t type)
{
    return {type, 0, nullptr};
}

// The list keeps the caller's string pointers and makes no copies, so the texts must outlive it;
// the literals used here do.
List make_list(const std::vector<Arg> &args)
{
    List list(arglist_new());
    for (const Arg &a : args) {
        switch (a.type) {
        case ARG_INT:
            arglist_add_int(list.get(), static_cast<int>(a.number));
            break;
        case ARG_LONG:
            arglist_add_long(list.get(), a.number);
            break;
        case ARG_ULONG:
            arglist_add_ulong(list.get(), static_cast<unsigned long>(a.number));
            break;
        case ARG_UINT:
            arglist_add_uint(list.get(), static_cast<unsigned>(a.number));
            break;
        case ARG_CHAR:
            arglist_add_char(list.get(), static_cast<char>(a.number));
            break;
        case ARG_STRING:
            arglist_add_string(list.get(), a.text);
            break;
        default:
            // Codes without a case are added as they are, so that the formatter and not this
            // helper has to refuse them.
            arglist_add_typed(list.get(), a.type);
            break;
        }
    }
    return list;
}

/* Formats with an allocated output; the text when one is handed back. */
struct Formatted {
    int result;
    std::string text;
    // Needed because an empty text is a valid output and would look the same as none.
    bool has_text;
};

// No allocation can have this address, so finding it still in the output pointer proves that the
// call left the pointer alone.
char sentinel_byte;
char *const SENTINEL = &sentinel_byte;

Formatted format(QzmRes *catalog, unsigned id, const ArgList *args)
{
    char *text = SENTINEL;
    // Size 0 asks the formatter to allocate the output, which must go back through qzmres_free.
    int result = qzmres_format(catalog, id, &text, 0, args);
    Formatted out{result, "", text != SENTINEL && text != nullptr};
    if (out.has_text) {
        // Copied before the release, so the result holds no library memory.
        out.text = text;
        qzmres_free(text);
    }
    return out;
}

// The message lies inside a table of six slots, with empty slots on both sides of it.
const uint32_t ID = 3;
const uint32_t HIGHEST = 5;

struct FormatCase {
    const char *name;
    const char *notation;
    std::vector<Arg> args;
    // Passes a null pointer in place of the list, which a message without arguments must accept
    // like an empty list.
    bool null_list;
    int result;
    const char *text;
};
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class FormatMessage : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatMessage, InsertsTheArgumentsAtTheirPlaces)
{
    const FormatCase &c = GetParam();
    TableHandle catalog(build_table(HIGHEST, {{ID, c.notation}}), HIGHEST);
    List list = make_list(c.args);
    Formatted out = format(catalog.get(), ID, c.null_list ? nullptr : list.get());
    EXPECT_EQ(out.result, c.result);
    // The text is required even when the result is a warning: a wrong number of arguments still
    // yields a usable message.
    ASSERT_TRUE(out.has_text);
    EXPECT_EQ(out.text, c.text);
}

// What counts for the warning is the argument numbers, not the number of points: "<1> and again
// <1>" has two points, takes one argument and is OK. With "'<1>' (<2>)" and one argument, the
// second place stays empty and the parentheses remain. An argument that no point uses gives the
// same warning.
INSTANTIATE_TEST_SUITE_P(
    Messages, FormatMessage,
    ::testing::Values(
        FormatCase{"NoPointsNullList", "Quarantine is empty", {}, true, QZMRES_OK, "Quarantine is empty"},
        FormatCase{"NoPointsEmptyList", "Quarantine is empty", {}, false, QZMRES_OK, "Quarantine is empty"},
        FormatCase{"UnusedArgumentWarns",
                   "Quarantine is empty",
                   {str_arg("x")},
                   false,
                   QZMRES_WARN_ARG_COUNT,
                   "Quarantine is empty"},
        FormatCase{"MissingSecondArgumentLeavesItsPlaceEmpty",
                   "Failed to change to the working directory '<1>' (<2>)",
                   {str_arg("/var/tmp")},
                   false,
                   QZMRES_WARN_ARG_COUNT,
                   "Failed to change to the working directory '/var/tmp' ()"},
        FormatCase{"TwoStrings",
                   "<1> failed (<2>)",
                   {str_arg("socket"), str_arg("No such file")},
                   false,
                   QZMRES_OK,
                   "socket failed (No such file)"},
        FormatCase{"SmallestInt", "[<1>]", {int_arg(-2147483647 - 1)}, false, QZMRES_OK, "[-2147483648]"},
        FormatCase{"LargestUint", "[<1>]", {uint_arg(4294967295u)}, false, QZMRES_OK, "[4294967295]"},
        FormatCase{
            "LongIsThirtyTwoBits", "[<1>]", {long_arg(-2147483647L - 1)}, false, QZMRES_OK, "[-2147483648]"},
        FormatCase{
            "UlongIsThirtyTwoBits", "[<1>]", {ulong_arg(4294967295UL)}, false, QZMRES_OK, "[4294967295]"},
        FormatCase{"Char", "[<1>]", {char_arg('y')}, false, QZMRES_OK, "[y]"},
        FormatCase{"NullStringInsertsNothing", "[<1>]", {str_arg(nullptr)}, false, QZMRES_OK, "[]"},
        FormatCase{"ArgumentsAtStartAndEnd",
                   "<1> middle <2>",
                   {int_arg(1), int_arg(2)},
                   false,
                   QZMRES_OK,
                   "1 middle 2"},
        FormatCase{"ArgumentUsedTwice",
                   "<1> and again <1>",
                   {str_arg("abc")},
                   false,
                   QZMRES_OK,
                   "abc and again abc"},
        FormatCase{"NumbersOutOfTextOrder",
                   "<2> before <1>",
                   {str_arg("one"), str_arg("two")},
                   false,
                   QZMRES_OK,
                   "two before one"},
        FormatCase{
            "AdjacentPoints", "<1><2><3>", {int_arg(1), char_arg('-'), uint_arg(3)}, false, QZMRES_OK, "1-3"},
        FormatCase{"ExtraArgumentPrintedButUnused",
                   "a <1> b",
                   {int_arg(1), typed_arg(ARG_INT)},
                   false,
                   QZMRES_WARN_ARG_COUNT,
                   "a 1 b"},
        FormatCase{"EmptyText", "", {}, false, QZMRES_OK, ""}),
    [](const ::testing::TestParamInfo<FormatCase> &info) { return info.param.name; });

TEST(Format, RealIdsOutsideTheCatalogLeaveTheTextUntouched)
{
    /* The shape of the real catalogs: ids up to 400181, a gap from 400085. */
    TableHandle catalog(
        build_table(400181,
                    {{400084, "Invalid search info"}, {400150, "internal error: <1>"}, {400181, "last"}}),
        400181);
    // Ids 0, 399999, 400085 and 400149 have slots, but empty ones. 400182 is the first id past the
    // slot array, and adding 1 to 4294967295 in 32 bits would wrap to 0, so a check written that
    // way would let it through.
    for (unsigned id : {0u, 399999u, 400085u, 400149u, 400182u, 4294967295u}) {
        char *text = SENTINEL;
        EXPECT_EQ(qzmres_format(catalog.get(), id, &text, 0, nullptr), QZMRES_ERR_NO_MESSAGE) << id;
        EXPECT_EQ(text, SENTINEL) << id;
    }
    EXPECT_EQ(format(catalog.get(), 400181, nullptr).text, "last");
    EXPECT_EQ(format(catalog.get(), 400084, nullptr).text, "Invalid search info");
}

TEST(Format, InvalidArgumentTypeFailsBeforeAnyOutput)
{
    TableHandle catalog(build_table(HIGHEST, {{ID, "<1> <2>"}}), HIGHEST);
    // The first argument is valid each time, so the call must look at the whole list before it
    // hands anything back. The low byte of 0x106 is 6, the code of a string, so the type has to be
    // compared in full.
    for (uint32_t bad : {0u, 5u, 7u, 9u, 0x106u}) {
        List list = make_list({int_arg(1), typed_arg(bad)});
        char *text = SENTINEL;
        EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, 0, list.get()), QZMRES_ERR_ARGUMENT) << bad;
        EXPECT_EQ(text, SENTINEL) << bad;
    }
}

TEST(Format, BadHandlesAreRefused)
{
    Bytes table = build_table(HIGHEST, {{ID, "x"}});
    TableHandle good(table, HIGHEST);
    // The copies share the table of the good handle and free nothing; only the TableHandle
    // releases it, after the loop is done.
    QzmRes wrong_kind = *good.get();
    wrong_kind.kind = 2;
    QzmRes no_table = *good.get();
    no_table.table = nullptr;
    const QzmRes *bad[] = {nullptr, &wrong_kind, &no_table};
    for (const QzmRes *catalog : bad) {
        char *text = SENTINEL;
        EXPECT_EQ(qzmres_format(catalog, ID, &text, 0, nullptr), QZMRES_ERR_HANDLE);
        EXPECT_EQ(text, SENTINEL);
    }
}

TEST(Format, CallersBufferMustHoldTheWholeText)
{
    /* 40 bytes of text: 41 with the terminator. */
    const char *message = "Failed to open directory '<1>' (<2>)";
    TableHandle catalog(build_table(HIGHEST, {{ID, message}}), HIGHEST);
    List list = make_list({str_arg("/var/spool/quarantine"), int_arg(13)});
    const std::string expected = "Failed to open directory '/var/spool/quarantine' (13)";

    // Filled with '#' so that a partial write into the short buffer would show.
    char small[10];
    memset(small, '#', sizeof small);
    char *text = small;
    // A buffer that is too small makes the call return the size needed, terminator included. The
    // text here has 53 bytes, so the answer is 54.
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, sizeof small, list.get()),
              static_cast<int>(expected.size() + 1));
    EXPECT_EQ(text, small);
    EXPECT_EQ(std::string(small, sizeof small), std::string(10, '#'));

    // One byte for the terminator and none to spare, so a check that is off by one would fail
    // here.
    std::vector<char> exact(expected.size() + 1, '#');
    text = exact.data();
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, exact.size(), list.get()), QZMRES_OK);
    EXPECT_EQ(std::string(exact.data()), expected);

    // A size above 0 promises a buffer, so a null one is an error and not a request to allocate.
    // The next call passes no place for the output at all.
    char *none = nullptr;
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &none, 100, list.get()), QZMRES_ERR_GENERAL);
    EXPECT_EQ(qzmres_format(catalog.get(), ID, nullptr, 0, list.get()), QZMRES_ERR_GENERAL);
}

TEST(Format, FortyByteMessageInABufferOfTen)
{
    TableHandle catalog(build_table(HIGHEST, {{ID, std::string(40, 'm')}}), HIGHEST);
    // The word and its terminator fill the ten bytes exactly, so any write into the buffer changes
    // it.
    char buffer[10] = "unchanged";
    char *text = buffer;
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, sizeof buffer, nullptr), 41);
    EXPECT_STREQ(buffer, "unchanged");
}

// A null codeset means that the stored bytes are copied without conversion.
struct ConversionCase {
    const char *name;
    const char *codeset;
    int result;
    std::string text; /* expected bytes when the result is not -1 */
};
void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.name;
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, StoredTextIsConvertedButArgumentsAreNot)
{
    const ConversionCase &c = GetParam();
    TableHandle catalog(build_table(HIGHEST, {{ID, "Quarant\xC3\xA4ne-Objekt <1> gel\xC3\xB6scht"}}), HIGHEST,
                        c.codeset);
    /* The argument is copied as it is, even where it is not valid in the codeset. */
    List list = make_list({str_arg("\xC3\xA4-7")});
    Formatted out = format(catalog.get(), ID, list.get());
    EXPECT_EQ(out.result, c.result);
    // An unknown codeset is the one case here that ends in an error. The others differ only in the
    // bytes expected.
    if (c.result == QZMRES_ERR_GENERAL) {
        EXPECT_FALSE(out.has_text); /* a failed output is released, not handed back */
    } else {
        ASSERT_TRUE(out.has_text);
        EXPECT_EQ(out.text, c.text);
    }
}

// The argument's bytes C3 A4 are the same in every expected text, while the stored umlaut becomes
// E4 in Latin-1, "ae" in ASCII and four bytes in GB18030.
INSTANTIATE_TEST_SUITE_P(
    Codesets, Conversion,
    ::testing::Values(ConversionCase{"NoCodesetCopiesBytes", nullptr, QZMRES_OK,
                                     "Quarant\xC3\xA4ne-Objekt \xC3\xA4-7 gel\xC3\xB6scht"},
                      ConversionCase{"Utf8", "UTF-8", QZMRES_OK,
                                     "Quarant\xC3\xA4ne-Objekt \xC3\xA4-7 gel\xC3\xB6scht"},
                      ConversionCase{"Latin1WritesSingleBytes", "ISO-8859-1", QZMRES_OK,
                                     "Quarant\xE4ne-Objekt \xC3\xA4-7 gel\xF6scht"},
                      /* German letters that the codeset cannot hold are spelt out, never lost. */
                      ConversionCase{"AsciiSpellsUmlautsOut", "ASCII", QZMRES_OK,
                                     "Quarantaene-Objekt \xC3\xA4-7 geloescht"},
                      ConversionCase{"UnknownCodeset", "NO-SUCH-CODESET-42", QZMRES_ERR_GENERAL, ""},
                      /* Four bytes for each of the two-byte umlauts: the output
                       * grows beyond the size of the stored text. */
                      ConversionCase{"Gb18030NeedsMoreBytesThanUtf8", "GB18030", QZMRES_OK,
                                     "Quarant\x81\x30\x8A\x31ne-Objekt \xC3\xA4-7 gel\x81\x30\x8B\x32scht"}),
    [](const ::testing::TestParamInfo<ConversionCase> &info) { return info.param.name; });

/* A text that grows in conversion: a caller's buffer sized for the stored
 * text is told the size the converted text needs, and that size is enough. */
TEST(Format, CallersBufferSizedForTheStoredTextIsToldTheConvertedSize)
{
    // Some letters are written as \x65 or \x62 because a plain "e" or "b" after a hex escape would
    // be read as one more digit of it.
    const std::string stored = "Gr\xC3\xB6\xC3\x9F\x65 \xC3\x9C\x62\x65rma\xC3\x9F <1>";
    const std::string converted =
        "Gr\x81\x30\x8B\x32\x81\x30\x89\x38\x65 \x81\x30\x89\x35\x62\x65rma\x81\x30\x89\x38 7";
    TableHandle catalog(build_table(HIGHEST, {{ID, stored}}), HIGHEST, "GB18030");
    List list = make_list({int_arg(7)});
    EXPECT_EQ(format(catalog.get(), ID, list.get()).text, converted);

    // The stored text has 21 bytes. Without the three of "<1>", with one for "7" and one for the
    // terminator that makes 20, while the converted text needs 28, as four characters grow from
    // two bytes to four.
    std::vector<char> small(stored.size() - 3 + 1 + 1, '#'); /* the stored text, its argument, a NUL */
    char *text = small.data();
    // The answer must be the size after conversion; a figure worked out from the stored text would
    // send the caller round again with too small a buffer.
    const int needed = qzmres_format(catalog.get(), ID, &text, small.size(), list.get());
    EXPECT_EQ(needed, static_cast<int>(converted.size() + 1));
    EXPECT_EQ(small[0], '#');
    std::vector<char> enough(static_cast<size_t>(needed), '#');
    text = enough.data();
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, enough.size(), list.get()), QZMRES_OK);
    EXPECT_EQ(std::string(enough.data()), converted);
}

/* Stored texts with characters that the codeset cannot hold, and what stands in for them. */
struct StandInCase {
    const char *name;
    const char *codeset;
    // Given without a marker; the test appends "<1>" to it, so each case also shows that the
    // insertion point still falls in the right place after a replacement.
    std::string stored;
    std::string text;
};
void PrintTo(const StandInCase &c, std::ostream *os)
{
    *os << c.name;
}

class StandIns : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandIns, UnconvertibleCharactersAreReplacedNotFatal)
{
    const StandInCase &c = GetParam();
    TableHandle catalog(build_table(HIGHEST, {{ID, c.stored + "<1>"}}), HIGHEST, c.codeset);
    List list = make_list({int_arg(7)});
    Formatted out = format(catalog.get(), ID, list.get());
    // A replaced character is not reported: the result is plain OK, with no warning.
    EXPECT_EQ(out.result, QZMRES_OK);
    ASSERT_TRUE(out.has_text);
    EXPECT_EQ(out.text, c.text + "7");

    /* The stand-ins fit the size computed from the stored text: a caller's
     * buffer of exactly that size is enough. */
    std::vector<char> buffer(c.stored.size() + 2, '#');
    char *text = buffer.data();
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, buffer.size(), list.get()), QZMRES_OK);
    EXPECT_EQ(std::string(buffer.data()), c.text + "7");
}

INSTANTIATE_TEST_SUITE_P(
    Characters, StandIns,
    ::testing::Values(
        StandInCase{"GermanLetters", "ASCII", "\xC3\xA4\xC3\xB6\xC3\xBC \xC3\x84\xC3\x96\xC3\x9C \xC3\x9F ",
                    "aeoeue AeOeUe ss "},
        /* Others as the conversion transliterates them ... */
        StandInCase{"Transliterated", "ASCII", "\xE2\x82\xAC \xE2\x80\x9Eq\xE2\x80\x9C \xE2\x80\xA6 ",
                    "EUR ,,q\" ... "},
        /* ... unless that takes more room than the character, or there is none. */
        StandInCase{"TransliterationTooLong", "ASCII", "\xC2\xBD ", "? "},
        StandInCase{"NoTransliteration", "ASCII", "\xE4\xB8\xAD ", "? "},
        StandInCase{"Latin1KeepsWhatItHolds", "ISO-8859-1", "\xE2\x82\xAC \xC3\xA4 ", "EUR \xE4 "},
        /* Bytes that are no UTF-8 at all. */
        StandInCase{"BrokenByte", "UTF-8",
                    "a\xFF"
                    "b ",
                    "a?b "},
        StandInCase{"SequenceCutShort", "ASCII", "ab\xC3", "ab?"}),
    [](const ::testing::TestParamInfo<StandInCase> &info) { return info.param.name; });

TEST(Format, AsciiCodesetFormatsPlainTexts)
{
    // With no character outside ASCII the conversion has nothing to replace, so the text must come
    // out byte for byte.
    TableHandle catalog(build_table(HIGHEST, {{ID, "Deleted quarantine object <1>"}}), HIGHEST, "ASCII");
    List list = make_list({uint_arg(12)});
    Formatted out = format(catalog.get(), ID, list.get());
    EXPECT_EQ(out.result, QZMRES_OK);
    EXPECT_EQ(out.text, "Deleted quarantine object 12");
}

TEST(Format, ConvertedTextInACallersBuffer)
{
    TableHandle catalog(build_table(HIGHEST, {{ID, "gel\xC3\xB6scht <1>"}}), HIGHEST, "ISO-8859-1");
    List list = make_list({int_arg(5)});
    char buffer[32];
    // The buffer belongs to the test, so nothing is released afterwards.
    char *text = buffer;
    EXPECT_EQ(qzmres_format(catalog.get(), ID, &text, sizeof buffer, list.get()), QZMRES_OK);
    EXPECT_STREQ(buffer, "gel\xF6scht 5");
}

TEST(Format, VariadicFormsBuildTheListFromPairs)
{
    TableHandle catalog(build_table(HIGHEST, {{ID, "<1>|<2>|<3>|<4>|<5>|<6>"}}), HIGHEST);
    char *text = nullptr;
    // The 6 counts pairs. Each value must have the type its code stands for, since the list is
    // built by reading the values back with that type; 'c' is passed as an int, as variadic calls
    // promote it.
    EXPECT_EQ(qzmres_format_v(catalog.get(), ID, 6, &text, 0, ARG_STRING, "s", ARG_INT, -1, ARG_LONG, -2L,
                              ARG_ULONG, 3UL, ARG_CHAR, 'c', ARG_UINT, 4u),
              QZMRES_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "s|-1|-2|3|c|4");
    qzmres_free(text);

    text = SENTINEL;
    // Two pairs, of which the second is the bare code 5 with no value behind it. Building the list
    // accepts the code, and the formatter then refuses it.
    EXPECT_EQ(qzmres_format_v(catalog.get(), ID, 2, &text, 0, ARG_INT, 1, 5), QZMRES_ERR_ARGUMENT);
    EXPECT_EQ(text, SENTINEL);
    // Releasing null must do nothing.
    qzmres_free(nullptr);
}

/* Hand-made tables whose slots or insertion points lie outside the table. */
struct HostileCase {
    const char *name;
    // Gets the intact table and changes it in place. It may also cut or extend it, since the
    // handle is made afterwards.
    void (*damage)(Bytes &table); /* the message of ID is "ab<1>cd" with one point */
    int result;
};
void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

// The 16 is the size of a slot. Within it the tests touch the text's offset at 0 and the length at
// 8.
size_t slot_of(uint32_t id)
{
    return static_cast<size_t>(id) * 16;
}
// The points begin where the text ends: for the test message, offset 96 plus length 4 gives 100.
// It reads the slot, so call it before damaging these two fields.
size_t points_of(const Bytes &t)
{
    return get_u32(t, slot_of(ID)) + get_u32(t, slot_of(ID) + 8);
}

class HostileTable : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileTable, IsNeverReadOutside)
{
    Bytes table = build_table(HIGHEST, {{ID, "ab<1>cd"}});
    GetParam().damage(table);
    /* The handle holds a heap copy of exactly the table's size, so the
     * sanitizer build reports any read past it. */
    TableHandle catalog(table, HIGHEST);
    List list = make_list({str_arg("XY")});
    char *text = SENTINEL;
    int result = qzmres_format(catalog.get(), ID, &text, 0, list.get());
    EXPECT_EQ(result, GetParam().result);
    // Only this refusal promises an untouched pointer. In the other cases a text may have been
    // handed back and has to be released, or the sanitizer build would report it.
    if (result == QZMRES_ERR_NO_MESSAGE)
        EXPECT_EQ(text, SENTINEL);
    else if (text != SENTINEL)
        qzmres_free(text);
}

// The huge numbers are chosen around 32-bit wrapping. Offset 0xFFFFFFF0 plus 4 bytes of text and
// 12 of points is exactly 2^32, and offset 96 plus length 0xFFFFFFFF would wrap to 95, inside the
// table. Position 5 is the first one refused for a text of 4 bytes, as 4 is its end and a valid
// place. The shortened slot array ends in the middle of the message's own slot, although
// highest_id still admits the id.
INSTANTIATE_TEST_SUITE_P(
    Damage, HostileTable,
    ::testing::Values(
        HostileCase{"Intact", [](Bytes &) {}, QZMRES_OK},
        HostileCase{"OffsetPastTheEnd",
                    [](Bytes &t) { put_u32(t, slot_of(ID), static_cast<uint32_t>(t.size() + 1)); },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"OffsetHuge", [](Bytes &t) { put_u32(t, slot_of(ID), 0xFFFFFFF0u); },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"LengthPastTheEnd", [](Bytes &t) { put_u32(t, slot_of(ID) + 8, 0xFFFFFFFFu); },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"NoClosingZero",
                    [](Bytes &t) {
                        // The table shrinks from 112 to 108 bytes, so a search for the end mark
                        // would run off the end.
                        t.resize(points_of(t) + 8); /* the pair stays, its terminator goes */
                    },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"PairCutInHalf", [](Bytes &t) { t.resize(points_of(t) + 4); }, QZMRES_ERR_NO_MESSAGE},
        HostileCase{"PositionPastTheText", [](Bytes &t) { put_u32(t, points_of(t) + 4, 5); },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"DescendingPositions",
                    [](Bytes &t) {
                        // Kept in a variable from before the changes. The 20 bytes hold two pairs
                        // of 8 and the end mark of 4.
                        size_t at = points_of(t);
                        t.resize(at + 20, 0);
                        put_u32(t, at, 1);
                        // The first point lies at 3 and the second at 1, so the piece of text
                        // between them would have a negative length. Equal positions are fine, as
                        // the case with adjacent points shows.
                        put_u32(t, at + 4, 3);
                        put_u32(t, at + 8, 1);
                        put_u32(t, at + 12, 1);
                        put_u32(t, at + 16, 0);
                    },
                    QZMRES_ERR_NO_MESSAGE},
        HostileCase{"SlotArrayShorterThanHighestId", [](Bytes &t) { t.resize(slot_of(ID) + 8); },
                    QZMRES_ERR_NO_MESSAGE},
        /* A huge argument number must not size any allocation; its place stays empty. */
        HostileCase{"HugeArgumentNumber", [](Bytes &t) { put_u32(t, points_of(t), 0xFFFFFFFFu); },
                    QZMRES_WARN_ARG_COUNT},
        /* Texts may lie anywhere inside the table, the slot array included. */
        HostileCase{"TextInsideTheSlotArray",
                    [](Bytes &t) {
                        // The text becomes bytes 1 and 2 of the empty slot 0, and the points are
                        // read from byte 3, where zeros end them at once. No point uses the
                        // argument, hence the warning.
                        put_u32(t, slot_of(ID), 1);
                        put_u32(t, slot_of(ID) + 8, 2);
                    },
                    QZMRES_WARN_ARG_COUNT /* the slot array's zeros close it without points */}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return info.param.name; });

TEST(Format, TinyTablesAreBoundsChecked)
{
    // Sizes 0, 1 and 15 are too short for even one slot, although id 0 is within highest_id. At 16
    // the slot is complete, but its offset and length are 0xFFFFFFFF and point far outside.
    for (size_t size : {0u, 1u, 15u, 16u}) {
        Bytes table(size, 0xFF);
        TableHandle catalog(table, 0);
        char *text = SENTINEL;
        EXPECT_EQ(qzmres_format(catalog.get(), 0, &text, 0, nullptr), QZMRES_ERR_NO_MESSAGE) << size;
    }
}

} // namespace

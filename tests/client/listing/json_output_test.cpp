// JSON Lines output: the escaping of texts (checked against literal
// expectations and, for every short byte sequence, by an independent UTF-8
// decoder), the line of an item with present, absent and hostile values,
// the error, count and action lines, and writing a line.
#include <gtest/gtest.h>

#include <iconv.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/listing/json_output.h"
#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character. As a macro for a literal it joins
// neighbouring literals at compile time, and the seam also ends a hex escape before it.
#define FFFD "\xef\xbf\xbd"

// Returns the JSON string with its enclosing quotes. The check inside is an EXPECT because gtest's
// ASSERT macros return without a value and cannot be used in a function that returns one.
std::string escaped(std::string_view text)
{
    std::string line;
    EXPECT_EQ(json_append_string(line, text), 0);
    return line;
}

// ---- escaping: literal cases ---------------------------------------------

struct EscapeCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // and underscores only.
    const char *name;
    // A std::string rather than a pointer, so that a text can hold NUL bytes.
    std::string text;
    std::string expected; // without the enclosing quotes
};

// gtest finds this by argument-dependent lookup and prints the name for a failed case. Without it
// the raw bytes of the object would be dumped.
void PrintTo(const EscapeCase &c, std::ostream *out)
{
    *out << c.name;
}

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, GivesTheJsonString)
{
    EXPECT_EQ(escaped(GetParam().text), "\"" + GetParam().expected + "\"");
}

using namespace std::string_literals;

const EscapeCase escape_cases[] = {
    {"empty", "", ""},
    {"plain", "Invoice 2010-0815", "Invoice 2010-0815"},
    {"quotes", "say \"hi\"", "say \\\"hi\\\""},
    {"backslashes", "C:\\temp\\", "C:\\\\temp\\\\"},
    {"quote_after_backslash", "\\\"", "\\\\\\\""},
    {"slash_as_is", "a/b", "a/b"},
    {"every_c0_control",
     std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16) +
         "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f",
     "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
     "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
     "\\u001e\\u001f"},
    {"nul_inside", "a\0b"s, "a\\u0000b"},
    {"terminal_escape_sequence", "\x1b[2J\x1b]0;owned\x07", "\\u001b[2J\\u001b]0;owned\\u0007"},
    {"space_and_tilde_as_is", " ~", " ~"},
    {"del", "x\x7fy", "x\\u007fy"},
    {"c1_first_last_and_csi", "\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009b\\u009f"},
    {"nbsp_after_c1_as_is", "\xc2\xa0", "\xc2\xa0"},
    {"umlauts_utf8", "Gr\xc3\xbc\xc3\x9f\x65 \xc3\x96l", "Gr\xc3\xbc\xc3\x9f\x65 \xc3\x96l"},
    {"umlauts_latin1", "Gr\xfc\xdf\x65 \xd6l", "Gr" FFFD FFFD "e " FFFD "l"},
    {"euro_and_line_separator", "\xe2\x82\xac\xe2\x80\xa8", "\xe2\x82\xac\xe2\x80\xa8"},
    {"four_byte_chars", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    {"above_u10ffff", "\xf4\x90\x80\x80", FFFD FFFD FFFD FFFD},
    {"overlong_two_bytes", "\xc0\x80\xc1\xbf", FFFD FFFD FFFD FFFD},
    {"overlong_three_bytes", "\xe0\x80\xaf", FFFD FFFD FFFD},
    {"overlong_four_bytes", "\xf0\x8f\xbf\xbf", FFFD FFFD FFFD FFFD},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", FFFD FFFD FFFD FFFD FFFD FFFD},
    {"last_before_surrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
    {"lone_continuation_bytes",
     "a\x80\x9f\xbf"
     "b",
     "a" FFFD FFFD FFFD "b"},
    {"bytes_f5_to_ff", "\xf5\xfe\xff", FFFD FFFD FFFD},
    {"cut_sequence_at_end", "a\xe2\x82", "a" FFFD FFFD},
    {"cut_sequence_before_ascii",
     "\xe2\x82"
     "A\xf0\x9f\x98\"",
     FFFD FFFD "A" FFFD FFFD FFFD "\\\""},
    {"lead_byte_before_control", "\xc3\n", FFFD "\\n"},
};

INSTANTIATE_TEST_SUITE_P(Json, JsonEscape, ::testing::ValuesIn(escape_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(JsonEscapeAppend, KeepsWhatTheLineHeld)
{
    // json_append_string adds to the buffer, unlike the json_format functions tested further down,
    // which replace it. That lets a line be built up from pieces.
    std::string line = "{\"k\": ";
    ASSERT_EQ(json_append_string(line, "v"), 0);
    EXPECT_EQ(line, "{\"k\": \"v\"");
}

// ---- escaping: every short byte sequence ---------------------------------

// The code points of a JSON string, read back by a decoder that shares
// nothing with the writer: escapes by hand, raw UTF-8 by iconv. Fails the
// test for anything a JSON parser would reject, and for raw control
// characters (C0, DEL, C1), which a terminal would act on.
std::u32string decode_json_string(const std::string &json)
{
    std::u32string out;
    // The length is checked first: front() and back() need a non-empty string, and a lone quote
    // would otherwise count as both the opening and the closing one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') {
        ADD_FAILURE() << "not quoted";
        return out;
    }
    // Naming the byte order keeps iconv from writing a byte order mark, which would be read as an
    // extra character. The units are copied into char32_t as they are, so the order has to match a
    // little-endian host.
    iconv_t to_utf32 = iconv_open("UTF-32LE", "UTF-8");
    EXPECT_NE(to_utf32, (iconv_t)-1);
    std::string raw; // UTF-8 bytes between escapes
    // Converts the bytes gathered so far and appends their code points. They are gathered first
    // because a character of several bytes can only be converted whole. It has to run before each
    // escape is appended, or the characters would come out in the wrong order.
    auto flush_raw = [&] {
        if (raw.empty())
            return;
        // n bytes of UTF-8 hold at most n characters, each four bytes wide in UTF-32, so the
        // output cannot run out of room. Two bytes for one umlaut reserve 8 bytes and use 4.
        std::vector<char> wide(raw.size() * 4);
        char *in = raw.data();
        size_t in_left = raw.size();
        char *dest = wide.data();
        size_t dest_left = wide.size();
        if (iconv(to_utf32, &in, &in_left, &dest, &dest_left) == size_t(-1))
            ADD_FAILURE() << "not UTF-8: " << raw;
        // iconv moves dest past what it wrote, so this reads only converted units, also when the
        // conversion stopped at a bad byte.
        for (const char *p = wide.data(); p < dest; p += 4) {
            char32_t c;
            memcpy(&c, p, 4);
            // Checked on code points, not on bytes: 0x80 to 0x9f are also ordinary continuation
            // bytes in UTF-8, as the 0x82 in the euro sign.
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
                ADD_FAILURE() << "raw control character " << unsigned(c);
            out.push_back(c);
        }
        raw.clear();
    };
    // Runs between the enclosing quotes. Writing the bound as i + 1 avoids a subtraction from an
    // unsigned size.
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        char c = json[i];
        // Escaped quotes are consumed together with their backslash further down, so a quote seen
        // here is one that would end the string early.
        if (c == '"') {
            ADD_FAILURE() << "unescaped quote";
            break;
        }
        if (c != '\\') {
            raw.push_back(c);
            continue;
        }
        flush_raw();
        char kind = json[++i];
        const char *simple = strchr("\"\\/bfnrt", kind);
        // strchr also finds the terminating NUL of its list, so a NUL after the backslash needs a
        // test of its own.
        if (kind != 'u' && (kind == '\0' || !simple)) {
            ADD_FAILURE() << "bad escape " << kind;
            break;
        }
        if (kind == 'u') {
            out.push_back(char32_t(std::stoul(json.substr(i + 1, 4), nullptr, 16)));
            // Leaves i on the last digit, and the loop's own increment then moves past it.
            i += 4;
        } else {
            out.push_back(U"\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"]);
        }
    }
    // The text after the last escape, or the whole text if there was none, is still waiting in
    // raw.
    flush_raw();
    iconv_close(to_utf32);
    return out;
}

TEST(JsonEscapeAnyBytes, EveryTwoByteSequenceGivesAValidString)
{
    // All 65536 pairs are tried, which covers each lead byte with each possible successor.
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second) {
            const char bytes[] = {char(first), char(second)};
            // The length is given because the array has no terminator and either byte may be 0.
            std::string json = escaped(std::string_view(bytes, 2));
            std::u32string decoded = decode_json_string(json);
            // Two bytes are one character or two: never none, never more.
            ASSERT_GE(decoded.size(), 1u) << first << " " << second;
            ASSERT_LE(decoded.size(), 2u) << first << " " << second;
            // The decoder reports with ADD_FAILURE, which does not stop the test. Stopping here
            // names the first bad pair instead of letting the remaining ones repeat the failure.
            if (::testing::Test::HasFailure())
                FAIL() << "bytes " << first << " " << second << ": " << json;
        }
}

TEST(JsonEscapeAnyBytes, RandomTextsGiveValidStringsAndKeepWellFormedCharacters)
{
    // Valid UTF-8 pieces come back as the same code points; each other byte
    // comes back as exactly one U+FFFD.
    const std::vector<std::pair<std::string, std::u32string>> pieces = {
        {"a", U"a"},
        {"\"", U"\""},
        {"\\", U"\\"},
        {"\n", U"\n"},
        {"\x01", U"\x01"},
        {"\x7f", U"\x7f"},
        {"\xc2\x85", U"\x85"},
        {"\xc3\xa4", U"\xe4"},
        {"\xe2\x82\xac", U"\x20ac"},
        {"\xf0\x9f\x98\x80", U"\x1f600"},
        {"\x80", U"\xfffd"},
        {"\xff", U"\xfffd"},
        {"\xc0", U"\xfffd"},
        {"\xed", U"\xfffd"},
        {"\xf4", U"\xfffd"},
    };
    // A fixed seed makes each run produce the same texts, so a failing round number can be
    // reproduced.
    std::mt19937 random(20100501);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        std::u32string expected;
        // Between 0 and 7 pieces, so the empty text is among the inputs.
        int length = int(random() % 8);
        for (int i = 0; i < length; ++i) {
            const auto &piece = pieces[random() % pieces.size()];
            text += piece.first;
            expected += piece.second;
        }
        // A lone lead byte ED or F4 followed by continuation pieces can form
        // a character of its own; only texts whose pieces stay apart are
        // compared (C0 never leads a character).
        std::u32string decoded = decode_json_string(escaped(text));
        // For example F4 followed by three pieces of 80 is the valid U+100000, one character,
        // where expected holds four U+FFFD. Such texts are still decoded above, so the validity of
        // their strings is checked even though their content is not compared.
        bool stays_apart = text.find_first_of("\xed\xf4") == std::string::npos;
        if (stays_apart) {
            ASSERT_EQ(decoded, expected) << "round " << round;
        }
        if (::testing::Test::HasFailure())
            FAIL() << "round " << round;
    }
}

// ---- the item line -------------------------------------------------------

// A record filled as the session fills it: each entry the daemon sends is
// pushed at the front of its list.
class JsonItem : public ::testing::Test {
  protected:
    // Value-initialised: null pointers, empty lists, zero counts and presence flags that are
    // false. Each test sets only what it is about.
    ItemRecord item{};
    // Owns the alert records. The item's list holds pointers to these elements, so they must not
    // move while a test runs.
    std::vector<AlertRecord> alerts;
    std::string line;

    // Room for eight alerts: a ninth push_back could reallocate the vector and leave the list with
    // pointers to the old elements.
    void SetUp() override { alerts.reserve(8); }
    void TearDown() override
    {
        // Takes off the head until the list is empty. The texts are literals and the alerts belong
        // to the vector, so only the list itself is taken down here.
        while (item.recipients)
            ptr_list_remove(&item.recipients, item.recipients);
        while (item.alerts)
            ptr_list_remove(&item.alerts, item.alerts);
    }
    void receive_recipient(const char *address)
    {
        // The cast is needed because the list takes a non-const pointer. The literals behind it
        // must not be written to or freed. A failed ASSERT leaves this helper only, not the test
        // that called it.
        ASSERT_EQ(ptr_list_push_front(&item.recipients, const_cast<char *>(address)), 0);
        ++item.recipient_count;
    }
    void receive_alert(const char *first, const char *second, int32_t count)
    {
        // The record is stored first, so that the address pushed onto the list is that of the
        // element in the vector and not of a temporary.
        alerts.push_back(AlertRecord{const_cast<char *>(first), const_cast<char *>(second), count});
        ASSERT_EQ(ptr_list_push_front(&item.alerts, &alerts.back()), 0);
        ++item.alert_count;
    }
    void fill_all()
    {
        item.timestamp = 1272701700; // 2010-05-01 08:15:00 UTC
        item.has_timestamp = true;
        item.queue_id = const_cast<char *>("16358-mHMeQX");
        item.sender = const_cast<char *>("billing@example.com");
        item.subject = const_cast<char *>("Invoice \"May\"");
        item.message_id = const_cast<char *>("<1234@example.com>");
        item.header_date = const_cast<char *>("Sat, 01 May 2010 10:15:00 +0200");
        item.header_to = const_cast<char *>("ops@example.org");
        item.header_from = const_cast<char *>("Billing <billing@example.com>");
        // Set although the item line has no key for it: the full comparison would fail if the path
        // appeared in the output.
        item.quarantine_file_name = const_cast<char *>("/var/spool/q/16358-mHMeQX.qua");
        item.qze_version = Version4{{8, 3, 64, 2}};
        item.has_qze_version = true;
        item.vdf_version = Version4{{7, 10, 10, 186}};
        item.has_vdf_version = true;
        // Received in the order a, b, c, the list holds c, b, a. The formatter has to turn it
        // round to give the daemon's order.
        receive_recipient("a@example.org");
        receive_recipient("b@example.org");
        receive_recipient("c@example.org");
        receive_alert("Eicar-Test-Signature", "virus", 1);
        receive_alert("HTML/Phishing.Gen", "phishing", 2);
    }
};

TEST_F(JsonItem, FullItemHasEveryKeyInOrderAndListsInTheDaemonsOrder)
{
    fill_all();
    // The two flags say whether the call for the recipients and the call for the alerts succeeded,
    // in that order.
    ASSERT_EQ(json_format_item(line, 42, item, {true, true}), 0);
    // The whole line is compared, so the order of keys, the spacing and the final newline are all
    // fixed. quarantine_date is the timestamp in UTC, whereas date repeats the header's text with
    // its own +0200 offset.
    EXPECT_EQ(line,
              "{\"item_id\": 42, \"queue_id\": \"16358-mHMeQX\", \"quarantine_time\": 1272701700, "
              "\"quarantine_date\": \"2010-05-01T08:15:00Z\", \"envelope_sender\": \"billing@example.com\", "
              "\"envelope_recipients\": [\"a@example.org\", \"b@example.org\", \"c@example.org\"], "
              "\"subject\": \"Invoice \\\"May\\\"\", \"message_id\": \"<1234@example.com>\", "
              "\"date\": \"Sat, 01 May 2010 10:15:00 +0200\", \"to\": \"ops@example.org\", "
              "\"from\": \"Billing <billing@example.com>\", \"qze\": \"8.3.64.2\", \"vdf\": \"7.10.10.186\", "
              "\"alerts\": [{\"name\": \"Eicar-Test-Signature\", \"type\": \"virus\", \"count\": 1}, "
              "{\"name\": \"HTML/Phishing.Gen\", \"type\": \"phishing\", \"count\": 2}]}\n");
}

TEST_F(JsonItem, AbsentValuesAreNullAndEmptyListsEmptyArrays)
{
    // Values of an item loaded before stay in the record; without their
    // presence flags they are not this item's.
    item.timestamp = 86400;
    item.qze_version = Version4{{1, 2, 3, 4}};
    item.vdf_version = Version4{{5, 6, 7, 8}};
    // Both list calls count as successful here, so the lists are known to be empty and give [],
    // unlike the null of a failed call.
    ASSERT_EQ(json_format_item(line, 7, item, {true, true}), 0);
    EXPECT_EQ(line,
              "{\"item_id\": 7, \"queue_id\": null, \"quarantine_time\": null, \"quarantine_date\": null, "
              "\"envelope_sender\": null, \"envelope_recipients\": [], \"subject\": null, "
              "\"message_id\": null, \"date\": null, \"to\": null, \"from\": null, \"qze\": null, "
              "\"vdf\": null, \"alerts\": []}\n");
}

struct ListCallCase {
    const char *name;
    ItemListCalls calls;
    // The JSON text expected for the whole array, or null; the same goes for alerts.
    const char *recipients;
    const char *alerts;
};

void PrintTo(const ListCallCase &c, std::ostream *out)
{
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one JsonItem already has.
class JsonItemListCalls : public JsonItem, public ::testing::WithParamInterface<ListCallCase> {};

TEST_P(JsonItemListCalls, FailedCallIsNullWhateverTheListHolds)
{
    // A call that failed part-way leaves what it decoded in the record.
    receive_recipient("first@example.org");
    receive_alert("Worm/Agent", "worm", 3);
    ASSERT_EQ(json_format_item(line, 1, item, GetParam().calls), 0);
    // The pattern includes the key that follows, so the value has to end where expected: an array
    // with extra entries would not match.
    EXPECT_NE(line.find(std::string("\"envelope_recipients\": ") + GetParam().recipients + ", \"subject\""),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(std::string("\"alerts\": ") + GetParam().alerts + "}\n"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonItemListCalls,
    ::testing::Values(ListCallCase{"both_ok",
                                   {true, true},
                                   "[\"first@example.org\"]",
                                   "[{\"name\": \"Worm/Agent\", \"type\": \"worm\", \"count\": 3}]"},
                      ListCallCase{"recipients_failed",
                                   {false, true},
                                   "null",
                                   "[{\"name\": \"Worm/Agent\", \"type\": \"worm\", \"count\": 3}]"},
                      ListCallCase{"alerts_failed", {true, false}, "[\"first@example.org\"]", "null"},
                      ListCallCase{"both_failed", {false, false}, "null", "null"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(JsonItem, ZeroValuesThatWereSentAreNumbersNotNull)
{
    // The values themselves stay 0 from the initialisation, so only the flags tell this item from
    // the one with absent values.
    item.has_timestamp = true;
    item.has_qze_version = true;
    item.has_vdf_version = true;
    ASSERT_EQ(json_format_item(line, 0, item, {true, true}), 0);
    EXPECT_NE(line.find("\"quarantine_time\": 0, \"quarantine_date\": \"1970-01-01T00:00:00Z\""),
              std::string::npos);
    EXPECT_NE(line.find("\"qze\": \"0.0.0.0\", \"vdf\": \"0.0.0.0\""), std::string::npos);
}

TEST_F(JsonItem, LargestValuesAreWrittenWhole)
{
    // The largest unsigned 32-bit time lies beyond 2038, so it would turn negative if it passed
    // through a signed 32-bit type on its way to the date.
    item.timestamp = UINT32_MAX;
    item.has_timestamp = true;
    item.qze_version = Version4{{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX}};
    item.has_qze_version = true;
    ASSERT_EQ(json_format_item(line, INT64_MIN, item, {true, true}), 0);
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(line.rfind("{\"item_id\": -9223372036854775808, ", 0), 0u) << line;
    EXPECT_NE(line.find("\"quarantine_time\": 4294967295, \"quarantine_date\": \"2106-02-07T06:28:15Z\""),
              std::string::npos);
    EXPECT_NE(line.find("\"qze\": \"4294967295.4294967295.4294967295.4294967295\""), std::string::npos);
}

TEST_F(JsonItem, HostileTextsStayInsideTheirStrings)
{
    // Unescaped, this subject would close its string, end the object and begin a second one on a
    // new line. The screen sequence and the invalid byte 0xff check that the other escapes work in
    // the same text.
    item.subject = const_cast<char *>("\", \"item_id\": 1}\n{\"x\": \"\x1b[2J\xff");
    receive_recipient("\"]\n");
    receive_alert("a\"b", "\\", 0);
    ASSERT_EQ(json_format_item(line, 5, item, {true, true}), 0);
    // A reader of JSON Lines splits at newlines, so the only raw one must be the terminator.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    EXPECT_NE(line.find("\"subject\": \"\\\", \\\"item_id\\\": 1}\\n{\\\"x\\\": \\\"\\u001b[2J" FFFD "\""),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"envelope_recipients\": [\"\\\"]\\n\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"alerts\": [{\"name\": \"a\\\"b\", \"type\": \"\\\\\", \"count\": 0}]"),
              std::string::npos)
        << line;
}

TEST_F(JsonItem, MissingEntryTextsAreNull)
{
    // A list node with a null payload is still an entry: it becomes null in its place and must not
    // be taken for the end of the list.
    receive_recipient(nullptr);
    receive_recipient("r@example.org");
    receive_alert(nullptr, "virus", 1);
    // The name and the type are checked for null separately, so one missing text does not hide the
    // other.
    receive_alert("Name", nullptr, 1);
    ASSERT_EQ(json_format_item(line, 5, item, {true, true}), 0);
    EXPECT_NE(line.find("\"envelope_recipients\": [null, \"r@example.org\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("\"alerts\": [{\"name\": null, \"type\": \"virus\", \"count\": 1}, "
                        "{\"name\": \"Name\", \"type\": null, \"count\": 1}]"),
              std::string::npos)
        << line;
}

TEST_F(JsonItem, EachLineReplacesTheBuffer)
{
    fill_all();
    ASSERT_EQ(json_format_item(line, 42, item, {true, true}), 0);
    // Formats into the buffer that still holds the longer item line. Anything left from it would
    // show in the comparison.
    ASSERT_EQ(json_format_count(line, 3), 0);
    EXPECT_EQ(line, "{\"count\": 3}\n");
}

// ---- error and count lines -----------------------------------------------

struct ErrorLineCase {
    const char *name;
    int64_t id;
    int code;
    // May be null, in which case the key text stays in the object with the value null.
    const char *text;
    const char *expected;
};

void PrintTo(const ErrorLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class JsonErrorLine : public ::testing::TestWithParam<ErrorLineCase> {};

TEST_P(JsonErrorLine, CarriesCodeAndText)
{
    // Starts with content to show that the formatter replaces the buffer instead of appending to
    // it.
    std::string line = "left over";
    ASSERT_EQ(json_format_item_error(line, GetParam().id, GetParam().code, GetParam().text), 0);
    EXPECT_EQ(line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Json, JsonErrorLine,
    ::testing::Values(
        ErrorLineCase{"no_such_item", 17, 8, "No such quarantine item",
                      "{\"item_id\": 17, \"error\": {\"code\": 8, \"text\": \"No such quarantine item\"}}\n"},
        ErrorLineCase{"no_text", 5, 9, nullptr,
                      "{\"item_id\": 5, \"error\": {\"code\": 9, \"text\": null}}\n"},
        ErrorLineCase{"text_with_quote", -3, 3, "a \"b\"",
                      "{\"item_id\": -3, \"error\": {\"code\": 3, \"text\": \"a \\\"b\\\"\"}}\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JsonCountLine, IsOneObject)
{
    const std::pair<int64_t, const char *> cases[] = {
        {0, "{\"count\": 0}\n"},
        {42, "{\"count\": 42}\n"},
        {INT64_MAX, "{\"count\": 9223372036854775807}\n"},
    };
    for (const auto &[count, expected] : cases) {
        std::string line;
        ASSERT_EQ(json_format_count(line, count), 0);
        EXPECT_EQ(line, expected);
    }
}

/* The line of an ID that an acting command acted on: what is known of the
 * item, null for the rest, and the error only for a failure. */
TEST(JsonActionLine, NamesTheItemAndTheResult)
{
    struct Case {
        const char *action;
        // In the order of the initialisers: the ID if there is one, the queue ID, the envelope
        // sender, whether the action succeeded, and optionally the argument that was no ID.
        ActedItem item;
        const char *error;
        const char *expected;
    };
    // The flag alone decides about the error key: it is left out after success even when a text is
    // passed, and present after a failure even when the text is null. An empty sender stays ""
    // while an unknown one is null. The argument key appears only in the row that sets one, after
    // the error.
    const Case cases[] = {
        {"delete",
         {5, "16358-mHMeQX", "a@b.example", true},
         nullptr,
         "{\"action\": \"delete\", \"item_id\": 5, \"queue_id\": \"16358-mHMeQX\", "
         "\"envelope_sender\": \"a@b.example\", \"result\": \"done\"}\n"},
        {"deliver",
         {5, "16358-mHMeQX", "", true},
         "ignored when done",
         "{\"action\": \"deliver\", \"item_id\": 5, \"queue_id\": \"16358-mHMeQX\", "
         "\"envelope_sender\": \"\", \"result\": \"done\"}\n"},
        {"reprocess",
         {99, nullptr, nullptr, false},
         "No such quarantine item",
         "{\"action\": \"reprocess\", \"item_id\": 99, \"queue_id\": null, \"envelope_sender\": null, "
         "\"result\": \"failed\", \"error\": \"No such quarantine item\"}\n"},
        {"delete",
         {std::nullopt, "1-x", nullptr, false},
         nullptr,
         "{\"action\": \"delete\", \"item_id\": null, \"queue_id\": \"1-x\", \"envelope_sender\": null, "
         "\"result\": \"failed\", \"error\": null}\n"},
        /* An argument that could not be an ID is named, escaped as any text. */
        {"delete",
         {std::nullopt, nullptr, nullptr, false, "abc\x1b]52;c;x\x07"},
         "Bad parameter",
         "{\"action\": \"delete\", \"item_id\": null, \"queue_id\": null, \"envelope_sender\": null, "
         "\"result\": \"failed\", \"error\": \"Bad parameter\", \"argument\": "
         "\"abc\\u001b]52;c;x\\u0007\"}\n"},
        {"delete",
         {-1, "\"q\"\n", "\x1b[2J", true},
         nullptr,
         "{\"action\": \"delete\", \"item_id\": -1, \"queue_id\": \"\\\"q\\\"\\n\", "
         "\"envelope_sender\": \"\\u001b[2J\", \"result\": \"done\"}\n"},
    };
    for (const Case &c : cases) {
        // Each row starts with old content, which must be gone from the result.
        std::string line = "left over";
        ASSERT_EQ(json_format_action(line, c.action, c.item, c.error), 0);
        EXPECT_EQ(line, c.expected);
    }
}

// ---- writing -------------------------------------------------------------

TEST(JsonWriteLine, WritesTheWholeLineOrFails)
{
    std::string line = "{\"count\": 1}\n";
    char *buffer = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(json_write_line(memory, line), 0);
    // open_memstream sets buffer and size only on a flush or a close, so neither may be read
    // before this call. The buffer then belongs to the caller, who frees it.
    fclose(memory);
    EXPECT_EQ(std::string(buffer, size), line);
    free(buffer);

    // A Linux device that fails each write with "no space left", which gives a write error without
    // filling a disk.
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without buffering the error appears in the write itself. With a buffer, this short line
    // could be accepted and fail only at fclose. The mode has to be set before anything is written
    // to the stream.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(json_write_line(full, line), -1);
    fclose(full);
    // A null stream is reported as a failure like any other, not dereferenced.
    EXPECT_EQ(json_write_line(nullptr, line), -1);
}

} // namespace

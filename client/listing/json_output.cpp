/* JSON Lines for list, search and count. A line is built in the caller's
 * buffer in one pass over the item record (runs of plain text appended
 * whole, numbers written with to_chars) and then written with one fwrite.
 * Texts come from e-mail headers, which anyone can write: whatever bytes
 * they hold, every line is valid JSON and shows no control character. */
#include "client/listing/json_output.h"

#include <array>
#include <charconv>
#include <ctime>
#include <new>

#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
/* U+FFFD REPLACEMENT CHARACTER in UTF-8, written for each byte that is not
 * part of a well-formed sequence. */
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";
/* Bytes that go into a JSON string as they are: printable ASCII but '"' and '\\'. */
constexpr std::array<bool, 256> PLAIN_ASCII = [] {
    // Entries from 0x80 up stay false, which sends those bytes to the UTF-8 check in
    // append_string.
    std::array<bool, 256> plain{};
    // The range stops before 0x7f because DEL has to be escaped like the other control characters.
    for (int c = 0x20; c < 0x7f; ++c)
        plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}();
/* "%Y-%m-%dT%H:%M:%SZ" of any 32-bit time with room to spare. */
constexpr size_t DATE_BUFFER_SIZE = 32;

/* Length of the well-formed UTF-8 sequence of two to four bytes at p (not
 * reading past end), or 0: overlong forms, surrogates, code points above
 * U+10FFFF and cut sequences are not well-formed. */
size_t utf8_sequence_length(const unsigned char *p, const unsigned char *end)
{
    // A continuation byte has 10 as its top two bits, that is 0x80 to 0xbf.
    auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
    size_t left = size_t(end - p);
    unsigned char lead = p[0];
    // 0xc0 and 0xc1 are left out: they could only start an overlong form of a code point below
    // U+0080.
    if (lead >= 0xc2 && lead <= 0xdf)
        return left >= 2 && continuation(p[1]) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        // The second byte's range depends on the lead. After 0xe0, a byte below 0xa0 would be an
        // overlong form of a code point below U+0800; after 0xed, a byte above 0x9f would give a
        // surrogate, U+D800 or higher.
        unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        // left is tested first, so p[1] and p[2] are read only when they lie before end.
        return left >= 3 && p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        // The same narrowing for four bytes: f0 90 80 80 is U+10000, the first code point that
        // needs them, and f4 8f bf bf is U+10FFFF, the last one there is.
        unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return left >= 4 && p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    // Reached by stray continuation bytes, 0xc0, 0xc1 and 0xf5 to 0xff. An ASCII byte would give 0
    // too, so the caller handles those before it asks.
    return 0;
}

/* The escape of a control character below U+00A0. */
void append_control(std::string &line, unsigned code)
{
    switch (code) {
    case '\b':
        line.append("\\b");
        return;
    case '\f':
        line.append("\\f");
        return;
    case '\n':
        line.append("\\n");
        return;
    case '\r':
        line.append("\\r");
        return;
    case '\t':
        line.append("\\t");
        return;
    default:
        char escape[] = {'\\', 'u', '0', '0', HEX_DIGITS[code >> 4], HEX_DIGITS[code & 0xf]};
        // The array has no terminating null character, so its size is passed along.
        line.append(escape, sizeof escape);
    }
}

/* Throws std::bad_alloc when memory is short; the public functions catch it. */
void append_string(std::string &line, std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    const auto *run = p; /* start of the bytes that go out as they are */
    // Appends the bytes from run up to p. It does not move run: whoever calls it must set run
    // behind the bytes handled separately, or they would go out a second time.
    auto flush_run = [&] { line.append(reinterpret_cast<const char *>(run), size_t(p - run)); };
    line.push_back('"');
    while (p < end) {
        if (PLAIN_ASCII[*p]) {
            ++p;
            continue;
        }
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t length = utf8_sequence_length(p, end);
            // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f. The second byte then
            // equals the code point, which is why p[1] can be given to append_control directly: c2
            // 85 is U+0085.
            bool c1_control = length == 2 && c == 0xc2 && p[1] < 0xa0;
            if (length != 0 && !c1_control) {
                // A well-formed character stays in the current run and is copied with its
                // neighbours at the next flush.
                p += length;
                continue;
            }
            flush_run();
            if (c1_control)
                append_control(line, p[1]);
            else
                line.append(REPLACEMENT);
            // After a malformed byte only that one is skipped, so the next byte is judged afresh
            // and valid text behind a cut sequence survives: e2 82 41 becomes two U+FFFD and then
            // "A".
            p += c1_control ? 2 : 1;
            run = p;
            continue;
        }
        // What is left here is ASCII outside the table: the quote, the backslash, and the control
        // characters including 0x7f.
        flush_run();
        if (c == '"' || c == '\\') {
            line.push_back('\\');
            line.push_back(char(c));
        } else {
            append_control(line, c);
        }
        run = ++p;
    }
    // Writes the tail after the last escape, or the whole text when nothing needed one.
    flush_run();
    line.push_back('"');
}

template <typename Number> void append_number(std::string &line, Number value)
{
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars has room
    // for any integer passed here.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, size_t(result.ptr - digits));
}

// A null pointer becomes null and an empty text becomes "", so a reader can tell a missing value
// from an empty one.
void append_text_or_null(std::string &line, const char *text)
{
    if (text)
        append_string(line, text);
    else
        line.append("null");
}

void append_version(std::string &line, bool present, const Version4 &version)
{
    if (!present) {
        line.append("null");
        return;
    }
    line.push_back('"');
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            line.push_back('.');
        append_number(line, version.part[i]);
    }
    line.push_back('"');
}

/* "quarantine_time": seconds, "quarantine_date": "YYYY-MM-DDTHH:MM:SSZ" (UTC). */
void append_quarantine_time(std::string &line, const ItemRecord &item)
{
    line.append(", \"quarantine_time\": ");
    // Both keys are written in either case, so the set of keys does not depend on the item.
    if (!item.has_timestamp) {
        line.append("null, \"quarantine_date\": null");
        return;
    }
    append_number(line, item.timestamp);
    line.append(", \"quarantine_date\": ");
    const std::string date = utc_date_text(item.timestamp);
    // The number stays in the line even when no date text can be made from it.
    if (date.empty())
        line.append("null");
    else
        append_string(line, date);
}

/* The last node of a list: the first entry the daemon sent. */
const PtrListNode *last_node(const PtrListNode *node)
{
    // An empty list gives null here, and the callers' loops then write [].
    while (node && node->next)
        node = node->next;
    return node;
}

void append_recipients(std::string &line, const ItemRecord &item, bool call_ok)
{
    // null says that the recipients are not known, while [] says that there are none.
    if (!call_ok) {
        line.append("null");
        return;
    }
    line.push_back('[');
    const char *separator = "";
    // The list holds its entries in reverse order of arrival, so it is walked from the last node
    // back through prev.
    for (const PtrListNode *node = last_node(item.recipients); node; node = node->prev) {
        line.append(separator);
        append_text_or_null(line, static_cast<const char *>(node->data));
        separator = ", ";
    }
    line.push_back(']');
}

void append_alerts(std::string &line, const ItemRecord &item, bool call_ok)
{
    if (!call_ok) {
        line.append("null");
        return;
    }
    line.push_back('[');
    const char *separator = "";
    for (const PtrListNode *node = last_node(item.alerts); node; node = node->prev) {
        const auto *alert = static_cast<const AlertRecord *>(node->data);
        line.append(separator);
        // Set before the null check, so that the entry after a null one still gets its comma.
        separator = ", ";
        if (!alert) {
            line.append("null");
            continue;
        }
        line.append("{\"name\": ");
        append_text_or_null(line, alert->first_text);
        line.append(", \"type\": ");
        append_text_or_null(line, alert->second_text);
        line.append(", \"count\": ");
        append_number(line, alert->count);
        line.push_back('}');
    }
    line.push_back(']');
}

// Every fragment after the first brings its own leading comma, so a new key must start with ", "
// as well. The helpers add values only, apart from append_quarantine_time, which writes its two
// keys itself.
void append_item(std::string &line, int64_t id, const ItemRecord &item, ItemListCalls calls)
{
    line.append("{\"item_id\": ");
    append_number(line, id);
    line.append(", \"queue_id\": ");
    append_text_or_null(line, item.queue_id);
    append_quarantine_time(line, item);
    line.append(", \"envelope_sender\": ");
    append_text_or_null(line, item.sender);
    line.append(", \"envelope_recipients\": ");
    append_recipients(line, item, calls.recipients_ok);
    line.append(", \"subject\": ");
    append_text_or_null(line, item.subject);
    line.append(", \"message_id\": ");
    append_text_or_null(line, item.message_id);
    line.append(", \"date\": ");
    append_text_or_null(line, item.header_date);
    line.append(", \"to\": ");
    append_text_or_null(line, item.header_to);
    line.append(", \"from\": ");
    append_text_or_null(line, item.header_from);
    line.append(", \"qze\": ");
    append_version(line, item.has_qze_version, item.qze_version);
    line.append(", \"vdf\": ");
    append_version(line, item.has_vdf_version, item.vdf_version);
    line.append(", \"alerts\": ");
    append_alerts(line, item, calls.alerts_ok);
    line.append("}\n");
}

/* Runs build on the emptied line: 0, or -1 when memory ran short. */
template <typename Build> int build_line(std::string &line, Build build)
{
    try {
        // Emptying the string keeps its memory in practice, so later lines seldom allocate. After
        // -1 the line may hold a partial object and must not be written.
        line.clear();
        build();
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

} // namespace

std::string utc_date_text(int64_t seconds)
{
    const time_t when = static_cast<time_t>(seconds);
    struct tm utc;
    char date[DATE_BUFFER_SIZE];
    size_t length = 0;
    // When gmtime_r cannot represent the year, length stays 0 and the result is the empty text
    // that callers test for.
    if (gmtime_r(&when, &utc))
        length = strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(date, length);
}

// Does not empty line first, unlike the json_format functions, so a caller can add strings to a
// line it is building.
int json_append_string(std::string &line, std::string_view text)
{
    try {
        append_string(line, text);
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

int json_format_item(std::string &line, int64_t id, const ItemRecord &item, ItemListCalls calls)
{
    return build_line(line, [&] { append_item(line, id, item, calls); });
}

int json_format_item_error(std::string &line, int64_t id, int code, const char *text)
{
    return build_line(line, [&] {
        line.append("{\"item_id\": ");
        append_number(line, id);
        line.append(", \"error\": {\"code\": ");
        append_number(line, code);
        line.append(", \"text\": ");
        append_text_or_null(line, text);
        line.append("}}\n");
    });
}

int json_format_count(std::string &line, int64_t count)
{
    return build_line(line, [&] {
        line.append("{\"count\": ");
        append_number(line, count);
        line.append("}\n");
    });
}

int json_format_action(std::string &line, const char *action, const ActedItem &item, const char *error)
{
    return build_line(line, [&] {
        line.append("{\"action\": ");
        append_text_or_null(line, action);
        line.append(", \"item_id\": ");
        // An absent item_id is written as null, since the optional may be read only when it holds
        // a value.
        if (item.item_id)
            append_number(line, *item.item_id);
        else
            line.append("null");
        line.append(", \"queue_id\": ");
        append_text_or_null(line, item.queue_id);
        line.append(", \"envelope_sender\": ");
        append_text_or_null(line, item.envelope_sender);
        // A finished action ends the line here; error and item.argument are not looked at.
        if (item.done) {
            line.append(", \"result\": \"done\"}\n");
            return;
        }
        line.append(", \"result\": \"failed\", \"error\": ");
        append_text_or_null(line, error);
        // Without an argument the key is left out altogether, not written as null.
        if (item.argument) {
            line.append(", \"argument\": ");
            append_string(line, item.argument);
        }
        line.append("}\n");
    });
}

int json_write_line(FILE *stream, const std::string &line)
{
    if (!stream)
        return -1;
    // A short count from fwrite means failure. With a buffered stream, 0 says that the bytes were
    // accepted; an error in writing them out can still show at a later flush.
    return fwrite(line.data(), 1, line.size(), stream) == line.size() ? 0 : -1;
}

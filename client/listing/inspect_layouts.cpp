/* inspect's three layouts of an Inspection. The labels of the block are
 * fixed words, as list's are; every text from the e-mail goes through
 * in_locale_codeset and terminal_safe on its way to the block. */
#include "client/listing/inspect_layouts.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/core/client.h"
#include "client/listing/display.h"
#include "client/listing/json_output.h"
#include "client/listing/terminal_text.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"

namespace {

// Owns one conversion descriptor, so the early return and an exception from a growing string in
// in_locale_codeset both release it. iconv_open reports failure as (iconv_t)-1, not as null, and
// that value must not reach iconv_close. Keep one instance per descriptor: a copy would close it a
// second time.
struct IconvCloser {
    iconv_t descriptor;
    ~IconvCloser()
    {
        if (descriptor != reinterpret_cast<iconv_t>(-1))
            iconv_close(descriptor);
    }
};

/* Length of the UTF-8 character at the start of text (1 for a stray byte). */
size_t utf8_character_length(const char *text, size_t left)
{
    // A plain char may be signed; without the cast every byte from 0x80 up would be negative and
    // count as a single-byte character.
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte alone gives the length: 0x41 and the continuation byte 0x80 give 1, 0xc3 gives
    // 2, 0xe2 gives 3, 0xf0 gives 4.
    size_t length = lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A sequence cut off by the end of the text counts as one byte: 0xe2 with 2 bytes left would
    // need 3, so 1 is returned. The result thus never exceeds left, provided that left is at least
    // 1.
    return length <= left ? length : 1;
}

/* A text of the e-mail as the block shows it. */
std::string shown(std::string_view text, bool utf8)
{
    // Conversion comes first because utf8 tells terminal_safe about the locale's codeset, which
    // the text has only after it.
    const std::string converted = in_locale_codeset(text);
    return terminal_safe(converted.c_str(), utf8);
}

// One row ties a header's label in the block and its key in the JSON object to the MessageHeaders
// member that holds it, so both layouts walk the same table.
struct HeaderField {
    const char *label;
    const char *json_name;
    std::optional<std::string> MessageHeaders::*field;
};

// The order here is the order of output in the block and in the JSON object, and a new row appears
// in both. The JSON names are written without escaping, so they must need none.
constexpr HeaderField HEADER_FIELDS[] = {
    {"From", "from", &MessageHeaders::from},
    {"Sender", "sender", &MessageHeaders::sender},
    {"Reply-To", "reply_to", &MessageHeaders::reply_to},
    {"To", "to", &MessageHeaders::to},
    {"Cc", "cc", &MessageHeaders::cc},
    {"Subject", "subject", &MessageHeaders::subject},
    {"Date", "date", &MessageHeaders::date},
    {"Message-ID", "message_id", &MessageHeaders::message_id},
    {"Return-Path", "return_path", &MessageHeaders::return_path},
};

// Called only once TextSource::none is ruled out; whatever is not html is named plain.
const char *text_source_name(TextSource source)
{
    return source == TextSource::html ? "HTML" : "plain";
}

/* One part's line of the tree (and its hash and detected type below it). */
void append_part(std::string &out, const Part &part, bool utf8)
{
    // Two columns for the block plus two per level of nesting: depth 0 gives 2 spaces, depth 2
    // gives 6.
    const std::string indent(size_t(2 + 2 * part.depth), ' ');
    out += indent + shown(part.number, utf8) + " " + shown(part.content_type, utf8);
    if (part.charset)
        out += "; charset=" + shown(*part.charset, utf8);
    if (part.encoding)
        out += "; " + shown(*part.encoding, utf8);
    if (part.disposition)
        out += "; " + shown(*part.disposition, utf8);
    if (part.filename)
        out += "; name \"" + shown(*part.filename, utf8) + "\"";
    // The test is for presence, not for zero: an empty part still shows "0 bytes", while an
    // unknown size shows nothing.
    if (part.size)
        out += "; " + std::to_string(*part.size) + " bytes";
    out += '\n';
    // Sets the lines below under the content type, past the part number and its space: number
    // "1.2" at depth 1 gives 4 + 3 + 1 = 8 columns.
    const std::string below = indent + std::string(part.number.size() + 1, ' ');
    if (part.sha256)
        out += below + "SHA-256: " + *part.sha256 + "\n";
    if (part.detected_type) {
        out += below + "Detected: " + shown(*part.detected_type, utf8);
        // In the block the mismatch mark hangs on the detected type and is not shown without one;
        // the other two layouts write the flag for each part regardless.
        if (part.mismatch)
            out += "  (!) not what it claims to be";
        out += '\n';
    }
}

// Splits the text at its line feeds before escaping, so that they remain line breaks while control
// characters inside a line are escaped, and each line gets the block's indent.
void append_text(std::string &out, const Inspection &inspection, bool utf8)
{
    if (inspection.text_source == TextSource::none)
        return;
    out += " Text (part " + shown(inspection.text_part, utf8) + ", " +
           text_source_name(inspection.text_source) + "):\n";
    std::string_view text = inspection.text;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The CR of a CRLF line end is dropped, or each such line would end in an escaped control
        // character.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out += "  " + shown(line, utf8) + "\n";
        // The last line had no line feed. A text that does end in one leaves the loop through its
        // condition instead, so "a\nb\n" gives two lines and no empty third.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (inspection.text_cut)
        out += "  [...]\n";
}

/* A value of -m's table, quoted, a quote doubled. */
void append_csv(std::string &out, std::string_view value, bool escape, bool utf8)
{
    // Doubling covers only the quotes inside the value; the enclosing pair is added afterwards.
    // The value a"b becomes "a""b".
    std::string doubled;
    for (const char c : value) {
        doubled += c;
        if (c == '"')
            doubled += '"';
    }
    out += '"';
    out += escape ? terminal_safe(doubled.c_str(), utf8) : doubled;
    out += '"';
}

// An absent value becomes an empty quoted field, the same as an empty one; only the JSON layout
// tells the two apart, by null.
void append_optional_csv(std::string &out, const std::optional<std::string> &value, bool escape, bool utf8)
{
    append_csv(out, value ? std::string_view(*value) : std::string_view(), escape, utf8);
}

/* JSON helpers: each false when memory is short. */
bool json_text(std::string &out, const char *text)
{
    if (text == nullptr) {
        out += "null";
        return true;
    }
    return json_append_string(out, text) == 0;
}

// Plain strings such as part.number and inspection.sha256 come here too: std::string converts to
// an optional but not to const char *. An absent value passes on a null pointer and so becomes
// null.
bool json_text(std::string &out, const std::optional<std::string> &text)
{
    return json_text(out, text ? text->c_str() : nullptr);
}

// Returns true in every case, just so that it can stand in an && chain before the value it names.
// The key is not escaped: pass plain literals only.
bool json_key(std::string &out, const char *key)
{
    out += '"';
    out += key;
    out += "\": ";
    return true;
}

// After a failed value the && chains skip the remaining keys and values of that part, but the
// separators are still appended. What out holds is then no valid JSON, so the caller must discard
// it on false. No parts give "[]".
bool json_parts(std::string &out, const std::vector<Part> &parts)
{
    out += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &part = parts[i];
        out += i == 0 ? "{" : ", {";
        bool made = json_key(out, "part") && json_text(out, part.number);
        out += ", ";
        made = made && json_key(out, "content_type") && json_text(out, part.content_type);
        out += ", ";
        made = made && json_key(out, "charset") && json_text(out, part.charset);
        out += ", ";
        made = made && json_key(out, "encoding") && json_text(out, part.encoding);
        out += ", ";
        made = made && json_key(out, "disposition") && json_text(out, part.disposition);
        out += ", ";
        made = made && json_key(out, "filename") && json_text(out, part.filename);
        out += ", \"size\": ";
        out += part.size ? std::to_string(*part.size) : "null";
        out += ", ";
        made = made && json_key(out, "sha256") && json_text(out, part.sha256);
        out += ", ";
        made = made && json_key(out, "detected_type") && json_text(out, part.detected_type);
        out += ", \"mismatch\": ";
        out += part.mismatch ? "true" : "false";
        out += '}';
        if (!made)
            return false;
    }
    out += ']';
    return true;
}

} // namespace

// The columns must stay in the order in which inspect_csv appends its fields; nothing else ties
// the two together.
const char *const INSPECT_CSV_HEADER = "\"item_id\",\"part\",\"content_type\",\"detected_type\",\"filename\","
                                       "\"disposition\",\"encoding\",\"size\",\"sha256\",\"mismatch\"\n";

std::string in_locale_codeset(std::string_view text)
{
    // With no codeset known the text is passed through as if the locale were UTF-8. Broken
    // sequences are not replaced on this path, since iconv never sees them.
    const char *codeset = qzmres_locale_charset();
    if (codeset == nullptr || strcmp(codeset, "UTF-8") == 0)
        return std::string(text);
    const IconvCloser converter{iconv_open(codeset, "UTF-8")};
    if (converter.descriptor == reinterpret_cast<iconv_t>(-1)) {
        /* No way to the codeset: ASCII stays, everything else is '?'. */
        std::string ascii;
        for (const char c : text)
            ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        return ascii;
    }
    std::string out;
    char buffer[4096];
    // iconv takes a non-const pointer for its input but does not write through it.
    char *in = const_cast<char *>(text.data());
    size_t in_left = text.size();
    for (;;) {
        char *to = buffer;
        size_t to_left = sizeof buffer;
        const size_t done = iconv(converter.descriptor, in_left > 0 ? &in : nullptr, &in_left, &to, &to_left);
        // Appended before the outcome is looked at, because iconv may have converted a good
        // stretch of text before it stopped with an error.
        out.append(buffer, sizeof buffer - to_left);
        if (done != static_cast<size_t>(-1) && in_left == 0) {
            break;
        } else if (done == static_cast<size_t>(-1) && errno == E2BIG) {
            // The buffer was full. Its content is already in out and iconv has moved in and
            // in_left past what it used, so the next turn carries on from there with an empty
            // buffer.
            continue;
        } else if (done == static_cast<size_t>(-1)) {
            /* A character the codeset lacks, or a broken sequence. */
            const size_t skip = utf8_character_length(in, in_left);
            in += skip;
            // The skip is at least 1 and at most in_left, so the loop gets ahead on every bad
            // character and in_left cannot wrap below zero.
            in_left -= skip;
            out += '?';
        }
    }
    return out;
}

std::string defanged_url(std::string_view url)
{
    std::string out;
    size_t host_start = 0;
    if (const size_t colon = url.find("://"); colon != std::string_view::npos) {
        for (const char c : url.substr(0, colon))
            out += c == 't' ? 'x' : c == 'T' ? 'X' : c;
        out += "://";
        host_start = colon + 3;
    } else if (const size_t scheme = url.find(':'); scheme != std::string_view::npos) {
        out.append(url.substr(0, scheme + 1)); /* mailto: and the like */
        host_start = scheme + 1;
    }
    const size_t host_end = url.find_first_of("/?#", host_start);
    const std::string_view host = url.substr(host_start, host_end - host_start);
    for (const char c : host) {
        if (c == '.')
            out += "[.]";
        else if (c == '@')
            out += "[@]";
        else
            out += c;
    }
    if (host_end != std::string_view::npos)
        out.append(url.substr(host_end));
    return out;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// ProblemKind without a name. The return after it serves values outside the enumeration. The texts
// are literals and are not to be freed.
const char *problem_name(ProblemKind kind)
{
    switch (kind) {
    case ProblemKind::malformed_multipart:
        return "malformed multipart (its closing boundary may be missing)";
    case ProblemKind::multipart_without_boundary:
        return "multipart without a boundary, read as one part";
    case ProblemKind::truncated_message:
        return "truncated message";
    case ProblemKind::malformed_message:
        return "malformed message";
    case ProblemKind::invalid_header:
        return "invalid header";
    case ProblemKind::invalid_content_type:
        return "invalid content type, read as application/octet-stream";
    case ProblemKind::invalid_parameter:
        return "invalid parameter";
    case ProblemKind::invalid_encoded_word:
        return "invalid encoded word";
    case ProblemKind::unencoded_8bit_header:
        return "8-bit header not encoded";
    case ProblemKind::invalid_address_list:
        return "invalid address list";
    case ProblemKind::part_without_content:
        return "part without content";
    case ProblemKind::not_mime:
        return "not a MIME message";
    case ProblemKind::depth_exceeded:
        return "nested too deep: the rest is not shown";
    case ProblemKind::parts_exceeded:
        return "too many parts: the rest is not shown";
    case ProblemKind::headers_exceeded:
        return "headers too long: the rest is not shown";
    case ProblemKind::urls_exceeded:
        return "too many links: the rest is not shown";
    case ProblemKind::scan_exceeded:
        return "text too long: its links beyond are not shown";
    case ProblemKind::unreadable_part:
        return "content could not be read";
    }
    return "unknown problem";
}

// Builds the sections in a fixed order, each heading only when something follows it. Of the three
// layouts this one alone lists the problems and defangs the links.
std::string inspect_block_body(const Inspection &inspection, bool utf8)
{
    std::string out;
    out += " Size: " + std::to_string(inspection.size) + " bytes\n";
    out += " SHA-256: " + inspection.sha256 + "\n";
    bool any_header = false;
    for (const HeaderField &header : HEADER_FIELDS) {
        const std::optional<std::string> &value = inspection.headers.*header.field;
        // A header that is absent is left out; one that is present but empty keeps its line with
        // the label.
        if (!value)
            continue;
        if (!any_header)
            out += " Headers:\n";
        any_header = true;
        out += std::string("  ") + header.label + ": " + shown(*value, utf8) + "\n";
    }
    if (!inspection.parts.empty())
        out += " Parts:\n";
    for (const Part &part : inspection.parts)
        append_part(out, part, utf8);
    append_text(out, inspection, utf8);
    if (!inspection.urls.empty())
        out += " Links:\n";
    // Defanging comes before escaping, so that whatever it copies unchanged from the link, such as
    // the path, is still converted and escaped.
    for (const std::string &url : inspection.urls)
        out += "  " + shown(defanged_url(url), utf8) + "\n";
    if (!inspection.problems.empty())
        out += " Problems:\n";
    for (const Problem &problem : inspection.problems) {
        out += "  ";
        if (!problem.part.empty())
            out += "part " + shown(problem.part, utf8) + ": ";
        out += problem_name(problem.kind);
        // A negative offset means that no position is known; 0 is a real one, the first byte.
        if (problem.offset >= 0)
            out += " (at byte " + std::to_string(problem.offset) + ")";
        out += '\n';
    }
    return out;
}

// A failed helper only clears made, and running out of memory in a string operation lands in the
// catch; both end in -1. Then out may hold part of an object and must not be printed.
int inspect_json(std::string &out, const ItemRecord *item, const ItemFetch &fetch,
                 const Inspection &inspection)
{
    try {
        out.clear();
        out += "{\"item_id\": " + std::to_string(fetch.id) + ", ";
        bool made = json_key(out, "queue_id") && json_text(out, item->queue_id);
        out += ", ";
        made = made && json_key(out, "envelope_sender") && json_text(out, item->sender);
        out += ", \"envelope_recipients\": ";
        // null says that the recipients were not loaded, while an empty list that was loaded gives
        // []. The alerts below follow the same rule.
        if (!fetch.recipients_ok) {
            out += "null";
        } else {
            out += '[';
            for (const PtrListNode *node = item->recipients; node && made; node = node->next) {
                if (node != item->recipients)
                    out += ", ";
                // Plain assignment loses no earlier failure here, because the loop condition lets
                // a turn start only while made is true. The first assignment in the alerts loop
                // relies on the same.
                made = json_text(out, static_cast<const char *>(node->data));
            }
            out += ']';
        }
        out += ", \"alerts\": ";
        if (!fetch.alerts_ok) {
            out += "null";
        } else {
            out += '[';
            for (const PtrListNode *node = item->alerts; node && made; node = node->next) {
                const auto *alert = static_cast<const AlertRecord *>(node->data);
                out += node != item->alerts ? ", {" : "{";
                made = json_key(out, "name") && json_text(out, alert->first_text);
                out += ", ";
                made = made && json_key(out, "type") && json_text(out, alert->second_text);
                out += ", \"count\": " + std::to_string(alert->count) + "}";
            }
            out += ']';
        }
        out += ", \"size\": " + std::to_string(inspection.size) + ", ";
        made = made && json_key(out, "sha256") && json_text(out, inspection.sha256);
        out += ", \"headers\": {";
        for (const HeaderField &header : HEADER_FIELDS) {
            // The loop variable is a reference into the table, so comparing its address with the
            // table's start finds the first row. Every key is written for every e-mail, an absent
            // header with null.
            if (&header != HEADER_FIELDS)
                out += ", ";
            made =
                made && json_key(out, header.json_name) && json_text(out, inspection.headers.*header.field);
        }
        out += "}, \"parts\": ";
        made = made && json_parts(out, inspection.parts);
        out += ", ";
        // null stands for no text found at all; a text that was found but is empty gives "".
        made = made && json_key(out, "text") &&
               json_text(out, inspection.text_source == TextSource::none ? nullptr : inspection.text.c_str());
        out += ", \"urls\": [";
        for (size_t i = 0; i < inspection.urls.size() && made; ++i) {
            if (i > 0)
                out += ", ";
            made = json_text(out, inspection.urls[i]);
        }
        out += "]}\n";
        return made ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

// The e-mail's ID is repeated in each row so that a row can be read alone. An e-mail without parts
// gives no rows, hence an empty string.
std::string inspect_csv(int64_t item_id, const Inspection &inspection, bool escape, bool utf8)
{
    std::string out;
    const std::string id = std::to_string(item_id);
    for (const Part &part : inspection.parts) {
        append_csv(out, id, escape, utf8);
        out += ',';
        append_csv(out, part.number, escape, utf8);
        out += ',';
        append_csv(out, part.content_type, escape, utf8);
        out += ',';
        append_optional_csv(out, part.detected_type, escape, utf8);
        out += ',';
        append_optional_csv(out, part.filename, escape, utf8);
        out += ',';
        append_optional_csv(out, part.disposition, escape, utf8);
        out += ',';
        append_optional_csv(out, part.encoding, escape, utf8);
        out += ',';
        // An unknown size leaves the field empty, whereas a size of zero is written as "0".
        append_csv(out, part.size ? std::to_string(*part.size) : std::string(), escape, utf8);
        out += ',';
        append_optional_csv(out, part.sha256, escape, utf8);
        out += ',';
        append_csv(out, part.mismatch ? "true" : "false", escape, utf8);
        out += '\n';
    }
    return out;
}

// JSON is tested first and so wins when both output options are set. Whether standard output is a
// terminal matters to the CSV rows and the envelope lines; the block's body is escaped in either
// case.
void print_inspection(const ItemRecord *item, const ItemFetch &fetch, const Inspection &inspection)
{
    const bool terminal = isatty(STDOUT_FILENO) != 0;
    const bool utf8 = locale_codeset_is_utf8();
    std::string out;
    if (client_state.json_output) {
        if (inspect_json(out, item, fetch, inspection) == 0)
            json_write_line(stdout, out);
        return;
    }
    if (client_state.machine_readable) {
        // The flag lives in client_state and outlasts this call, so the header line comes once per
        // run, before the first e-mail's rows even if that e-mail has none.
        if (!client_state.table_header_printed)
            fputs(INSPECT_CSV_HEADER, stdout);
        client_state.table_header_printed = 1;
        out = inspect_csv(fetch.id, inspection, terminal, utf8);
        // Written by length, not as a C string, so a NUL byte within a value would not cut the
        // rows short.
        fwrite(out.data(), 1, out.size(), stdout);
        return;
    }
    print_item_envelope(item, fetch, terminal, utf8);
    out = inspect_block_body(inspection, utf8);
    fwrite(out.data(), 1, out.size(), stdout);
}

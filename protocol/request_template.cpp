/* Requests from a template: the runtime's envelope around the operation's
 * element, with the header it writes before it. The runtime escapes a
 * text's &, < and >, and every control character but tab and line feed
 * (carriage return too) as a hexadecimal reference; all other bytes,
 * UTF-8 sequences included, it writes as they are. */
#include "protocol/request_template.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// A whole HTTP request is assembled in one string, ready to be sent in a single call. The envelope
// with the operation's children is built first, because its size in bytes must stand in the header
// before it. Each child goes through append_child, which sends text to append_xml_text and the
// other kinds to append_number. Only text values are escaped: operation and child names are
// written as given and must already be valid XML names.
constexpr char HEAD_BEFORE_LENGTH[] = "POST /qzqmd HTTP/1.1\r\n"
                                      "Host: localhost\r\n"
                                      "User-Agent: gSOAP/2.7\r\n"
                                      "Content-Type: text/xml; charset=utf-8\r\n"
                                      "Content-Length: ";
// The leading CRLF ends the Content-Length line, and the last one is the blank line that ends the
// header.
constexpr char HEAD_AFTER_LENGTH[] = "\r\nConnection: close\r\n"
                                     "SOAPAction: \"\"\r\n"
                                     "\r\n";
constexpr char ENVELOPE_START[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:qzqmd\"><SOAP-ENV:Body>";
// The closing CRLF is part of the body and counts in Content-Length.
constexpr char ENVELOPE_END[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

void append_literal(std::string &out, const char *text)
{
    out.append(text, strlen(text));
}

// The longest result, -9223372036854775808, has 20 characters, so digits holds it with its NUL.
// Kinds other than SIGNED are written as 32-bit unsigned values.
void append_number(std::string &out, const RequestChild &child)
{
    char digits[24];
    const int n = child.kind == RequestChild::Kind::SIGNED
                      ? snprintf(digits, sizeof digits, "%" PRId64, child.number)
                      : snprintf(digits, sizeof digits, "%" PRIu32, static_cast<uint32_t>(child.number));
    out.append(digits, static_cast<size_t>(n));
}

void append_child(std::string &out, const RequestChild &child)
{
    // A null text leaves the element out, while an empty one is sent as a self-closed element. The
    // null test must come first, as the empty test reads the text.
    if (child.kind == RequestChild::Kind::TEXT && child.text == nullptr)
        return;
    out += '<';
    append_literal(out, child.name);
    if (child.kind == RequestChild::Kind::TEXT && *child.text == '\0') {
        out += "/>";
        return;
    }
    out += '>';
    if (child.kind == RequestChild::Kind::TEXT)
        append_xml_text(out, child.text);
    else
        append_number(out, child);
    out += "</";
    append_literal(out, child.name);
    out += '>';
}

} // namespace

// text must not be null. For "a&b" the run "a" is copied, then the entity, and the run "b" when
// the NUL is reached.
void append_xml_text(std::string &out, const char *text)
{
    static const char HEX[] = "0123456789ABCDEF";
    const char *plain = text;
    for (const char *p = text;; ++p) {
        // Without the cast, bytes of UTF-8 sequences would be negative where char is signed and
        // would be escaped as control characters.
        const auto c = static_cast<unsigned char>(*p);
        const bool escaped =
            c == '&' || c == '<' || c == '>' || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f;
        if (!escaped && c != '\0')
            continue;
        out.append(plain, static_cast<size_t>(p - plain));
        // NUL also counts as escaped, being below 0x20, so this return must come before a
        // reference is written.
        if (c == '\0')
            return;
        plain = p + 1;
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else {
            out += "&#x";
            // No leading zero is written: 0x0D gives the digit D alone, 0x1F gives 1F.
            if (c >= 0x10)
                out += HEX[c >> 4];
            out += HEX[c & 0xf];
            out += ';';
        }
    }
}

void build_request(std::string &out, const char *operation, const RequestChild *children, size_t count)
{
    /* The element first, then the header in front of it, once its length
     * is known. */
    thread_local std::string body;
    // The buffer is kept for each thread and still holds the previous request until it is cleared.
    body.clear();
    body += ENVELOPE_START;
    body += "<ns:";
    append_literal(body, operation);
    body += '>';
    for (size_t i = 0; i < count; ++i)
        append_child(body, children[i]);
    body += "</ns:";
    append_literal(body, operation);
    body += '>';
    body += ENVELOPE_END;
    char length[24];
    const int n = snprintf(length, sizeof length, "%zu", body.size());
    out.clear();
    // Both sizeof values include a NUL, so this reserves slightly more than needed and the appends
    // below do not reallocate.
    out.reserve(sizeof HEAD_BEFORE_LENGTH + sizeof HEAD_AFTER_LENGTH + static_cast<size_t>(n) + body.size());
    out += HEAD_BEFORE_LENGTH;
    out.append(length, static_cast<size_t>(n));
    out += HEAD_AFTER_LENGTH;
    out += body;
}

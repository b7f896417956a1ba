/* The reader of the usual per-item replies. It accepts a narrow shape,
 * exactly as the daemon writes it, and refuses everything else, whatever
 * the runtime would make of it: other statuses or headers, a byte-order
 * mark, another XML declaration, attributes other than the service's own
 * namespace declarations on the envelope, a Header, a fault, other element
 * names or prefixes, attributes (xsi:type, xsi:nil, arrayType), comments,
 * CDATA, processing instructions, other entities, control characters other
 * than tab and line feed, text that is not well-formed UTF-8, and anything
 * but white space after the envelope. */
#include "protocol/reply_reader.h"

#include <cstdint>
#include <cstring>

namespace {

// The reply is accepted or refused in a single forward walk, with no parse tree. The caller runs
// scan_reply_head on a growing prefix until the header is whole and the full size is known;
// read_array_reply then scans the header again and moves a Body cursor over the XML. A take
// advances only on an exact match, so alternatives can be tried one after another, and a mismatch
// that no alternative accepts refuses the whole reply. Decoded texts share one buffer that may
// move as it grows, so members are kept as offsets and become pointers only once the envelope has
// been read to its end.
constexpr size_t HEAD_LIMIT = 4096;
// Nine digits state at most 999999999, so neither the digit loop nor the later addition of the
// header's size can overflow size_t.
constexpr size_t MAX_LENGTH_DIGITS = 9;

// The length is compared before memcmp, so a reply cut short is never read past its end.
bool starts_with(const char *p, const char *end, const char *text, size_t length)
{
    return static_cast<size_t>(end - p) >= length && memcmp(p, text, length) == 0;
}

// N counts the literal's terminating NUL, hence N - 1 bytes are matched. On a mismatch p stays
// where it was.
template <size_t N> bool take(const char *&p, const char *end, const char (&text)[N])
{
    if (!starts_with(p, end, text, N - 1))
        return false;
    p += N - 1;
    return true;
}

/* One header line "Name: value" (without its CRLF) that the reader takes;
 * *length is the Content-Length when it is that one. */
enum class HeaderLine { IGNORED, LENGTH, REFUSED };

bool printable(const char *p, const char *end)
{
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7e)
            return false;
    return true;
}

// The comparison is exact and case-sensitive: a header spelled "content-length" is refused, not
// passed over.
bool equals(const char *p, const char *end, const char *text)
{
    const size_t n = strlen(text);
    return static_cast<size_t>(end - p) == n && memcmp(p, text, n) == 0;
}

// The line is never empty, since the caller stops at the blank line. *length is written only when
// LENGTH is returned.
HeaderLine header_line(const char *p, const char *end, size_t *length)
{
    const char *colon = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(end - p)));
    // The bound is tested before colon[1] is read: for the line "Server:" colon + 2 lies beyond
    // end, and the line is refused.
    if (colon == nullptr || colon + 2 > end || colon[1] != ' ')
        return HeaderLine::REFUSED;
    const char *value = colon + 2;
    // From here on the value has at least one character, so a Content-Length has at least one
    // digit.
    if (value == end || *value == ' ' || end[-1] == ' ' || !printable(value, end))
        return HeaderLine::REFUSED;
    if (equals(p, colon, "Server") || equals(p, colon, "Date"))
        return HeaderLine::IGNORED;
    if (equals(p, colon, "Connection"))
        return equals(value, end, "close") ? HeaderLine::IGNORED : HeaderLine::REFUSED;
    if (equals(p, colon, "Content-Type"))
        return equals(value, end, "text/xml; charset=utf-8") || equals(value, end, "text/xml")
                   ? HeaderLine::IGNORED
                   : HeaderLine::REFUSED;
    if (equals(p, colon, "Content-Length")) {
        const size_t digits = static_cast<size_t>(end - value);
        // A lone "0" is a valid length, but "012" is refused.
        if (digits > MAX_LENGTH_DIGITS || (digits > 1 && *value == '0'))
            return HeaderLine::REFUSED;
        size_t n = 0;
        for (const char *d = value; d < end; ++d) {
            if (*d < '0' || *d > '9')
                return HeaderLine::REFUSED;
            n = n * 10 + static_cast<size_t>(*d - '0');
        }
        *length = n;
        return HeaderLine::LENGTH;
    }
    // An unknown header is refused because it could change how the body must be read, as
    // Transfer-Encoding does.
    return HeaderLine::REFUSED;
}

/* The body's reader: a cursor over the XML. */
class Body {
  public:
    // The cursor copies nothing, so the bytes must outlive it.
    Body(const char *p, const char *end) : p_(p), end_(end) {}

    // Used only between elements. White space inside an item belongs to its text, where a raw
    // carriage return is refused.
    void skip_blanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }
    template <size_t N> bool take(const char (&text)[N]) { return ::take(p_, end_, text); }
    bool take(const char *text, size_t length)
    {
        if (!starts_with(p_, end_, text, length))
            return false;
        p_ += length;
        return true;
    }
    bool at_end() const { return p_ == end_; }

    /* The envelope's start tag after "<SOAP-ENV:Envelope": only the
     * service's namespace declarations, each at most once, the envelope's
     * and the service's among them. */
    bool envelope_attributes()
    {
        // The order matters: the first two entries are the required ones, and the final mask tests
        // their bits.
        static const struct {
            const char *text;
            size_t length;
        } DECLARATIONS[] = {
#define QZ_DECLARATION(text) {text, sizeof text - 1}
            QZ_DECLARATION(" xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""),
            QZ_DECLARATION(" xmlns:ns=\"urn:qzqmd\""),
            QZ_DECLARATION(" xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""),
            QZ_DECLARATION(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""),
            QZ_DECLARATION(" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""),
#undef QZ_DECLARATION
        };
        // One bit for each declaration already taken. A repeated one finds its bit set, matches
        // nothing and is refused, which also bounds the loop.
        unsigned seen = 0;
        while (!take(">")) {
            bool matched = false;
            for (unsigned i = 0; i < sizeof DECLARATIONS / sizeof DECLARATIONS[0] && !matched; ++i) {
                if ((seen & (1u << i)) == 0 && take(DECLARATIONS[i].text, DECLARATIONS[i].length)) {
                    seen |= 1u << i;
                    matched = true;
                }
            }
            if (!matched)
                return false;
        }
        // The envelope's and the service's declarations alone give 1 | 2 = 3 and pass. The
        // envelope's with the third entry gives 1 | 4 = 5, and 5 & 3 = 1 is refused.
        return (seen & 3u) == 3u;
    }

    /* The members of <array> after its start tag, up to and with its end tag. */
    bool members(ReplyMembers &out, std::vector<size_t> &starts)
    {
        // An item holding "ab" followed by a self-closed item leaves the bytes a, b, NUL, NUL in
        // texts and the offsets 0 and 3 in starts.
        for (;;) {
            skip_blanks();
            if (take("</array>"))
                return true;
            // A self-closed item still counts as a member, an empty string, so the positions of
            // later members hold.
            if (take("<item/>")) {
                starts.push_back(out.texts.size());
                out.texts.push_back('\0');
                continue;
            }
            if (!take("<item>"))
                return false;
            starts.push_back(out.texts.size());
            if (!text(out.texts) || !take("</item>"))
                return false;
            out.texts.push_back('\0');
        }
    }

  private:
    /* A member's text up to the '<' of its end tag, decoded into texts. */
    bool text(std::vector<char> &texts)
    {
        // Plain bytes are copied a run at a time; the loop stops only at a byte that needs a
        // decision.
        for (;;) {
            const char *run = p_;
            while (p_ < end_ && plain(static_cast<unsigned char>(*p_)))
                ++p_;
            texts.insert(texts.end(), run, p_);
            // Input that ends inside a text is refused, and the test also guards the read of *p_
            // below.
            if (p_ == end_)
                return false;
            const auto c = static_cast<unsigned char>(*p_);
            // The '<' is left for the caller, whose take of the end tag refuses any other markup.
            if (c == '<')
                return true;
            if (c == '&') {
                if (!reference(texts))
                    return false;
                continue;
            }
            // A byte below 0x80 here is a control character. A NUL among them would cut the member
            // short for a reader of C strings.
            if (c < 0x80 || !utf8_sequence(texts))
                return false;
        }
    }

    static bool plain(unsigned char c)
    {
        return (c >= 0x20 && c < 0x80 && c != '<' && c != '&') || c == '\t' || c == '\n';
    }

    /* One well-formed UTF-8 sequence of two to four bytes, copied. */
    bool utf8_sequence(std::vector<char> &texts)
    {
        const auto *s = reinterpret_cast<const unsigned char *>(p_);
        const size_t left = static_cast<size_t>(end_ - p_);
        size_t n = 0;
        // These bounds apply to the second byte only; the lead byte narrows them below.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        // Lead bytes 0xc0 and 0xc1 are left out because they could only encode ASCII in an
        // overlong form.
        if (s[0] >= 0xc2 && s[0] <= 0xdf)
            n = 2;
        else if (s[0] >= 0xe0 && s[0] <= 0xef) {
            n = 3;
            // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f
            // would encode a surrogate.
            if (s[0] == 0xe0)
                low = 0xa0;
            else if (s[0] == 0xed)
                high = 0x9f;
        } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
            n = 4;
            // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f
            // would exceed U+10FFFF.
            if (s[0] == 0xf0)
                low = 0x90;
            else if (s[0] == 0xf4)
                high = 0x8f;
        } else
            return false;
        // The count of bytes left is tested first, so a sequence cut off by the end of the reply
        // is not read beyond it.
        if (left < n || s[1] < low || s[1] > high)
            return false;
        for (size_t i = 2; i < n; ++i)
            if (s[i] < 0x80 || s[i] > 0xbf)
                return false;
        texts.insert(texts.end(), p_, p_ + n);
        p_ += n;
        return true;
    }

    /* An entity or numeric reference after '&', decoded as the runtime
     * does: a character up to U+FFFF in UTF-8. */
    bool reference(std::vector<char> &texts)
    {
        static const struct {
            const char *name;
            size_t length;
            char c;
        } ENTITIES[] = {
            {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
        // The cursor still stands on the '&', which the names include along with the semicolon.
        for (const auto &entity : ENTITIES) {
            if (take(entity.name, entity.length)) {
                texts.push_back(entity.c);
                return true;
            }
        }
        uint32_t code = 0;
        if (!numeric_reference(&code))
            return false;
        // Code 0xE9 becomes the two bytes C3 A9, and code 0x20AC the three bytes E2 82 AC. A
        // carriage return can enter a member only by this way.
        if (code < 0x80) {
            texts.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            texts.push_back(static_cast<char>(0xc0 | (code >> 6)));
            texts.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        } else {
            texts.push_back(static_cast<char>(0xe0 | (code >> 12)));
            texts.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
            texts.push_back(static_cast<char>(0x80 | (code & 0x3f)));
        }
        return true;
    }

    /* "&#N;" (1 to 5 digits) or "&#xH;" (1 to 4 hexadecimal digits), no
     * leading zero, for a code from 1 to 0xFFFF. */
    bool numeric_reference(uint32_t *code)
    {
        // The hexadecimal prefix must be tried first, since the decimal one is its beginning and
        // would leave the x unread.
        const bool hex = take("&#x");
        if (!hex && !take("&#"))
            return false;
        const size_t most = hex ? 4 : 5;
        size_t digits = 0;
        uint32_t value = 0;
        // The loop may take one digit more than allowed, so that a reference that is too long is
        // seen as such below. Even then value is at most 999999 or 0xFFFFF and fits.
        for (; p_ < end_ && digits <= most; ++p_, ++digits) {
            const char c = *p_;
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                break;
            // This refuses zero itself as well as leading zeros, so no reference can put a NUL
            // into a text.
            if (digits == 0 && d == 0)
                return false;
            value = value * (hex ? 16 : 10) + d;
        }
        if (digits == 0 || digits > most || value > 0xffff || !take(";"))
            return false;
        *code = value;
        return true;
    }

    const char *p_;
    const char *end_;
};

} // namespace

ReplyHead scan_reply_head(const char *bytes, size_t size, size_t *total)
{
    // Only the first HEAD_LIMIT bytes are searched, however much of the body has arrived with
    // them.
    const char *end = bytes + (size < HEAD_LIMIT ? size : HEAD_LIMIT);
    const char *p = bytes;
    if (!take(p, end, "HTTP/1.1 200 OK\r\n")) {
        // A reply cut inside the status line, such as "HTTP/1.", may still become usual, so more
        // bytes are asked for.
        if (size < sizeof "HTTP/1.1 200 OK\r\n" - 1 && memcmp(bytes, "HTTP/1.1 200 OK\r\n", size) == 0)
            return ReplyHead::INCOMPLETE;
        return ReplyHead::OTHER;
    }
    size_t length = 0;
    bool has_length = false;
    for (;;) {
        const char *line_end = static_cast<const char *>(memchr(p, '\r', static_cast<size_t>(end - p)));
        // A carriage return as the last byte still waits for its line feed. Once HEAD_LIMIT bytes
        // are there, waiting cannot help.
        if (line_end == nullptr || line_end + 1 >= end)
            return size < HEAD_LIMIT ? ReplyHead::INCOMPLETE : ReplyHead::OTHER;
        if (line_end[1] != '\n')
            return ReplyHead::OTHER;
        // p stays on the blank line, so p + 2 is the body's start. A body at offset 150 with a
        // length of 300 gives a total of 450.
        if (line_end == p)
            break;
        switch (header_line(p, line_end, &length)) {
        case HeaderLine::IGNORED:
            break;
        case HeaderLine::LENGTH:
            // A second Content-Length is refused even when it equals the first.
            if (has_length)
                return ReplyHead::OTHER;
            has_length = true;
            break;
        case HeaderLine::REFUSED:
            return ReplyHead::OTHER;
        }
        p = line_end + 2;
    }
    if (!has_length)
        return ReplyHead::OTHER;
    *total = static_cast<size_t>(p + 2 - bytes) + length;
    return ReplyHead::USUAL;
}

// The pointers in out.members point into out.texts and hold until that buffer is changed or out is
// read into again. After false, out may hold an earlier reply's members or a part of this one's,
// and must not be used.
bool read_array_reply(const char *bytes, size_t size, const char *response, ReplyMembers &out)
{
    size_t total = 0;
    if (scan_reply_head(bytes, size, &total) != ReplyHead::USUAL || total != size)
        return false;
    // The scan has already found the blank line, so memmem cannot return null here.
    const char *body_start = static_cast<const char *>(memmem(bytes, size, "\r\n\r\n", 4)) + 4;
    Body body(body_start, bytes + size);
    const size_t response_length = strlen(response);
    if (body.take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
        body.skip_blanks();
    if (!body.take("<SOAP-ENV:Envelope") || !body.envelope_attributes())
        return false;
    body.skip_blanks();
    if (!body.take("<SOAP-ENV:Body>"))
        return false;
    body.skip_blanks();
    // The '>' right after the name refuses attributes and longer names that merely begin with
    // response.
    if (!body.take("<ns:") || !body.take(response, response_length) || !body.take(">"))
        return false;
    body.skip_blanks();
    // Clearing keeps the capacity, so a later reply read into the same out can reuse it.
    out.members.clear();
    out.texts.clear();
    thread_local std::vector<size_t> starts;
    starts.clear();
    // An empty array is a valid reply with no members; a missing one is refused.
    if (!body.take("<array/>") && !(body.take("<array>") && body.members(out, starts)))
        return false;
    body.skip_blanks();
    if (!body.take("</ns:") || !body.take(response, response_length) || !body.take(">"))
        return false;
    body.skip_blanks();
    if (!body.take("</SOAP-ENV:Body>"))
        return false;
    body.skip_blanks();
    if (!body.take("</SOAP-ENV:Envelope>"))
        return false;
    body.skip_blanks();
    if (!body.at_end())
        return false;
    out.members.reserve(starts.size());
    // texts no longer grows from here, so pointers into it stay valid.
    for (size_t start : starts)
        out.members.push_back(out.texts.data() + start);
    return true;
}

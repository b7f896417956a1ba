/* Parser of the catalog source format:
 *
 *   # comment
 *   400001 "first piece "
 *          "continued, argument <1> goes here\n"
 *
 * An entry starts with its decimal id at the beginning of a line, followed by
 * one or more double-quoted pieces that are joined; lines that start with
 * blanks continue the entry. Escapes inside pieces: \n, \t, \\, \", \<.
 * An unescaped '<' must open an insertion point <n>. */
#include "catalogs/tools/catalog_source.h"

#include <algorithm>
#include <cstddef>

namespace {

// Compares against the ASCII range directly, so the result depends on no locale and a char with a
// negative value is simply not a digit.
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}
// Counting '\r' as a blank lets lines with CRLF endings parse like others; '\n' never gets here
// because the input is split on it.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

/* Length of the UTF-8 sequence at s[i], 0 when it is malformed. */
size_t utf8_sequence_length(const std::string &s, size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    if (b0 < 0x80)
        return 1;
    // The lead byte gives the length and the smallest code point that needs it. A continuation
    // byte (0x80 to 0xBF) in this place matches none of the patterns and is malformed.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
    } else
        return 0;
    if (i + len > s.size())
        return 0;
    // Keeps only the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
    // three, 0x07 for four.
    uint32_t cp = b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), surrogates and values
    // above the Unicode range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Fills the output line by line. The entry being read is always the last one in out_.messages, so
// lines must come in file order and finish(), which sorts, must come after the last. After a
// failure the output keeps what was read so far.
class Parser {
  public:
    Parser(CatalogSource &out, std::string &error) : out_(out), error_(error) {}

    bool line(const std::string &text, size_t number)
    {
        line_number_ = number;
        size_t i = 0;
        while (i < text.size() && is_blank(text[i]))
            ++i;
        if (i == text.size() || text[i] == '#')
            return true;
        // The column decides: text in column 0 starts an entry, indented text continues the last
        // one. A quoted piece in column 0 is therefore an error.
        if (i == 0) {
            if (!is_digit(text[0]))
                return fail("an entry must start with its id");
            uint64_t id = 0;
            while (i < text.size() && is_digit(text[i])) {
                id = id * 10 + static_cast<uint64_t>(text[i] - '0');
                // Checked after every digit, so id stays below 2^32 even for an endless run of
                // digits and the 64-bit sum cannot wrap. The highest id accepted is 268435455.
                if (id > 0xFFFFFFFFu / 16)
                    return fail("id too large");
                ++i;
            }
            // Added before its text is parsed, because piece() appends to the last message.
            out_.messages.push_back(SourceMessage{static_cast<uint32_t>(id), {}, {}});
            if (i == text.size() || !is_blank(text[i]))
                return fail("expected a quoted text after the id");
        } else if (out_.messages.empty()) {
            return fail("continuation line before the first entry");
        }
        return pieces(text, i);
    }

    bool finish()
    {
        // Equal ids become neighbours, so one pass over adjacent pairs finds every duplicate.
        std::stable_sort(out_.messages.begin(), out_.messages.end(),
                         [](const SourceMessage &a, const SourceMessage &b) { return a.id < b.id; });
        for (size_t k = 1; k < out_.messages.size(); ++k) {
            if (out_.messages[k].id == out_.messages[k - 1].id) {
                error_ = "message id " + std::to_string(out_.messages[k].id) + " occurs twice";
                return false;
            }
        }
        return true;
    }

  private:
    bool fail(const std::string &what)
    {
        error_ = "line " + std::to_string(line_number_) + ": " + what;
        return false;
    }

    /* One or more quoted pieces separated by blanks, up to the end of the line. */
    bool pieces(const std::string &text, size_t i)
    {
        bool any = false;
        for (;;) {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            if (i == text.size())
                break;
            if (text[i] != '"')
                return fail("expected '\"'");
            if (!piece(text, i))
                return false;
            any = true;
        }
        // Without a piece this fails, as for an id followed only by blanks; blank continuation
        // lines were already skipped in line().
        return any ? true : fail("expected a quoted text");
    }

    /* A quoted piece starting at text[i] == '"'; leaves i after the closing quote. */
    bool piece(const std::string &text, size_t &i)
    {
        // Pieces are appended with nothing between them, so a space wanted at a join must stand
        // inside the quotes.
        SourceMessage &message = out_.messages.back();
        ++i;
        while (i < text.size() && text[i] != '"') {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 >= text.size())
                    return fail("escape at the end of the line");
                switch (text[i + 1]) {
                case 'n':
                    message.text += '\n';
                    break;
                case 't':
                    message.text += '\t';
                    break;
                case '\\':
                    message.text += '\\';
                    break;
                case '"':
                    message.text += '"';
                    break;
                case '<':
                    message.text += '<';
                    break;
                default:
                    return fail(std::string("unknown escape \\") + text[i + 1]);
                }
                // Skips both characters, so an escaped quote does not end the loop.
                i += 2;
            } else if (c == '<') {
                size_t k = i + 1;
                uint32_t argument = 0;
                // Stops once the value reaches 1000, which keeps it below 10000. For <1000> the
                // range error below is reported; for <12345> the loop stops before the 5, which is
                // not '>', and the syntax error is.
                while (k < text.size() && is_digit(text[k]) && argument < 1000) {
                    argument = argument * 10 + static_cast<uint32_t>(text[k] - '0');
                    ++k;
                }
                if (k == i + 1 || k >= text.size() || text[k] != '>')
                    return fail("'<' must open an insertion point <n>; write \\< for the character");
                if (argument == 0 || argument >= 1000)
                    return fail("argument numbers run from 1 to 999");
                // The position is the length of the decoded text so far: "ab<1>c" gives the text
                // "abc" and position 2. As the text only grows, the points come out ascending;
                // adjacent ones share a position.
                message.points.push_back(
                    InsertionPoint{argument, static_cast<uint32_t>(message.text.size())});
                i = k + 1;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character in a text; use \\n or \\t");
            } else {
                const size_t len = utf8_sequence_length(text, i);
                if (len == 0)
                    return fail("the text is not valid UTF-8");
                // Copies the whole sequence, so continuation bytes are never examined as
                // characters of their own.
                message.text.append(text, i, len);
                i += len;
            }
        }
        // A piece must close on its own line; longer texts need several pieces.
        if (i == text.size())
            return fail("unterminated text");
        ++i;
        return true;
    }

    CatalogSource &out_;
    std::string &error_;
    size_t line_number_ = 0;
};

} // namespace

bool parse_catalog_source(const std::string &input, CatalogSource &out, std::string &error)
{
    out.messages.clear();
    Parser parser(out, error);
    size_t start = 0;
    size_t number = 1;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        // The last line may lack a newline; start then passes the end of the input and the loop
        // finishes. Empty input succeeds with no messages.
        if (end == std::string::npos)
            end = input.size();
        if (!parser.line(input.substr(start, end - start), number))
            return false;
        start = end + 1;
        ++number;
    }
    return parser.finish();
}

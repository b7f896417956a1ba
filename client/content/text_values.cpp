/* Valid, bounded UTF-8 values, and the cutting of the text. */
#include "client/content/text_values.h"

#include <glib.h>

#include <algorithm>
#include <memory>

// Each round copies the run up to the first bad byte, replaces that one byte and goes on behind
// it, so a broken sequence of two bytes gives two U+FFFD. The result can reach three times length.
std::string valid_utf8(const char *bytes, std::size_t length)
{
    std::string out;
    out.reserve(length);
    const char *end = bytes + length;
    while (bytes < end) {
        const char *valid_end = nullptr;
        g_utf8_validate(bytes, end - bytes, &valid_end);
        out.append(bytes, valid_end);
        if (valid_end == end)
            break;
        out.append("\xEF\xBF\xBD"); /* U+FFFD for the invalid byte, NUL included */
        bytes = valid_end + 1;
    }
    return out;
}

// text must be valid UTF-8. While the first byte to be dropped is a continuation byte, the cut
// would split a character: for 61 C3 A9 and limit 2, text[2] is A9, so end goes back to 1.
std::size_t utf8_prefix(const std::string &text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

namespace {

std::optional<std::string> field(const char *value, bool lower)
{
    if (value == nullptr)
        return std::nullopt;
    std::string text = valid_utf8(value, std::char_traits<char>::length(value));
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    text.erase(0, first);
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    // Cut only now, as utf8_prefix needs valid text and the replacements above may have made it
    // longer.
    text.resize(utf8_prefix(text, kFieldBytes));
    if (lower)
        for (char &c : text)
            c = g_ascii_tolower(c);
    return text;
}

} // namespace

std::optional<std::string> optional_field(const char *value)
{
    return field(value, false);
}
std::optional<std::string> optional_lower_field(const char *value)
{
    return field(value, true);
}
std::string lower_field(const char *value)
{
    return field(value, true).value_or(std::string());
}

bool cut_text(std::string *text, std::size_t lines, std::size_t bytes)
{
    std::size_t end = text->size();
    if (lines > 0) {
        std::size_t position = 0;
        for (std::size_t line = 0; line < lines && position != std::string::npos; ++line) {
            position = text->find('\n', position);
            if (position != std::string::npos && line + 1 < lines)
                ++position;
        }
        // position is the newline that ends the last line allowed. With 2 lines "a\nb\nc" has it
        // at 3 and becomes "a\nb", but "a\nb\n" stays whole, since nothing follows its newline.
        if (position != std::string::npos && position + 1 < text->size())
            end = position;
    }
    end = utf8_prefix(*text, std::min(end, bytes));
    if (end >= text->size())
        return false;
    text->resize(end);
    return true;
}

/* Terminal-safe texts: control characters (C0 but tab, DEL, C1) escaped as
 * \xNN, multibyte UTF-8 characters kept whole. */
#include "client/listing/terminal_text.h"

#include <unistd.h>

#include <cstring>

#include "messages/qzmres.h"

namespace {

/* Length of the well-formed UTF-8 sequence at p (2 to 4), or 0. */
size_t utf8_sequence_length(const unsigned char *p)
{
    auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
    unsigned char lead = p[0];
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(p[1]) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

/* Walks text and hands its pieces to put(bytes, length): runs of bytes as
 * they are, and each terminal control character as its \xNN escape. */
template <typename Put> void walk_terminal_safe(const char *text, bool utf8, Put put)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *run = p; /* start of the bytes not yet written */
    while (*p) {
        unsigned char c = *p;
        size_t length = 1;
        bool control = (c < 0x20 && c != '\t') || c == 0x7f;
        if (c >= 0x80) {
            if (!utf8) {
                control = c <= 0x9f;
            } else if ((length = utf8_sequence_length(p)) == 0) {
                length = 1;
                control = c <= 0x9f; /* a stray byte that an 8-bit terminal takes as C1 */
            } else {
                control = c == 0xc2 && p[1] <= 0x9f;
            }
        }
        if (control) {
            put(reinterpret_cast<const char *>(run), size_t(p - run));
            for (size_t i = 0; i < length; ++i) {
                char escape[5];
                snprintf(escape, sizeof escape, "\\x%02x", p[i]);
                put(escape, 4);
            }
            run = p + length;
        }
        p += length;
    }
    put(reinterpret_cast<const char *>(run), size_t(p - run));
}

} // namespace

void write_terminal_safe(FILE *stream, const char *text, bool utf8)
{
    walk_terminal_safe(text, utf8,
                       [stream](const char *bytes, size_t length) { fwrite(bytes, 1, length, stream); });
}

std::string terminal_safe(const char *text, bool utf8)
{
    std::string shown;
    if (text)
        walk_terminal_safe(text, utf8,
                           [&shown](const char *bytes, size_t length) { shown.append(bytes, length); });
    return shown;
}

std::string shown_on(FILE *stream, const char *text)
{
    if (!text)
        return std::string();
    if (!isatty(fileno(stream)))
        return text;
    return terminal_safe(text, locale_codeset_is_utf8());
}

bool locale_codeset_is_utf8()
{
    const char *charset = qzmres_locale_charset();
    return charset && strcmp(charset, "UTF-8") == 0;
}

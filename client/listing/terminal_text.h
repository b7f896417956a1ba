/* Texts from outside (the daemon's replies, e-mail headers, what the user
 * typed) as a terminal may receive them: every control character shown as
 * \xNN. Below the item display and the summary's layouts, which both show
 * such texts, and used by every room above for what it echoes. */
#ifndef QZ_CLIENT_TERMINAL_TEXT_H
#define QZ_CLIENT_TERMINAL_TEXT_H

#include <cstdio>
#include <string>

/* Writes text to stream with terminal control characters (C0 but tab, DEL,
 * C1) shown as \xNN. utf8: the text is read as UTF-8, where C1 is the
 * two-byte form C2 80..C2 9F and other multibyte characters stay whole. */
void write_terminal_safe(FILE *stream, const char *text, bool utf8);

/* text as write_terminal_safe writes it; a null text is empty. */
std::string terminal_safe(const char *text, bool utf8);

/* Whether the locale's codeset is UTF-8. */
bool locale_codeset_is_utf8();

/* What the client echoes of its input (an ID, a date argument, a command
 * word) as it may appear in a message on stream: on a terminal escaped as
 * write_terminal_safe escapes the daemon's texts (UTF-8 when the locale's
 * codeset is), elsewhere as it is. A null text is empty. */
std::string shown_on(FILE *stream, const char *text);

#endif

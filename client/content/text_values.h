/* The strings this room hands out: valid UTF-8 (invalid sequences replaced),
 * bounded, trimmed; and the cutting of the text at lines and bytes. */
#ifndef QZ_CLIENT_CONTENT_TEXT_VALUES_H
#define QZ_CLIENT_CONTENT_TEXT_VALUES_H

#include <cstddef>
#include <optional>
#include <string>

/* The longest header value or parameter handed out; the rest is cut. */
constexpr std::size_t kFieldBytes = 16 * 1024;

/* bytes as valid UTF-8, U+FFFD for each invalid sequence. */
std::string valid_utf8(const char *bytes, std::size_t length);

/* The length of the longest prefix of text of at most limit bytes that ends
 * on a character's boundary. */
std::size_t utf8_prefix(const std::string &text, std::size_t limit);

/* A declared value: valid UTF-8, trimmed, at most kFieldBytes; empty or null
 * gives nothing. The lower variant for tokens (types, charsets). */
std::optional<std::string> optional_field(const char *value);
std::optional<std::string> optional_lower_field(const char *value);
std::string lower_field(const char *value);

/* Cuts text after lines "\n"-separated lines (0: no bound) and at most
 * bytes bytes; true when something was cut off. */
bool cut_text(std::string *text, std::size_t lines, std::size_t bytes);

#endif

/* What libmagic finds a content to be, and whether that fits what the part
 * says it is: its declared type and its file name's extension. */
#ifndef QZ_CLIENT_CONTENT_CONTENT_TYPE_H
#define QZ_CLIENT_CONTENT_CONTENT_TYPE_H

#include <cstddef>
#include <optional>
#include <string>

/* libmagic's MIME type of bytes (the first block of a content; at most
 * limit of them are looked at), with its compressed-file and ELF checks off
 * and its limits set; null when libmagic cannot be used. Each call has a
 * libmagic handle of its own, from a pool. */
std::optional<std::string> detect_type(const char *bytes, std::size_t length, std::size_t limit);

/* True when detected contradicts declared (a "type/subtype" in lower case)
 * or the extension of filename stands for another type. Types that say
 * only "some bytes" or "some text" contradict nothing. */
bool types_mismatch(const std::string &declared, const std::string &detected,
                    const std::optional<std::string> &filename);

#endif

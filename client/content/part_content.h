/* The decoded content of a leaf, read through GMime's stream filters from
 * the message's file a block at a time, never whole: its transfer decoding,
 * and for a text its conversion from its charset into UTF-8. */
#ifndef QZ_CLIENT_CONTENT_PART_CONTENT_H
#define QZ_CLIENT_CONTENT_PART_CONTENT_H

#include <gmime/gmime.h>

#include <cstddef>
#include <functional>

/* Bytes of the block read at a time. */
constexpr std::size_t kContentBlock = 64 * 1024;

/* Takes each block; false stops the reading (not an error). */
using ContentSink = std::function<bool(const char *bytes, std::size_t length)>;

/* Reads the decoded content of leaf (a GMimePart; anything else has no
 * content) into sink, converted from charset into UTF-8 when charset is not
 * null and iconv knows it. Returns 0, or errno when the file failed. */
int read_content(GMimeObject *leaf, const char *charset, const ContentSink &sink);

#endif

/* A reader of the usual shape of the per-item replies (get-mgt-item,
 * get-recipients-by-item-id, get-alerts-by-item-id): HTTP 200 with a
 * Content-Length, a SOAP 1.1 envelope without Header whose body holds the
 * operation's response with one array of item members, UTF-8 text, the five
 * predefined entities and numeric references up to U+FFFF. It gives the
 * members exactly as the gSOAP runtime reads them, or refuses: every other
 * reply is the runtime's to read. */
#ifndef QZ_PROTOCOL_REPLY_READER_H
#define QZ_PROTOCOL_REPLY_READER_H

#include <cstddef>
#include <vector>

/* What the first bytes of a reply tell of it. */
enum class ReplyHead {
    INCOMPLETE, /* its header has not ended yet; so far of the usual shape */
    USUAL,      /* a usual header: the whole reply is *total bytes */
    OTHER,      /* not a reply this reader takes */
};

/* Looks at the first size bytes of a reply. */
ReplyHead scan_reply_head(const char *bytes, size_t size, size_t *total);

/* The members of an array reply: texts NUL-terminated, in the reply's order. */
struct ReplyMembers {
    std::vector<char *> members;
    std::vector<char> texts;
};

/* Reads the whole reply (size bytes, its header included) of the usual
 * shape whose response element is ns:<response>: true with its members in
 * out; false for a reply of any other shape. */
bool read_array_reply(const char *bytes, size_t size, const char *response, ReplyMembers &out);

#endif

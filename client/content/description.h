/* The plain values of an e-mail's description that the inspector's modules
 * share with its callers: the bounds of a reading, a part as found, and what
 * was wrong with the message. Strings are UTF-8 (see inspection.h). */
#ifndef QZ_CLIENT_CONTENT_DESCRIPTION_H
#define QZ_CLIENT_CONTENT_DESCRIPTION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

/* The bounds of one reading; beyond each, the rest is left out and named in
 * the problems. The defaults are the client's. */
struct InspectLimits {
    int max_depth = 32;                     /* nesting of multiparts and messages */
    std::size_t max_parts = 10000;          /* entries of Inspection::parts */
    std::size_t max_header_bytes = 1 << 20; /* of one part's (or message's) headers */
    std::size_t sniff_bytes = 64 * 1024;    /* libmagic sees at most this much of a part */
    /* The text is cut here by the inspector itself (0: no bound of lines),
     * and in any case after max_text_bytes bytes. */
    std::size_t text_lines = 40;
    std::size_t max_text_bytes = 1 << 20;
    /* At most this much of each text/plain or text/html leaf is read for
     * its text and its links (gumbo holds an HTML part whole). */
    std::size_t max_scan_bytes = 4 << 20;
    std::size_t max_urls = 10000;     /* distinct URLs kept */
    std::size_t max_url_bytes = 8192; /* a longer URL is cut here */
};

enum class PartKind {
    leaf,      /* content of its own: size, sha256, detected_type below */
    multipart, /* its children follow it in Inspection::parts */
    message,   /* message/rfc822: its body follows it */
};

struct Part {
    /* IMAP's number: the children of the message's multipart body are "1",
     * "2", ..., theirs "1.1", ...; a non-multipart message's body is "1";
     * the body of a message/rfc822 part "2" is "2.1" when it is not a
     * multipart, and its multipart's children are "2.1", "2.2", ...
     * A multipart that is a message's body has no number of its own in IMAP:
     * it is named as IMAP names the message's text, "TEXT" for the message,
     * "2.TEXT" for the message of part "2". */
    std::string number;
    int depth = 0; /* 0 for the message's body, +1 for each container above */
    PartKind kind = PartKind::leaf;
    std::string content_type;               /* declared, "type/subtype" in lower case
                                               ("text/plain" when not declared) */
    std::optional<std::string> charset;     /* declared charset parameter, lower case */
    std::optional<std::string> encoding;    /* declared Content-Transfer-Encoding, lower case */
    std::optional<std::string> disposition; /* "attachment", "inline", ..., lower case */
    std::optional<std::string> filename;    /* decoded (RFC 2231, RFC 2047); from the
                                               disposition, else the type's name */
    /* Leaves only (absent for containers and when reading the part failed): */
    std::optional<std::uint64_t> size;        /* decoded bytes */
    std::optional<std::string> sha256;        /* of the decoded content, lower-case hex */
    std::optional<std::string> detected_type; /* libmagic's MIME type of the first sniff_bytes */
    /* The detected type is not the declared one (leaving aside the types
     * that only say "some text" or "some bytes"), or the file name's
     * extension stands for a type that is neither: invoice.pdf that is
     * application/x-dosexec. */
    bool mismatch = false;
};

enum class ProblemKind {
    /* What GMime found wrong in the MIME structure. */
    malformed_multipart,        /* e.g. its closing boundary is missing */
    multipart_without_boundary, /* read as a single part */
    truncated_message,
    malformed_message,
    invalid_header,       /* invalid name, conflicting or duplicated headers */
    invalid_content_type, /* read as application/octet-stream */
    invalid_parameter,
    invalid_encoded_word, /* RFC 2047 */
    unencoded_8bit_header,
    invalid_address_list,
    part_without_content,
    not_mime, /* nothing GMime could read as a message: no parts */
    /* The limits: the rest is not shown. */
    depth_exceeded,
    parts_exceeded,
    headers_exceeded,
    urls_exceeded,
    scan_exceeded, /* a text part's links beyond max_scan_bytes */
    /* A part's content could not be read or decoded: its hash is absent. */
    unreadable_part,
};

struct Problem {
    ProblemKind kind;
    std::string part;         /* the part it concerns, empty when not known */
    std::int64_t offset = -1; /* byte offset in the message, -1 when not known */
};

#endif

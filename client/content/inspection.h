/* What an e-mail is: its decoded headers, its parts numbered as IMAP numbers
 * them with their types, names, sizes, hashes and the types their contents
 * have, its text and its links, read from a file that holds the message,
 * without holding the message or any part whole. Also the decoded content of
 * one part, written to a descriptor. Plain values only: the callers never see
 * the libraries that do the reading (GMime, libmagic, gumbo).
 *
 * Every string here is hostile input decoded into UTF-8 (invalid sequences
 * replaced by U+FFFD); the caller converts to the locale and escapes control
 * characters before a terminal sees it. Safe to call from several threads at
 * once: each call has its own objects. No exception leaves these functions. */
#ifndef QZ_CLIENT_CONTENT_INSPECTION_H
#define QZ_CLIENT_CONTENT_INSPECTION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

/* The message's own headers, decoded (RFC 2047, their charsets) into UTF-8;
 * absent when the message has no such header. Address headers as the
 * message writes them, decoded ("Name <addr>, ..."). */
struct MessageHeaders {
    std::optional<std::string> from, sender, reply_to, to, cc, subject, date, message_id, return_path;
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

enum class TextSource { none, plain, html };

struct Inspection {
    /* Failure of the reading itself (the descriptor could not be read, or
     * memory ran out): errno, else 0. With a failure the rest is empty. */
    int error_number = 0;

    std::uint64_t size = 0; /* of the message as stored */
    std::string sha256;     /* of the message as stored, lower-case hex */
    MessageHeaders headers;
    std::vector<Part> parts; /* depth-first, in the message's order */

    /* The first text/plain leaf decoded into UTF-8, else the visible text of
     * the first text/html leaf (leaves whose disposition is "attachment" are
     * files, not the text) (gumbo; scripts and styles left out). Cut
     * after limits.text_lines lines ("\n"-separated; 0: all) or
     * max_text_bytes bytes, then text_cut is set. */
    TextSource text_source = TextSource::none;
    std::string text_part; /* its number */
    std::string text;
    bool text_cut = false;

    /* Every distinct URL of the text/plain and text/html leaves (those in
     * their text, and the href, src and action attributes of the HTML), in
     * the order found, raw as written (entities of the HTML decoded). */
    std::vector<std::string> urls;

    std::vector<Problem> problems; /* in the order found */
};

class FileDigest;

/* Reads the message in file (a seekable descriptor, read from offset 0,
 * left open and its offset unspecified afterwards). Its size and hash come
 * from digest when given (a FileDigest (file_digest.h) that the caller ran
 * over the same file while writing it, so that hashing a large message
 * costs no time afterwards; it is completed here), else from a digest of
 * the inspector's own, run meanwhile. */
Inspection inspect_message(int file, const InspectLimits &limits = {}, FileDigest *digest = nullptr);

enum class ExtractStatus {
    ok,
    no_such_part, /* parts names those that can be written */
    not_a_leaf,   /* a multipart: no content of its own; parts as above */
    read_failed,  /* the message could not be read: error_number */
    write_failed, /* the output refused: error_number (EPIPE for a closed pipe) */
};

struct ExtractResult {
    ExtractStatus status = ExtractStatus::ok;
    int error_number = 0;
    std::uint64_t written = 0;
    std::vector<std::string> parts; /* set with no_such_part and not_a_leaf */
};

/* Writes the decoded content of part number (as Part::number) of the message
 * in file to out. A leaf gives its decoded content; a message/rfc822 part
 * the message it holds, as written. The same limits as inspect_message
 * decide which parts exist. */
ExtractResult write_part(int file, const std::string &number, int out, const InspectLimits &limits = {});

/* The numbers of the parts that write_part can write (leaves and messages),
 * in the message's order; empty when the message cannot be read. */
std::vector<std::string> writable_parts(int file, const InspectLimits &limits = {});

#endif

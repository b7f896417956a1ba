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

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/content/description.h"

/* The message's own headers, decoded (RFC 2047, their charsets) into UTF-8;
 * absent when the message has no such header. Address headers as the
 * message writes them, decoded ("Name <addr>, ..."). */
struct MessageHeaders {
    std::optional<std::string> from, sender, reply_to, to, cc, subject, date, message_id, return_path;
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

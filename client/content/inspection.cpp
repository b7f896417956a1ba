/* The inspector: the message's tree (message_tree), each leaf's decoded
 * content read once for its size, hash and type and, for the texts, once
 * more for their text and links; the whole file's hash in a thread of its
 * own meanwhile (file_digest), a large part's hash in another (part_digest),
 * so that a large message takes about the time of one hashing pass. */
#include "client/content/inspection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "client/content/content_type.h"
#include "client/content/file_digest.h"
#include "client/content/links.h"
#include "client/content/message_tree.h"
#include "client/content/part_content.h"
#include "client/content/part_digest.h"
#include "client/content/text_values.h"

namespace {

// Turns a message in a file into a description (inspect), or writes one of its parts to another
// descriptor (extract). Both begin with read_message_tree and work on its entries, whose objects
// read_content decodes block by block into a callback. inspect fills in each leaf, gathers links
// and the display text, and only then moves the parts into the result and waits for the file's
// hash. extract looks an entry up by its number and writes it out, a nested message through GMime
// and a leaf through write_all. The public functions at the end turn exceptions into error numbers
// or an empty list.
void read_headers(GMimeMessage *message, MessageHeaders *headers)
{
    const struct {
        const char *name;
        std::optional<std::string> MessageHeaders::*field;
    } wanted[] = {{"From", &MessageHeaders::from},
                  {"Sender", &MessageHeaders::sender},
                  {"Reply-To", &MessageHeaders::reply_to},
                  {"To", &MessageHeaders::to},
                  {"Cc", &MessageHeaders::cc},
                  {"Subject", &MessageHeaders::subject},
                  {"Date", &MessageHeaders::date},
                  {"Message-ID", &MessageHeaders::message_id},
                  {"Return-Path", &MessageHeaders::return_path}};
    for (const auto &header : wanted) {
        const char *value = g_mime_object_get_header(GMIME_OBJECT(message), header.name);
        // A header that is absent leaves its field null, while one that is present without a
        // usable value becomes an empty string, so the two can be told apart.
        if (value != nullptr)
            headers->*header.field = optional_field(value).value_or(std::string());
    }
}

bool is_text(const Part &part)
{
    // Exact comparison is enough because content_type is in lower case and without parameters.
    // Other text types are neither shown nor searched for links.
    return part.content_type == "text/plain" || part.content_type == "text/html";
}

/* Size, hash and detected type of a leaf's decoded content. */
int describe_content(GMimeObject *object, Part *part, const InspectLimits &limits)
{
    PartDigest digest;
    std::uint64_t size = 0;
    std::string head;
    const int error = read_content(object, nullptr, [&](const char *bytes, std::size_t length) {
        digest.update(bytes, length);
        size += length;
        // Only the head is bounded; hash and size still cover every block. With sniff_bytes at
        // 65536 and 60000 bytes held, a block of 8192 adds 5536.
        if (head.size() < limits.sniff_bytes)
            head.append(bytes, std::min(length, limits.sniff_bytes - head.size()));
        return true;
    });
    // Leaves the part's fields unset, so that the hash of half a content is not taken for that of
    // the whole.
    if (error != 0)
        return error;
    part->size = size;
    part->sha256 = digest.finish();
    part->detected_type = detect_type(head.data(), head.size(), limits.sniff_bytes);
    part->mismatch =
        part->detected_type && types_mismatch(part->content_type, *part->detected_type, part->filename);
    return 0;
}

/* A text leaf decoded into UTF-8, at most max_scan_bytes of it. */
int read_text(GMimeObject *object, const Part &part, const InspectLimits &limits, std::string *text,
              bool *cut)
{
    std::string bytes;
    const int error = read_content(object, part.charset ? part.charset->c_str() : nullptr,
                                   [&](const char *block, std::size_t length) {
                                       // With a limit of 4194304 and 4190000 bytes held, room is
                                       // 4304: a block of 8192 is cut to that and the reading
                                       // stops. A content that fits exactly is not marked as cut.
                                       const std::size_t room = limits.max_scan_bytes - bytes.size();
                                       bytes.append(block, std::min(length, room));
                                       *cut = length > room;
                                       return !*cut;
                                   });
    *text = valid_utf8(bytes.data(), bytes.size());
    // The text read before an error has been handed over as well, and inspect still uses it.
    return error;
}

Inspection inspect(int file, const InspectLimits &limits, FileDigest *given)
{
    Inspection result;
    std::unique_ptr<FileDigest> own;
    // Without a digest from the caller, the file is taken to be fully written, so the new one is
    // completed at once and hashes alongside the parsing below.
    if (given == nullptr) {
        own = std::make_unique<FileDigest>(file);
        own->complete();
    }
    FileDigest &digest = given != nullptr ? *given : *own;

    MessageTree tree = read_message_tree(file, limits);
    // Returning here destroys own, which stops its thread; a given digest stays with its owner.
    if (tree.error_number != 0) {
        result.error_number = tree.error_number;
        return result;
    }
    if (tree.message)
        read_headers(tree.message.get(), &result.headers);

    // One list for all the text leaves, so max_urls bounds the message and not each part.
    UrlList urls(limits.max_urls, limits.max_url_bytes);
    std::vector<Problem> problems;
    // These point into tree.entries, which must not grow or shrink while they are in use.
    const TreeEntry *plain = nullptr, *html = nullptr;
    std::string html_text;
    for (TreeEntry &entry : tree.entries) {
        Part &part = entry.part;
        if (part.kind != PartKind::leaf)
            continue;
        // One unreadable leaf does not end the inspection: it is named in the problems and the
        // next is tried.
        if (describe_content(entry.object, &part, limits) != 0) {
            problems.push_back(Problem{ProblemKind::unreadable_part, part.number, -1});
            continue;
        }
        if (!is_text(part))
            continue;
        std::string text;
        bool cut = false;
        if (read_text(entry.object, part, limits, &text, &cut) != 0)
            problems.push_back(Problem{ProblemKind::unreadable_part, part.number, -1});
        if (cut)
            problems.push_back(Problem{ProblemKind::scan_exceeded, part.number, -1});
        // An attached text still gives its links, but is not chosen as the message's text.
        const bool attachment = part.disposition && *part.disposition == "attachment";
        if (part.content_type == "text/html") {
            std::string visible = scan_html(text, &urls);
            // The first HTML leaf that is not an attachment wins; later ones only add links.
            if (html == nullptr && !attachment) {
                html = &entry;
                html_text = std::move(visible);
            }
        } else {
            scan_text_urls(text, &urls);
            if (plain == nullptr && !attachment) {
                plain = &entry;
                result.text = std::move(text);
            }
        }
    }
    // Plain text is preferred whatever the order: with HTML in part "1" and plain text in part
    // "2", text_part is "2".
    if (plain != nullptr) {
        result.text_source = TextSource::plain;
        result.text_part = plain->part.number;
    } else if (html != nullptr) {
        result.text_source = TextSource::html;
        result.text_part = html->part.number;
        result.text = std::move(html_text);
    }
    // Cut only now, after the links were gathered, so a link below the last line shown is still in
    // the list.
    result.text_cut = cut_text(&result.text, limits.text_lines, limits.max_text_bytes);
    if (urls.overflowed())
        problems.push_back(Problem{ProblemKind::urls_exceeded, std::string(), -1});
    result.urls = urls.take();

    // Empties the entries' parts, so text_part had to be copied from plain or html before this.
    for (TreeEntry &entry : tree.entries)
        result.parts.push_back(std::move(entry.part));
    result.problems = std::move(tree.findings->problems);
    result.problems.insert(result.problems.end(), problems.begin(), problems.end());

    // Waited for last, so that the hashing overlaps all the work above.
    FileDigestResult whole = digest.result();
    if (whole.error_number != 0) {
        // A fresh value, so that an error never comes with a half-filled description.
        Inspection failed;
        failed.error_number = whole.error_number;
        return failed;
    }
    result.size = whole.size;
    result.sha256 = std::move(whole.sha256);
    return result;
}

// Returns 0 or the errno of the failure. write may take less than it is given: if a pipe accepts
// 4096 of 10000 bytes, the loop goes on with the remaining 5904.
int write_all(int out, const char *bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t done = write(out, bytes, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return errno;
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return 0;
}

struct FormatOptionsFree {
    void operator()(GMimeFormatOptions *options) const { g_mime_format_options_free(options); }
};

/* Whether the message's first line ends in CR LF. */
bool crlf_lines(int file)
{
    // A first line longer than this block, an empty file or a failed read all count as LF.
    char head[4096];
    const ssize_t got = pread(file, head, sizeof head, 0);
    const void *newline = got > 0 ? std::memchr(head, '\n', static_cast<std::size_t>(got)) : nullptr;
    // The test against head keeps the look at the preceding byte inside the block when the file
    // begins with a newline.
    return newline != nullptr && newline != head && static_cast<const char *>(newline)[-1] == '\r';
}

// The numbers that extract does not refuse: leaves and nested messages.
std::vector<std::string> writable(const MessageTree &tree)
{
    std::vector<std::string> numbers;
    for (const TreeEntry &entry : tree.entries)
        if (entry.part.kind != PartKind::multipart)
            numbers.push_back(entry.part.number);
    return numbers;
}

ExtractResult extract(int file, const std::string &number, int out, const InspectLimits &limits)
{
    ExtractResult result;
    MessageTree tree = read_message_tree(file, limits);
    if (tree.error_number != 0) {
        result.status = ExtractStatus::read_failed;
        result.error_number = tree.error_number;
        return result;
    }
    const TreeEntry *found = nullptr;
    for (const TreeEntry &entry : tree.entries)
        if (entry.part.number == number)
            found = &entry;
    // Both refusals carry the list of numbers that would work, for the caller to offer.
    if (found == nullptr || found->part.kind == PartKind::multipart) {
        result.status = found == nullptr ? ExtractStatus::no_such_part : ExtractStatus::not_a_leaf;
        result.parts = writable(tree);
        return result;
    }
    if (found->part.kind == PartKind::message) {
        // Borrowed from the part, which keeps owning it, so it is not released here.
        GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(found->object));
        if (message == nullptr)
            return result;
        /* A pipe stream: it writes without seeking, to a file, a pipe or a socket. */
        GObjectPtr<GMimeStream> output(g_mime_stream_pipe_new(out));
        // Otherwise releasing the stream would close out, which belongs to the caller.
        g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(output.get()), FALSE);
        /* GMime writes its line ends, not those it read: the message's own. */
        std::unique_ptr<GMimeFormatOptions, FormatOptionsFree> format(g_mime_format_options_new());
        g_mime_format_options_set_newline_format(format.get(), crlf_lines(file) ? GMIME_NEWLINE_FORMAT_DOS
                                                                                : GMIME_NEWLINE_FORMAT_UNIX);
        // Cleared so that an older error is not reported as this one; if GMime fails without
        // setting errno, EIO stands in.
        errno = 0;
        const ssize_t written =
            g_mime_object_write_to_stream(GMIME_OBJECT(message), format.get(), output.get());
        if (written < 0) { /* a file stream writes through: nothing to flush */
            result.status = ExtractStatus::write_failed;
            result.error_number = errno != 0 ? errno : EIO;
        } else {
            result.written = static_cast<std::uint64_t>(written);
        }
        return result;
    }
    int write_error = 0;
    const int read_error = read_content(found->object, nullptr, [&](const char *bytes, std::size_t length) {
        write_error = write_all(out, bytes, length);
        // Counts only blocks written in full. If the third block of 8192 fails, written is 16384,
        // though some of that block may already be out.
        if (write_error == 0)
            result.written += length;
        return write_error == 0;
    });
    // Checked before read_error, because a failed write is what stopped the reading, whatever
    // read_content then returned.
    if (write_error != 0) {
        result.status = ExtractStatus::write_failed;
        result.error_number = write_error;
    } else if (read_error != 0) {
        result.status = ExtractStatus::read_failed;
        result.error_number = read_error;
    }
    return result;
}

} // namespace

Inspection inspect_message(int file, const InspectLimits &limits, FileDigest *digest)
{
    try {
        return inspect(file, limits, digest);
    } catch (const std::bad_alloc &) {
        Inspection failed;
        failed.error_number = ENOMEM;
        return failed;
    } catch (const std::exception &) {
        Inspection failed;
        failed.error_number = EIO;
        return failed;
    }
}

ExtractResult write_part(int file, const std::string &number, int out, const InspectLimits &limits)
{
    try {
        return extract(file, number, out, limits);
    } catch (const std::exception &) {
        ExtractResult failed;
        failed.status = ExtractStatus::read_failed;
        failed.error_number = ENOMEM;
        return failed;
    }
}

// Reports no error: an exception gives an empty list, and the tree's error_number is not looked
// at.
std::vector<std::string> writable_parts(int file, const InspectLimits &limits)
{
    try {
        return writable(read_message_tree(file, limits));
    } catch (const std::exception &) {
        return {};
    }
}

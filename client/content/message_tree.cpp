/* Reading the message's structure with GMime and numbering its parts as IMAP
 * does; the limits of depth, parts and header bytes are kept twice: while
 * GMime reads (its stream ends early when the headers say the message is
 * beyond them, so that a hostile message cannot make it build millions of
 * objects) and while the tree is numbered. */
#include "client/content/message_tree.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "client/content/file_stream.h"
#include "client/content/text_values.h"

namespace {

/* The total of all header bytes GMime may read before the rest is left out. */
constexpr std::size_t kHeaderBytesOfMessage = std::size_t{32} << 20;
/* Problems kept, so that a message of a million bad headers stays small. */
constexpr std::size_t kMaxProblems = 256;

// True for the kinds that describe the whole message rather than one place in it. add_problem
// keeps these once whatever their part or offset: when GMime reports its nesting overflow and
// Numbering::add then meets the depth limit too, only the first entry stays.
bool is_limit(ProblemKind kind)
{
    return kind == ProblemKind::depth_exceeded || kind == ProblemKind::parts_exceeded ||
           kind == ProblemKind::headers_exceeded;
}

/* Each problem once; a limit once, where it was first met. */
void add_problem(ParseFindings *findings, ProblemKind kind, const std::string &part, std::int64_t offset)
{
    // The search is linear, but the list never grows past kMaxProblems entries, so a message full
    // of faults still costs a bounded time per call.
    for (const Problem &known : findings->problems)
        if (known.kind == kind && (is_limit(kind) || (known.part == part && known.offset == offset)))
            return;
    if (findings->problems.size() < kMaxProblems)
        findings->problems.push_back(Problem{kind, part, offset});
}

// Folds GMime's warnings into the coarser kinds of ProblemKind. *kind is written only when the
// result is true, so the caller must test the result before it reads it.
bool problem_of_warning(GMimeParserWarning warning, ProblemKind *kind)
{
    switch (warning) {
    case GMIME_WARN_DUPLICATED_HEADER:
    case GMIME_CRIT_INVALID_HEADER_NAME:
    case GMIME_CRIT_CONFLICTING_HEADER:
        *kind = ProblemKind::invalid_header;
        return true;
    case GMIME_WARN_DUPLICATED_PARAMETER:
    case GMIME_CRIT_CONFLICTING_PARAMETER:
    case GMIME_WARN_INVALID_PARAMETER:
        *kind = ProblemKind::invalid_parameter;
        return true;
    case GMIME_WARN_UNENCODED_8BIT_HEADER:
        *kind = ProblemKind::unencoded_8bit_header;
        return true;
    case GMIME_WARN_INVALID_CONTENT_TYPE:
        *kind = ProblemKind::invalid_content_type;
        return true;
    case GMIME_WARN_INVALID_RFC2047_HEADER_VALUE:
        *kind = ProblemKind::invalid_encoded_word;
        return true;
    case GMIME_WARN_MALFORMED_MULTIPART:
        *kind = ProblemKind::malformed_multipart;
        return true;
    case GMIME_WARN_TRUNCATED_MESSAGE:
        *kind = ProblemKind::truncated_message;
        return true;
    case GMIME_WARN_MALFORMED_MESSAGE:
        *kind = ProblemKind::malformed_message;
        return true;
    case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
        *kind = ProblemKind::multipart_without_boundary;
        return true;
    case GMIME_WARN_INVALID_ADDRESS_LIST:
        *kind = ProblemKind::invalid_address_list;
        return true;
    case GMIME_CRIT_NESTING_OVERFLOW:
        *kind = ProblemKind::depth_exceeded;
        return true;
    case GMIME_WARN_PART_WITHOUT_CONTENT:
    case GMIME_CRIT_PART_WITHOUT_HEADERS_OR_CONTENT:
        *kind = ProblemKind::part_without_content;
        return true;
    }
    return false;
}

// Runs inside GMime's parsing, before any part has a number: the problem therefore has an empty
// part and only the offset tells where it lies.
void on_warning(gint64 offset, GMimeParserWarning warning, const gchar *, gpointer data)
{
    auto *findings = static_cast<ParseFindings *>(data);
    ProblemKind kind;
    /* After the stream was ended at a limit, GMime's complaints about the
     * cut are not the message's. */
    if (!findings->ended && problem_of_warning(warning, &kind))
        add_problem(findings, kind, std::string(), offset);
}

/* Ends the message's stream at offset: GMime reads no further. */
void end_stream(ParseFindings *findings, ProblemKind kind, gint64 offset)
{
    // Only the first limit moves the bound. A header reported later must not push the end of the
    // stream out again.
    if (!findings->ended) {
        findings->ended = true;
        g_mime_stream_set_bounds(findings->stream, findings->stream->bound_start, offset);
        add_problem(findings, kind, std::string(), offset);
    }
}

// Called by GMime for each header as it parses, those of nested parts included, so the totals in
// findings run over the whole message. The size test here takes one header alone against
// max_header_bytes; Numbering::add later takes all headers of one object together.
void on_header(GMimeParser *, const char *name, const char *value, gint64 offset, gpointer data)
{
    auto *findings = static_cast<ParseFindings *>(data);
    const std::size_t bytes = std::strlen(name) + (value != nullptr ? std::strlen(value) : 0);
    findings->header_bytes += bytes;
    // Content-Type headers stand in for parts while no tree exists yet. A part without that header
    // is not counted here, which is why Numbering::add counts the entries themselves again.
    if (g_ascii_strcasecmp(name, "Content-Type") == 0)
        ++findings->content_types;
    if (bytes > findings->limits->max_header_bytes || findings->header_bytes > kHeaderBytesOfMessage)
        end_stream(findings, ProblemKind::headers_exceeded, offset);
    else if (findings->content_types > findings->limits->max_parts + 1)
        end_stream(findings, ProblemKind::parts_exceeded, offset);
}

// Sums the raw names and values, as they stood before decoding, without the colons between them; a
// missing string counts as nothing.
std::size_t header_bytes(GMimeObject *object)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    std::size_t total = 0;
    const int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const char *name = g_mime_header_get_raw_name(header);
        const char *value = g_mime_header_get_raw_value(header);
        total += (name != nullptr ? std::strlen(name) : 0) + (value != nullptr ? std::strlen(value) : 0);
    }
    return total;
}

// Fills in what the headers claim, without a look at the content.
void describe_declared(GMimeObject *object, Part *part)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    GText mime_type(type != nullptr ? g_mime_content_type_get_mime_type(type) : nullptr);
    // MIME's default for an entity that declares no type.
    part->content_type = mime_type ? lower_field(mime_type.get()) : std::string("text/plain");
    part->charset = optional_lower_field(g_mime_object_get_content_type_parameter(object, "charset"));
    part->encoding = optional_lower_field(g_mime_object_get_header(object, "Content-Transfer-Encoding"));
    part->disposition = optional_lower_field(g_mime_object_get_disposition(object));
    const char *name = g_mime_object_get_content_disposition_parameter(object, "filename");
    // An empty filename counts as none: filename="" beside name="a.pdf" gives a.pdf.
    if (name == nullptr || *name == '\0')
        name = g_mime_object_get_content_type_parameter(object, "name");
    part->filename = optional_field(name);
}

// Walks GMime's tree depth-first, each parent entered before its children, so that entries keep
// the message's order. A multipart holding a text and a message that is itself a multipart of one
// text gives TEXT (depth 0), 1 and 2 (depth 1), 2.TEXT (depth 2) and 2.1 (depth 3). The recursion
// is bounded because add refuses whatever lies deeper than max_depth and its children are then not
// visited.
class Numbering {
  public:
    Numbering(MessageTree *tree, const InspectLimits &limits) : tree_(tree), limits_(limits) {}

    /* The body of a message whose parts are named prefix + "1", ...
     * (prefix "" for the message itself, "2." for the message of part 2). */
    void body(GMimeObject *body, const std::string &prefix, int depth)
    {
        if (body == nullptr)
            return;
        if (GMIME_IS_MULTIPART(body)) {
            // The children take prefix + "1" and so on, so the multipart itself needs a number
            // that cannot collide with theirs.
            if (add(body, prefix + "TEXT", depth, PartKind::multipart))
                children(GMIME_MULTIPART(body), prefix, depth + 1);
        } else {
            // A body that is not a multipart is the only part at its level: the sole text of
            // message part 2 becomes 2.1.
            object(body, prefix + "1", depth);
        }
    }

  private:
    void children(GMimeMultipart *multipart, const std::string &prefix, int depth)
    {
        const int count = g_mime_multipart_get_count(multipart);
        // GMime counts from 0, the part numbers from 1. Once full_ is set, the loops at all levels
        // stop.
        for (int i = 0; i < count && !full_; ++i)
            object(g_mime_multipart_get_part(multipart, i), prefix + std::to_string(i + 1), depth);
    }

    void object(GMimeObject *object, const std::string &number, int depth)
    {
        if (GMIME_IS_MULTIPART(object)) {
            // Unlike a message's body, a multipart within a multipart has a number of its own:
            // inside part 2 its children are 2.1, 2.2.
            if (add(object, number, depth, PartKind::multipart))
                children(GMIME_MULTIPART(object), number + ".", depth + 1);
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            if (add(object, number, depth, PartKind::message)) {
                GMimeMessage *message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
                if (message != nullptr)
                    body(g_mime_message_get_mime_part(message), number + ".", depth + 1);
            }
        } else {
            add(object, number, depth, PartKind::leaf);
        }
    }

    /* Adds the entry; true when what it holds is to be read too. */
    bool add(GMimeObject *object, const std::string &number, int depth, PartKind kind)
    {
        if (full_)
            return false;
        // A depth equal to max_depth is still accepted. Too deep a part does not set full_, so its
        // shallower siblings are still numbered.
        if (depth > limits_.max_depth) {
            add_problem(tree_->findings.get(), ProblemKind::depth_exceeded, number, -1);
            return false;
        }
        if (tree_->entries.size() >= limits_.max_parts) {
            full_ = true;
            add_problem(tree_->findings.get(), ProblemKind::parts_exceeded, number, -1);
            return false;
        }
        TreeEntry entry{Part{}, object};
        entry.part.number = number;
        entry.part.depth = depth;
        entry.part.kind = kind;
        describe_declared(object, &entry.part);
        tree_->entries.push_back(std::move(entry));
        // The entry is already stored and stays listed; only what it holds is left out.
        if (header_bytes(object) > limits_.max_header_bytes) {
            add_problem(tree_->findings.get(), ProblemKind::headers_exceeded, number, -1);
            return false;
        }
        return true;
    }

    MessageTree *tree_;
    const InspectLimits &limits_;
    bool full_ = false;
};

} // namespace

MessageTree read_message_tree(int file, const InspectLimits &limits)
{
    ensure_gmime();
    MessageTree tree;
    // On the heap, so that the address given to GMime's callbacks stays valid when the tree is
    // moved.
    tree.findings = std::make_unique<ParseFindings>();
    tree.findings->limits = &limits;
    if (lseek(file, 0, SEEK_SET) < 0) {
        tree.error_number = errno;
        return tree;
    }
    tree.options.reset(g_mime_parser_options_new());
    g_mime_parser_options_set_warning_callback(tree.options.get(), on_warning, tree.findings.get());
    g_mime_parser_options_set_rfc2047_compliance_mode(tree.options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(tree.options.get(), GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(tree.options.get(), GMIME_RFC_COMPLIANCE_LOOSE);

    tree.stream.reset(file_stream_new(file, 0, -1));
    // Must be set before parsing starts, since on_header may call end_stream, which changes this
    // stream's bounds.
    tree.findings->stream = tree.stream.get();

    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(tree.stream.get()));
    // With a persistent stream GMime leaves the contents of parts in the file and reads them on
    // demand. The stream must therefore live as long as the message, and the file must stay open
    // while contents are read.
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    // The pattern matches any header name, so on_header sees them all.
    g_mime_parser_set_header_regex(parser.get(), ".", on_header, tree.findings.get());
    tree.message.reset(g_mime_parser_construct_message(parser.get(), tree.options.get()));
    if (!tree.message) {
        add_problem(tree.findings.get(), ProblemKind::not_mime, std::string(), -1);
        return tree;
    }
    Numbering(&tree, limits).body(g_mime_message_get_mime_part(tree.message.get()), std::string(), 0);
    return tree;
}

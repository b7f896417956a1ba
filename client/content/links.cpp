/* URLs in plain text, and gumbo's tree of an HTML part walked without
 * recursion (a hostile document nests as deep as it likes), the document
 * read in pieces so that gumbo's time stays bounded. Gumbo's
 * allocations are kept in a list of this reading and freed together, since
 * gumbo_destroy_output frees the tree recursively. */
#include "client/content/links.h"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>

#include <glib.h>

#include "client/content/text_values.h"

void UrlList::add(std::string url)
{
    if (url.empty())
        return;
    if (url.size() > max_bytes_)
        url.resize(utf8_prefix(url, max_bytes_));
    if (seen_.count(url) != 0)
        return;
    if (urls_.size() >= max_) {
        overflowed_ = true;
        return;
    }
    seen_.insert(url);
    urls_.push_back(std::move(url));
}

namespace {

bool starts_url(const std::string &text, std::size_t at, std::size_t *scheme_length)
{
    static const char *const schemes[] = {"https://", "http://", "ftp://"};
    for (const char *scheme : schemes) {
        const std::size_t length = std::strlen(scheme);
        if (text.size() - at > length && g_ascii_strncasecmp(text.c_str() + at, scheme, length) == 0) {
            *scheme_length = length;
            return true;
        }
    }
    return false;
}

bool ends_url(unsigned char c)
{
    return c <= ' ' || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'' || c == '`' || c == '{' ||
           c == '}' || c == '|' || c == '\\' || c == '^';
}

} // namespace

void scan_text_urls(const std::string &text, UrlList *urls)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find("://", at);
        if (start == std::string::npos)
            return;
        /* Back to the scheme's first letter. */
        std::size_t begin = start;
        while (begin > 0 && begin > at && g_ascii_isalpha(text[begin - 1]))
            --begin;
        std::size_t scheme_length = 0;
        if (!starts_url(text, begin, &scheme_length) || begin + scheme_length != start + 3 ||
            (begin > 0 && g_ascii_isalnum(text[begin - 1]))) {
            at = start + 3;
            continue;
        }
        std::size_t end = start + 3;
        while (end < text.size() && !ends_url(static_cast<unsigned char>(text[end])))
            ++end;
        std::string url = text.substr(begin, end - begin);
        /* Punctuation that ends a sentence, not the URL. */
        while (!url.empty() && std::strchr(".,;:!?)]", url.back()) != nullptr) {
            if (url.back() == ')' && url.find('(') != std::string::npos)
                break;
            url.pop_back();
        }
        if (url.size() > scheme_length)
            urls->add(std::move(url));
        at = end;
    }
}

namespace {

/* Every allocation of one parse, in a list, freed together. */
struct Allocation {
    Allocation *previous;
    Allocation *next;
};

struct Arena {
    Allocation head{&head, &head};
    ~Arena()
    {
        for (Allocation *block = head.next; block != &head;) {
            Allocation *next = block->next;
            std::free(block);
            block = next;
        }
    }
};

constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(Allocation) ? alignof(std::max_align_t)
                                                                               : sizeof(Allocation);

void *arena_allocate(void *data, std::size_t size)
{
    auto *arena = static_cast<Arena *>(data);
    auto *block = static_cast<Allocation *>(std::malloc(kHeader + size));
    if (block == nullptr)
        std::abort(); /* gumbo cannot take a failed allocation; no exception may cross its C frames */
    block->next = arena->head.next;
    block->previous = &arena->head;
    arena->head.next->previous = block;
    arena->head.next = block;
    return reinterpret_cast<char *>(block) + kHeader;
}

void arena_free(void *, void *pointer)
{
    if (pointer == nullptr)
        return;
    auto *block = reinterpret_cast<Allocation *>(static_cast<char *>(pointer) - kHeader);
    block->previous->next = block->next;
    block->next->previous = block->previous;
    std::free(block);
}

/* Gumbo's work grows with the square of the nesting of open elements, so
 * that a document of nothing but "<div>" would keep it busy for hours: it
 * reads the document in pieces of about this size, cut after an end tag. */
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kPieceSlack = 4 * 1024;

bool hidden(GumboTag tag)
{
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE ||
           tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_NOSCRIPT;
}

bool block(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_PRE:
        return true;
    default:
        return false;
    }
}

/* Text with its runs of white space made one space, lines kept apart. */
class VisibleText {
  public:
    void words(const char *text)
    {
        for (const char *c = text; *c != '\0'; ++c) {
            if (g_ascii_isspace(*c)) {
                space_ = !out_.empty() && out_.back() != '\n';
            } else {
                if (space_)
                    out_.push_back(' ');
                space_ = false;
                out_.push_back(*c);
            }
        }
    }
    void line_break()
    {
        space_ = false;
        if (!out_.empty() && out_.back() != '\n')
            out_.push_back('\n');
    }
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
    bool space_ = false;
};

void add_attribute(const GumboElement &element, const char *name, UrlList *urls)
{
    const GumboAttribute *attribute = gumbo_get_attribute(&element.attributes, name);
    if (attribute != nullptr && attribute->value != nullptr) {
        std::string value = valid_utf8(attribute->value, std::strlen(attribute->value));
        const std::size_t first = value.find_first_not_of(" \t\r\n\f");
        if (first != std::string::npos) {
            value.erase(0, first);
            value.erase(value.find_last_not_of(" \t\r\n\f") + 1);
            urls->add(std::move(value));
        }
    }
}

/* One piece of the document through gumbo, its text into text. */
void scan_piece(const char *html, std::size_t length, UrlList *urls, VisibleText &text)
{
    Arena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arena_allocate;
    options.deallocator = arena_free;
    options.userdata = &arena;
    options.max_errors = 0; /* no error list kept */
    GumboOutput *output = gumbo_parse_with_options(&options, html, length);
    if (output == nullptr)
        return;
    /* Depth first in document order; an entry without a node ends a block.
     * The text of hidden elements is left out, their links are not. */
    struct Step {
        const GumboNode *node;
        bool hidden;
    };
    std::vector<Step> stack{{output->root, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode *node = step.node;
        if (node == nullptr) {
            text.line_break();
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            if (!step.hidden) {
                const std::string words = valid_utf8(node->v.text.text, std::strlen(node->v.text.text));
                scan_text_urls(words, urls);
                text.words(words.c_str());
            }
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement &element = node->v.element;
            add_attribute(element, "href", urls);
            add_attribute(element, "src", urls);
            add_attribute(element, "action", urls);
            const bool hide = step.hidden || hidden(element.tag);
            if (!hide && block(element.tag)) {
                text.line_break();
                stack.push_back(Step{nullptr, false});
            }
            for (unsigned i = element.children.length; i > 0; --i)
                stack.push_back(Step{static_cast<const GumboNode *>(element.children.data[i - 1]), hide});
            break;
        }
        case GUMBO_NODE_DOCUMENT:
            for (unsigned i = node->v.document.children.length; i > 0; --i)
                stack.push_back(
                    Step{static_cast<const GumboNode *>(node->v.document.children.data[i - 1]), step.hidden});
            break;
        default:
            break;
        }
    }
}

/* Where the piece of html that starts at begin ends: after the first end
 * tag ("</...>") past kPiece bytes, else after the first '>', else at
 * kPiece bytes (on a character's boundary). */
std::size_t piece_end(const std::string &html, std::size_t begin)
{
    if (html.size() - begin <= kPiece + kPieceSlack)
        return html.size();
    const std::size_t from = begin + kPiece, limit = from + kPieceSlack;
    const std::size_t end_tag = html.find("</", from);
    if (end_tag != std::string::npos && end_tag < limit) {
        const std::size_t close = html.find('>', end_tag);
        if (close != std::string::npos && close < limit)
            return close + 1;
    }
    const std::size_t close = html.find('>', from);
    if (close != std::string::npos && close < limit)
        return close + 1;
    std::size_t end = from;
    while (end > begin && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

std::string scan_html(const std::string &html, UrlList *urls)
{
    VisibleText text;
    for (std::size_t begin = 0; begin < html.size();) {
        const std::size_t end = piece_end(html, begin);
        scan_piece(html.data() + begin, end - begin, urls, text);
        begin = end;
    }
    return text.take();
}

/* A leaf's content through GMime's filters: a substream of the message's
 * file (the part's own bounds, so that no other reader's position moves),
 * the basic decoder of its transfer encoding, and a charset filter. */
#include "client/content/part_content.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "client/content/gmime_objects.h"

namespace {

bool is_utf8(const char *charset)
{
    return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0 ||
           g_ascii_strcasecmp(charset, "us-ascii") == 0;
}

} // namespace

int read_content(GMimeObject *leaf, const char *charset, const ContentSink &sink)
{
    if (!GMIME_IS_PART(leaf))
        return 0;
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(leaf));
    GMimeStream *stored = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (stored == nullptr)
        return 0;
    GObjectPtr<GMimeStream> own(g_mime_stream_substream(stored, stored->bound_start, stored->bound_end));
    if (!own)
        return EIO;
    GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(own.get()));
    switch (const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
        GObjectPtr<GMimeFilter> decoder(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), decoder.get());
        break;
    }
    default:
        break;
    }
    if (charset != nullptr && !is_utf8(charset)) {
        GObjectPtr<GMimeFilter> convert(g_mime_filter_charset_new(charset, "UTF-8"));
        if (convert)
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert.get());
    }
    std::vector<char> block(kContentBlock);
    for (;;) {
        errno = 0;
        const ssize_t got = g_mime_stream_read(filtered.get(), block.data(), block.size());
        if (got <= 0) /* GMime's file stream fails a read at its end */
            return got == 0 || g_mime_stream_eos(own.get()) ? 0 : (errno != 0 ? errno : EIO);
        if (!sink(block.data(), static_cast<std::size_t>(got)))
            return 0;
    }
}

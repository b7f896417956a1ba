/* The file stream as a GObject subclass of GMimeStream: positions are
 * absolute offsets in the file, within the stream's bounds, as GMime's
 * streams keep them. */
#include "client/content/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Serves GMime's stream calls from a file descriptor, one pread block at a time, through a buffer
// that exists only while a stream is being read. file_stream_new creates the object and sets its
// descriptor and bounds, and GMime then reaches the functions below through the class table.
// Reading refills the buffer only when the position lies outside it; seeking and resetting move
// the position alone, since the buffer remembers which file offset it starts at. Substreams use
// the same descriptor, so it must stay open until the last of them has been read.
constexpr std::size_t kBuffer = 128 * 1024;

struct FileStream {
    GMimeStream parent;
    int file;
    char *buffer;         /* kBuffer bytes while reading, else null */
    gint64 buffer_start;  /* file offset of buffer[0] */
    std::size_t buffered; /* valid bytes in buffer */
    // Consulted by stream_eos only when the stream has no end bound; a seek or a reset clears it.
    bool at_end;          /* a read found the file's end */
};

struct FileStreamClass {
    GMimeStreamClass parent_class;
};

GType file_stream_get_type();
void file_stream_class_init(FileStreamClass *type_class, gpointer);
void file_stream_init(FileStream *stream, gpointer);

GType file_stream_get_type()
{
    static gsize type = 0;
    // Threads may arrive here together: one registers the type while the others wait for the
    // published id, as a type name can be registered only once.
    if (g_once_init_enter(&type)) {
        const GTypeInfo info = {sizeof(FileStreamClass),
                                nullptr,
                                nullptr,
                                reinterpret_cast<GClassInitFunc>(file_stream_class_init),
                                nullptr,
                                nullptr,
                                sizeof(FileStream),
                                0,
                                reinterpret_cast<GInstanceInitFunc>(file_stream_init),
                                nullptr};
        g_once_init_leave(&type,
                          g_type_register_static(GMIME_TYPE_STREAM, "QzFileStream", &info, GTypeFlags(0)));
    }
    return type;
}

FileStream *of(GMimeStream *stream)
{
    // The cast holds because parent is the first member of FileStream.
    return reinterpret_cast<FileStream *>(stream);
}

void drop_buffer(FileStream *stream)
{
    g_free(stream->buffer);
    stream->buffer = nullptr;
    stream->buffered = 0;
}

void finalize(GObject *object)
{
    drop_buffer(reinterpret_cast<FileStream *>(object));
    // The parent's finalize releases the object itself, so it comes last, after the buffer is
    // gone. The descriptor is left open.
    G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

// May return less than asked, as one call never crosses the buffer's end. With 131072 bytes
// buffered from offset 0, a read of 4096 at position 131000 gives 72; the next call refills from
// 131072.
ssize_t stream_read(GMimeStream *base, char *out, size_t length)
{
    FileStream *stream = of(base);
    if (base->bound_end != -1) {
        if (base->position >= base->bound_end) {
            // A stream read to its end gives its buffer back, so that part contents kept alive do
            // not hold 128 KiB each.
            drop_buffer(stream);
            return 0;
        }
        length = static_cast<size_t>(MIN(static_cast<gint64>(length), base->bound_end - base->position));
    }
    if (length == 0)
        return 0;
    const bool in_buffer = stream->buffer != nullptr && base->position >= stream->buffer_start &&
                           base->position < stream->buffer_start + static_cast<gint64>(stream->buffered);
    if (!in_buffer) {
        if (stream->buffer == nullptr)
            stream->buffer = static_cast<char *>(g_malloc(kBuffer));
        std::size_t want = kBuffer;
        // Reads nothing beyond the bound: a part of 300 bytes costs a pread of 300, not of a whole
        // block.
        if (base->bound_end != -1)
            want =
                static_cast<std::size_t>(MIN(static_cast<gint64>(kBuffer), base->bound_end - base->position));
        ssize_t got;
        do
            got = pread(stream->file, stream->buffer, want, base->position);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            // The old bytes may be overwritten by now, so the buffer is marked empty, lest a later
            // read take them for valid.
            stream->buffered = 0;
            return -1;
        }
        stream->buffer_start = base->position;
        stream->buffered = static_cast<std::size_t>(got);
        if (got == 0) {
            stream->at_end = true;
            drop_buffer(stream);
            return 0;
        }
    }
    const std::size_t offset = static_cast<std::size_t>(base->position - stream->buffer_start);
    const std::size_t taken = MIN(length, stream->buffered - offset);
    std::memcpy(out, stream->buffer + offset, taken);
    base->position += static_cast<gint64>(taken);
    return static_cast<ssize_t>(taken);
}

ssize_t stream_write(GMimeStream *, const char *, size_t)
{
    errno = EBADF;
    return -1;
}

int stream_flush(GMimeStream *)
{
    return 0;
}

int stream_close(GMimeStream *base)
{
    drop_buffer(of(base));
    return 0;
}

// Without a bound, reaching the last byte is not enough: the end is known only once a read has
// returned nothing.
gboolean stream_eos(GMimeStream *base)
{
    if (base->bound_end != -1)
        return base->position >= base->bound_end;
    return of(base)->at_end;
}

int stream_reset(GMimeStream *base)
{
    base->position = base->bound_start;
    of(base)->at_end = false;
    return 0;
}

gint64 file_end(FileStream *stream)
{
    struct stat status;
    return fstat(stream->file, &status) == 0 ? static_cast<gint64>(status.st_size) : -1;
}

// Offsets are absolute in the file, not relative to bound_start. With bounds 500 to 1500, SEEK_END
// with -100 lands on 1400, while SEEK_SET with 100 fails with EINVAL and leaves the position as it
// was.
gint64 stream_seek(GMimeStream *base, gint64 offset, GMimeSeekWhence whence)
{
    FileStream *stream = of(base);
    gint64 real;
    switch (whence) {
    case GMIME_STREAM_SEEK_SET:
        real = offset;
        break;
    case GMIME_STREAM_SEEK_CUR:
        real = base->position + offset;
        break;
    case GMIME_STREAM_SEEK_END: {
        const gint64 end = base->bound_end != -1 ? base->bound_end : file_end(stream);
        if (end < 0)
            return -1;
        real = end + offset;
        break;
    }
    default:
        errno = EINVAL;
        return -1;
    }
    if (real < base->bound_start || (base->bound_end != -1 && real > base->bound_end)) {
        errno = EINVAL;
        return -1;
    }
    base->position = real;
    stream->at_end = false;
    return real;
}

gint64 stream_tell(GMimeStream *base)
{
    return base->position;
}

gint64 stream_length(GMimeStream *base)
{
    // The whole span, wherever the position is: bounds 500 to 1500 give 1000.
    if (base->bound_end != -1)
        return base->bound_end - base->bound_start;
    const gint64 end = file_end(of(base));
    return end < 0 ? -1 : end - base->bound_start;
}

GMimeStream *stream_substream(GMimeStream *base, gint64 start, gint64 end)
{
    return file_stream_new(of(base)->file, start, end);
}

void file_stream_class_init(FileStreamClass *type_class, gpointer)
{
    G_OBJECT_CLASS(type_class)->finalize = finalize;
    GMimeStreamClass *stream_class = GMIME_STREAM_CLASS(type_class);
    stream_class->read = stream_read;
    stream_class->write = stream_write;
    stream_class->flush = stream_flush;
    stream_class->close = stream_close;
    stream_class->eos = stream_eos;
    stream_class->reset = stream_reset;
    stream_class->seek = stream_seek;
    stream_class->tell = stream_tell;
    stream_class->length = stream_length;
    stream_class->substream = stream_substream;
}

void file_stream_init(FileStream *stream, gpointer)
{
    // Not 0, which is a valid descriptor: until file_stream_new sets the real one, a read fails.
    stream->file = -1;
    stream->buffer = nullptr;
    stream->buffer_start = 0;
    stream->buffered = 0;
    stream->at_end = false;
}

} // namespace

GMimeStream *file_stream_new(int file, gint64 start, gint64 end)
{
    auto *stream = static_cast<FileStream *>(g_object_new(file_stream_get_type(), nullptr));
    stream->file = file;
    // Sets the bounds and puts the position at start, which the read and seek functions rely on.
    g_mime_stream_construct(GMIME_STREAM(stream), start, end);
    return GMIME_STREAM(stream);
}

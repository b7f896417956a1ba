/* A read-only GMime stream over the message's file that reads large blocks
 * with pread: GMime's own file stream seeks and reads 4 KiB at a time (two
 * system calls per 4 KiB, about a second for a message of a GiB). Its
 * substreams (GMime's persistent part contents) share the descriptor, each
 * with a buffer of its own while it is read. */
#ifndef QZ_CLIENT_CONTENT_FILE_STREAM_H
#define QZ_CLIENT_CONTENT_FILE_STREAM_H

#include <gmime/gmime.h>

/* A new stream over file from start to end (-1: the file's end); the
 * descriptor is not closed with it. Null when memory runs out. */
GMimeStream *file_stream_new(int file, gint64 start, gint64 end);

#endif

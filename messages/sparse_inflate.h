/* Decodes one zlib stream (RFC 1950 header, deflate data, Adler-32 trailer)
 * into a zero-filled output block without writing its runs of zeros.
 *
 * A catalog's message table is mostly the empty slots before the first
 * message id: millions of zero bytes that the stream codes as long copies
 * of the byte before. Here such a copy only moves the write position, and
 * the checksum takes the run as a whole, so the time follows the size of
 * the stream and the pages of the runs are never touched. The output block
 * must read as zeros from the first write on (a fresh anonymous mapping).
 *
 * It accepts exactly the streams that zlib's uncompress accepts into a
 * buffer of the same capacity, and refuses the others. */
#ifndef QZ_MESSAGES_SPARSE_INFLATE_H
#define QZ_MESSAGES_SPARSE_INFLATE_H

#include <cstddef>
#include <cstdint>

/* Decodes the stream at input (input_size bytes; bytes after the stream's
 * end are ignored) into output (capacity bytes, all zero). true and the
 * decoded length in *produced when the stream is complete, fits the
 * capacity and its checksum matches; false otherwise. */
bool sparse_inflate(const uint8_t *input, size_t input_size, uint8_t *output, size_t capacity,
                    size_t *produced);

#endif

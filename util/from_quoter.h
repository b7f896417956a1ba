/* The ">From " quoting of the mboxrd form: a body line that starts with any
 * number of '>' followed by "From " gets one more '>', so that a reader of
 * the mailbox never takes it for the separator line of the next message and
 * can take the '>' off again. The quoter works on a stream given in chunks
 * of any size: it keeps the state of the current line's start between
 * chunks and holds back at most the four bytes "From" until it is known
 * whether they begin a line to be quoted. A preamble may wait for the
 * stream's first byte. Constant memory, no allocation. */
#ifndef QZ_UTIL_FROM_QUOTER_H
#define QZ_UTIL_FROM_QUOTER_H

#include <cstddef>
#include <cstdint>

/* Receives the quoted output piece by piece; false stops the quoting. */
using FromQuoterEmit = bool (*)(void *context, const char *bytes, size_t length);

struct FromQuoter {
    uint8_t phase = 0;   /* where in a line the last byte left us */
    uint8_t matched = 0; /* bytes of "From " seen and held back */
    /* Bytes emitted before the first byte of the stream, once one arrives
     * (the separator line of a mailbox message, which must not stand alone
     * when the message never comes); the caller keeps them. Null once
     * emitted, or when there are none. */
    const char *preamble = nullptr;
    size_t preamble_length = 0;
};

/* Passes length bytes of the stream through emit with the quoting applied;
 * false as soon as emit fails. */
bool from_quoter_feed(FromQuoter *quoter, const char *bytes, size_t length, FromQuoterEmit emit,
                      void *context);

/* At the end of the stream: emits what is still held back. Afterwards
 * from_quoter_at_line_start tells whether the stream ended with a line feed
 * (or was empty). False when emit fails. */
bool from_quoter_finish(FromQuoter *quoter, FromQuoterEmit emit, void *context);

/* True when the next byte would begin a line. */
bool from_quoter_at_line_start(const FromQuoter *quoter);

#endif

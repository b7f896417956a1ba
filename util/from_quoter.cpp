/* mboxrd's ">From " quoting over a chunked stream: a small state machine
 * over the start of each line. The extra '>' goes right before "From ",
 * after any '>' already there, which gives the same line as putting it in
 * front and lets the leading '>' pass through as they come. */
#include "util/from_quoter.h"

#include <cstring>

namespace {

enum Phase : uint8_t {
    LINE_START, /* the next byte begins a line */
    QUOTE_RUN,  /* only '>' since the line began */
    MATCHING,   /* the line began with '>'* and then part of "From " (held back) */
    IN_LINE,    /* anything else: nothing to do until the line feed */
};

constexpr char FROM_SPACE[] = "From ";
constexpr uint8_t FROM_SPACE_LENGTH = 5;

/* Emits the held-back part of "From " and leaves the matching state. */
bool release_held_back(FromQuoter *quoter, FromQuoterEmit emit, void *context)
{
    const uint8_t held = quoter->matched;
    quoter->matched = 0;
    quoter->phase = IN_LINE;
    return held == 0 || emit(context, FROM_SPACE, held);
}

} // namespace

bool from_quoter_feed(FromQuoter *quoter, const char *bytes, size_t length, FromQuoterEmit emit,
                      void *context)
{
    if (length > 0 && quoter->preamble != nullptr) {
        const char *preamble = quoter->preamble;
        quoter->preamble = nullptr;
        if (!emit(context, preamble, quoter->preamble_length))
            return false;
    }
    size_t run_start = 0; /* bytes from here up to i pass through unchanged */
    size_t i = 0;
    while (i < length) {
        const char c = bytes[i];
        switch (quoter->phase) {
        case IN_LINE: {
            const void *feed = memchr(bytes + i, '\n', length - i);
            if (feed == nullptr) {
                i = length;
                continue;
            }
            i = static_cast<size_t>(static_cast<const char *>(feed) - bytes) + 1;
            quoter->phase = LINE_START;
            continue;
        }
        case LINE_START:
        case QUOTE_RUN:
            if (c == '>') {
                quoter->phase = QUOTE_RUN;
                ++i;
            } else if (c == FROM_SPACE[0]) {
                /* Held back from here on; what came before goes out now. */
                if (i > run_start && !emit(context, bytes + run_start, i - run_start))
                    return false;
                quoter->phase = MATCHING;
                quoter->matched = 1;
                run_start = ++i;
            } else {
                quoter->phase = c == '\n' ? LINE_START : IN_LINE;
                ++i;
            }
            continue;
        case MATCHING:
            if (c == FROM_SPACE[quoter->matched]) {
                run_start = ++i;
                if (++quoter->matched == FROM_SPACE_LENGTH) {
                    quoter->matched = 0;
                    quoter->phase = IN_LINE;
                    if (!emit(context, ">", 1) || !emit(context, FROM_SPACE, FROM_SPACE_LENGTH))
                        return false;
                }
            } else {
                /* Not a separator after all: the held-back bytes go out, and
                 * this byte is looked at again as part of the line. */
                if (!release_held_back(quoter, emit, context))
                    return false;
                if (c == '\n') {
                    quoter->phase = LINE_START;
                    ++i;
                }
            }
            continue;
        }
    }
    if (quoter->phase != MATCHING && length > run_start)
        return emit(context, bytes + run_start, length - run_start);
    return true;
}

bool from_quoter_finish(FromQuoter *quoter, FromQuoterEmit emit, void *context)
{
    if (quoter->phase != MATCHING)
        return true;
    return release_held_back(quoter, emit, context);
}

bool from_quoter_at_line_start(const FromQuoter *quoter)
{
    return quoter->phase == LINE_START;
}

/* What the test process asked of the C library's allocator: the largest
 * single allocation, so that a test can show that a reply made the client
 * allocate no more than the reply bound, even where the allocation would have
 * failed; and the peak of the bytes held at once, so that a test can show
 * what decoding a reply costs against the reply's size. */
#ifndef QZ_TESTS_PROTOCOL_ALLOCATION_WATCH_H
#define QZ_TESTS_PROTOCOL_ALLOCATION_WATCH_H

#include <cstddef>

/* Forgets the allocations made so far; the bytes held now become the base of the peak. */
void allocation_watch_reset();
/* The largest size asked of malloc, calloc or realloc since the last reset;
 * 0 in builds whose sanitizers own the allocator (they report an oversized
 * request themselves). */
size_t allocation_watch_largest();
/* How far the bytes held (as the allocator counts them, rounding included)
 * rose above those held at the last reset, at their peak since then. */
size_t allocation_watch_peak_growth();
/* false in builds whose sanitizers own the allocator: nothing is watched. */
bool allocation_watch_active();

#endif

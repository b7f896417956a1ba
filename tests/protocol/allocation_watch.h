/* The largest single allocation that the test process asked of the C
 * library, so that a test can show that a reply made the client allocate no
 * more than the reply bound, even where the allocation would have failed. */
#ifndef QZ_TESTS_PROTOCOL_ALLOCATION_WATCH_H
#define QZ_TESTS_PROTOCOL_ALLOCATION_WATCH_H

#include <cstddef>

/* Forgets the allocations made so far. */
void allocation_watch_reset();
/* The largest size asked of malloc, calloc or realloc since the last reset;
 * 0 in builds whose sanitizers own the allocator (they report an oversized
 * request themselves). */
size_t allocation_watch_largest();

#endif

/* A malloc stand-in for out-of-memory tests: it fails every allocation once
 * a set number of allocations has succeeded, and counts what is still live. */
#ifndef QZ_TESTS_UTIL_FAILING_ALLOCATOR_H
#define QZ_TESTS_UTIL_FAILING_ALLOCATOR_H

/* Lets `successes` allocations through, then fails every one until disarmed. */
void failing_allocator_arm(int successes);
/* Stops failing; returns allocations made minus blocks freed while armed. */
long failing_allocator_disarm();

#endif

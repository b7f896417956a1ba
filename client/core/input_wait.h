/* Waiting for input on a descriptor opened non-blocking: standard input for
 * the IDs of `-` and for the answer to a question. */
#ifndef QZ_CLIENT_CORE_INPUT_WAIT_H
#define QZ_CLIENT_CORE_INPUT_WAIT_H

/* Waits until fd, a descriptor opened non-blocking, has something to read
 * (or its end, or an error, which the next read reports); false with errno
 * set when it cannot be waited for. Interrupted waits go on. */
bool wait_for_input(int fd);

#endif

/* A transport for the session's runtime context that needs no daemon: the
 * request is collected in memory and the reply is read from given bytes.
 * For the fuzz target, the benchmarks and the tests of hostile replies. */
#ifndef QZ_PROTOCOL_MEMORY_TRANSPORT_H
#define QZ_PROTOCOL_MEMORY_TRANSPORT_H

#include <cstddef>
#include <string>

struct soap;

/* Makes every call of soap read its reply from the bytes last given to
 * memory_transport_set_reply and write its request into memory. */
void memory_transport_attach(struct soap *soap);
/* The reply of the next call; the bytes must outlive the call. Each receive
 * hands out at most piece bytes (0: all that is left). */
void memory_transport_set_reply(const char *bytes, size_t size, size_t piece = 0);
/* The bytes of the last request sent. */
const std::string &memory_transport_request(void);

#endif

/* The two array types of the quarantine service as the client holds a reply:
 * a count and the members, in the runtime's per-call memory. A response
 * refers to its array by a pointer, null when the reply has no array or an
 * empty or nil one. */
#ifndef QZ_PROTOCOL_WIRE_ARRAYS_H
#define QZ_PROTOCOL_WIRE_ARRAYS_H

#include <cstdint>

/* ns:str-array: a nil member is a null text. */
struct WireTextArray {
    char **texts;
    int64_t count;
};

/* ns:int64-array: item IDs. */
struct WireIdArray {
    int64_t *ids;
    int64_t count;
};

#endif

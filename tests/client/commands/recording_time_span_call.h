/* A stand-in for the session's delete-item-time-span call that records what
 * it was asked to send and answers with a chosen result code. */
#ifndef QZ_TESTS_RECORDING_TIME_SPAN_CALL_H
#define QZ_TESTS_RECORDING_TIME_SPAN_CALL_H

#include <cstdint>

struct RecordedTimeSpanCall {
    int calls = 0;
    uint32_t time_a = 0;
    uint32_t time_b = 0;
    int answer = 0; /* result code the call returns */
};

extern RecordedTimeSpanCall recorded_time_span_call;

#endif

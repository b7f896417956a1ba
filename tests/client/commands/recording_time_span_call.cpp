/* Records the instants that delete_by_time_span hands to the session. */
#include "recording_time_span_call.h"

#include "protocol/qmsession.h"

RecordedTimeSpanCall recorded_time_span_call;

int delete_items_in_time_span(QmSession *, uint32_t time_a, uint32_t time_b)
{
    ++recorded_time_span_call.calls;
    recorded_time_span_call.time_a = time_a;
    recorded_time_span_call.time_b = time_b;
    return recorded_time_span_call.answer;
}

/* Date arguments of `delete date:`: the period of the text (read as
 * client/core/local_time.h reads it) sent to the daemon. */
#include "client/commands/dates.h"

#include "protocol/qmsession.h"

int delete_by_time_span(QmSession *session, const char *date_text)
{
    time_t time_a = 0;
    time_t time_b = 0;
    if (parse_time_span(date_text, &time_a, &time_b) != 0)
        return QM_PARSE_TIME;
    return delete_items_in_time_span(session, time_on_wire(time_a), time_on_wire(time_b));
}

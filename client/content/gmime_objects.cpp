/* GMime's one initialisation: g_mime_init is not safe to call twice or from
 * two threads at once, so the first call of any thread makes it. */
#include "client/content/gmime_objects.h"

#include <mutex>

void ensure_gmime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

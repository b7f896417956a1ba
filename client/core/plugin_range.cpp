/* Threshold ranges of a monitoring plugin: reading, testing and writing. */
#include "client/core/plugin_range.h"

namespace {

/* More digits than this could leave int64_t. */
constexpr int MAX_DIGITS = 18;

/* A whole number, an optional '-' and digits, from *at to the first
 * character that is not part of it; empty when there is none or it is too long. */
std::optional<int64_t> read_number(const char *&at)
{
    const char *p = at;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    int64_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > MAX_DIGITS)
            return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    if (digits == 0)
        return std::nullopt;
    at = p;
    return negative ? -value : value;
}

} // namespace

bool PluginRange::alerts(int64_t value) const
{
    const bool within = (!start || value >= *start) && (!end || value <= *end);
    return inside ? within : !within;
}

std::string PluginRange::text() const
{
    std::string out = inside ? "@" : "";
    if (!start)
        out += "~:";
    else if (*start != 0 || !end)
        out += std::to_string(*start) + ":";
    if (end)
        out += std::to_string(*end);
    return out;
}

std::optional<PluginRange> parse_plugin_range(const char *text)
{
    if (!text)
        return std::nullopt;
    PluginRange range;
    const char *p = text;
    if (*p == '@') {
        range.inside = true;
        ++p;
    }
    const char *colon = nullptr;
    for (const char *q = p; *q; ++q) {
        if (*q == ':') {
            colon = q;
            break;
        }
    }
    if (!colon) {
        /* N alone: 0..N. */
        range.start = 0;
        range.end = read_number(p);
        if (!range.end || *p != '\0')
            return std::nullopt;
    } else {
        if (*p == '~' && p + 1 == colon) {
            range.start.reset();
            p = colon;
        } else {
            range.start = read_number(p);
            if (!range.start || p != colon)
                return std::nullopt;
        }
        p = colon + 1;
        if (*p != '\0') {
            range.end = read_number(p);
            if (!range.end || *p != '\0')
                return std::nullopt;
        }
    }
    if (range.start && range.end && *range.start > *range.end)
        return std::nullopt;
    return range;
}

PluginRange range_up_to(int64_t seconds)
{
    return PluginRange{0, seconds, false};
}

/* The filter options and the matching of items against them: wildcards
 * through fnmatch without regard to case, ages in seconds before one fixed
 * "now". Options of one kind are alternatives; different kinds must all
 * match. */
#include "client/core/selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

/* Seconds per unit of an age. */
struct AgeUnit {
    char letter;
    int64_t seconds;
};
constexpr AgeUnit AGE_UNITS[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400}};

bool is_age(FilterKind kind)
{
    return kind == FilterKind::OLDER_THAN || kind == FilterKind::NEWER_THAN;
}

/* Characters that no POSIX shell treats specially anywhere in a word. */
bool shell_safe(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           strchr("@%+=:,./_-", c) != nullptr;
}

} // namespace

bool pattern_matches(const char *pattern, const char *value)
{
    if (!pattern)
        return false;
    return fnmatch(pattern, value ? value : "", FNM_CASEFOLD) == 0;
}

std::optional<int64_t> parse_age(const char *text, time_t now)
{
    if (!text || !(*text >= '0' && *text <= '9'))
        return std::nullopt;
    int64_t number = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (number > (INT64_MAX - 9) / 10)
            return std::nullopt;
        number = number * 10 + (*p - '0');
    }
    if (number == 0 || p[0] == '\0' || p[1] != '\0')
        return std::nullopt;
    const auto unit = std::find_if(std::begin(AGE_UNITS), std::end(AGE_UNITS),
                                   [letter = p[0]](const AgeUnit &u) { return u.letter == letter; });
    if (unit == std::end(AGE_UNITS))
        return std::nullopt;
    /* No age reaches further back than 1970. */
    if (now < 0 || number > static_cast<int64_t>(now) / unit->seconds)
        return std::nullopt;
    return number * unit->seconds;
}

std::string shell_quoted(const std::string &text)
{
    if (!text.empty() && std::all_of(text.begin(), text.end(), shell_safe))
        return text;
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

bool Selection::add(FilterKind kind, const char *option, const char *value)
{
    if (!option || !value)
        return false;
    int64_t seconds = 0;
    if (is_age(kind)) {
        const std::optional<int64_t> age = parse_age(value, now_);
        if (!age)
            return false;
        seconds = *age;
    }
    given_.push_back({kind, option, value, seconds});
    return true;
}

ItemParts Selection::needs() const
{
    return {has(FilterKind::RECIPIENT), has(FilterKind::ALERT) || has(FilterKind::ALERT_TYPE)};
}

bool Selection::has(FilterKind kind) const
{
    return std::any_of(given_.begin(), given_.end(), [kind](const Given &g) { return g.kind == kind; });
}

bool Selection::any_pattern_matches(FilterKind kind, const char *text) const
{
    bool given = false;
    for (const Given &g : given_) {
        if (g.kind != kind)
            continue;
        if (pattern_matches(g.value.c_str(), text))
            return true;
        given = true;
    }
    return !given;
}

bool Selection::age_matches(const ItemRecord &item) const
{
    const bool older_given = has(FilterKind::OLDER_THAN);
    const bool newer_given = has(FilterKind::NEWER_THAN);
    if (!older_given && !newer_given)
        return true;
    if (!item.has_timestamp)
        return false;
    /* A quarantine time after now (a clock set back) is age 0. */
    const int64_t when = item.timestamp;
    const int64_t age = std::max<int64_t>(0, static_cast<int64_t>(now_) - when);
    bool older = !older_given;
    bool newer = !newer_given;
    for (const Given &g : given_) {
        if (g.kind == FilterKind::OLDER_THAN)
            older = older || age > g.seconds;
        else if (g.kind == FilterKind::NEWER_THAN)
            newer = newer || age <= g.seconds;
    }
    return older && newer;
}

bool Selection::record_matches(const ItemRecord &item) const
{
    return any_pattern_matches(FilterKind::SENDER, item.sender) &&
           any_pattern_matches(FilterKind::SUBJECT, item.subject) && age_matches(item);
}

bool Selection::recipients_match(const ItemRecord &item) const
{
    if (!has(FilterKind::RECIPIENT))
        return true;
    for (const PtrListNode *node = item.recipients; node; node = node->next) {
        if (any_pattern_matches(FilterKind::RECIPIENT, static_cast<const char *>(node->data)))
            return true;
    }
    return false;
}

bool Selection::alerts_match(const ItemRecord &item) const
{
    /* Each alert filter looks for an alert of its own: --alert and
     * --alert-type may be met by different alerts of the item. */
    const auto some_alert = [&item, this](FilterKind kind, bool by_name) {
        if (!has(kind))
            return true;
        for (const PtrListNode *node = item.alerts; node; node = node->next) {
            const AlertRecord *alert = static_cast<const AlertRecord *>(node->data);
            if (any_pattern_matches(kind, by_name ? alert->first_text : alert->second_text))
                return true;
        }
        return false;
    };
    return some_alert(FilterKind::ALERT, true) && some_alert(FilterKind::ALERT_TYPE, false);
}

std::string selection_text(const Selection &selection)
{
    std::string text;
    for (const Selection::Given &g : selection.given_) {
        if (!text.empty())
            text += ' ';
        text += g.option + ' ' + shell_quoted(g.value);
    }
    return text;
}

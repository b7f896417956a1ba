/* The filter options and the matching of items against them: wildcards
 * through fnmatch without regard to case, ages in seconds before one fixed
 * "now", times as instants in local time. Options of one kind are
 * alternatives, each negated one must hold too; different kinds must all
 * match. */
#include "client/core/selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

#include "client/core/local_time.h"
#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

/* Seconds per unit of an age. */
struct AgeUnit {
    char letter;
    int64_t seconds;
};
constexpr AgeUnit AGE_UNITS[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400}};

// record_matches walks this list and TIME_KINDS. A new kind of text in the record needs an entry
// here and a case in record_text: without the entry its options are accepted by add but never
// checked, without the case its patterns are compared with the empty text.
constexpr FilterKind RECORD_TEXT_KINDS[] = {FilterKind::SENDER,      FilterKind::SUBJECT,
                                            FilterKind::HEADER_FROM, FilterKind::HEADER_TO,
                                            FilterKind::MESSAGE_ID,  FilterKind::QUEUE_ID};
constexpr FilterKind TIME_KINDS[] = {FilterKind::OLDER_THAN, FilterKind::NEWER_THAN, FilterKind::AFTER,
                                     FilterKind::BEFORE};

/* The text of the record that a pattern of kind is matched against. */
const char *record_text(const ItemRecord &item, FilterKind kind)
{
    switch (kind) {
    case FilterKind::SENDER:
        return item.sender;
    case FilterKind::SUBJECT:
        return item.subject;
    case FilterKind::HEADER_FROM:
        return item.header_from;
    case FilterKind::HEADER_TO:
        return item.header_to;
    case FilterKind::MESSAGE_ID:
        return item.message_id;
    case FilterKind::QUEUE_ID:
        return item.queue_id;
    default:
        return nullptr;
    }
}

// For recipients the node's data is the text itself; for alerts it is a record from which
// alert_name and alert_type pick one field. list_holds takes any of the three as its text_of.
const char *recipient_text(const void *data)
{
    return static_cast<const char *>(data);
}

const char *alert_name(const void *data)
{
    return data ? static_cast<const AlertRecord *>(data)->first_text : nullptr;
}

const char *alert_type(const void *data)
{
    return data ? static_cast<const AlertRecord *>(data)->second_text : nullptr;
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
    // Case folding is the one flag, so * and ? also match a slash or a leading dot. fnmatch
    // returns nonzero for a malformed pattern as well as for a mismatch, and both count as no
    // match.
    return fnmatch(pattern, value ? value : "", FNM_CASEFOLD) == 0;
}

std::optional<int64_t> parse_age(const char *text, time_t now)
{
    // The first character must be a digit, which rules out the empty text, leading space and a
    // sign.
    if (!text || !(*text >= '0' && *text <= '9'))
        return std::nullopt;
    int64_t number = 0;
    const char *p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Checked before the multiplication: up to this bound, number * 10 + 9 still fits an
        // int64_t, whatever digit follows.
        if (number > (INT64_MAX - 9) / 10)
            return std::nullopt;
        number = number * 10 + (*p - '0');
    }
    // Exactly one character must follow the digits: "7d" goes on, while "7", "7dd" and "0d" fail
    // here.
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
    // The empty text must go on to be quoted as '', since unquoted it would vanish from the
    // command line.
    if (!text.empty() && std::all_of(text.begin(), text.end(), shell_safe))
        return text;
    std::string quoted = "'";
    for (const char c : text) {
        // A quote cannot stand inside single quotes, so the word is closed, an escaped quote added
        // and the word reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

FilterValue filter_value(FilterKind kind)
{
    switch (kind) {
    case FilterKind::OLDER_THAN:
    case FilterKind::NEWER_THAN:
        return FilterValue::AGE;
    case FilterKind::AFTER:
    case FilterKind::BEFORE:
        return FilterValue::TIME;
    // Kinds not named above count as patterns, so a new kind with an age or a time needs its own
    // case here.
    default:
        return FilterValue::PATTERN;
    }
}

bool Selection::add(FilterKind kind, const char *option, const char *value, bool negated)
{
    if (!option || !value)
        return false;
    int64_t number = 0;
    switch (filter_value(kind)) {
    case FilterValue::PATTERN:
        break;
    case FilterValue::AGE:
        // Reads now_, so set_now must come before the first age is added: with the initial now_ of
        // 0, parse_age refuses every age.
        if (const std::optional<int64_t> age = parse_age(value, now_))
            number = *age;
        else
            return false;
        break;
    case FilterValue::TIME:
        time_t instant = 0;
        // Success is 0 or 1, depending on whether a clock time was given, so only a negative
        // result is a failure.
        if (parse_time_point(value, &instant) < 0)
            return false;
        number = static_cast<int64_t>(instant);
        break;
    }
    // number stays 0 for a pattern. The value is kept as typed besides its number, because
    // selection_text prints it again.
    given_.push_back({kind, option, value, number, negated});
    return true;
}

ItemParts Selection::needs() const
{
    return {has(FilterKind::RECIPIENT), has(FilterKind::ALERT) || has(FilterKind::ALERT_TYPE)};
}

bool Selection::has(FilterKind kind) const
{
    // Negated options count too: a --not --recipient filter can be judged only once the recipients
    // are loaded.
    return std::any_of(given_.begin(), given_.end(), [kind](const Given &g) { return g.kind == kind; });
}

// Goes through the options of one kind once. Given --sender a*, --sender b* and --not --sender *x,
// "bob" fails the first, meets the second and escapes the third, so the kind holds; "box" also
// meets b* but the negated option rejects it. With --not --sender *x alone, wanted stays false and
// "bob" passes.
template <typename Met> bool Selection::holds(FilterKind kind, Met met) const
{
    bool wanted = false; /* an option of kind without --not is given */
    bool found = false;  /* and one of them matches */
    for (const Given &g : given_) {
        if (g.kind != kind)
            continue;
        const bool matched = met(g);
        if (g.negated && matched)
            return false;
        if (!g.negated) {
            wanted = true;
            // No early return on a match, since a negated option later in the list can still
            // reject the item.
            found = found || matched;
        }
    }
    return !wanted || found;
}

bool Selection::text_holds(FilterKind kind, const char *text) const
{
    return holds(kind, [text](const Given &g) { return pattern_matches(g.value.c_str(), text); });
}

bool Selection::list_holds(FilterKind kind, const PtrListNode *values,
                           const char *(*text_of)(const void *)) const
{
    return holds(kind, [values, text_of](const Given &g) {
        // A negated option fails if any one value matches it, not just when all do, because holds
        // sees a single answer for the whole list.
        for (const PtrListNode *node = values; node; node = node->next) {
            if (pattern_matches(g.value.c_str(), text_of(node->data)))
                return true;
        }
        return false;
    });
}

bool Selection::time_holds(FilterKind kind, const ItemRecord &item) const
{
    /* A quarantine time after now (a clock set back) is age 0. */
    const int64_t when = item.timestamp;
    const int64_t age = std::max<int64_t>(0, static_cast<int64_t>(now_) - when);
    return holds(kind, [&item, when, age](const Given &g) {
        // Must come before the comparisons, as when and age mean nothing without a timestamp.
        // False here makes a plain option fail and a negated one hold.
        if (!item.has_timestamp)
            return false;
        switch (g.kind) {
        case FilterKind::OLDER_THAN:
            // The two age tests split at the limit without overlap: with "7d", an item aged
            // exactly 604800 seconds is not older but is newer. AFTER and BEFORE split the same
            // way, the instant itself belonging to AFTER.
            return age > g.number;
        case FilterKind::NEWER_THAN:
            return age <= g.number;
        case FilterKind::AFTER:
            return when >= g.number;
        case FilterKind::BEFORE:
            return when < g.number;
        default:
            return false;
        }
    });
}

bool Selection::record_matches(const ItemRecord &item) const
{
    // A kind with no option given holds by itself, so just the kinds in use can reject the item.
    // Recipients and alerts are left out because they are loaded separately.
    for (const FilterKind kind : RECORD_TEXT_KINDS) {
        if (!text_holds(kind, record_text(item, kind)))
            return false;
    }
    for (const FilterKind kind : TIME_KINDS) {
        if (!time_holds(kind, item))
            return false;
    }
    return true;
}

bool Selection::recipients_match(const ItemRecord &item) const
{
    return list_holds(FilterKind::RECIPIENT, item.recipients, recipient_text);
}

bool Selection::alerts_match(const ItemRecord &item) const
{
    /* Each alert filter looks for an alert of its own: --alert and
     * --alert-type may be met by different alerts of the item. */
    return list_holds(FilterKind::ALERT, item.alerts, alert_name) &&
           list_holds(FilterKind::ALERT_TYPE, item.alerts, alert_type);
}

std::string selection_text(const Selection &selection)
{
    std::string text;
    for (const Selection::Given &g : selection.given_) {
        if (!text.empty())
            text += ' ';
        if (g.negated)
            text += "--not ";
        // Only the value is quoted; the option name goes out as it was passed to add.
        text += g.option + ' ' + shell_quoted(g.value);
    }
    return text;
}

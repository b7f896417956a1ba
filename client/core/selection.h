/* The selection of items by what they are: the filter options (--sender,
 * --recipient, --subject, --alert, --alert-type, --from, --to, --message-id,
 * --queue-id, --older-than, --newer-than, --after, --before), each possibly
 * negated by --not, as parsed, the one instant "now" that every age is
 * measured from, and the matching of an item record, its recipients and its
 * alerts against them.
 * Pure: nothing here talks to the daemon or the terminal. list, search,
 * count and the argument form `matching` all select through it. */
#ifndef QZ_CLIENT_SELECTION_H
#define QZ_CLIENT_SELECTION_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct ItemRecord;
struct PtrListNode;

/* What a filter option looks at. */
enum class FilterKind {
    SENDER,
    RECIPIENT,
    SUBJECT,
    ALERT,
    ALERT_TYPE,
    OLDER_THAN,
    NEWER_THAN,
    AFTER,  /* quarantined at or after an instant */
    BEFORE, /* quarantined before an instant */
    HEADER_FROM,
    HEADER_TO,
    MESSAGE_ID,
    QUEUE_ID,
};

/* What the value of a filter option is. */
enum class FilterValue { PATTERN, AGE, TIME };
FilterValue filter_value(FilterKind kind);

/* Whether value matches pattern as a whole: shell wildcards (*, ?, [...]) as
 * fnmatch reads them, without regard to case. A null value is the empty text. */
bool pattern_matches(const char *pattern, const char *value);

/* The seconds of an age: a positive whole number and one unit s, m, h, d (24
 * hours) or w (7 days), nothing else. Empty for anything else, and for an
 * age reaching further back than 1970 from now. */
std::optional<int64_t> parse_age(const char *text, time_t now);

/* text as one word for a POSIX shell: as it is when it holds only characters
 * no shell treats specially, else in single quotes ('\'' for a quote). */
std::string shell_quoted(const std::string &text);

/* The parts of an item the daemon gives by separate calls, beyond its record. */
struct ItemParts {
    bool recipients = false;
    bool alerts = false;
};

class Selection {
  public:
    /* The instant the ages are measured from; taken once when the command starts. */
    void set_now(time_t now) { now_ = now; }
    time_t now() const { return now_; }

    /* Adds a filter option as given (option: its name as typed, such as
     * "--alert"; negated: --not came before it). A pattern is always taken;
     * an age only when parse_age reads it, a time only when
     * parse_time_point does (false otherwise, and nothing is added). */
    bool add(FilterKind kind, const char *option, const char *value, bool negated = false);

    /* Whether any filter option was given. */
    bool any() const { return !given_.empty(); }
    /* The parts whose calls the filters need. */
    ItemParts needs() const;

    /* The filters on the record alone (sender, subject, the header fields,
     * the queue ID, ages and times): whether the item can still match.
     * Options of one kind: any of those without --not matches, and none of
     * the negated ones. A negated option holds where the option would not:
     * for recipients and alerts when no value matches, so also for an item
     * without any; for ages and times also for an item without a
     * quarantine time, which matches no age or time itself. */
    bool record_matches(const ItemRecord &item) const;
    /* The filters on the recipients and on the alerts, once those are loaded. */
    bool recipients_match(const ItemRecord &item) const;
    bool alerts_match(const ItemRecord &item) const;

  private:
    friend std::string selection_text(const Selection &selection);
    struct Given {
        FilterKind kind;
        std::string option;
        std::string value;
        int64_t number; /* an age's seconds, a time's instant */
        bool negated;
    };
    bool has(FilterKind kind) const;
    /* Whether the filters of kind hold for an item, met telling for one
     * filter whether some value of the item's field matches it (true when
     * none of kind is given). */
    template <typename Met> bool holds(FilterKind kind, Met met) const;
    bool text_holds(FilterKind kind, const char *text) const;
    bool list_holds(FilterKind kind, const PtrListNode *values, const char *(*text_of)(const void *)) const;
    bool time_holds(FilterKind kind, const ItemRecord &item) const;

    time_t now_ = 0;
    std::vector<Given> given_;
};

/* The filter options as given, each option and its value shell-quoted, in
 * their order, a negated one after --not: "--subject 'Invoice *' --not
 * --older-than 7d". Empty without filters. */
std::string selection_text(const Selection &selection);

#endif

/* The selection of items by what they are: the filter options (--sender,
 * --recipient, --subject, --alert, --alert-type, --older-than, --newer-than)
 * as parsed, the one instant "now" that every age is measured from, and the
 * matching of an item record, its recipients and its alerts against them.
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

/* What a filter option looks at. */
enum class FilterKind { SENDER, RECIPIENT, SUBJECT, ALERT, ALERT_TYPE, OLDER_THAN, NEWER_THAN };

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
     * "--alert"). A pattern is always taken; an age only when parse_age
     * reads it (false otherwise, and nothing is added). */
    bool add(FilterKind kind, const char *option, const char *value);

    /* Whether any filter option was given. */
    bool any() const { return !given_.empty(); }
    /* The parts whose calls the filters need. */
    ItemParts needs() const;

    /* The filters on the record alone (sender, subject, ages): whether the
     * item can still match. */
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
        int64_t seconds; /* the ages */
    };
    bool has(FilterKind kind) const;
    /* Whether any value of kind matches the text (its filter is not given: true). */
    bool any_pattern_matches(FilterKind kind, const char *text) const;
    bool age_matches(const ItemRecord &item) const;

    time_t now_ = 0;
    std::vector<Given> given_;
};

/* The filter options as given, each option and its value shell-quoted, in
 * their order: "--subject 'Invoice *' --older-than 7d". Empty without filters. */
std::string selection_text(const Selection &selection);

#endif

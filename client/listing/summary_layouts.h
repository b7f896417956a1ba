/* The layouts of a summary: the table with aligned columns (the default),
 * -m's comma-separated table, -j's JSON Lines and --prometheus's text
 * exposition; and the choice among them for standard output. Each layout
 * is made whole in memory (a few lines per group) and written at once. */
#ifndef QZ_CLIENT_SUMMARY_LAYOUTS_H
#define QZ_CLIENT_SUMMARY_LAYOUTS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/client.h"
#include "client/listing/summary.h"

/* How texts from the daemon reach the output: escape shows the terminal's
 * control characters as \xNN (write_terminal_safe), utf8 tells that the
 * locale's codeset is UTF-8. */
struct ShownText {
    bool escape;
    bool utf8;
};

/* The words of the table that come from the catalog: the column titles
 * (key, items, the five ages, oldest, newest), the total row's key and that
 * of the row of the groups beyond --top. */
struct SummaryTableTexts {
    std::vector<std::string> titles;
    std::string total;
    std::string others;
};

/* Widest key in the table, in columns; a longer key is cut and ends with a marker. */
constexpr size_t SUMMARY_KEY_COLUMNS = 32;

/* The columns a text takes on a terminal of the locale's codeset: a
 * character as wcwidth tells, a byte that is no character of the codeset
 * and a control character one each. */
size_t text_columns(std::string_view text);
/* text cut to at most columns columns: unchanged when it fits, else its
 * longest start (never part of a character or of a \xNN escape) that fits
 * with the marker ("…" with utf8, else "...") after it. */
std::string cut_to_columns(std::string_view text, size_t columns, bool utf8);

/* The table: a title row, one row per group, the others' row with --top, the total row; keys on the
 * left, padded to the widest (at most SUMMARY_KEY_COLUMNS), numbers on the
 * right, the oldest and newest time in local time ("-" when none). A table
 * is read by people: its keys are always shown terminal-safe, tabs escaped
 * too (utf8: the locale's codeset is UTF-8), so that no text from an e-mail
 * breaks a row or its columns. */
std::string summary_table(const Summary &summary, const SummaryTableTexts &texts, bool utf8);
/* -m: "group","items","1h","1d","7d","30d","older","oldest","newest", a row
 * per group, with --top the row "(others)", and the total row with an empty group; every value quoted, a
 * quote doubled, times in UTC as YYYY-MM-DDTHH:MM:SSZ ("" when none). */
std::string summary_csv(const Summary &summary, ShownText shown);
/* -j: one object per group, with --top the object of the others
 * ("group": "(others)", "others": true), then the total with "group": null.
 * 0, or -1 when memory is short. */
int summary_json(const Summary &summary, std::string &out);

/* Writes summary to standard output in the layout the options chose:
 * EXIT_OK, or check_output's status. complete: every item could be read
 * (the Prometheus layout's qzqmc_scrape_success). */
ExitStatus print_summary(const Summary &summary, bool complete = true);

#endif

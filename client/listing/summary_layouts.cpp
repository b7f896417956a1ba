/* The layouts of summary. The keys come from e-mails and the scanner,
 * which anyone can fill: on a terminal the table and -m show their control
 * characters escaped, -j writes valid JSON whatever they hold, and the
 * Prometheus exposition escapes its label values. */
#include "client/listing/summary_layouts.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cwchar>
#include <new>
#include <optional>

#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/listing/json_output.h"
#include "client/listing/prometheus.h"
#include "client/listing/terminal_text.h"

namespace {

/* Between two columns of the table. */
constexpr std::string_view GAP = "  ";
/* "YYYY-MM-DD HH:MM" of any 32-bit time with room to spare. */
constexpr size_t TABLE_DATE_SIZE = 32;
constexpr std::string_view NO_TIME = "-";

constexpr const char *CSV_TITLES[] = {"group", "items", "1h", "1d", "7d", "30d", "older", "oldest", "newest"};
constexpr size_t TABLE_COLUMNS = std::size(CSV_TITLES);

std::string number_text(int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, size_t(result.ptr - digits));
}

std::string local_date_text(const SummaryCounts &counts, uint32_t seconds)
{
    if (!counts.timed)
        return std::string(NO_TIME);
    const time_t when = seconds;
    struct tm local;
    char date[TABLE_DATE_SIZE];
    if (!localtime_r(&when, &local) || strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) == 0)
        return std::string(NO_TIME);
    return date;
}

/* One row of the table as texts: the key as shown, the numbers, the times. */
using TableRow = std::array<std::string, TABLE_COLUMNS>;

TableRow table_row(std::string key, const SummaryCounts &counts)
{
    TableRow row;
    row[0] = std::move(key);
    row[1] = number_text(counts.items);
    for (int bucket = AGE_HOUR; bucket < AGE_BUCKETS; ++bucket)
        row[size_t(2 + bucket)] = number_text(counts.ages[size_t(bucket)]);
    row[7] = local_date_text(counts, counts.oldest);
    row[8] = local_date_text(counts, counts.newest);
    return row;
}

/* Pads text with blanks to columns, on the right (left-aligned) or on the left. */
void append_padded(std::string &out, const std::string &text, size_t columns, bool right_aligned)
{
    const size_t width = text_columns(text);
    const std::string padding(columns > width ? columns - width : 0, ' ');
    if (right_aligned)
        out.append(padding).append(text);
    else
        out.append(text).append(padding);
}

/* The columns that hold numbers, right-aligned; the key and the times are left-aligned. */
bool numeric_column(size_t column)
{
    return column >= 1 && column <= 6;
}

void append_table_row(std::string &out, const TableRow &row, const std::array<size_t, TABLE_COLUMNS> &widths)
{
    for (size_t column = 0; column < TABLE_COLUMNS; ++column) {
        if (column > 0)
            out.append(GAP);
        /* The last column needs no padding after it. */
        if (column + 1 == TABLE_COLUMNS)
            out.append(row[column]);
        else
            append_padded(out, row[column], widths[column], numeric_column(column));
    }
    out.push_back('\n');
}

/* A CSV value: quoted, a quote doubled, escaped for a terminal as asked. */
void append_csv_value(std::string &out, std::string_view value, ShownText shown, bool first)
{
    if (!first)
        out.push_back(',');
    out.push_back('"');
    std::string doubled;
    for (const char c : value) {
        doubled.push_back(c);
        if (c == '"')
            doubled.push_back('"');
    }
    out.append(shown.escape ? terminal_safe(doubled.c_str(), shown.utf8) : doubled);
    out.push_back('"');
}

void append_csv_row(std::string &out, std::string_view group, const SummaryCounts &counts, ShownText shown)
{
    append_csv_value(out, group, shown, true);
    append_csv_value(out, number_text(counts.items), shown, false);
    for (const int64_t count : counts.ages)
        append_csv_value(out, number_text(count), shown, false);
    append_csv_value(out, counts.timed ? utc_date_text(counts.oldest) : "", shown, false);
    append_csv_value(out, counts.timed ? utc_date_text(counts.newest) : "", shown, false);
    out.push_back('\n');
}

/* The members of one JSON object after "group". */
void append_json_counts(std::string &out, const SummaryCounts &counts)
{
    out.append(", \"items\": ").append(number_text(counts.items)).append(", \"ages\": {");
    for (int bucket = AGE_HOUR; bucket < AGE_BUCKETS; ++bucket) {
        if (bucket > AGE_HOUR)
            out.append(", ");
        out.push_back('"');
        out.append(age_bucket_name(static_cast<AgeBucket>(bucket)));
        out.append("\": ").append(number_text(counts.ages[size_t(bucket)]));
    }
    out.push_back('}');
    const std::pair<const char *, uint32_t> ends[] = {{"oldest", counts.oldest}, {"newest", counts.newest}};
    for (const auto &[name, seconds] : ends) {
        out.append(", \"").append(name).append("\": ");
        const std::string date = counts.timed ? utc_date_text(seconds) : std::string();
        if (date.empty()) {
            out.append("null, \"").append(name).append("_date\": null");
            continue;
        }
        out.append(number_text(seconds)).append(", \"").append(name).append("_date\": \"");
        out.append(date).push_back('"');
    }
    out.append("}\n");
}

/* Length of the character at p in the locale's codeset (1 for a byte that is none). */
size_t character_length(const char *p, size_t left, wchar_t *character)
{
    mbstate_t state{};
    const size_t length = mbrtowc(character, p, left, &state);
    if (length == 0 || length == size_t(-1) || length == size_t(-2)) {
        *character = 0;
        return 1;
    }
    return length;
}

/* Columns of the character at p; sets *length to its bytes. */
size_t character_columns(const char *p, size_t left, size_t *length)
{
    wchar_t character = 0;
    *length = character_length(p, left, &character);
    if (character == 0)
        return 1;
    const int columns = wcwidth(character);
    return columns < 0 ? 1 : size_t(columns);
}

/* Length of the unit at p that a cut must not split: a \xNN escape, else one character. */
size_t unit_length(std::string_view text, size_t at, size_t *columns)
{
    if (text.compare(at, 2, "\\x") == 0 && at + 4 <= text.size() && isxdigit((unsigned char)text[at + 2]) &&
        isxdigit((unsigned char)text[at + 3])) {
        *columns = 4;
        return 4;
    }
    size_t length = 0;
    *columns = character_columns(text.data() + at, text.size() - at, &length);
    return length;
}

/* A key as the table shows it: terminal-safe, and a tab, which the
 * terminal would widen, escaped as well. */
std::string table_key(const std::string &key, bool utf8)
{
    std::string shown;
    for (const char c : terminal_safe(key.c_str(), utf8)) {
        if (c == '\t')
            shown.append("\\x09");
        else
            shown.push_back(c);
    }
    return shown;
}

SummaryTableTexts table_texts(SummaryKey key)
{
    SummaryTableTexts texts;
    ArgList *args = arglist_new();
    if (args)
        arglist_add_string(args, summary_key_name(key));
    const std::string titles = message_text(MSG_SUMMARY_TITLES, args);
    arglist_destroy(args);
    size_t start = 0;
    for (size_t tab; (tab = titles.find('\t', start)) != std::string::npos; start = tab + 1)
        texts.titles.push_back(titles.substr(start, tab - start));
    texts.titles.push_back(titles.substr(start));
    texts.total = message_text(MSG_SUMMARY_TOTAL, nullptr);
    texts.others = message_text(MSG_SUMMARY_OTHERS, nullptr);
    return texts;
}

} // namespace

size_t text_columns(std::string_view text)
{
    size_t columns = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        columns += character_columns(text.data() + at, text.size() - at, &length);
        at += length;
    }
    return columns;
}

std::string cut_to_columns(std::string_view text, size_t columns, bool utf8)
{
    if (text_columns(text) <= columns)
        return std::string(text);
    const std::string_view marker = utf8 ? "\xe2\x80\xa6" : "...";
    const size_t marker_columns = utf8 ? 1 : 3;
    const size_t room = columns > marker_columns ? columns - marker_columns : 0;
    size_t used = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t unit_columns = 0;
        const size_t length = unit_length(text, at, &unit_columns);
        if (used + unit_columns > room)
            break;
        used += unit_columns;
        at += length;
    }
    return std::string(text.substr(0, at)).append(marker);
}

std::string summary_table(const Summary &summary, const SummaryTableTexts &texts, bool utf8)
{
    std::vector<TableRow> rows;
    TableRow titles;
    for (size_t column = 0; column < TABLE_COLUMNS; ++column)
        titles[column] = column < texts.titles.size() ? texts.titles[column] : std::string();
    rows.push_back(titles);
    for (const SummaryGroup &group : summary.groups()) {
        rows.push_back(
            table_row(cut_to_columns(table_key(*group.key, utf8), SUMMARY_KEY_COLUMNS, utf8), *group.counts));
    }
    if (const std::optional<SummaryCounts> others = summary.others())
        rows.push_back(table_row(texts.others, *others));
    rows.push_back(table_row(texts.total, summary.total()));
    std::array<size_t, TABLE_COLUMNS> widths{};
    for (const TableRow &row : rows) {
        for (size_t column = 0; column < TABLE_COLUMNS; ++column)
            widths[column] = std::max(widths[column], text_columns(row[column]));
    }
    std::string out;
    for (const TableRow &row : rows)
        append_table_row(out, row, widths);
    return out;
}

std::string summary_csv(const Summary &summary, ShownText shown)
{
    std::string out;
    for (size_t column = 0; column < TABLE_COLUMNS; ++column)
        append_csv_value(out, CSV_TITLES[column], {false, false}, column == 0);
    out.push_back('\n');
    for (const SummaryGroup &group : summary.groups())
        append_csv_row(out, *group.key, *group.counts, shown);
    if (const std::optional<SummaryCounts> others = summary.others())
        append_csv_row(out, OTHERS_KEY, *others, shown);
    append_csv_row(out, "", summary.total(), shown);
    return out;
}

int summary_json(const Summary &summary, std::string &out)
{
    try {
        out.clear();
        for (const SummaryGroup &group : summary.groups()) {
            out.append("{\"group\": ");
            if (json_append_string(out, *group.key) != 0)
                return -1;
            append_json_counts(out, *group.counts);
        }
        if (const std::optional<SummaryCounts> others = summary.others()) {
            out.append("{\"group\": \"").append(OTHERS_KEY).append("\", \"others\": true");
            append_json_counts(out, *others);
        }
        out.append("{\"group\": null");
        append_json_counts(out, summary.total());
        return 0;
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

ExitStatus print_summary(const Summary &summary, bool complete)
{
    if (client_state.prometheus)
        return print_prometheus_summary(summary, complete);
    if (client_state.json_output) {
        std::string lines;
        if (summary_json(summary, lines) != 0)
            return EXIT_OUTPUT;
        return write_output(lines);
    }
    const bool utf8 = locale_codeset_is_utf8();
    if (client_state.machine_readable) {
        /* A terminal has no program reading it: the keys' control characters are shown escaped. */
        return write_output(summary_csv(summary, {isatty(STDOUT_FILENO) != 0, utf8}));
    }
    return write_output(summary_table(summary, table_texts(summary.key()), utf8));
}

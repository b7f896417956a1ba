/* The plugin line of check and the status it ends with. The status word
 * and the performance data are the plugins' format and never translated;
 * the words between them are catalog messages. */
#include "client/commands/check.h"

#include <memory>

#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "messages/arglist.h"

namespace {

constexpr const char *SERVICE = "QZQMC";

bool line_written = false; /* the plugin line has gone to standard output */

struct ArgListDeleter {
    void operator()(ArgList *args) const { arglist_destroy(args); }
};

const char *state_word(ExitStatus status)
{
    switch (status) {
    case EXIT_OK:
        return "OK";
    case EXIT_CHECK_WARNING:
        return "WARNING";
    case EXIT_CHECK_CRITICAL:
        return "CRITICAL";
    default:
        return "UNKNOWN";
    }
}

/* Text for the part of the line before the performance data: one line,
 * no control character, and no '|' (which would start the performance
 * data): those become '?' and '/'. */
std::string plugin_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            out.push_back('?');
        else if (c == '|')
            out.push_back('/');
        else
            out.push_back(c);
    }
    return out;
}

/* The worse of a figure's state against its warning and critical range. */
ExitStatus state_of(int64_t value, const std::optional<PluginRange> &warning,
                    const std::optional<PluginRange> &critical)
{
    if (critical && critical->alerts(value))
        return EXIT_CHECK_CRITICAL;
    if (warning && warning->alerts(value))
        return EXIT_CHECK_WARNING;
    return EXIT_OK;
}

ExitStatus worse(ExitStatus a, ExitStatus b)
{
    return a > b ? a : b; /* OK < WARNING < CRITICAL */
}

/* label=value[UOM];[warn];[crit];[min];[max], min 0 and no max. */
std::string performance(const char *label, int64_t value, const char *unit,
                        const std::optional<PluginRange> &warning, const std::optional<PluginRange> &critical)
{
    std::string out(label);
    out.append("=").append(std::to_string(value)).append(unit).append(";");
    if (warning)
        out += warning->text();
    out += ";";
    if (critical)
        out += critical->text();
    return out + ";0;";
}

std::string figures_text(const CheckFigures &figures, const std::string &filters)
{
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return {};
    arglist_add_long(args.get(), static_cast<long>(figures.items));
    if (!filters.empty())
        arglist_add_string(args.get(), filters.c_str());
    std::string text = message_text(filters.empty() ? MSG_CHECK_ITEMS : MSG_CHECK_ITEMS_MATCHING, args.get());
    if (figures.oldest_age) {
        arglist_clear(args.get());
        arglist_add_long(args.get(), static_cast<long>(*figures.oldest_age));
        text.append(", ").append(message_text(MSG_CHECK_OLDEST, args.get()));
    }
    return text;
}

} // namespace

CheckVerdict check_verdict(const CheckFigures &figures, const std::string &filters)
{
    const CheckThresholds &check = client_state.check;
    ExitStatus status = state_of(figures.items, check.warning, check.critical);
    std::string data = performance("items", figures.items, "", check.warning, check.critical);
    if (figures.oldest_age) {
        status = worse(status, state_of(*figures.oldest_age, check.warning_oldest, check.critical_oldest));
        data.append(" ").append(
            performance("oldest", *figures.oldest_age, "s", check.warning_oldest, check.critical_oldest));
    }
    std::string line(SERVICE);
    line.append(" ")
        .append(state_word(status))
        .append(" - ")
        .append(plugin_text(figures_text(figures, filters)));
    return {line.append(" | ").append(data), status};
}

std::string check_unknown_line(const std::string &reason)
{
    std::string line(SERVICE);
    return line.append(" UNKNOWN - ").append(plugin_text(reason));
}

ExitStatus report_check(const CheckFigures &figures)
{
    if (!figures.complete)
        return EXIT_COMMAND; /* each unreadable item is reported: UNKNOWN names the first */
    const CheckVerdict verdict = check_verdict(figures, selection_text(client_state.selection));
    line_written = true;
    if (write_output(verdict.line + "\n") != EXIT_OK)
        return EXIT_CHECK_UNKNOWN;
    return verdict.status;
}

ExitStatus finish_check(ExitStatus status)
{
    if (line_written)
        return check_output() == EXIT_OK ? status : EXIT_CHECK_UNKNOWN;
    std::string reason = first_error_line();
    if (reason.empty()) {
        if (std::unique_ptr<ArgList, ArgListDeleter> args{arglist_new()}) {
            arglist_add_int(args.get(), status);
            reason = message_text(MSG_CHECK_FAILED, args.get());
        }
    }
    line_written = true;
    write_output(check_unknown_line(reason) + "\n");
    return EXIT_CHECK_UNKNOWN;
}

/* The audit record of the actions that change the quarantine: who (the real
 * user before the identity switch, SUDO_USER, the login UID of the session),
 * where (the terminal of standard input, the process ID), what the daemon
 * received, and the outcome, as one catalog message at level INFO (done) or
 * ERROR (failed). */
#include "client/commands/audit.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "client/commands/dates.h"
#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "protocol/qmsession.h"
#include "qzlogger/qzlog.h"
#include "util/qzutil.h"

namespace {

/* A value that is not set. */
constexpr const char *NOT_SET = "-";
/* /proc/self/loginuid of a process outside any login session. */
constexpr const char *UNSET_LOGIN_UID = "4294967295";

struct ArgListDeleter {
    void operator()(ArgList *args) const { arglist_destroy(args); }
};
using Args = std::unique_ptr<ArgList, ArgListDeleter>;

/* The user who started the client, noted before the identity switch. */
struct StartingUser {
    bool noted = false;
    uid_t uid = 0;
    std::string name = NOT_SET;
};
StartingUser starting_user;

/* The login UID of the session the client runs in, or "-". */
std::string login_uid()
{
    std::ifstream file("/proc/self/loginuid");
    std::string value;
    if (!(file >> value) || value == UNSET_LOGIN_UID)
        return NOT_SET;
    return value;
}

std::string terminal_of_standard_input()
{
    const char *name = ttyname(STDIN_FILENO);
    return name ? name : message_text(MSG_NO_TERMINAL, nullptr);
}

/* The local time readably, as "2010-05-01 00:00:00 CEST". */
std::string local_time_text(time_t when)
{
    struct tm local;
    char text[64];
    if (!localtime_r(&when, &local) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return std::to_string(static_cast<long long>(when));
    return text;
}

} // namespace

void audit_note_starting_user()
{
    starting_user.noted = true;
    starting_user.uid = getuid();
    if (const struct passwd *entry = getpwuid(starting_user.uid); entry && entry->pw_name)
        starting_user.name = entry->pw_name;
}

std::string audit_action_for_id(const char *command, int kind, const char *id)
{
    Args args(arglist_new());
    if (!args)
        return {};
    arglist_add_string(args.get(), command);
    arglist_add_string(args.get(), id);
    return message_text(kind == QUEUE_ID ? MSG_AUDIT_QUEUE_ID : MSG_AUDIT_DATABASE_ID, args.get());
}

std::string audit_action_for_all(const char *command)
{
    return std::string(command) + " all";
}

std::string audit_action_for_period(const char *command, const char *date_text)
{
    time_t start = 0;
    time_t end = 0;
    if (parse_time_span(date_text, &start, &end) != 0)
        return {};
    Args args(arglist_new());
    if (!args)
        return {};
    const std::string start_text = local_time_text(start);
    const std::string end_text = local_time_text(end);
    arglist_add_string(args.get(), command);
    arglist_add_string(args.get(), date_text);
    arglist_add_string(args.get(), start_text.c_str());
    arglist_add_string(args.get(), end_text.c_str());
    /* The two values as they travel to the daemon. */
    arglist_add_ulong(args.get(), time_on_wire(start));
    arglist_add_ulong(args.get(), time_on_wire(end));
    return message_text(MSG_AUDIT_PERIOD, args.get());
}

void audit_record(const std::string &action, bool done, const std::string &failure)
{
    if (action.empty())
        return;
    if (!starting_user.noted)
        audit_note_starting_user();
    Args args(arglist_new());
    if (!args)
        return;
    const char *sudo_user = getenv("SUDO_USER");
    const std::string login = login_uid();
    const std::string terminal = terminal_of_standard_input();
    arglist_add_string(args.get(), action.c_str());
    if (!done)
        arglist_add_string(args.get(), failure.c_str());
    arglist_add_string(args.get(), starting_user.name.c_str());
    arglist_add_ulong(args.get(), starting_user.uid);
    arglist_add_string(args.get(), sudo_user && *sudo_user ? sudo_user : NOT_SET);
    arglist_add_string(args.get(), login.c_str());
    arglist_add_string(args.get(), terminal.c_str());
    arglist_add_long(args.get(), static_cast<long>(getpid()));
    report_message(args.get(), REPORT_LOG, done ? MSG_AUDIT_DONE : MSG_AUDIT_FAILED,
                   done ? QZLOG_INFO : QZLOG_ERROR);
}

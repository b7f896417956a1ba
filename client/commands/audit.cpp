/* The audit record of the calls that change the quarantine: who (the real
 * user before the identity switch, SUDO_USER, the login UID of the session),
 * where (the terminal the admin used, the process ID), what the daemon
 * receives, and the outcome, as key=value fields in one catalog message
 * (400218, the same in every language) at level INFO (requested, done) or
 * ERROR (failed, interrupted). */
#include "client/commands/audit.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "client/commands/dates.h"
#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "protocol/qmsession.h"
#include "qzlogger/qzlog.h"

namespace {

/* A value that is not set. */
constexpr const char *NOT_SET = "-";
/* The most that selection and error take as written (between their
 * quotes); a longer value is cut and ends with CUT_MARK. */
constexpr size_t MAX_CAPPED_WRITTEN = 1024;
constexpr std::string_view CUT_MARK = "\xe2\x80\xa6"; /* U+2026 HORIZONTAL ELLIPSIS */
/* /proc/self/loginuid of a process outside any login session. */
constexpr const char *UNSET_LOGIN_UID = "4294967295";

struct ArgListDeleter {
    void operator()(ArgList *args) const { arglist_destroy(args); }
};
using Args = std::unique_ptr<ArgList, ArgListDeleter>;

std::optional<AuditWho> noted_who;

/* The login UID of the session the client runs in; none outside a login session. */
std::optional<std::string> login_uid()
{
    std::ifstream file("/proc/self/loginuid");
    std::string value;
    if (!(file >> value) || value == UNSET_LOGIN_UID)
        return std::nullopt;
    return value;
}

/* The device number of the controlling terminal (tty_nr of
 * /proc/self/stat), 0 when there is none or it cannot be read. */
dev_t controlling_terminal()
{
    std::ifstream file("/proc/self/stat");
    std::string line;
    if (!std::getline(file, line))
        return 0;
    /* The command name in parentheses may hold anything: fields count
     * from the last ')'. After it: state, ppid, pgrp, session, tty_nr. */
    const size_t end_of_name = line.rfind(')');
    if (end_of_name == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(end_of_name + 1));
    std::string state;
    long long parent = 0;
    long long group = 0;
    long long session = 0;
    long long terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal <= 0)
        return 0;
    return static_cast<dev_t>(terminal);
}

/* The path of a character device with device number device in folder, or empty. */
std::string device_in(const char *folder, dev_t device)
{
    std::unique_ptr<DIR, int (*)(DIR *)> directory(opendir(folder), closedir);
    if (!directory)
        return {};
    while (const struct dirent *entry = readdir(directory.get())) {
        const std::string path = std::string(folder) + "/" + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device)
            return path;
    }
    return {};
}

/* The name of the terminal on descriptor fd when it is one (and, unless
 * device is 0, that very device), else empty. */
std::string terminal_on(int fd, dev_t device)
{
    struct stat status;
    if (!isatty(fd) || fstat(fd, &status) != 0 || (device != 0 && status.st_rdev != device))
        return {};
    const char *name = ttyname(fd);
    return name ? name : "";
}

const AuditWho &who()
{
    if (!noted_who)
        audit_note_starting_user();
    return *noted_who;
}

/* The record's subject text for an ID: its kind and the ID as typed. */
std::string id_target(int kind, const char *id)
{
    return std::string(kind == QUEUE_ID ? "queue-id:" : "database-id:") + (id ? id : "");
}

const char *event_name(AuditEvent event)
{
    switch (event) {
    case AuditEvent::REQUESTED:
        return "requested";
    case AuditEvent::DONE:
        return "done";
    case AuditEvent::FAILED:
        return "failed";
    case AuditEvent::INTERRUPTED:
        return "interrupted";
    }
    return "-";
}

/* Whether a value may hold byte without quotes: letters, digits and @%+,-./:_
 * (a shell and Python's shlex read all of them as they are). */
bool written_bare(unsigned char byte)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
        return true;
    return byte != 0 && strchr("@%+,-./:_", byte) != nullptr;
}

/* Whether byte is written as \xHH: control characters, bytes above 0x7e,
 * and what a shell would still expand between double quotes ($, `, !). */
bool written_as_hex(unsigned char byte)
{
    return byte < 0x20 || byte > 0x7e || byte == '$' || byte == '`' || byte == '!';
}

/* The bytes byte takes in a written value: \" and \\, \xHH, else itself. */
size_t written_size(unsigned char byte)
{
    if (byte == '"' || byte == '\\')
        return 2;
    return written_as_hex(byte) ? 4 : 1;
}

void append_written(std::string &written, unsigned char byte)
{
    static const char HEX[] = "0123456789abcdef";
    if (byte == '"' || byte == '\\') {
        written += '\\';
        written += static_cast<char>(byte);
    } else if (written_as_hex(byte)) {
        written += "\\x";
        written += HEX[byte >> 4];
        written += HEX[byte & 0x0f];
    } else {
        written += static_cast<char>(byte);
    }
}

bool continues_character(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

/* Whether a cut before text[at] splits a UTF-8 character: text[at] continues
 * a lead byte at most three bytes before it. */
bool splits_character(std::string_view text, size_t at)
{
    if (at >= text.size() || !continues_character(static_cast<unsigned char>(text[at])))
        return false;
    for (size_t back = 1; back <= 3 && back <= at; ++back) {
        const auto byte = static_cast<unsigned char>(text[at - back]);
        if (byte >= 0xc0)
            return true;
        if (!continues_character(byte))
            return false;
    }
    return false;
}

void add_field(std::string &line, const char *key, std::string_view value)
{
    if (!line.empty())
        line += ' ';
    line += key;
    line += '=';
    line += audit_value(value);
}

void add_capped_field(std::string &line, const char *key, std::string_view value)
{
    line += ' ';
    line += key;
    line += '=';
    line += audit_capped_value(value);
}

/* A field that may have no value: "-" then, unquoted. */
void add_optional_field(std::string &line, const char *key, const std::optional<std::string> &value)
{
    if (value) {
        add_field(line, key, *value);
        return;
    }
    line += ' ';
    line += key;
    line += '=';
    line += NOT_SET;
}

} // namespace

std::string audit_terminal_name()
{
    constexpr int STANDARD_DESCRIPTORS[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const dev_t controlling = controlling_terminal();
    if (controlling != 0) {
        for (int fd : STANDARD_DESCRIPTORS) {
            if (std::string name = terminal_on(fd, controlling); !name.empty())
                return name;
        }
        if (std::string name = device_in("/dev/pts", controlling); !name.empty())
            return name;
        if (std::string name = device_in("/dev", controlling); !name.empty())
            return name;
    }
    for (int fd : STANDARD_DESCRIPTORS) {
        if (std::string name = terminal_on(fd, 0); !name.empty())
            return name;
    }
    return {};
}

void audit_note_starting_user()
{
    AuditWho noted;
    noted.uid = getuid();
    if (const struct passwd *entry = getpwuid(noted.uid); entry && entry->pw_name)
        noted.user = entry->pw_name;
    if (const char *sudo_user = getenv("SUDO_USER"); sudo_user && *sudo_user)
        noted.sudo_user = sudo_user;
    noted.login_uid = login_uid();
    if (std::string terminal = audit_terminal_name(); !terminal.empty())
        noted.tty = terminal;
    noted.pid = getpid();
    noted_who = noted;
}

AuditSubject audit_subject_for_id(const char *command, int kind, const char *id, const char *selection)
{
    AuditSubject subject{command, id_target(kind, id), std::nullopt};
    if (selection)
        subject.selection = selection;
    return subject;
}

AuditSubject audit_subject_for_all(const char *command, const char *selection)
{
    AuditSubject subject{command, "all", std::nullopt};
    if (selection)
        subject.selection = selection;
    return subject;
}

std::optional<AuditSubject> audit_subject_for_period(const char *command, const char *date_text,
                                                     const char *selection)
{
    time_t start = 0;
    time_t end = 0;
    if (!date_text || parse_time_span(date_text, &start, &end) != 0)
        return std::nullopt;
    const std::string target =
        "time-span:" + std::to_string(time_on_wire(start)) + "-" + std::to_string(time_on_wire(end));
    return AuditSubject{command, target, selection ? selection : std::string("date:") + date_text};
}

std::string audit_value(std::string_view text)
{
    /* An empty value and a literal "-" are quoted: neither passes for a
     * field without a value. */
    bool quoted = text.empty() || text == NOT_SET;
    std::string written;
    written.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        quoted = quoted || !written_bare(byte);
        append_written(written, byte);
    }
    return quoted ? '"' + written + '"' : written;
}

std::string audit_capped_value(std::string_view text)
{
    size_t size = 0;
    for (const char c : text)
        size += written_size(static_cast<unsigned char>(c));
    if (size <= MAX_CAPPED_WRITTEN)
        return audit_value(text);
    /* The longest start that fits with the mark and does not split a character. */
    size_t mark_size = 0;
    for (const char c : CUT_MARK)
        mark_size += written_size(static_cast<unsigned char>(c));
    size_t kept = 0;
    size = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        size += written_size(static_cast<unsigned char>(text[at]));
        if (size + mark_size > MAX_CAPPED_WRITTEN)
            break;
        if (!splits_character(text, at + 1))
            kept = at + 1;
    }
    std::string cut(text.substr(0, kept));
    cut += CUT_MARK;
    return audit_value(cut);
}

std::string audit_line(AuditEvent event, const AuditSubject &subject, const AuditWho &who, const char *error)
{
    std::string line;
    add_field(line, "event", event_name(event));
    add_field(line, "action", subject.action);
    add_field(line, "target", subject.target);
    add_optional_field(line, "user", who.user);
    add_field(line, "uid", std::to_string(who.uid));
    add_optional_field(line, "sudo_user", who.sudo_user);
    add_optional_field(line, "login_uid", who.login_uid);
    add_optional_field(line, "tty", who.tty);
    add_field(line, "pid", std::to_string(who.pid));
    /* The values that may be long come last and are capped, so that who and
     * where always stay within the line a system log keeps. */
    if (subject.selection)
        add_capped_field(line, "selection", *subject.selection);
    if (error && (event == AuditEvent::FAILED || event == AuditEvent::INTERRUPTED))
        add_capped_field(line, "error", error);
    return line;
}

void audit_record(AuditEvent event, const AuditSubject &subject, const char *error)
{
    /* With -P the calls' threads write records too: one record at a time. */
    static std::mutex writing;
    const std::lock_guard<std::mutex> one_at_a_time(writing);
    Args args(arglist_new());
    if (!args)
        return;
    const std::string line = audit_line(event, subject, who(), error);
    arglist_add_string(args.get(), line.c_str());
    const bool trouble = event == AuditEvent::FAILED || event == AuditEvent::INTERRUPTED;
    report_message(args.get(), REPORT_LOG, MSG_AUDIT_RECORD, trouble ? QZLOG_ERROR : QZLOG_INFO);
}

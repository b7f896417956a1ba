/* The progress line: one line on standard error, rewritten in place with a
 * carriage return and erased to its end, its texts from the catalog. The
 * line's presence is process-wide state, so that a message or a signal can
 * take it away. */
#include "client/terminal/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "messages/arglist.h"

namespace {

/* At most ten drawings a second. */
constexpr int64_t REDRAW_NS = 100'000'000;
constexpr char ERASE[] = "\r\033[K";
/* Rows of a terminal that does not tell its size. */
constexpr int64_t DEFAULT_ROWS = 24;

/* Whether a line is on the terminal now; read by the signal handler. */
volatile sig_atomic_t line_shown = 0;
/* The signals after which the line is taken away before the process ends. */
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction saved_actions[std::size(ENDING_SIGNALS)];
bool handlers_installed = false;

int64_t now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void erase_line()
{
    if (line_shown) {
        flush_output_before_stderr();
        fputs(ERASE, stderr);
        fflush(stderr);
        line_shown = 0;
    }
}

/* Erases the line with write(2) alone, restores the signal's former action
 * and sends the signal again, so that the process ends as it would have. */
void on_ending_signal(int signal_number)
{
    if (line_shown) {
        ssize_t ignored = write(STDERR_FILENO, ERASE, sizeof ERASE - 1);
        (void)ignored;
        line_shown = 0;
    }
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        if (ENDING_SIGNALS[i] == signal_number)
            sigaction(signal_number, &saved_actions[i], nullptr);
    raise(signal_number);
}

void install_handlers()
{
    if (handlers_installed)
        return;
    struct sigaction action = {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
        sigaction(ENDING_SIGNALS[i], nullptr, &saved_actions[i]);
        /* A signal the process was told to ignore stays ignored. */
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(ENDING_SIGNALS[i], &action, nullptr);
    }
    handlers_installed = true;
}

void restore_handlers()
{
    if (!handlers_installed)
        return;
    for (size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
        sigaction(ENDING_SIGNALS[i], &saved_actions[i], nullptr);
    handlers_installed = false;
}

/* Draws the message with its numbers and texts as the progress line. */
void draw(unsigned message, std::initializer_list<long> numbers, const char *text = nullptr)
{
    ArgList *args = arglist_new();
    if (!args)
        return;
    for (long number : numbers)
        arglist_add_long(args, number);
    if (text)
        arglist_add_string(args, text);
    char *line = nullptr;
    if (qzmres_format(client_state.catalog, message, &line, 0, args) == QZMRES_OK) {
        flush_output_before_stderr(); /* standard output keeps its place before the line */
        fputs(ERASE, stderr);         /* back to the start of the line, the old line erased */
        fputs(line, stderr);
        fflush(stderr);
        line_shown = 1;
        set_stderr_line_eraser(erase_line);
    }
    qzmres_free(line);
    arglist_destroy(args);
}

/* h:mm:ss, or m:ss below an hour. */
void format_duration(int64_t seconds, char *text, size_t size)
{
    if (seconds >= 3600)
        snprintf(text, size, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                 static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        snprintf(text, size, "%lld:%02lld", static_cast<long long>(seconds / 60),
                 static_cast<long long>(seconds % 60));
}

int64_t terminal_rows()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)
        return size.ws_row;
    return DEFAULT_ROWS;
}

} // namespace

bool progress_wanted()
{
    return !client_state.quiet && isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO);
}

void progress_take_away()
{
    erase_line();
}

ListingProgress::ListingProgress(int64_t total) : total_(total), active_(total > 0 && progress_wanted())
{
    if (!active_)
        return;
    install_handlers();
    started_ns_ = now_ns();
    drawn_ns_ = started_ns_;
    draw(MSG_PROGRESS_ITEMS, {0, static_cast<long>(total_)});
}

void ListingProgress::update(int64_t done)
{
    if (!active_)
        return;
    const int64_t now = now_ns();
    if (now - drawn_ns_ < REDRAW_NS)
        return;
    drawn_ns_ = now;
    const int64_t elapsed = now - started_ns_;
    if (done <= 0 || elapsed <= 0) {
        draw(MSG_PROGRESS_ITEMS, {static_cast<long>(done), static_cast<long>(total_)});
        return;
    }
    const double rate = static_cast<double>(done) * 1e9 / static_cast<double>(elapsed);
    char left[32];
    format_duration(static_cast<int64_t>(static_cast<double>(total_ - done) / rate + 0.5), left, sizeof left);
    draw(MSG_PROGRESS_ITEMS_RATE,
         {static_cast<long>(done), static_cast<long>(total_), static_cast<long>(rate + 0.5)}, left);
}

void ListingProgress::finish()
{
    if (!active_)
        return;
    erase_line();
    restore_handlers();
    active_ = false;
}

IdProgress::IdProgress(int64_t total) : total_(total), screenful_(0), active_(progress_wanted())
{
    if (!active_)
        return;
    screenful_ = terminal_rows();
    if (total_ >= 0 && total_ <= screenful_)
        active_ = false;
}

void IdProgress::update(int64_t done)
{
    if (!active_)
        return;
    /* IDs read from standard input count once they pass a screenful. */
    if (total_ < 0 && done <= screenful_)
        return;
    install_handlers();
    const int64_t now = now_ns();
    if (now - drawn_ns_ < REDRAW_NS)
        return;
    drawn_ns_ = now;
    if (total_ >= 0)
        draw(MSG_PROGRESS_IDS_OF, {static_cast<long>(done), static_cast<long>(total_)});
    else
        draw(MSG_PROGRESS_IDS, {static_cast<long>(done)});
}

void IdProgress::finish()
{
    if (!active_)
        return;
    erase_line();
    restore_handlers();
    active_ = false;
}

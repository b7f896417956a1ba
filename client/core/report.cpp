/* The client's reporting helpers: every message the user sees goes through
 * print_message or report_message, formatted from the loaded catalog. */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/core/client.h"
#include "client/core/input_wait.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "util/qzutil.h"

namespace {
std::string first_error; /* the first line of the first message on standard error */
}

const std::string &first_error_line()
{
    return first_error;
}

void print_message(FILE *stream, unsigned id, const ArgList *args)
{
    char *text = nullptr;
    if (qzmres_format(client_state.catalog, id, &text, 0, args) == QZMRES_OK) {
        if (stream == stderr) {
            /* Standard output first, so that the two keep their order. */
            flush_output_before_stderr();
            take_away_stderr_line();
            if (first_error.empty() && text)
                first_error.assign(text, strcspn(text, "\n"));
        }
        /* A text longer than the buffer is written at once: its failure
         * is noted while errno still tells why. */
        if (fprintf(stream, "%s\n", text) < 0 && stream == stdout)
            note_output_failure(errno);
    }
    qzmres_free(text);
}

std::string message_text(unsigned id, const ArgList *args)
{
    char *text = nullptr;
    std::string result;
    if (qzmres_format(client_state.catalog, id, &text, 0, args) == QZMRES_OK && text)
        result = text;
    qzmres_free(text);
    return result;
}

void report_message(ArgList *args, unsigned flags, unsigned id, unsigned log_level)
{
    FILE *stream = nullptr;
    if (flags & REPORT_STDOUT)
        stream = stdout;
    else if (flags & REPORT_STDERR)
        stream = stderr;
    if (stream)
        print_message(stream, id, args);
    if (flags & REPORT_LOG)
        qzlog_write(client_state.logger, log_level, 15, id, args);
    arglist_clear(args);
}

void report_message_errno(ArgList *args, int errnum, unsigned flags, unsigned id, unsigned log_level)
{
    char text[128];
    if (errnum > 0 && system_error_text(errnum, text, sizeof text) == 0)
        arglist_add_string(args, text);
    report_message(args, flags, id, log_level);
    arglist_clear(args);
}

namespace {

/* The next character of the answer, or EOF at its end or a read error;
 * standard input that is non-blocking is waited for. */
int read_answer_character()
{
    for (;;) {
        errno = 0;
        const int c = getchar();
        if (c != EOF || !ferror(stdin) || (errno != EAGAIN && errno != EWOULDBLOCK))
            return c;
        clearerr(stdin);
        if (!wait_for_input(STDIN_FILENO))
            return EOF;
    }
}

} // namespace

int ask_confirmation(unsigned id, int assume_yes)
{
    if (assume_yes)
        return CONFIRMATION_YES;
    char *prompt = nullptr;
    int result = qzmres_format(client_state.catalog, id, &prompt, 0, nullptr);
    if (result != QZMRES_OK) {
        qzmres_free(prompt);
        if (ArgList *args = arglist_new()) {
            arglist_add_int(args, result);
            report_message(args, REPORT_STDERR, MSG_CONFIRMATION_FAILED, 1);
            arglist_destroy(args);
        }
        return CONFIRMATION_FAILED;
    }
    int answer = CONFIRMATION_NO;
    for (;;) {
        fputs(prompt, stdout);
        /* A question that did not reach its reader is not answered: the
         * output's failure has been recorded (and reported) like any other. */
        if (check_output() != EXIT_OK)
            break;
        int c = read_answer_character();
        if (c == 'y' || c == 'Y') {
            answer = CONFIRMATION_YES;
            break;
        }
        if (c == 'n' || c == 'N' || c == '\n' || c == EOF)
            break;
        /* Any other answer: drop the rest of the line and ask again; at the
         * end of input the next read gives EOF, which is no. */
        fputc('\n', stdout);
        do
            c = read_answer_character();
        while (c != '\n' && c != EOF);
    }
    qzmres_free(prompt);
    return answer;
}

/* The texts of result codes: in the user's catalog, and in the English
 * catalog, loaded from the same file as the user's ($QZMRES_BINARY or the
 * running executable) with UTF-8 output only when an English text is first
 * needed. */
#include "client/core/result_text.h"

#include <utility>

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "client/core/message_ids.h"

namespace {

/* Result codes and their texts, searched in this order. */
struct ResultText {
    int code;
    unsigned message;
};
// Not a plain offset from the code: 28 maps to 400079, 29 steps aside to 400027 and 30 resumes at
// 400080, so a text has to be looked up. 36 has no row, and error_text gives such a code the
// unknown-error message.
constexpr ResultText RESULT_TEXTS[] = {
    {0, 400051},  {1, 400052},  {2, 400053},  {3, 400054},  {4, 400055},  {5, 400056},  {6, 400057},
    {7, 400058},  {8, 400059},  {9, 400060},  {10, 400061}, {11, 400062}, {12, 400063}, {13, 400064},
    {14, 400065}, {15, 400066}, {16, 400067}, {17, 400068}, {18, 400069}, {19, 400070}, {20, 400071},
    {21, 400072}, {22, 400073}, {23, 400074}, {24, 400075}, {25, 400076}, {26, 400077}, {27, 400078},
    {28, 400079}, {29, 400027}, {30, 400080}, {31, 400081}, {32, 400082}, {33, 400083}, {34, 400084},
    {35, 400025}, {37, 400163},
};

constexpr const char *ENGLISH_CATALOG = "resource_en.qzr";

struct CatalogClose {
    void operator()(QzmRes *catalog) const { qzmres_close(catalog); }
};
using Catalog = std::unique_ptr<QzmRes, CatalogClose>;

Catalog open_english_catalog()
{
    char self[PATH_MAX];
    const char *file = getenv("QZMRES_BINARY");
    if (!file) {
        // readlink writes no terminator, so one byte of the buffer is held back for the one added
        // below.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return nullptr;
        self[length] = '\0';
        file = self;
    }
    QzmRes *catalog = nullptr;
    if (qzmres_open_embedded(ENGLISH_CATALOG, file, &catalog, "UTF-8") != QZMRES_OK)
        return nullptr;
    return Catalog(catalog);
}

const QzmRes *english_catalog()
{
    // The static is initialized once, on the first call, so a failed open is remembered too: every
    // later call gets null without another try. The catalog is closed when the program's statics
    // are destroyed.
    static const Catalog catalog = open_english_catalog();
    return catalog.get();
}

} // namespace

char *error_text(const QzmRes *catalog, int code)
{
    unsigned message = MSG_UNKNOWN_ERROR;
    for (const ResultText &row : RESULT_TEXTS) {
        if (row.code == code) {
            message = row.message;
            break;
        }
    }
    // Stays null if the formatting sets nothing, and the caller then gets that null.
    char *text = nullptr;
    qzmres_format(catalog, message, &text, 0, nullptr); /* a warning still gives the text */
    return text;
}

EnglishText english_error_text(int code)
{
    const QzmRes *catalog = english_catalog();
    if (!catalog)
        return nullptr;
    // Takes over the text from error_text, so it is released by qzmres_free when the result goes
    // out of scope.
    return EnglishText(error_text(catalog, code));
}

std::string english_message_text(unsigned id, const ArgList *args)
{
    const QzmRes *catalog = english_catalog();
    if (!catalog)
        return {};
    char *text = nullptr;
    std::string result;
    // Stricter than error_text: a status other than success or the argument-count warning gives an
    // empty string, even if some text was produced.
    const int formatted = qzmres_format(catalog, id, &text, 0, args);
    if ((formatted == QZMRES_OK || formatted == QZMRES_WARN_ARG_COUNT) && text)
        result = text;
    // The string already holds its own copy, and the text is released whatever the status was.
    qzmres_free(text);
    return result;
}

namespace {

std::optional<std::string> call_reason;

} // namespace

void set_call_reason(std::string reason)
{
    call_reason = std::move(reason);
}

std::optional<std::string> take_call_reason()
{
    std::optional<std::string> reason = std::move(call_reason);
    // Moving out of an optional leaves it engaged with a moved-from string. Without the reset the
    // next take would return that leftover as if a new reason had been set.
    call_reason.reset();
    return reason;
}

/* The language support: chooses English or German from the locale, names
 * the file that holds the catalogs ($QZMRES_BINARY or the running
 * executable) and loads the chosen catalog with the locale's codeset. */
#include "messages/qzmres.h"

#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

const char ENGLISH_CATALOG[] = "resource_en.qzr";
const char GERMAN_CATALOG[] = "resource_de.qzr";

/* "de" alone or followed by a territory, codeset or modifier. */
bool selects_german(const char *value)
{
    if (value[0] != 'd' || value[1] != 'e')
        return false;
    const char after = value[2];
    return after == '\0' || after == '_' || after == '.' || after == '@';
}

const char *non_empty_env(const char *variable)
{
    const char *value = getenv(variable);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

/* Sets the locale from the environment and names the catalog it asks for. */
const char *chosen_catalog()
{
    setlocale(LC_ALL, "");
    const char *value = setlocale(LC_MESSAGES, "");
    if (value == nullptr || value[0] == '\0')
        value = non_empty_env("LC_ALL");
    if (value == nullptr)
        value = non_empty_env("LC_MESSAGES");
    if (value == nullptr)
        value = getenv("LANG");
    return value != nullptr && selects_german(value) ? GERMAN_CATALOG : ENGLISH_CATALOG;
}

/* The path of the running executable into buffer; false when it is not known. */
bool executable_path(char *buffer, size_t size)
{
    ssize_t length = readlink("/proc/self/exe", buffer, size - 1);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    return true;
}

/* glibc's names of codesets under the common names that iconv users expect. */
struct CharsetAlias {
    const char *system;
    const char *common;
};
const CharsetAlias CHARSET_ALIASES[] = {
    {"ANSI_X3.4-1968", "ASCII"}, {"ISO_646.IRV:1983", "ASCII"}, {"646", "ASCII"},
    {"ISO8859-1", "ISO-8859-1"}, {"ISO8859-15", "ISO-8859-15"}, {"UTF8", "UTF-8"},
    {"utf8", "UTF-8"},
};

} // namespace

const char *qzmres_locale_charset(void)
{
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || codeset[0] == '\0')
        return "ASCII";
    for (const CharsetAlias &alias : CHARSET_ALIASES) {
        if (strcmp(codeset, alias.system) == 0)
            return alias.common;
    }
    return codeset;
}

bool qzmres_language_init(QzmRes **out)
{
    if (out == nullptr)
        return false;
    const char *catalog = chosen_catalog();

    char self[PATH_MAX];
    const char *file = getenv("QZMRES_BINARY");
    if (file == nullptr)
        file = executable_path(self, sizeof self) ? self : nullptr;

    return qzmres_open_embedded(catalog, file, out, qzmres_locale_charset()) == QZMRES_OK;
}

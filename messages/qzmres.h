/* Message catalogs: the handle of a loaded catalog, the formatter that fills
 * a message's insertion points and converts it to the locale's codeset,
 * and the loader that finds a catalog container in a file. */
#ifndef QZ_MESSAGES_QZMRES_H
#define QZ_MESSAGES_QZMRES_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "messages/arglist.h"

enum QzmResResult {
    QZMRES_OK = 0,
    QZMRES_ERR_GENERAL = -1,
    QZMRES_ERR_OPEN = -2,
    QZMRES_ERR_LOAD = -3,
    QZMRES_ERR_NO_MESSAGE = -4,
    QZMRES_ERR_ARGUMENT = -5,
    QZMRES_WARN_ARG_COUNT = -6,
    QZMRES_ERR_HANDLE = -7,
};

enum { QZMRES_KIND_TABLE = 1 };

struct QzmRes {
    uint32_t kind;       /* QZMRES_KIND_TABLE for every loaded catalog */
    uint8_t *table;      /* decompressed message table, owned */
    uint32_t highest_id; /* largest id with a slot */
    char *codeset;       /* output codeset, owned; null: no conversion */
    size_t table_size;   /* bytes in table: every offset is checked against it */
};

/* Formats message id. size 0: *text is allocated (free with qzmres_free);
 * otherwise *text is the caller's buffer of that size. See QzmResResult;
 * a positive result is the buffer size needed. */
int qzmres_format(const QzmRes *catalog, unsigned id, char **text, size_t size, const ArgList *args);
int qzmres_format_va(const QzmRes *catalog, unsigned id, int count, char **text, size_t size, va_list ap);
int qzmres_format_v(const QzmRes *catalog, unsigned id, int count, char **text, size_t size, ...);
void qzmres_free(char *text);

/* Loads the container behind the tag "QZR:<last component of name>" in the file
 * at path (empty name: container at offset 0). */
int qzmres_open_embedded(const char *name, const char *path, QzmRes **out, const char *codeset);
/* Loads a file that is a bare container, with codeset "UTF-8". */
int qzmres_open_file(const char *path, QzmRes **out);
int qzmres_close(QzmRes *catalog);

/* The language support: chooses English or German from the locale, finds the
 * catalog in $QZMRES_BINARY or the running executable and loads it with the
 * locale's codeset. true when a catalog was loaded into *out. */
bool qzmres_language_init(QzmRes **out);

/* The locale's codeset under its common name ("UTF-8", "ISO-8859-1", "ASCII"). */
const char *qzmres_locale_charset(void);

#endif

/* The layouts of inspect: what an e-mail is, as the block (the default, for
 * people at a terminal), -j's one JSON object per e-mail and -m's one CSV
 * row per part, each after the header line. What the e-mail says is hostile:
 * the block shows it converted into the locale's codeset with every control
 * character escaped and its links defanged, whatever standard output is;
 * -j and -m carry it as UTF-8 (-m escaped on a terminal, as list's). */
#ifndef QZ_CLIENT_INSPECT_LAYOUTS_H
#define QZ_CLIENT_INSPECT_LAYOUTS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "client/content/inspection.h"
#include "client/listing/item_fetch.h"

struct ItemRecord;

/* A link as the block shows it, so that no terminal makes it one: the
 * scheme's t's as x (hxxps), the dots of its host as [.], an '@' before
 * the host as [@] (hxxps://evil[.]example/login). */
std::string defanged_url(std::string_view url);

/* The CSV header line of -m. */
extern const char *const INSPECT_CSV_HEADER;

/* text (UTF-8) converted into the locale's codeset, a character the
 * codeset lacks as '?'; unchanged when the codeset is UTF-8. */
std::string in_locale_codeset(std::string_view text);

/* The block after the item's lines: the message's size and hash, its
 * headers, the part tree, the text and the links, and what could not be
 * read; converted and escaped (utf8: the codeset is UTF-8). */
std::string inspect_block_body(const Inspection &inspection, bool utf8);
/* -j's object of one e-mail with its line feed into out (replaced): 0, or
 * -1 when memory is short. */
int inspect_json(std::string &out, const ItemRecord *item, const ItemFetch &fetch,
                 const Inspection &inspection);
/* -m's rows of one e-mail, one per part; escape: terminal-safe. */
std::string inspect_csv(int64_t item_id, const Inspection &inspection, bool escape, bool utf8);

/* The name of a problem as the block shows it ("malformed multipart"). */
const char *problem_name(ProblemKind kind);

/* Prints the inspection of the fetched item on standard output in the
 * layout the options chose (-m's header line before the first row of the
 * run). */
void print_inspection(const ItemRecord *item, const ItemFetch &fetch, const Inspection &inspection);

#endif

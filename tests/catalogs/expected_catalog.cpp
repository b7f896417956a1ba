/* The expected catalog texts and the helpers that turn the <n> notation into
 * stored bytes, insertion points and filled-in texts. */
#include "tests/catalogs/expected_catalog.h"

#include <cstdlib>

namespace {

/* Length of "<digits>" at text[i], 0 when none stands there; the number in *n. */
size_t insertion_at(const std::string &text, size_t i, uint32_t *n)
{
    // Both callers ask this at each position they stop at, so most calls end here on an ordinary
    // character. Comparing single bytes works on UTF-8 text because the bytes of a multi-byte
    // character are all 0x80 or above and can't be mistaken for '<', even when fill_in stops in
    // the middle of a letter. The callers keep i below text.size().
    if (text[i] != '<')
        return 0;
    // k runs over the digits while i stays on the '<', because both the test for an empty number
    // and the returned length are measured from i.
    size_t k = i + 1;
    // The number is gathered in a local and reaches *n only once the closing '>' has been seen. A
    // failed match such as "<12 " therefore leaves the caller's variable as it was.
    uint32_t value = 0;
    // The bound is tested before text[k] is read, so a text that ends inside the digits stops the
    // loop cleanly. For "<12>" value goes 0, 1, 12 and k ends on the '>', three places after i.
    // Leading zeros are accepted: "<01>" also gives 1, with a length of 4. The markers in the
    // table below run from <1> to <5>, so the 32-bit value has ample room.
    while (k < text.size() && text[k] >= '0' && text[k] <= '9')
        value = value * 10 + static_cast<uint32_t>(text[k++] - '0');
    // Three ways not to be a marker, in an order that matters: no digit at all, the end of the
    // text, or a character other than '>' after the digits. The end test has to come before
    // text[k] is compared. The first case is a real one: the usage text 400033 contains
    // "date:<date>", where k is still i + 1 at the 'd', so the 0 returned here makes the caller
    // keep the '<' as plain text. "<>" and a lone '<' at the end of the text are kept the same
    // way.
    if (k == i + 1 || k >= text.size() || text[k] != '>')
        return 0;
    *n = value;
    // k stands on the '>', so one is added to count it: "<1>" gives 3 and "<12>" gives 4. A match
    // is at least 3 long, which lets the callers use 0 as "no marker" and add any other result
    // straight to their position.
    return k + 1 - i;
}

/* Appends the character at text[i] (UTF-8) in the wanted encoding; its UTF-8 length. */
size_t append_character(const std::string &text, size_t i, bool latin1, std::string &out)
{
    // The byte is taken as unsigned because plain char may be signed. The first byte of "Ö", 0xC3,
    // would then be -61, pass the test for less than 0x80 and be copied alone as if it were ASCII.
    const auto b = static_cast<unsigned char>(text[i]);
    // Bytes below 0x80 are ASCII, which has the same one-byte form in UTF-8 and Latin-1, so the
    // wanted encoding plays no part here. Tabs, newlines and trailing blanks of the catalog texts
    // take this path and are kept exactly.
    if (b < 0x80) {
        // A '<' that insertion_at turned down also arrives here and is stored as itself, as in
        // "date:<date>".
        out += text[i];
        // One byte of the notation is used up, so the caller next looks at the character right
        // after it, which may already be the '<' of a marker.
        return 1;
    }
    /* The catalogs use only two-byte sequences (Latin-1 letters). */
    if (latin1) {
        // Joins the low five bits of the first byte with the low six bits of the second to get the
        // code point, which in Latin-1 is the byte itself. "Ö" is C3 96 in UTF-8: 0xC3 & 0x1F is
        // 3, shifted by 6 gives 0xC0, 0x96 & 0x3F is 0x16, and together they make 0xD6. The result
        // fits one byte only for the first bytes C2 and C3, that is for U+0080 to U+00FF, so a new
        // catalog text must not use characters beyond that range, such as a typographic dash or
        // the euro sign.
        out += static_cast<char>(((b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    } else {
        // For UTF-8 output the pair is copied unchanged. Both bytes have to go in together, since
        // the caller then steps over both of them.
        out.append(text, i, 2);
    }
    // The length counts bytes read from the notation, not bytes written: it is 2 for Latin-1 as
    // well, where only one byte was appended. Returning the written length would make stored_form
    // stop on the second byte of the letter and treat it as the start of another character.
    return 2;
}

} // namespace

// Splits a notation text into the bytes that remain once the markers are taken out and a list of
// points that say which argument goes in at which byte offset. "<1> failed (<2>)" becomes the 10
// bytes " failed ()" with the points {1, 0} and {2, 9}. The notation is UTF-8 in either case;
// latin1 selects only the encoding of the resulting bytes. An empty notation gives no bytes and no
// points. There is no escape for a marker, so a catalog text can't hold a literal "<1>".
StoredText stored_form(const char *notation, bool latin1)
{
    // The copy gives the helpers a length to test against. It ends at the first NUL, so notation
    // must be a valid, terminated string and no NUL gets into the result.
    const std::string text(notation);
    // Bytes and points grow side by side in one pass. The length of the bytes so far is the offset
    // for the next point, so no second counter has to be kept in step with them.
    StoredText out;
    // The loop head has no increment because the step differs: the length of a marker, or one or
    // two bytes for a character. Both branches move i by at least 1, which is what ends the loop.
    // Since a two-byte letter is stepped over whole, i stands on the first byte of a character on
    // each round.
    for (size_t i = 0; i < text.size();) {
        // Fresh for each position; insertion_at sets it only when it reports a marker, so it is
        // read only in the branch where the length isn't 0.
        uint32_t n = 0;
        // The marker test has to come before the character is appended. Otherwise the '<' would be
        // stored as text and the digits and '>' would follow it.
        if (const size_t len = insertion_at(text, i, &n)) {
            // The offset is the number of bytes stored so far, so it counts the text without any
            // markers and depends on the encoding. In the German text of 400037,
            // "Quarantäne-Objekt <1> gelöscht", the point is at 18 in Latin-1 but at 19 in UTF-8,
            // where the "ä" takes two bytes. Points are listed in the order the markers stand in
            // the text, not sorted by number, and a number used twice would give two points. In
            // "<1>(<2>) failed (<3>)" the offsets are 0, 1 and 11.
            out.points.push_back({n, static_cast<uint32_t>(out.bytes.size())});
            // Steps over the marker without adding to the bytes, so two markers with nothing
            // between them would get the same offset.
            i += len;
        } else {
            // i moves by what was read, while out.bytes grows by what was written. With Latin-1
            // output the two drift apart by one for each accented letter, which is why offsets are
            // taken from out.bytes and never from i.
            i += append_character(text, i, latin1, out.bytes);
        }
    }
    // A marker at the very end has an offset equal to the length of the bytes: "Received signal
    // <1>" gives 16 bytes and a point at 16. Code that walks the points must accept that value as
    // valid. No terminating NUL is counted in the bytes.
    return out;
}

// Builds the text a reader would see, with each marker replaced by its argument. Markers count
// from 1 and args from 0, so <1> takes args[0]. "Failed to load file '<1>' (<2>)" with the
// arguments "a" and "b" gives "Failed to load file 'a' (b)". Unlike stored_form it converts
// nothing: the fixed text stays UTF-8, and the arguments go in byte for byte, so they should be
// UTF-8 too if the result is to be in one encoding.
std::string fill_in(const char *notation, const std::vector<std::string> &args)
{
    // Only this copy of the notation is scanned, never the output. An argument that itself
    // contains "<2>" therefore appears as it is and isn't replaced in turn.
    const std::string text(notation);
    // Kept apart from text so that arguments of any length can go in without moving the position
    // at which the notation is read.
    std::string out;
    // As in stored_form, each branch does its own stepping: a whole marker at once, or a single
    // byte. An empty notation skips the loop and gives an empty string.
    for (size_t i = 0; i < text.size();) {
        // Starts at 0, a number for which there is no argument; it is replaced as soon as a marker
        // is found.
        uint32_t n = 0;
        // Uses the same recognition as stored_form, so both functions agree on what is a marker
        // and what is text. The "<date>" in the usage text stays in the filled-in result too.
        if (const size_t len = insertion_at(text, i, &n)) {
            // Both bounds guard args[n - 1]. <0> has no argument, and n - 1 would wrap round to
            // the largest unsigned value; a number above args.size() would read past the end. In
            // either case nothing is put in and the marker vanishes: "'<1>' (<2>)" with the single
            // argument "a" gives "'a' ()". Surplus arguments are ignored, and one whose number
            // stands twice in the text is put in twice.
            if (n >= 1 && n <= args.size())
                out += args[n - 1];
            // Outside the bounds test on purpose: the marker is stepped over whether or not an
            // argument was found for it. If i moved only in the found case, a marker without an
            // argument would keep the loop at the same place for ever.
            i += len;
        } else {
            // Copying single bytes is enough here, unlike in stored_form, because no encoding
            // changes. The two bytes of an "ü" pass through in two rounds and stand side by side
            // again in the output.
            out += text[i++];
        }
    }
    // With no markers in the notation the result equals it byte for byte, whatever args holds;
    // with empty args the result is the text with its markers removed.
    return out;
}

// Each entry holds the message ID, the highest <n> in its texts, a flag, then the English and the
// German text. IDs rise strictly, with gaps after 400084 and 400193. When editing, keep the count
// and the markers of both languages in step: 400236 has 5 and uses <1> to <5> in each.
// Neighbouring literals join with nothing between them, so a line break needs its own \n. Blanks
// and tabs count, as stored_form keeps them. The vector is filled during dynamic initialization,
// so static initializers in other source files can't rely on its contents.
const std::vector<ExpectedMessage> kExpectedMessages = {
    {400000, 0, false, "Failed to parse PID command line option",
     "Parsen der PID-Kommandozeilenoption fehlgeschlagen"},
    {400001, 1, false, "Unrecognized command line option '<1>'", "Unbekannte Kommandozeilenoption '<1>'"},
    {400002, 2, false, "Failed to change to the working directory '<1>' (<2>)",
     "Wechsel in das Arbeitsverzeichnis '<1>' fehlgeschlagen (<2>)"},
    {400003, 2, false, "Failed to open directory '<1>' (<2>)",
     "Öffnen des Verzeichnisses '<1>' fehlgeschlagen (<2>)"},
    {400004, 2, false, "Failed to open database '<1>' (<2>)",
     "Öffnen der Datenbank '<1>' fehlgeschlagen (<2>)"},
    {400005, 2, true, "<1> failed (<2>)", "<1> fehlgeschlagen (<2>)"},
    {400006, 1, false, "Failed to create database table (<1>)",
     "Erstellen der Datenbank-Tabelle fehlgeschlagen (<1>)"},
    {400007, 1, false, "Failed to create a database trigger (<1>)",
     "Erstellen eines Datenbanktriggers fehlgeschlagen (<1>)"},
    {400008, 1, false, "Failed to create prepared statement (<1>)",
     "Erstellen eines Prepared-Statements fehlgeschlagen (<1>)"},
    {400009, 1, false, "Received signal <1>", "Signal <1> empfangen"},
    {400010, 1, false, "Failed to notify quarantine manager (<1>)",
     "Benachrichtigen des Quarantäne-Managers fehlgeschlagen (<1>)"},
    {400011, 1, false, "Failed to initialize quarantine data (<1>)",
     "Initialisieren der Quarantaene-Daten fehlgeschlagen (<1>)"},
    {400012, 1, false, "Event: <1>", "Ereignis: <1>"},
    {400013, 1, false, "File '<1>' is not a quarantine file", "Datei '<1>' ist keine Quarantäne-Datei"},
    {400014, 2, false, "Failed to load file '<1>' (<2>)", "Laden der Datei '<1>' fehlgeschlagen (<2>)"},
    {400015, 0, false, "Failed to convert tag list", "Konvertieren der Tag-Liste fehlgeschlagen"},
    {400016, 2, false, "open(<1>) failed (<2>)", "open(<1>) fehlgeschlagen (<2>)"},
    {400017, 0, false, "Failed to get item_id of last entry",
     "item_id des letzten Eintrags konnte nicht gefunden werden"},
    {400018, 0, false, "Failed to add alerts to database", "Konnte Funde nicht zur Datenbank hinzufügen"},
    {400019, 0, false, "Failed to add recipients to database",
     "Konnte Empfänger nicht zur Datenbank hinzufügen"},
    {400020, 2, false, "Failed to create socket <1> (<2>)", "Socket <1> konnte nicht erstellt werden (<2>)"},
    {400021, 3, false, "<1>(<2>) failed (<3>)", "<1>(<2>) fehlgeschlagen (<3>)"},
    {400022, 0, false, "Another qzqmd process is already running", "Es läuft schon ein qzqmd-Prozess"},
    {400023, 2, false, "Failed to lock file <1> (<2>)",
     "Datei-Lock auf Datei <1> konnte nicht gesetzt werden (<2>)"},
    {400024, 1, true, "Search failed (<1>)", "Suche fehlgeschlagen (<1>)"},
    {400025, 0, true, "unknown search key", "unbekannter Suchschluessel"},
    {400026, 0, true, "unknown search error", "unbekannter Such-Fehler"},
    {400027, 2, true, "Delivery of the email with ID <1> failed (<2>)",
     "Mail mit der ID <1> konnte nicht ausgeliefert werden (<2>)"},
    {400028, 0, false, "ID does not exist", "ID existiert nicht"},
    {400029, 0, false, "The specified ID could not be converted",
     "Angegebene ID konnte nicht konvertiert werden"},
    {400030, 1, true, "Missing argument.\nTry <1> --help for the list of known arguments.",
     "Fehlendes Argument.\n<1> --help zeigt die Liste der verfügbaren Argumente an."},
    {400031, 1, true, "Failed to determine product by executable name '<1>'",
     "Das Produkt konnte nicht anhand des Dateinamens '<1>' ermittelt werden"},
    {400032, 2, true, "Failed to reprocess the email with ID <1> (<2>)",
     "Mail mit der ID <1> konnte nicht erneut überprüft werden (<2>)"},
    {400033, 2, true,
     "Usage: <1> [ARGUMENTS] [COMMAND] [COMMAND ARGUMENTS]\n"
     "<2>\n"
     "\n"
     "Available arguments:\n"
     "  --version                        Prints the version number.\n"
     "  --help | -h                      Prints this help.\n"
     "  --force-root                     Enforces running this program as user 'root'.\n"
     "  -f                               All user requests will automatically be\n"
     "                                   answered with 'yes'.\n"
     "  -m                               Information about the quarantined emails\n"
     "                                   will be printed in a machine readable\n"
     "\t\t\t\t   format.\n"
     "  -j | --json                      list, search, count and summary print\n"
     "                                   JSON Lines: one JSON object per line (not\n"
     "                                   with -m); delete, reprocess and deliver\n"
     "                                   one line per ID with its result.\n"
     "  -n | --dry-run                   delete, reprocess and deliver only list the\n"
     "                                   items they would act on; nothing changes.\n"
     "  -i | --ids                       list, search and dry runs (-n) print only\n"
     "                                   the database IDs, one per line (not with\n"
     "                                   -m, -j or --prometheus).\n"
     "  -k | --keep-going                delete, reprocess, deliver and export go\n"
     "                                   on after a failed ID; the status is then 70.\n"
     "  -u user name                     Switch to the given user instead of\n"
     "                                   detecting the user automatically.\n"
     "  -P | --parallel N                list, search, summary and the filter\n"
     "                                   options keep up to N calls (1 to 64,\n"
     "                                   default 1) to the quarantine manager in\n"
     "                                   flight; the output stays the same. So do\n"
     "                                   the lookups of a dry run (-n) and of\n"
     "                                   'matching' (also of 'export matching',\n"
     "                                   whose emails come one at a time) and the\n"
     "                                   calls of delete, reprocess and deliver.\n"
     "  --timeout SECONDS                Each call to the quarantine manager lasts\n"
     "                                   at most SECONDS, from the connect to the\n"
     "                                   end of its answer (default 300, 0: no\n"
     "                                   limit); view and export: each wait.\n"
     "  -q | --quiet                     No progress line. Without it, list,\n"
     "                                   search, summary and long ID commands show\n"
     "                                   their progress on standard error when that\n"
     "                                   is a terminal and standard output is not.\n"
     "  --by KEY                         What summary groups the items by: alert\n"
     "                                   (the default), alert-type, sender,\n"
     "                                   sender-domain, recipient-domain or day.\n"
     "  --top N                          summary shows the N groups with most items\n"
     "                                   (1 to 10000), then one row (others) for\n"
     "                                   the items of the other groups.\n"
     "  --prometheus                     count and summary print the Prometheus\n"
     "                                   text format, as node_exporter's textfile\n"
     "                                   collector reads it (not with -m or -j).\n"
     "  --warning RANGE                  check: WARNING when the number of items lies\n"
     "  --critical RANGE                 outside RANGE (CRITICAL for --critical):\n"
     "                                   N (0 to N), N: (N or more), ~:N (at most N),\n"
     "                                   N:M, or @N:M (alert inside N to M).\n"
     "  --warning-oldest AGE             check: WARNING (CRITICAL) also when the\n"
     "  --critical-oldest AGE            oldest item is older than AGE (7d).\n"
     "  --print-alert-types              Prints a list of known alert types.\n"
     "\n"
     "Filter options (list, search, count, summary and 'matching' act only on\n"
     "the items that match them all; the same option twice: either value\n"
     "matches, and each one after --not must hold too):\n"
     "  --sender PATTERN                 The envelope sender matches PATTERN\n"
     "                                   (shell wildcards *, ? and [...], whole\n"
     "                                   value, case ignored).\n"
     "  --recipient PATTERN              Any envelope recipient matches.\n"
     "  --subject PATTERN                The subject matches.\n"
     "  --alert PATTERN                  The name of any alert matches.\n"
     "  --alert-type PATTERN             The type of any alert matches.\n"
     "  --older-than AGE                 Quarantined more than AGE ago; AGE is a\n"
     "                                   number and a unit s, m, h, d or w (7d).\n"
     "  --newer-than AGE                 Quarantined at most AGE ago.\n"
     "  --after WHEN                     Quarantined at or after WHEN: a day\n"
     "                                   (YYYY-MM-DD, its first instant) or an\n"
     "                                   instant (YYYY-MM-DDThh:mm:ss), local time.\n"
     "  --before WHEN                    Quarantined before WHEN.\n"
     "  --from PATTERN                   The header From matches.\n"
     "  --to PATTERN                     The header To matches.\n"
     "  --message-id PATTERN             The Message-ID matches.\n"
     "  --queue-id PATTERN               The queue ID matches.\n"
     "  --not                            The filter option after it matches where\n"
     "                                   it would not (recipients and alerts: when\n"
     "                                   none of them matches).\n"
     "\t\n"
     "Available commands:\n"
     "  list                             Prints information about all\n"
     "                                   quarantined emails.\n"
     "\n"
     "  view ID [ID ...]                 Display the email specified by ID using\n"
     "                                   the pager $PAGER.\n"
     "                                   If $PAGER is empty, /usr/bin/less or\n"
     "\t\t\t\t   /bin/more will be used.\n"
     "  view -                           Display the emails whose IDs are read from\n"
     "                                   standard input, one ID per line.\n"
     " \n"
     "  count                            Print the number of quarantined items.\n"
     "  summary                          Print the number of items per group (--by)\n"
     "                                   and by age, the oldest and the newest, then\n"
     "                                   the total.\n"
     "  check                            Report the number of items (those the\n"
     "                                   filter options select) as a monitoring\n"
     "                                   plugin for Nagios or Icinga: one line,\n"
     "                                   status 0 OK, 1 WARNING, 2 CRITICAL,\n"
     "                                   3 UNKNOWN (also for any failure).\n"
     "\n"
     "  delete all                       Delete all items.\n"
     "  delete ID [ID ...]               Delete items specified by database ID or\n"
     "                                   queue ID.\n"
     "  delete -                         Delete the items whose IDs are read from\n"
     "                                   standard input, one ID per line.\n"
     "  delete date:<date>               Deletes emails quarantined at a certain\n"
     "                                   date and time or during a specified period.\n"
     "  delete matching                  Delete the items that the filter options\n"
     "                                   select (at least one is needed).\n"
     "\n"
     "  search search-key=search-value   Print information about items matching\n"
     "                                   the specified key and value.\n"
     "\t\t\t\t   The following wildcards are supported\n"
     "\t\t\t\t   in search-values:\n"
     "\t\t\t\t   '*' matches any sequence of zero or more\n"
     "\t\t\t\t   characters.\n"
     "\t\t\t\t   '?' matches any single character.\n"
     "\t\t\t\t   Available keys:\n"
     "\t\t\t\t   alert_type       Searches for the alert type\n"
     "\t\t\t\t                    (e.g. worm,virus ...,\n"
     "                                                    see also\n"
     "\t\t\t\t\t\t    --print-alert-types).\n"
     "\t\t\t\t   alert_name       Searches for the alert name; the\n"
     "\t\t\t\t                    whole name must match (e.g.\n"
     "\t\t\t\t                    Eicar-Test-Signature, 'Worm/*')\n",
     "Verwendung: <1> [ARGUMENTE] [BEFEHL] [BEFEHLSARGUMENTE]\n"
     "<2>\n"
     "\n"
     "Verfügbare Argumente:\n"
     "  --version                        Gibt die Versionsnummer aus.\n"
     "  --help | -h                      Gibt diese Hilfe aus.\n"
     "  --force-root                     Erzwingt die Ausfuehrung dieses Programms\n"
     "                                   als Benutzer 'root'.\n"
     "  -f                               Alle Benutzereingaben werden automatisch\n"
     "                                   mit 'Ja' beantwortet.\n"
     "  -m                               Die Ausgabe der in der Quarantäne\n"
     "                                   befindlichen Mails erfolgt maschinenlesbar.\n"
     "  -j | --json                      list, search, count und summary geben\n"
     "                                   JSON Lines aus: ein JSON-Objekt pro Zeile\n"
     "                                   (nicht mit -m); delete, reprocess und\n"
     "                                   deliver eine Zeile pro ID mit ihrem\n"
     "                                   Ergebnis.\n"
     "  -n | --dry-run                   delete, reprocess und deliver listen nur die\n"
     "                                   Objekte auf, die sie bearbeiten würden.\n"
     "  -i | --ids                       list, search und Probeläufe (-n) geben nur\n"
     "                                   die Datenbank-IDs aus, eine pro Zeile\n"
     "                                   (nicht mit -m, -j oder --prometheus).\n"
     "  -k | --keep-going                delete, reprocess, deliver und export\n"
     "                                   machen nach einer fehlgeschlagenen ID\n"
     "                                   weiter (Status 70).\n"
     "  -u Benutzername                  Wechselt zu dem angegebenen Benutzer,\n"
     "                                   statt den Benutzer automatisch\n"
     "\t\t\t\t   herauszufinden.\n"
     "  -P | --parallel N                list, search, summary und die\n"
     "                                   Filteroptionen halten bis zu N Anfragen\n"
     "                                   (1 bis 64, Vorgabe 1) an den Quarantäne-\n"
     "                                   Manager gleichzeitig offen; die Ausgabe\n"
     "                                   bleibt dieselbe. Ebenso die Suche eines\n"
     "                                   Probelaufs (-n) und die von 'matching'\n"
     "                                   (auch von 'export matching', dessen\n"
     "                                   Mails eine nach der anderen kommen) und\n"
     "                                   die Aufrufe von delete, reprocess und\n"
     "                                   deliver.\n"
     "  --timeout SEKUNDEN               Jede Anfrage an den Quarantäne-Manager\n"
     "                                   dauert höchstens SEKUNDEN, vom Verbinden\n"
     "                                   bis zum Ende der Antwort (Vorgabe 300,\n"
     "                                   0: ohne Grenze); view und export: jedes\n"
     "                                   Warten.\n"
     "  -q | --quiet                     Keine Fortschrittszeile. Ohne die Option\n"
     "                                   zeigen list, search, summary und lange\n"
     "                                   ID-Befehle ihren Fortschritt auf der\n"
     "                                   Standardfehlerausgabe, wenn diese ein\n"
     "                                   Terminal ist und die Standardausgabe nicht.\n"
     "  --by SCHLÜSSEL                   Wonach summary die Mails gruppiert: alert\n"
     "                                   (Vorgabe), alert-type, sender,\n"
     "                                   sender-domain, recipient-domain oder day.\n"
     "  --top N                          summary zeigt die N Gruppen mit den meisten\n"
     "                                   Mails (1 bis 10000), dann eine Zeile\n"
     "                                   (übrige) für die Mails der anderen Gruppen.\n"
     "  --prometheus                     count und summary geben das Textformat\n"
     "                                   von Prometheus aus, wie es der Textfile-\n"
     "                                   Collector von node_exporter liest (nicht\n"
     "                                   mit -m oder -j).\n"
     "  --warning BEREICH                check: WARNING, wenn die Anzahl der Mails\n"
     "  --critical BEREICH               außerhalb von BEREICH liegt (CRITICAL bei\n"
     "                                   --critical): N (0 bis N), N: (N oder mehr),\n"
     "                                   ~:N (höchstens N), N:M oder @N:M (Alarm\n"
     "                                   innerhalb von N bis M).\n"
     "  --warning-oldest ALTER           check: WARNING (CRITICAL) auch, wenn die\n"
     "  --critical-oldest ALTER          älteste Mail älter als ALTER ist (7d).\n"
     "  --print-alert-types              Gibt eine Liste der bekannten\n"
     "                                   Alert-Typen aus.\n"
     "\n"
     "Filteroptionen (list, search, count, summary und 'matching' bearbeiten\n"
     "nur die Objekte, auf die alle zutreffen; dieselbe Option zweimal: einer\n"
     "der Werte genügt, und jede nach --not muss ebenfalls gelten):\n"
     "  --sender PATTERN                 Der Envelope-Absender passt zu PATTERN\n"
     "                                   (Shell-Platzhalter *, ? und [...], ganzer\n"
     "                                   Wert, Groß-/Kleinschreibung egal).\n"
     "  --recipient PATTERN              Ein beliebiger Envelope-Empfänger passt.\n"
     "  --subject PATTERN                Der Betreff passt.\n"
     "  --alert PATTERN                  Der Name eines beliebigen Alerts passt.\n"
     "  --alert-type PATTERN             Der Typ eines beliebigen Alerts passt.\n"
     "  --older-than AGE                 Vor mehr als AGE in die Quarantäne gestellt;\n"
     "                                   AGE ist eine Zahl mit einer Einheit s, m,\n"
     "                                   h, d oder w (7d).\n"
     "  --newer-than AGE                 Vor höchstens AGE in die Quarantäne gestellt.\n"
     "  --after WANN                     Zu oder nach WANN in die Quarantäne gestellt:\n"
     "                                   ein Tag (JJJJ-MM-TT, sein erster Augenblick)\n"
     "                                   oder ein Zeitpunkt (JJJJ-MM-TTThh:mm:ss),\n"
     "                                   Ortszeit.\n"
     "  --before WANN                    Vor WANN in die Quarantäne gestellt.\n"
     "  --from PATTERN                   Der Header From passt.\n"
     "  --to PATTERN                     Der Header To passt.\n"
     "  --message-id PATTERN             Die Message-ID passt.\n"
     "  --queue-id PATTERN               Die Queue-ID passt.\n"
     "  --not                            Die folgende Filteroption trifft zu, wo sie\n"
     "                                   es sonst nicht täte (Empfänger und Alerts:\n"
     "                                   wenn keiner von ihnen passt).\n"
     "\n"
     "Verfügbare Befehle:\n"
     "  list                             Gibt Informationen über alle in der\n"
     "                                   Quarantäne befindlichen Mails aus.\n"
     "\n"
     "  view ID [ID ...]                 Zeigt die Mail mit der angegebenen ID\n"
     "                                   mittels $PAGER an.\n"
     "                                   Ist $PAGER leer, wird /usr/bin/less oder\n"
     "\t\t\t\t   /bin/more verwendet.\n"
     "  view -                           Zeigt die Mails an, deren IDs von der\n"
     "                                   Standardeingabe gelesen werden (eine pro Zeile).\n"
     " \n"
     "  count                            Gibt die Anzahl der in der Quarantäne\n"
     "                                   befindlichen Mails an.\n"
     "  summary                          Gibt die Anzahl der Mails je Gruppe (--by)\n"
     "                                   und nach Alter aus, die älteste und die\n"
     "                                   neueste, dann die Summe.\n"
     "  check                            Meldet die Anzahl der Mails (der von den\n"
     "                                   Filteroptionen gewählten) als Monitoring-\n"
     "                                   Plugin für Nagios oder Icinga: eine Zeile,\n"
     "                                   Status 0 OK, 1 WARNING, 2 CRITICAL,\n"
     "                                   3 UNKNOWN (auch bei jedem Fehler).\n"
     "\n"
     "  delete all                       Löscht alle in der Quarantäne befindlichen\n"
     "                                   Mails.\n"
     "  delete ID [ID ...]               Löscht die Mails mit der angegebenen\n"
     "                                   Datenbank-ID oder der angegebenen Queue-ID.\n"
     "  delete -                         Löscht die Mails, deren IDs von der\n"
     "                                   Standardeingabe gelesen werden (eine pro Zeile).\n"
     "  delete date:<date>               Löscht Mails, die zu einem bestimmten\n"
     "                                   Zeitpunkt oder innerhalb eines bestimmten\n"
     "\t\t\t\t   Zeitraums unter Quarantäne gestellt wurden.\n"
     "  delete matching                  Löscht die von den Filteroptionen\n"
     "                                   ausgewählten Mails (mindestens eine nötig).\n"
     "\n"
     "  reprocess ID [ID ...]            Scannt die Mails mit der angegebenen\n"
     "                                   ID erneut.\n"
     "\n"
     "  search search-key=search-value   Gibt Informationen über Mails aus, die dem\n"
     "                                   angegebenen Suchschlüssel und dem\n"
     "\t\t\t\t   angegebenen Suchwert entsprechen.\n"
     "\t\t\t\t   Für den Suchwert können die folgenden\n"
     "\t\t\t\t   Platzhalter verwendet werden:\n"
     "\t\t\t\t   '*' kein oder mehrere Zeichen\n"
     "\t\t\t\t   '?' ein einzelnes Zeichen\n"
     "\t\t\t\t   Verfügbare Suchschlüssel:\n"
     "\t\t\t\t   alert_type       Sucht nach dem Alert-Typ\n"
     "\t\t\t\t                    (Z.B. worm,virus usw. \n"
     "                                                    Siehe --print-alert-types).\n"
     "\t\t\t\t   alert_name       Sucht nach dem Alert-Namen; der\n"
     "\t\t\t\t                    ganze Name muss passen (z.B.\n"
     "\t\t\t\t                    Eicar-Test-Signature, 'Worm/*')\n"
     "  \n"},
    {400034, 0, true,
     "  reprocess ID [ID ...]            Scan the email specified by ID again.\n"
     "  reprocess -                      Scan the emails whose IDs are read from\n"
     "                                   standard input, one ID per line.\n"
     "  reprocess matching               Scan the items that the filter options\n"
     "                                   select again.\n"
     "  deliver ID [ID ...]              Deliver the email specified by ID.\n"
     "  deliver -                        Deliver the emails whose IDs are read from\n"
     "                                   standard input, one ID per line; needs -f.\n"
     "  deliver matching                 Deliver the items that the filter options\n"
     "                                   select; needs -f.\n"
     "  export ID                        Write the email specified by ID to standard\n"
     "                                   output as stored (never to a terminal).\n"
     "  export ID ID [ID ...]            Write the emails as one mailbox (mboxrd).\n"
     "  export -                         Write the emails whose IDs are read from\n"
     "                                   standard input as one mailbox.\n"
     "  export matching                  Write the items that the filter options\n"
     "                                   select as one mailbox.\n"
     "\t",
     "  reprocess ID [ID ...]            Veranlasst erneuten Scan der Mail\n"
     "                                   mit der angegebenen ID.\n"
     "  reprocess -                      Veranlasst erneuten Scan der Mails, deren\n"
     "                                   IDs von der Standardeingabe gelesen werden.\n"
     "  reprocess matching               Veranlasst erneuten Scan der von den\n"
     "                                   Filteroptionen ausgewählten Mails.\n"
     "  deliver ID [ID ...]              Veranlasst die Auslieferung\n"
     "                                   der Mail mit der angegebenen ID.\n"
     "  deliver -                        Veranlasst die Auslieferung der Mails, deren\n"
     "                                   IDs von der Standardeingabe gelesen werden;\n"
     "                                   erfordert -f.\n"
     "  deliver matching                 Veranlasst die Auslieferung der von den\n"
     "                                   Filteroptionen ausgewählten Mails;\n"
     "                                   erfordert -f.\n"
     "  export ID                        Schreibt die Mail mit der angegebenen ID\n"
     "                                   unverändert auf die Standardausgabe\n"
     "                                   (nie auf ein Terminal).\n"
     "  export ID ID [ID ...]            Schreibt die Mails als ein Postfach (mboxrd).\n"
     "  export -                         Schreibt die Mails, deren IDs von der\n"
     "                                   Standardeingabe gelesen werden, als Postfach.\n"
     "  export matching                  Schreibt die von den Filteroptionen\n"
     "                                   ausgewählten Mails als ein Postfach.\n"},
    {400035, 0, true,
     "\n"
     "Description:\n"
     "qzqmc-mgt is used to manage emails quarantined by Tarnis Kelvorn Postmire.\n"
     "If called without any arguments, information about all quarantined emails\n"
     "will be displayed.",
     "\n"
     "Beschreibung:\n"
     "qzqmc-mgt ist ein Programm zur Verwaltung der von Tarnis Kelvorn Postmire\n"
     "in die Quarantäne verschobenen Mails.\n"
     "Wird qzqmc-mgt ohne Argumente aufgerufen, werden Informationen über alle\n"
     "in der Quarantäne befindlichen Mails ausgegeben."},
    {400036, 2, true, "Failed to delete the email with queue ID <1> (<2>)",
     "Mail mit der Queue-ID <1> konnte nicht gelöscht werden (<2>)"},
    {400037, 1, true, "Deleted quarantine object <1>", "Quarantäne-Objekt <1> gelöscht"},
    {400038, 0, true, "Deleted all quarantine objects", "Alle Quarantäne-Objekte gelöscht"},
    {400039, 1, true, "Failed to delete all quarantine objects (<1>)",
     "Es konnten nicht alle Quarantäne-Objekte gelöscht werden (<1>)"},
    {400040, 2, true, "Failed to display quarantine object <1> (<2>)",
     "Quarantäne-Objekt <1> konnte nicht angezeigt werden (<2>)"},
    {400041, 1, true, "Failed to parse date or time specification '<1>'",
     "Datums- oder Zeitangabe '<1>' konnte nicht geparst werden"},
    {400042, 2, true, "Failed to delete emails by date or time specification '<1>' (<2>)",
     "Mails konnten nicht anhand der Datums- oder Zeitangabe '<1>' gelöscht werden (<2>)"},
    {400043, 0, true,
     "You are trying to deliver emails that might contain malware!\nDo you really wish to continue? [y/N] ",
     "Sie versuchen Mails auszuliefern, die möglicherweise infiziert sind!\nMöchten Sie trotzem fortfahren? "
     "[y/N] "},
    {400044, 1, false, "The <1> queue could not be notified about its new item count.",
     "The <1> queue could not be notified about its new item count."},
    {400045, 3, false, "The user '<1>' does not have read/write permission on the directory '<2>' (<3>)",
     "Der Benutzer '<1>' hat keine Lese- und/oder Schreibberechtigung auf das Verzeichnis '<2>' (<3>)"},
    {400046, 3, false, "The user '<1>' does not have read/write permission on the database '<2>' (<3>)",
     "Der Benutzer '<1>' hat keine Lese- und/oder Schreibberechtigung auf die Datenbank '<2>' (<3>)"},
    {400047, 1, false, "Received unexpected signal <1> (signal was ignored)",
     "Unerwartetes Signal <1> empfangen (Signal wurde ignoriert)"},
    {400048, 2, true, "Unrecognized option '<1>'.\nTry '<2> --help' for the list of available options.",
     "Unbekannte Option '<1>'.\n'<2> --help' zeigt die Liste der verfügbaren Optionen an."},
    {400049, 2, true,
     "Option '<1>' requires an argument.\nTry '<2> --help' for the list of available arguments for this "
     "option.",
     "Option '<1>' benötigt ein Argument.\n'<2> --help' zeigt die Liste der verfügbaren Argumente für diese "
     "Option an."},
    {400050, 1, true, "Failed to get list of alert types (<1>)",
     "Konnte die Liste der Alert-Typen nicht ermitteln (<1>)"},
    {400051, 0, true, "Success", "Erfolgreich"},
    {400052, 0, true, "Bad parameter", "Falscher Parameter"},
    {400053, 0, true, "IPC error", "IPC-Fehler"},
    {400054, 0, true, "Failed to convert IPC data", "Konvertieren der IPC-Daten fehlgeschlagen"},
    {400055, 0, true, "No more alerts available", "Es sind keine Funde mehr übrig"},
    {400056, 0, true, "Missing node", "Fehlender Knoten"},
    {400057, 0, true, "Missing alert", "Fund fehlt"},
    {400058, 0, true, "Failed to remove file", "Konnte Datei nicht entfernen"},
    {400059, 0, true, "No such quarantine item", "Quarantäne-Element wurde nicht gefunden"},
    {400060, 0, true, "Unknown Error", "Unbekannter Fehler"},
    {400061, 0, true, "Not enough memory", "Zu wenig Speicher"},
    {400062, 0, true, "Database error", "Datenbank-Fehler"},
    {400063, 0, true, "File error", "Dateifehler"},
    {400064, 0, true, "Quarantine item already exists", "Quarantäne-Element existiert schon"},
    {400065, 0, true, "Failed to open quarantine file", "Konnte Quarantäne-Datei nicht öffnen"},
    {400066, 0, true, "Failed to parse timestamp", "Konnte Datumsstempel nicht analysieren"},
    {400067, 0, true, "Failed to create query condition", "Konnte Abfrage-Bedingung nicht erstellen"},
    {400068, 0, true, "Failed to delete quarantine item", "Löschen des Quarantäne-Elements fehlgeschlagen"},
    {400069, 0, true, "Failed to create pipe", "Konnte Pipe nicht erstellen"},
    {400070, 0, true, "Operating system error", "Betriebssystemfehler"},
    {400071, 0, true, "Child process failed", "Kindprozess fehlgeschlagen"},
    {400072, 0, true, "Child process received signal", "Der Kindprozess hat ein Signal empfangen"},
    {400073, 0, true, "Failed to wait for child process", "Warten auf den Kindprozess ist fehlgeschlagen"},
    {400074, 0, true, "No program found that can be used to view the quarantine item",
     "Es konnte kein Programm gefunden werden, um das Quarantäne-Element zu anzuzeigen"},
    {400075, 0, true, "Failed to restore quarantine item",
     "Wiederherstellen des Quarantäne-Elements fehlgeschlagen"},
    {400076, 0, true, "Failed to get file name", "Dateiname konnte nicht ermittelt werden"},
    {400077, 0, true, "Failed to read quarantine file", "Konnte Quarantäne-Datei nicht lesen"},
    {400078, 0, true, "Failed to get alert information from database",
     "Konnte keine Informationen über Funde aus der Datenbank lesen"},
    {400079, 0, true, "Failed to remove quarantine entry", "Konnte Quarantäne-Eintrag nicht entfernen"},
    {400080, 0, true, "No items available", "Keine Quarantäne-Einträge vorhanden"},
    {400081, 0, true, "Generic error", "Generischer Fehler"},
    {400082, 0, true, "Version mismatch", "Version inkompatibel"},
    {400083, 0, true, "Recipients missing", "Empfänger fehlen"},
    {400084, 0, true, "Invalid search info", "Ungülte Such-Information"},
    {400150, 1, true, "Failed to create confirmation message (internal error: <1>)",
     "Erstellen der Bestätigungs-Meldung fehlgeschlagen (Interner Fehler: <1>)"},
    {400151, 1, true, "Initiated delivery of email with ID <1>",
     "Auslieferung der Mail mit der ID <1> wurde veranlasst"},
    {400152, 1, true,
     "The quarantine manager 'qzqmd' is not running (socket file <1> is missing).\nIf you want to use the "
     "advanced quarantine manager and its client 'qzqmc-mgt',\nset the configuration option "
     "'EnableLegacyQuarantine' to 'no' and restart Postmire.\nOtherwise use 'qzpostmire.bin --qzq'.",
     "Der Quarantäne-Manager 'qzqmd' läuft nicht (Socket-Datei <1> fehlt).\nSetzen Sie die Option "
     "'EnableLegacyQuarantine' to 'no' und starten\nSie Postmire neu, falls Sie den Quarantäne-Manager "
     "Advanced und\ndas Client-Programm 'qzqmc-mgt' benutzen möchten.\nFalls nicht, verwenden Sie bitte "
     "'qzpostmire.bin --qzq'."},
    {400153, 0, true, "Too many arguments", "Zu viele Argumente"},
    {400154, 0, true, "Quarantine is empty", "Die Quarantäne ist leer"},
    {400155, 1, true, "Unknown command '<1>'", "Unbekanntes Kommando '<1>'"},
    {400156, 0, true, "Unknown error during version check",
     "Beim Prüfen der Versionsnummer ist ein unbekannter Fehler aufgetreten"},
    {400157, 2, true, "Failed to connect to qzqmd at <1> (<2>)",
     "Verbindung zu qzqmd an <1> fehlgeschlagen (<2>)"},
    {400158, 0, true, "Failed to receive alerts", "Empfangen der Funde fehlgeschlagen"},
    {400159, 0, true, "Failed to receive recipient addresses",
     "Empfangen der Adressliste der Empfänger fehlgeschlagen"},
    {400160, 0, true, "Failed to receive recipient address",
     "Empfangen der Empfänger-Adresse fehlgeschlagen"},
    {400161, 1, false, "Failed to create signal handler thread (<1>)",
     "Konnte Signal-Thread nicht erstellen (<1>)"},
    {400162, 1, true,
     "Invalid ID '<1>' specified.\nPlease specify either an ID (e.g. 123) or a Queue-ID (e.g. "
     "16358-mHMeQX).\nYou can use the command 'list' to get a list of quarantined emails.",
     "Ungültige ID '<1>' angegeben.\nBitte geben Sie entweder eine ID (z. B. 123) oder eine Queue-ID (z. B. "
     "16358-mHMeQX) an.\nSie können den Befehl 'list' verwenden, um sich eine Liste der in Quarantäne "
     "befindlichen ausgeben zu lassen."},
    {400163, 0, true, "Unexpected database result", "Unerwartetes Ergebnis der Datenbankabfrage"},
    {400164, 1, true, "Failed to get item IDs (<1>)",
     "Konnte die IDs der Quarantäne-Einträge nicht ermitteln (<1>)"},
    {400165, 2, false, "Failed to delete file <1> (<2>)", "Datei <1> konnte nicht gelöscht werden (<2>)"},
    {400166, 1, false, "Failed to delete all files (<1>) - deleting table contents anyway!",
     "Es konnten nicht alle Dateien gelöscht werden (<1>) - Tabellen-Inhalte werden trotzdem gelöscht!"},
    {400167, 1, false, "Failed to delete table contents (<1>)",
     "Tabellen-Inhalt konnte nicht gelöscht werden (<1>)"},
    {400168, 0, false, "Internal error (bad parameter)", "Interner Fehler (Falscher Parameter)"},
    {400169, 1, false, "Failed to process quarantine directory (error: <1>)",
     "Abarbeiten des Quarantäne-Verzeichnisses fehlgeschlagen (Fehler: <1>)"},
    {400170, 2, false, "Failed to access database file '<1>' (<2>)",
     "Zugriff auf die Datenbank-Datei '<1>' fehlgeschlagen (<2>)"},
    {400171, 0, false, "Database I/O error occurred",
     "I/O-Fehler beim Zugriff auf die Datenbank aufgetreten"},
    {400172, 0, false,
     "The database file 'qzqm.db' will be deleted\nbefore it gets rebuilt.\nDo you wish to continue? [y/N] ",
     "Die Datenbankdatei 'qzqm.db' wird gelöscht,\nbevor sie neu gebaut wird.\nMöchten Sie fortfahren? "
     "[y/N] "},
    {400173, 1, false, "Processing quarantine file <1>", "Verarbeite Quarantäne-Datei <1>"},
    {400174, 1, false,
     "Failed to process quarantine file '<1>'.\nPlease check your syslog log files (facility 'daemon') for "
     "details.",
     "Verarbeiten der Quarantäne-Datei '<1>' fehlgeschlagen.\nDetails finden Sie im System-Log "
     "(Facility'daemon')."},
    {400175, 0, false,
     "Fatal error: Failed to process quarantine directory. Quarantine files will not be processed anymore!",
     "Fataler Fehler: Abarbeiten des Quarantäne-Verzeichnisses fehlgeschlagen. Quarantäne-Dateien werden "
     "nicht mehr verarbeitet!"},
    {400176, 1, false, "Processing sub directory '<1>' ...", "Bearbeite Unterverzeichnis '<1>' ..."},
    {400177, 1, false, "Processed sub directory '<1>'.", "Unterverzeichnis '<1>' bearbeitet."},
    {400178, 0, false, "Database has been rebuilt.", "Datenbank wurde neu gebaut."},
    {400179, 0, false, "An error occurred while rebuilding the database.",
     "Beim Wiederaufbau der Datenbank ist ein Fehler aufgetreten."},
    {400180, 0, false, "No quarantine files found to be added to the database.",
     "Es wurden keine Quarantäne-Dateien gefunden, die zur Datenbank hinzugefügt werden könnten."},
    {400181, 1, true, "User <1> does not exist", "Der Benutzer <1> existiert nicht"},
    {400182, 1, true, "Failed to write the output (<1>)",
     "Die Ausgabe konnte nicht geschrieben werden (<1>)"},
    {400183, 1, true,
     "Options '-j' and '-m' cannot be used together.\nTry '<1> --help' for the list of available options.",
     "Die Optionen '-j' und '-m' können nicht zusammen verwendet werden.\n'<1> --help' zeigt die Liste der "
     "verfügbaren Optionen an."},
    {400184, 0, true,
     "'deliver -' reads the IDs from standard input and needs the option -f to confirm the delivery.",
     "'deliver -' liest die IDs von der Standardeingabe und benötigt die Option -f, um die Auslieferung zu "
     "bestätigen."},
    {400185, 1, true, "Failed to read IDs from standard input (<1>)",
     "Die IDs konnten nicht von der Standardeingabe gelesen werden (<1>)"},
    {400186, 3, true, "The process answering on <1> runs as user ID <2>, not as the expected user ID <3>",
     "Der Prozess, der an <1> antwortet, läuft unter der Benutzer-ID <2>, nicht unter der erwarteten "
     "Benutzer-ID <3>"},
    {400187, 0, true,
     "Accepted forms: date:YYYY-MM-DD, date:YYYY-MM-DDThh:mm:ss, date:START/END (local time from 1970 to "
     "2106, "
     "START not after END)",
     "Zulässige Formen: date:JJJJ-MM-TT, date:JJJJ-MM-TTThh:mm:ss, date:BEGINN/ENDE (Ortszeit von 1970 bis "
     "2106, "
     "BEGINN nicht nach ENDE)"},
    {400188, 1, true, "Would delete <1> quarantine objects", "Würde <1> Quarantäne-Objekte löschen"},
    {400189, 1, true, "Would reprocess <1> quarantine objects",
     "Würde <1> Quarantäne-Objekte erneut überprüfen"},
    {400190, 1, true, "Would deliver <1> quarantine objects", "Würde <1> Quarantäne-Objekte ausliefern"},
    {400191, 3, true, "Deleted <1> of <2> quarantine objects; <3> failed",
     "<1> von <2> Quarantäne-Objekten gelöscht; <3> fehlgeschlagen"},
    {400192, 3, true, "Reprocessed <1> of <2> quarantine objects; <3> failed",
     "<1> von <2> Quarantäne-Objekten erneut überprüft; <3> fehlgeschlagen"},
    {400193, 3, true, "Initiated delivery of <1> of <2> quarantine objects; <3> failed",
     "Auslieferung von <1> von <2> Quarantäne-Objekten veranlasst; <3> fehlgeschlagen"},
    {400200, 3, true,
     "Invalid value '<1>' for option '<2>': a number from 1 to 64 is expected.\nTry '<3> --help' for the "
     "list of "
     "available options.",
     "Ungültiger Wert '<1>' für die Option '<2>': erwartet wird eine Zahl von 1 bis 64.\n'<3> --help' zeigt "
     "die "
     "Liste der verfügbaren Optionen an."},
    {400201, 4, true, "<1> of <2> items, <3> items/s, <4> left",
     "<1> von <2> Einträgen, <3> Einträge/s, noch <4>"},
    {400202, 2, true, "<1> of <2> items", "<1> von <2> Einträgen"},
    {400203, 2, true, "<1> of <2> IDs done", "<1> von <2> IDs erledigt"},
    {400204, 1, true, "<1> IDs done", "<1> IDs erledigt"},
    {400205, 0, true,
     "Refusing to write emails to a terminal: they may hold escape sequences.\nUse 'view' to read an email, "
     "or redirect the output of 'export' to a file or a pipe.",
     "Mails werden nicht auf ein Terminal geschrieben, denn sie können Steuersequenzen enthalten.\nZum Lesen "
     "einer Mail 'view' verwenden oder die Ausgabe von 'export' in eine Datei oder Pipe umleiten."},
    {400206, 3, true,
     "Invalid age '<1>' for option '<2>': a positive whole number and one unit (s, m, h, d or w) is "
     "expected, "
     "such as 90m, 36h or 7d, reaching back no further than 1970.\nTry '<3> --help' for the list of "
     "available "
     "options.",
     "Ungültiges Alter '<1>' für die Option '<2>': erwartet wird eine positive ganze Zahl mit einer Einheit "
     "(s, "
     "m, h, d oder w), etwa 90m, 36h oder 7d, die nicht vor 1970 zurückreicht.\n'<3> --help' zeigt die Liste "
     "der verfügbaren Optionen an."},
    {400207, 2, true,
     "'<1> matching' acts on the items that the filter options select, and none is given (to delete "
     "everything, use 'delete all').\nTry '<2> --help' for the list of available options.",
     "'<1> matching' bearbeitet die von den Filteroptionen ausgewählten Objekte, aber keine Filteroption ist "
     "angegeben (alles löscht 'delete all').\n'<2> --help' zeigt die Liste der verfügbaren Optionen an."},
    {400208, 2, true,
     "The filter options select the items of list, search, count, summary and 'matching'; '<1>' does not "
     "select.\nTry "
     "'<2> --help' for the list of available options.",
     "Die Filteroptionen wählen die Objekte von list, search, count, summary und 'matching' aus; '<1>' wählt "
     "nicht "
     "aus.\n'<2> --help' zeigt die Liste der verfügbaren Optionen an."},
    {400209, 0, true,
     "'deliver matching' acts on every matching item without a question and needs the option -f to confirm "
     "the delivery.",
     "'deliver matching' bearbeitet jedes passende Objekt ohne Rückfrage und benötigt die Option -f, um die "
     "Auslieferung zu bestätigen."},
    {400210, 2, true,
     "Invalid value '<1>' for option '--by': alert, alert-type, sender, sender-domain, recipient-domain or "
     "day is expected.\nTry '<2> --help' for the list of available options.",
     "Ungültiger Wert '<1>' für die Option '--by': erwartet wird alert, alert-type, sender, sender-domain, "
     "recipient-domain oder day.\n'<2> --help' zeigt die Liste der verfügbaren Optionen an."},
    {400211, 1, true, "<1>\titems\t1h\t1d\t7d\t30d\tolder\toldest\tnewest",
     "<1>\tAnzahl\t1h\t1d\t7d\t30d\tälter\tälteste\tneueste"},
    {400212, 0, true, "TOTAL", "GESAMT"},
    {400213, 3, true,
     "Option '<1>' cannot be used with the command '<2>'.\nTry '<3> --help' for the list of available "
     "options.",
     "Die Option '<1>' kann nicht mit dem Befehl '<2>' verwendet werden.\n'<3> --help' zeigt die Liste der "
     "verfügbaren Optionen an."},
    {400214, 3, true,
     "Options '<1>' and '<2>' cannot be used together.\nTry '<3> --help' for the list of available options.",
     "Die Optionen '<1>' und '<2>' können nicht zusammen verwendet werden.\n'<3> --help' zeigt die Liste der "
     "verfügbaren Optionen an."},
    {400215, 1, true, "Failed to make a pseudo-terminal for the pager (<1>)",
     "Pseudo-Terminal für den Pager konnte nicht angelegt werden (<1>)"},
    {400216, 1, true, "Failed to make a pipe for the pager (<1>)",
     "Pipe für den Pager konnte nicht angelegt werden (<1>)"},
    {400217, 1, true, "Failed to start a process for the pager (<1>)",
     "Prozess für den Pager konnte nicht gestartet werden (<1>)"},
    {400218, 1, true, "qzqmc-audit: <1>", "qzqmc-audit: <1>"},
    {400219, 1, true, "<1> arrived while the call was in flight; outcome unknown",
     "<1> kam, während der Aufruf lief; Ergebnis unbekannt"},
    {400220, 2, true, "qzqmd at <1> did not answer within <2> seconds",
     "qzqmd an <1> hat nicht innerhalb von <2> Sekunden geantwortet"},
    {400221, 3, true,
     "Invalid value '<1>' for option '<2>': a number of seconds from 0 to 2147483 is expected.\nTry '<3> "
     "--help' for the list of available options.",
     "Ungültiger Wert '<1>' für die Option '<2>': erwartet wird eine Anzahl Sekunden von 0 bis "
     "2147483.\n'<3> "
     "--help' zeigt die Liste der verfügbaren Optionen an."},
    {400222, 2, true, "Failed to export quarantine object <1> (<2>)",
     "Quarantäne-Objekt <1> konnte nicht exportiert werden (<2>)"},
    {400223, 2, true, "Failed to receive quarantine object <1> (<2>)",
     "Quarantäne-Objekt <1> konnte nicht empfangen werden (<2>)"},
    {400224, 1, true, "Options go before the command: <1>", "Optionen stehen vor dem Befehl: <1>"},
    {400225, 0, true, "qzqmc-mgt must run as root (or as a member of the socket's group)",
     "qzqmc-mgt muss als root laufen (oder als Mitglied der Gruppe des Sockets)"},
    {400226, 2, true, "Failed to inspect quarantine object <1> (<2>)",
     "Quarantäne-Objekt <1> konnte nicht untersucht werden (<2>)"},
    {400227, 2, true, "it has no part <1>; its parts are: <2>",
     "es hat keinen Teil <1>; seine Teile sind: <2>"},
    {400228, 3, true,
     "Invalid value '<1>' for option '<2>': a number of lines from 0 to 1000000 is expected.\nTry '<3> "
     "--help' for the list of available options.",
     "Ungültiger Wert '<1>' für die Option '<2>': erwartet wird eine Anzahl Zeilen von 0 bis 1000000.\n'<3> "
     "--help' zeigt die Liste der verfügbaren Optionen an."},
    {400229, 3, true,
     "Invalid value '<1>' for option '<2>': a part number such as 1 or 2.1 is expected.\nTry '<3> --help' "
     "for the list of available options.",
     "Ungültiger Wert '<1>' für die Option '<2>': erwartet wird eine Teilnummer wie 1 oder 2.1.\n'<3> "
     "--help' zeigt die Liste der verfügbaren Optionen an."},
    {400230, 0, true,
     "  inspect ID [ID ...]              Show what the email is without its source:\n                        "
     "           the item, the decoded headers, the parts\n                                   with types "
     "(declared and detected), names,\n                                   sizes and SHA-256, the text and "
     "the links\n                                   (defanged). -j: one JSON object per email;\n             "
     "                      -m: one CSV row per part. Read-only; -k\n                                   goes "
     "on past a failed ID, -P N fetches N\n                                   emails at once in the order "
     "given.\n  inspect -                        Inspect the emails whose IDs are read from\n                "
     "                   standard input, one ID per line.\n  inspect matching                 Inspect the "
     "items that the filter options\n                                   select.\n  --part PART export ID     "
     "       Write the decoded content of one part\n                                   (numbered as inspect "
     "shows it, e.g. 1.2)\n                                   to standard output: the attachment itself,\n   "
     "                                malware included (never to a terminal).\n\nOptions of inspect and "
     "export:\n  --lines N                        inspect shows at most N lines of the text\n                "
     "                   (default 40, 0: all).\n  --part PART                      export writes this part, "
     "decoded.\n",
     "  inspect ID [ID ...]              Zeigt, was die E-Mail ist, ohne ihren\n                             "
     "      Quelltext: das Objekt, die dekodierten\n                                   Kopfzeilen, die Teile "
     "mit Typen (angegeben\n                                   und erkannt), Namen, Größen und SHA-256,\n    "
     "                               den Text und die Links (entschärft).\n                                  "
     " -j: ein JSON-Objekt je E-Mail; -m: eine\n                                   CSV-Zeile je Teil. Nur "
     "lesend; -k macht\n                                   nach einer gescheiterten ID weiter, -P N\n        "
     "                           holt N E-Mails zugleich, in der\n                                   "
     "angegebenen Reihenfolge.\n  inspect -                        Untersucht die E-Mails, deren IDs von "
     "der\n                                   Standardeingabe gelesen werden, eine ID je\n                   "
     "                Zeile.\n  inspect matching                 Untersucht die Objekte, die die Filter-\n   "
     "                                optionen auswählen.\n  --part TEIL export ID            Schreibt den "
     "dekodierten Inhalt eines\n                                   Teils (nummeriert wie inspect ihn "
     "zeigt,\n                                   z. B. 1.2) auf die Standardausgabe: den\n                   "
     "                Anhang selbst, Schadsoftware inbegriffen\n                                   (nie auf "
     "ein Terminal).\n\nOptionen von inspect und export:\n  --lines N                        inspect zeigt "
     "höchstens N Zeilen des\n                                   Textes (Vorgabe 40, 0: alle).\n  --part "
     "TEIL                      export schreibt diesen Teil, dekodiert.\n"},
    {400231, 2, true, "Failed to parse date or time specification '<1>' of option '<2>'",
     "Datums- oder Zeitangabe '<1>' der Option '<2>' konnte nicht geparst werden"},
    {400232, 1, true,
     "Accepted forms: YYYY-MM-DD, YYYY-MM-DDThh:mm:ss (local time from 1970 to 2106).\nTry '<1> --help' for "
     "the list of available options.",
     "Zulässige Formen: JJJJ-MM-TT, JJJJ-MM-TTThh:mm:ss (Ortszeit von 1970 bis 2106).\n'<1> --help' zeigt "
     "die "
     "Liste der verfügbaren Optionen an."},
    {400233, 1, true,
     "Option '--not' must be followed by a filter option, whose match it negates.\nTry '<1> --help' for the "
     "list of available options.",
     "Auf die Option '--not' muss eine Filteroption folgen, deren Treffer sie umkehrt.\n'<1> --help' zeigt "
     "die "
     "Liste der verfügbaren Optionen an."},
    {400234, 3, true,
     "Invalid value '<1>' for option '<2>': a number from 1 to 10000 is expected.\nTry '<3> --help' for the "
     "list of available options.",
     "Ungültiger Wert '<1>' für die Option '<2>': erwartet wird eine Zahl von 1 bis 10000.\n'<3> --help' "
     "zeigt die Liste der verfügbaren Optionen an."},
    {400235, 0, true, "(others)", "(übrige)"},
    {400236, 5, true, "Deleted <1> of <2> quarantine objects; <3> failed; interrupted after <4> of <5>",
     "<1> von <2> Quarantäne-Objekten gelöscht; <3> fehlgeschlagen; unterbrochen nach <4> von <5>"},
    {400237, 4, true, "Deleted <1> of <2> quarantine objects; <3> failed; interrupted after <4> IDs",
     "<1> von <2> Quarantäne-Objekten gelöscht; <3> fehlgeschlagen; unterbrochen nach <4> IDs"},
    {400238, 5, true, "Reprocessed <1> of <2> quarantine objects; <3> failed; interrupted after <4> of <5>",
     "<1> von <2> Quarantäne-Objekten erneut überprüft; <3> fehlgeschlagen; unterbrochen nach <4> von <5>"},
    {400239, 4, true, "Reprocessed <1> of <2> quarantine objects; <3> failed; interrupted after <4> IDs",
     "<1> von <2> Quarantäne-Objekten erneut überprüft; <3> fehlgeschlagen; unterbrochen nach <4> IDs"},
    {400240, 5, true,
     "Initiated delivery of <1> of <2> quarantine objects; <3> failed; interrupted after <4> of <5>",
     "Auslieferung von <1> von <2> Quarantäne-Objekten veranlasst; <3> fehlgeschlagen; unterbrochen nach <4> "
     "von <5>"},
    {400241, 4, true,
     "Initiated delivery of <1> of <2> quarantine objects; <3> failed; interrupted after <4> IDs",
     "Auslieferung von <1> von <2> Quarantäne-Objekten veranlasst; <3> fehlgeschlagen; unterbrochen nach <4> "
     "IDs"},
    {400242, 1, true, "<1> items in quarantine", "<1> Objekte in Quarantäne"},
    {400243, 2, true, "<1> items in quarantine matching <2>",
     "<1> Objekte in Quarantäne, die <2> entsprechen"},
    {400244, 1, true, "the oldest quarantined <1> s ago", "das älteste vor <1> s in Quarantäne genommen"},
    {400245, 3, true,
     "Invalid range '<1>' for option '<2>': N, N:, ~:N, N:M or @N:M is expected (whole numbers, the start "
     "not above the end).\nTry '<3> --help' for the list of available options.",
     "Ungültiger Bereich '<1>' für die Option '<2>': erwartet wird N, N:, ~:N, N:M oder @N:M (ganze Zahlen, "
     "der Anfang nicht über dem Ende).\n'<3> --help' zeigt die Liste der verfügbaren Optionen an."},
    {400246, 0, true, "Failed to count the quarantine items",
     "Die Quarantäne-Objekte konnten nicht gezählt werden"},
    {400247, 1, true, "qzqmc-mgt ended with status <1>", "qzqmc-mgt endete mit dem Status <1>"},
    {400248, 0, true, "The pager cannot be started: PAGER is set but empty",
     "Der Pager kann nicht gestartet werden: PAGER ist gesetzt, aber leer"},
    {400249, 1, true, "The pager '<1>' cannot be started: not found along PATH",
     "Der Pager '<1>' kann nicht gestartet werden: nicht im PATH gefunden"},
    {400250, 1, true, "The pager '<1>' cannot be started: not executable",
     "Der Pager '<1>' kann nicht gestartet werden: nicht ausführbar"},
    {400251, 2, true, "The pager '<1>' cannot be started (<2>)",
     "Der Pager '<1>' kann nicht gestartet werden (<2>)"},
    {400252, 0, true,
     "The part of the client under the daemon's account was stopped after its pager had ended, and was ended",
     "Der Teil des Clients unter dem Konto des Daemons wurde angehalten, nachdem sein Pager geendet hatte, "
     "und "
     "wurde beendet"},
};

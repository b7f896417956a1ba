"""The client's options end to end: what each option does, the option
syntax (groups, arguments, long names, where the options end), the help
text in both languages and through other program names, --version and
--print-alert-types, and the option errors with their exit status 64."""

import os
import unittest

import harness
from harness import SharedDaemonTestCase, run_client, run_client_german

IS_ROOT = os.geteuid() == 0

# The texts of the usage message: <1> is the program name, <2> the description.
USAGE_EN = (
    'Usage: <1> [ARGUMENTS] [COMMAND] [COMMAND ARGUMENTS]\n'
    '<2>\n'
    '\n'
    'Available arguments:\n'
    '  --version                        Prints the version number.\n'
    '  --help | -h                      Prints this help.\n'
    "  --force-root                     Enforces running this program as user 'root'.\n"
    '  -f                               All user requests will automatically be\n'
    "                                   answered with 'yes'.\n"
    '  -m                               Information about the quarantined emails\n'
    '                                   will be printed in a machine readable\n'
    '\t\t\t\t   format.\n'
    '  -j | --json                      list, search, count and summary print\n'
    '                                   JSON Lines: one JSON object per line (not\n'
    '                                   with -m); delete, reprocess and deliver\n'
    '                                   one line per ID with its result.\n'
    '  -n | --dry-run                   delete, reprocess and deliver only list the\n'
    '                                   items they would act on; nothing changes.\n'
    '  -i | --ids                       list, search and dry runs (-n) print only\n'
    '                                   the database IDs, one per line (not with\n'
    '                                   -m, -j or --prometheus).\n'
    '  -k | --keep-going                delete, reprocess, deliver and export go\n'
    '                                   on after a failed ID; the status is then 70.\n'
    '  -u user name                     Switch to the given user instead of\n'
    '                                   detecting the user automatically.\n'
    '  -P | --parallel N                list, search, summary and the filter\n'
    '                                   options keep up to N calls (1 to 64,\n'
    '                                   default 1) to the quarantine manager in\n'
    '                                   flight; the output stays the same. So do\n'
    '                                   the lookups of a dry run (-n) and of\n'
    "                                   'matching' (also of 'export matching',\n"
    '                                   whose emails come one at a time) and the\n'
    '                                   calls of delete, reprocess and deliver.\n'
    '  --timeout SECONDS                Each call to the quarantine manager lasts\n'
    '                                   at most SECONDS, from the connect to the\n'
    '                                   end of its answer (default 300, 0: no\n'
    '                                   limit); view and export: each wait.\n'
    '  -q | --quiet                     No progress line. Without it, list,\n'
    '                                   search, summary and long ID commands show\n'
    '                                   their progress on standard error when that\n'
    '                                   is a terminal and standard output is not.\n'
    '  --by KEY                         What summary groups the items by: alert\n'
    '                                   (the default), alert-type, sender,\n'
    '                                   sender-domain, recipient-domain or day.\n'
    '  --top N                          summary shows the N groups with most items\n'
    '                                   (1 to 10000), then one row (others) for\n'
    '                                   the items of the other groups.\n'
    '  --prometheus                     count and summary print the Prometheus\n'
    "                                   text format, as node_exporter's textfile\n"
    '                                   collector reads it (not with -m or -j).\n'
    '  --warning RANGE                  check: WARNING when the number of items lies\n'
    '  --critical RANGE                 outside RANGE (CRITICAL for --critical):\n'
    '                                   N (0 to N), N: (N or more), ~:N (at most N),\n'
    '                                   N:M, or @N:M (alert inside N to M).\n'
    '  --warning-oldest AGE             check: WARNING (CRITICAL) also when the\n'
    '  --critical-oldest AGE            oldest item is older than AGE (7d).\n'
    '  --print-alert-types              Prints a list of known alert types.\n'
    '\n'
    "Filter options (list, search, count, summary and 'matching' act only on\n"
    'the items that match them all; the same option twice: either value\n'
    'matches, and each one after --not must hold too):\n'
    '  --sender PATTERN                 The envelope sender matches PATTERN\n'
    '                                   (shell wildcards *, ? and [...], whole\n'
    '                                   value, case ignored).\n'
    '  --recipient PATTERN              Any envelope recipient matches.\n'
    '  --subject PATTERN                The subject matches.\n'
    '  --alert PATTERN                  The name of any alert matches.\n'
    '  --alert-type PATTERN             The type of any alert matches.\n'
    '  --older-than AGE                 Quarantined more than AGE ago; AGE is a\n'
    '                                   number and a unit s, m, h, d or w (7d).\n'
    '  --newer-than AGE                 Quarantined at most AGE ago.\n'
    '  --after WHEN                     Quarantined at or after WHEN: a day\n'
    '                                   (YYYY-MM-DD, its first instant) or an\n'
    '                                   instant (YYYY-MM-DDThh:mm:ss), local time.\n'
    '  --before WHEN                    Quarantined before WHEN.\n'
    '  --from PATTERN                   The header From matches.\n'
    '  --to PATTERN                     The header To matches.\n'
    '  --message-id PATTERN             The Message-ID matches.\n'
    '  --queue-id PATTERN               The queue ID matches.\n'
    '  --not                            The filter option after it matches where\n'
    '                                   it would not (recipients and alerts: when\n'
    '                                   none of them matches).\n'
    '\t\n'
    'Available commands:\n'
    '  list                             Prints information about all\n'
    '                                   quarantined emails.\n'
    '\n'
    '  view ID [ID ...]                 Display the email specified by ID using\n'
    '                                   the pager $PAGER.\n'
    '                                   If $PAGER is empty, /usr/bin/less or\n'
    '\t\t\t\t   /bin/more will be used.\n'
    '  view -                           Display the emails whose IDs are read from\n'
    '                                   standard input, one ID per line.\n'
    ' \n'
    '  count                            Print the number of quarantined items.\n'
    '  summary                          Print the number of items per group (--by)\n'
    '                                   and by age, the oldest and the newest, then\n'
    '                                   the total.\n'
    '  check                            Report the number of items (those the\n'
    '                                   filter options select) as a monitoring\n'
    '                                   plugin for Nagios or Icinga: one line,\n'
    '                                   status 0 OK, 1 WARNING, 2 CRITICAL,\n'
    '                                   3 UNKNOWN (also for any failure).\n'
    '\n'
    '  delete all                       Delete all items.\n'
    '  delete ID [ID ...]               Delete items specified by database ID or\n'
    '                                   queue ID.\n'
    '  delete -                         Delete the items whose IDs are read from\n'
    '                                   standard input, one ID per line.\n'
    '  delete date:<date>               Deletes emails quarantined at a certain\n'
    '                                   date and time or during a specified period.\n'
    '  delete matching                  Delete the items that the filter options\n'
    '                                   select (at least one is needed).\n'
    '\n'
    '  search search-key=search-value   Print information about items matching\n'
    '                                   the specified key and value.\n'
    '\t\t\t\t   The following wildcards are supported\n'
    '\t\t\t\t   in search-values:\n'
    "\t\t\t\t   '*' matches any sequence of zero or more\n"
    '\t\t\t\t   characters.\n'
    "\t\t\t\t   '?' matches any single character.\n"
    '\t\t\t\t   Available keys:\n'
    '\t\t\t\t   alert_type       Searches for the alert type\n'
    '\t\t\t\t                    (e.g. worm,virus ...,\n'
    '                                                    see also\n'
    '\t\t\t\t\t\t    --print-alert-types).\n'
    '\t\t\t\t   alert_name       Searches for the alert name; the\n'
    '\t\t\t\t                    whole name must match (e.g.\n'
    "\t\t\t\t                    Eicar-Test-Signature, 'Worm/*')\n"
)
MORE_EN = (
    '  reprocess ID [ID ...]            Scan the email specified by ID again.\n'
    '  reprocess -                      Scan the emails whose IDs are read from\n'
    '                                   standard input, one ID per line.\n'
    '  reprocess matching               Scan the items that the filter options\n'
    '                                   select again.\n'
    '  deliver ID [ID ...]              Deliver the email specified by ID.\n'
    '  deliver -                        Deliver the emails whose IDs are read from\n'
    '                                   standard input, one ID per line; needs -f.\n'
    '  deliver matching                 Deliver the items that the filter options\n'
    '                                   select; needs -f.\n'
    '  export ID                        Write the email specified by ID to standard\n'
    '                                   output as stored (never to a terminal).\n'
    '  export ID ID [ID ...]            Write the emails as one mailbox (mboxrd).\n'
    '  export -                         Write the emails whose IDs are read from\n'
    '                                   standard input as one mailbox.\n'
    '  export matching                  Write the items that the filter options\n'
    '                                   select as one mailbox.\n'
    '\t'
)
DESCRIPTION_EN = (
    '\n'
    'Description:\n'
    'qzqmc-mgt is used to manage emails quarantined by Tarnis Kelvorn Postmire.\n'
    'If called without any arguments, information about all quarantined emails\n'
    'will be displayed.'
)
USAGE_DE = (
    'Verwendung: <1> [ARGUMENTE] [BEFEHL] [BEFEHLSARGUMENTE]\n'
    '<2>\n'
    '\n'
    'Verfügbare Argumente:\n'
    '  --version                        Gibt die Versionsnummer aus.\n'
    '  --help | -h                      Gibt diese Hilfe aus.\n'
    '  --force-root                     Erzwingt die Ausfuehrung dieses Programms\n'
    "                                   als Benutzer 'root'.\n"
    '  -f                               Alle Benutzereingaben werden automatisch\n'
    "                                   mit 'Ja' beantwortet.\n"
    '  -m                               Die Ausgabe der in der Quarantäne\n'
    '                                   befindlichen Mails erfolgt maschinenlesbar.\n'
    '  -j | --json                      list, search, count und summary geben\n'
    '                                   JSON Lines aus: ein JSON-Objekt pro Zeile\n'
    '                                   (nicht mit -m); delete, reprocess und\n'
    '                                   deliver eine Zeile pro ID mit ihrem\n'
    '                                   Ergebnis.\n'
    '  -n | --dry-run                   delete, reprocess und deliver listen nur die\n'
    '                                   Objekte auf, die sie bearbeiten würden.\n'
    '  -i | --ids                       list, search und Probeläufe (-n) geben nur\n'
    '                                   die Datenbank-IDs aus, eine pro Zeile\n'
    '                                   (nicht mit -m, -j oder --prometheus).\n'
    '  -k | --keep-going                delete, reprocess, deliver und export\n'
    '                                   machen nach einer fehlgeschlagenen ID\n'
    '                                   weiter (Status 70).\n'
    '  -u Benutzername                  Wechselt zu dem angegebenen Benutzer,\n'
    '                                   statt den Benutzer automatisch\n'
    '\t\t\t\t   herauszufinden.\n'
    '  -P | --parallel N                list, search, summary und die\n'
    '                                   Filteroptionen halten bis zu N Anfragen\n'
    '                                   (1 bis 64, Vorgabe 1) an den Quarantäne-\n'
    '                                   Manager gleichzeitig offen; die Ausgabe\n'
    '                                   bleibt dieselbe. Ebenso die Suche eines\n'
    "                                   Probelaufs (-n) und die von 'matching'\n"
    "                                   (auch von 'export matching', dessen\n"
    '                                   Mails eine nach der anderen kommen) und\n'
    '                                   die Aufrufe von delete, reprocess und\n'
    '                                   deliver.\n'
    '  --timeout SEKUNDEN               Jede Anfrage an den Quarantäne-Manager\n'
    '                                   dauert höchstens SEKUNDEN, vom Verbinden\n'
    '                                   bis zum Ende der Antwort (Vorgabe 300,\n'
    '                                   0: ohne Grenze); view und export: jedes\n'
    '                                   Warten.\n'
    '  -q | --quiet                     Keine Fortschrittszeile. Ohne die Option\n'
    '                                   zeigen list, search, summary und lange\n'
    '                                   ID-Befehle ihren Fortschritt auf der\n'
    '                                   Standardfehlerausgabe, wenn diese ein\n'
    '                                   Terminal ist und die Standardausgabe nicht.\n'
    '  --by SCHLÜSSEL                   Wonach summary die Mails gruppiert: alert\n'
    '                                   (Vorgabe), alert-type, sender,\n'
    '                                   sender-domain, recipient-domain oder day.\n'
    '  --top N                          summary zeigt die N Gruppen mit den meisten\n'
    '                                   Mails (1 bis 10000), dann eine Zeile\n'
    '                                   (übrige) für die Mails der anderen Gruppen.\n'
    '  --prometheus                     count und summary geben das Textformat\n'
    '                                   von Prometheus aus, wie es der Textfile-\n'
    '                                   Collector von node_exporter liest (nicht\n'
    '                                   mit -m oder -j).\n'
    '  --warning BEREICH                check: WARNING, wenn die Anzahl der Mails\n'
    '  --critical BEREICH               außerhalb von BEREICH liegt (CRITICAL bei\n'
    '                                   --critical): N (0 bis N), N: (N oder mehr),\n'
    '                                   ~:N (höchstens N), N:M oder @N:M (Alarm\n'
    '                                   innerhalb von N bis M).\n'
    '  --warning-oldest ALTER           check: WARNING (CRITICAL) auch, wenn die\n'
    '  --critical-oldest ALTER          älteste Mail älter als ALTER ist (7d).\n'
    '  --print-alert-types              Gibt eine Liste der bekannten\n'
    '                                   Alert-Typen aus.\n'
    '\n'
    "Filteroptionen (list, search, count, summary und 'matching' bearbeiten\n"
    'nur die Objekte, auf die alle zutreffen; dieselbe Option zweimal: einer\n'
    'der Werte genügt, und jede nach --not muss ebenfalls gelten):\n'
    '  --sender PATTERN                 Der Envelope-Absender passt zu PATTERN\n'
    '                                   (Shell-Platzhalter *, ? und [...], ganzer\n'
    '                                   Wert, Groß-/Kleinschreibung egal).\n'
    '  --recipient PATTERN              Ein beliebiger Envelope-Empfänger passt.\n'
    '  --subject PATTERN                Der Betreff passt.\n'
    '  --alert PATTERN                  Der Name eines beliebigen Alerts passt.\n'
    '  --alert-type PATTERN             Der Typ eines beliebigen Alerts passt.\n'
    '  --older-than AGE                 Vor mehr als AGE in die Quarantäne gestellt;\n'
    '                                   AGE ist eine Zahl mit einer Einheit s, m,\n'
    '                                   h, d oder w (7d).\n'
    '  --newer-than AGE                 Vor höchstens AGE in die Quarantäne gestellt.\n'
    '  --after WANN                     Zu oder nach WANN in die Quarantäne gestellt:\n'
    '                                   ein Tag (JJJJ-MM-TT, sein erster Augenblick)\n'
    '                                   oder ein Zeitpunkt (JJJJ-MM-TTThh:mm:ss),\n'
    '                                   Ortszeit.\n'
    '  --before WANN                    Vor WANN in die Quarantäne gestellt.\n'
    '  --from PATTERN                   Der Header From passt.\n'
    '  --to PATTERN                     Der Header To passt.\n'
    '  --message-id PATTERN             Die Message-ID passt.\n'
    '  --queue-id PATTERN               Die Queue-ID passt.\n'
    '  --not                            Die folgende Filteroption trifft zu, wo sie\n'
    '                                   es sonst nicht täte (Empfänger und Alerts:\n'
    '                                   wenn keiner von ihnen passt).\n'
    '\n'
    'Verfügbare Befehle:\n'
    '  list                             Gibt Informationen über alle in der\n'
    '                                   Quarantäne befindlichen Mails aus.\n'
    '\n'
    '  view ID [ID ...]                 Zeigt die Mail mit der angegebenen ID\n'
    '                                   mittels $PAGER an.\n'
    '                                   Ist $PAGER leer, wird /usr/bin/less oder\n'
    '\t\t\t\t   /bin/more verwendet.\n'
    '  view -                           Zeigt die Mails an, deren IDs von der\n'
    '                                   Standardeingabe gelesen werden (eine pro Zeile).\n'
    ' \n'
    '  count                            Gibt die Anzahl der in der Quarantäne\n'
    '                                   befindlichen Mails an.\n'
    '  summary                          Gibt die Anzahl der Mails je Gruppe (--by)\n'
    '                                   und nach Alter aus, die älteste und die\n'
    '                                   neueste, dann die Summe.\n'
    '  check                            Meldet die Anzahl der Mails (der von den\n'
    '                                   Filteroptionen gewählten) als Monitoring-\n'
    '                                   Plugin für Nagios oder Icinga: eine Zeile,\n'
    '                                   Status 0 OK, 1 WARNING, 2 CRITICAL,\n'
    '                                   3 UNKNOWN (auch bei jedem Fehler).\n'
    '\n'
    '  delete all                       Löscht alle in der Quarantäne befindlichen\n'
    '                                   Mails.\n'
    '  delete ID [ID ...]               Löscht die Mails mit der angegebenen\n'
    '                                   Datenbank-ID oder der angegebenen Queue-ID.\n'
    '  delete -                         Löscht die Mails, deren IDs von der\n'
    '                                   Standardeingabe gelesen werden (eine pro Zeile).\n'
    '  delete date:<date>               Löscht Mails, die zu einem bestimmten\n'
    '                                   Zeitpunkt oder innerhalb eines bestimmten\n'
    '\t\t\t\t   Zeitraums unter Quarantäne gestellt wurden.\n'
    '  delete matching                  Löscht die von den Filteroptionen\n'
    '                                   ausgewählten Mails (mindestens eine nötig).\n'
    '\n'
    '  reprocess ID [ID ...]            Scannt die Mails mit der angegebenen\n'
    '                                   ID erneut.\n'
    '\n'
    '  search search-key=search-value   Gibt Informationen über Mails aus, die dem\n'
    '                                   angegebenen Suchschlüssel und dem\n'
    '\t\t\t\t   angegebenen Suchwert entsprechen.\n'
    '\t\t\t\t   Für den Suchwert können die folgenden\n'
    '\t\t\t\t   Platzhalter verwendet werden:\n'
    "\t\t\t\t   '*' kein oder mehrere Zeichen\n"
    "\t\t\t\t   '?' ein einzelnes Zeichen\n"
    '\t\t\t\t   Verfügbare Suchschlüssel:\n'
    '\t\t\t\t   alert_type       Sucht nach dem Alert-Typ\n'
    '\t\t\t\t                    (Z.B. worm,virus usw. \n'
    '                                                    Siehe --print-alert-types).\n'
    '\t\t\t\t   alert_name       Sucht nach dem Alert-Namen; der\n'
    '\t\t\t\t                    ganze Name muss passen (z.B.\n'
    "\t\t\t\t                    Eicar-Test-Signature, 'Worm/*')\n"
    '  \n'
)
MORE_DE = (
    '  reprocess ID [ID ...]            Veranlasst erneuten Scan der Mail\n'
    '                                   mit der angegebenen ID.\n'
    '  reprocess -                      Veranlasst erneuten Scan der Mails, deren\n'
    '                                   IDs von der Standardeingabe gelesen werden.\n'
    '  reprocess matching               Veranlasst erneuten Scan der von den\n'
    '                                   Filteroptionen ausgewählten Mails.\n'
    '  deliver ID [ID ...]              Veranlasst die Auslieferung\n'
    '                                   der Mail mit der angegebenen ID.\n'
    '  deliver -                        Veranlasst die Auslieferung der Mails, deren\n'
    '                                   IDs von der Standardeingabe gelesen werden;\n'
    '                                   erfordert -f.\n'
    '  deliver matching                 Veranlasst die Auslieferung der von den\n'
    '                                   Filteroptionen ausgewählten Mails;\n'
    '                                   erfordert -f.\n'
    '  export ID                        Schreibt die Mail mit der angegebenen ID\n'
    '                                   unverändert auf die Standardausgabe\n'
    '                                   (nie auf ein Terminal).\n'
    '  export ID ID [ID ...]            Schreibt die Mails als ein Postfach (mboxrd).\n'
    '  export -                         Schreibt die Mails, deren IDs von der\n'
    '                                   Standardeingabe gelesen werden, als Postfach.\n'
    '  export matching                  Schreibt die von den Filteroptionen\n'
    '                                   ausgewählten Mails als ein Postfach.\n'
)
INSPECT_EN = (
    '  inspect ID [ID ...]              Show what the email is without its source:\n'
    '                                   the item, the decoded headers, the parts\n'
    '                                   with types (declared and detected), names,\n'
    '                                   sizes and SHA-256, the text and the links\n'
    '                                   (defanged). -j: one JSON object per email;\n'
    '                                   -m: one CSV row per part. Read-only; -k\n'
    '                                   goes on past a failed ID, -P N fetches N\n'
    '                                   emails at once in the order given.\n'
    '  inspect -                        Inspect the emails whose IDs are read from\n'
    '                                   standard input, one ID per line.\n'
    '  inspect matching                 Inspect the items that the filter options\n'
    '                                   select.\n'
    '  --part PART export ID            Write the decoded content of one part\n'
    '                                   (numbered as inspect shows it, e.g. 1.2)\n'
    '                                   to standard output: the attachment itself,\n'
    '                                   malware included (never to a terminal).\n'
    '\n'
    'Options of inspect and export:\n'
    '  --lines N                        inspect shows at most N lines of the text\n'
    '                                   (default 40, 0: all).\n'
    '  --part PART                      export writes this part, decoded.\n'
)
INSPECT_DE = (
    '  inspect ID [ID ...]              Zeigt, was die E-Mail ist, ohne ihren\n'
    '                                   Quelltext: das Objekt, die dekodierten\n'
    '                                   Kopfzeilen, die Teile mit Typen (angegeben\n'
    '                                   und erkannt), Namen, Größen und SHA-256,\n'
    '                                   den Text und die Links (entschärft).\n'
    '                                   -j: ein JSON-Objekt je E-Mail; -m: eine\n'
    '                                   CSV-Zeile je Teil. Nur lesend; -k macht\n'
    '                                   nach einer gescheiterten ID weiter, -P N\n'
    '                                   holt N E-Mails zugleich, in der\n'
    '                                   angegebenen Reihenfolge.\n'
    '  inspect -                        Untersucht die E-Mails, deren IDs von der\n'
    '                                   Standardeingabe gelesen werden, eine ID je\n'
    '                                   Zeile.\n'
    '  inspect matching                 Untersucht die Objekte, die die Filter-\n'
    '                                   optionen auswählen.\n'
    '  --part TEIL export ID            Schreibt den dekodierten Inhalt eines\n'
    '                                   Teils (nummeriert wie inspect ihn zeigt,\n'
    '                                   z. B. 1.2) auf die Standardausgabe: den\n'
    '                                   Anhang selbst, Schadsoftware inbegriffen\n'
    '                                   (nie auf ein Terminal).\n'
    '\n'
    'Optionen von inspect und export:\n'
    '  --lines N                        inspect zeigt höchstens N Zeilen des\n'
    '                                   Textes (Vorgabe 40, 0: alle).\n'
    '  --part TEIL                      export schreibt diesen Teil, dekodiert.\n'
)
DESCRIPTION_DE = (
    '\n'
    'Beschreibung:\n'
    'qzqmc-mgt ist ein Programm zur Verwaltung der von Tarnis Kelvorn Postmire\n'
    'in die Quarantäne verschobenen Mails.\n'
    'Wird qzqmc-mgt ohne Argumente aufgerufen, werden Informationen über alle\n'
    'in der Quarantäne befindlichen Mails ausgegeben.'
)

ALERT_TYPES = ("virus backdoor dialer dropper exploit game heuristic joke macro-virus riskware "
               "packer script-virus trojan adware program worm trash constructor phishing").split()


def help_text(name, german=False):
    usage, more, inspect, description = ((USAGE_DE, MORE_DE, INSPECT_DE, DESCRIPTION_DE) if german
                                         else (USAGE_EN, MORE_EN, INSPECT_EN, DESCRIPTION_EN))
    return usage.replace("<1>", name).replace("<2>", description) + "\n" + more + "\n" + inspect + "\n"


def unrecognized(element, program):
    return ("Unrecognized option '%s'.\nTry '%s --help' for the list of available options.\n"
            % (element, program))


def invalid_parallel(value, option, program):
    return ("Invalid value '%s' for option '%s': a number from 1 to 64 is expected.\nTry '%s --help' for "
            "the list of available options.\n" % (value, option, program))


def needs_argument(element, program):
    return ("Option '%s' requires an argument.\nTry '%s --help' for the list of available "
            "arguments for this option.\n" % (element, program))


class OptionsEndingAtOnce(SharedDaemonTestCase):
    """Options that answer before the daemon is contacted: the daemon runs
    and must see no request at all."""

    def test_table(self):
        prog = harness.client_bin()
        cases = [
            # (arguments, stdout, stderr, status)
            (["--version"], harness.client_version() + "\n", "", 0),
            (["--version", "-x"], harness.client_version() + "\n", "", 0),
            (["-x", "--version"], "", unrecognized("-x", prog), 64),
            (["-f", "--version", "--he"], harness.client_version() + "\n", "", 0),
            (["--he"], "", unrecognized("--he", prog), 64),
            (["--help=x"], "", unrecognized("--help=x", prog), 64),
            (["--version=1"], "", unrecognized("--version=1", prog), 64),
            (["-fx"], "", unrecognized("-fx", prog), 64),
            (["-:"], "", unrecognized("-:", prog), 64),
            (["-u"], "", needs_argument("-u", prog), 64),
            (["-m", "-u"], "", needs_argument("-u", prog), 64),
            (["-fmu"], "", needs_argument("-fmu", prog), 64),
            # -P takes 1 to 64 calls in flight, in decimal digits only.
            (["-P", "0"], "", invalid_parallel("0", "-P", prog), 64),
            (["-P65"], "", invalid_parallel("65", "-P", prog), 64),
            (["--parallel=+8"], "", invalid_parallel("+8", "--parallel", prog), 64),
            (["--parallel", "8x"], "", invalid_parallel("8x", "--parallel", prog), 64),
            (["-qP", ""], "", invalid_parallel("", "-P", prog), 64),
            (["-P"], "", needs_argument("-P", prog), 64),
            (["-P", "64", "--version"], harness.client_version() + "\n", "", 0),
            (["-h"], help_text("qzqmc-mgt"), "", 0),
            (["--help"], help_text("qzqmc-mgt"), "", 0),
            (["-m", "-h", "-x"], help_text("qzqmc-mgt"), "", 0),
            (["--print-alert-types"], "".join(t + "\n" for t in ALERT_TYPES), "", 0),
            (["--print-alert-types", "--version"], "".join(t + "\n" for t in ALERT_TYPES), "", 0),
        ]
        for args, out, err, status in cases:
            with self.subTest(args=args):
                r, sent = self.run_recorded(args)
                self.assertEqual(r.out, out)
                self.assertEqual(r.err, err)
                self.assertExit(r, status)
                self.assertEqual(sent, [])

    def test_help_through_other_names(self):
        r = run_client(["-h"], argv0="QZQMC-MGT")
        self.assertEqual((r.out, r.err, r.returncode), (help_text("QZQMC-MGT"), "", 0))
        r = run_client(["--help"], argv0="qzqmc")
        self.assertExit(r, 0)
        self.assertEqual(r.err, "")
        self.assertRegex(r.out, r"\AFailed to determine product by executable name '/[^\n]*/qzqmc'\n\Z")

    def test_german(self):
        prog = harness.client_bin()
        r = run_client_german(["-h"])
        self.assertEqual((r.out, r.err, r.returncode), (help_text("qzqmc-mgt", german=True), "", 0))
        r = run_client_german(["-x"])
        self.assertEqual(r.err, "Unbekannte Option '-x'.\n'%s --help' zeigt die Liste der "
                                "verfügbaren Optionen an.\n" % prog)
        self.assertExit(r, 64)
        # In a Latin-1 locale the same text arrives in that codeset.
        r = run_client_german(["-u"], codeset="ISO-8859-1")
        expected = ("Option '-u' benötigt ein Argument.\n'%s --help' zeigt die Liste der verfügbaren "
                    "Argumente für diese Option an.\n" % prog)
        self.assertEqual(r.stderr, expected.encode("iso-8859-1"))
        self.assertExit(r, 64)


class OptionsThatShapeTheCommand(SharedDaemonTestCase):
    """Options that change how the command runs, and where options end."""

    def run_and_record(self, args, stdin=None):
        r, sent = self.run_recorded(args, stdin=stdin)
        return r, [q["operation"] for q in sent]

    def test_layout_options(self):
        list_calls = ["contact-server", "get-item-ids"] + 5 * [
            "get-mgt-item", "get-recipients-by-item-id", "get-alerts-by-item-id"]
        cases = [
            # (arguments, machine-readable layout expected)
            ([], False),
            (["list"], False),
            (["-m"], True),
            (["-m", "list"], True),
            (["-fm"], True),
            (["-f", "-m", "list"], True),
            # list -m: options end at the command word, and list refuses the
            # argument -m (test_commands.TooManyArguments).
            (["--force-root", "-m"], True),
        ]
        for args, table in cases:
            with self.subTest(args=args):
                r, calls = self.run_and_record(args)
                self.assertExit(r, 0)
                self.assertEqual(r.err, "")
                self.assertEqual(calls, list_calls)
                if table:
                    self.assertTrue(r.out.startswith('"item_id","queue_id",'), r.out[:80])
                else:
                    self.assertTrue(r.out.startswith("ID: 1\n Queue-ID: 16358-mHMeQX\n"), r.out[:80])

    def test_f_answers_the_question(self):
        for args in (["-f", "deliver", "1"], ["-fm", "deliver", "1"], ["-mf", "deliver", "1"]):
            with self.subTest(args=args):
                r, calls = self.run_and_record(args)
                self.assertEqual((r.out, r.err), ("Initiated delivery of email with ID 1\n", ""))
                self.assertExit(r, 0)
                self.assertEqual(calls, ["contact-server", "deliver-mail"])

    def test_command_words_after_the_options(self):
        cases = [
            (["--", "-m"], "Unknown command '-m'\n"),
            (["-f", "--", "--help"], "Unknown command '--help'\n"),
            (["-"], "Unknown command '-'\n"),
            (["-m", "-", "list"], "Unknown command '-'\n"),
            (["LIST"], "Unknown command 'LIST'\n"),
            ([""], "Unknown command ''\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                r, calls = self.run_and_record(args)
                self.assertEqual((r.out, r.err), ("", err))
                self.assertExit(r, 70)
                self.assertEqual(calls, ["contact-server"])

    def test_double_dash_last_runs_list(self):
        r, calls = self.run_and_record(["-m", "--"])
        self.assertExit(r, 0)
        self.assertTrue(r.out.startswith('"item_id"'))
        self.assertEqual(calls[:2], ["contact-server", "get-item-ids"])

    def test_user_option(self):
        cases = [
            (["-uadmin"], "admin"),
            (["-u", "admin"], "admin"),
            (["-u", "-f"], "-f"),
            (["-u", "first", "-u", "second"], "second"),
            (["-fu", "nosuchuser", "count"], "nosuchuser"),
        ]
        for args, user in cases:
            with self.subTest(args=args):
                r, calls = self.run_and_record(args)
                if IS_ROOT:
                    # Started by root, the client switches to the named user.
                    self.assertEqual((r.out, r.err), ("", "User %s does not exist\n" % user))
                    self.assertExit(r, 4)
                    self.assertEqual(calls, [])
                else:
                    # Any other user: -u has no effect.
                    self.assertExit(r, 0)
                    self.assertEqual(r.err, "")
                    self.assertEqual(calls[0], "contact-server")

    def test_user_option_ignored_with_force_root(self):
        r, calls = self.run_and_record(["--force-root", "-u", "nosuchuser", "count"])
        self.assertEqual((r.out, r.err), ("5\n", ""))
        self.assertExit(r, 0)
        self.assertEqual(calls, ["contact-server", "get-item-count"])


if __name__ == "__main__":
    unittest.main()

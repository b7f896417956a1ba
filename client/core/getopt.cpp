/* The client's option parser. Options stand before the command word; the
 * parser stops at the first element that is not an option, at "-" alone and
 * after "--". It never reorders the argument vector. */
#include "client/core/getopt.h"

#include <cstdio>
#include <cstring>

// Points into the argument vector, at an element or at the rest of one; it is not a copy and must
// not be freed.
char *qz_optarg = nullptr;
// While options are being returned this is the element last used, not the next one as with the C
// library's getopt: the parser steps forward before it looks.
int qz_optind = 0;
int qz_opterr = 1;

namespace {

int group_position = 0;      /* position inside a group of short options; 0: none */
bool restart_pending = true; /* the next call starts over at the beginning */

void complain(char *const argv[], const char *what, const char *element)
{
    if (qz_opterr)
        fprintf(stderr, "%s: %s '%s'\n", argv[0] ? argv[0] : "", what, element);
}

// A leading ':' in optstring silences only this complaint; unknown options are still reported
// while qz_opterr is set.
int missing_argument(char *const argv[], const char *optstring, const char *element)
{
    if (optstring[0] == ':')
        return ':';
    complain(argv, "option requires an argument", element);
    return '?';
}

/* The option's argument: the rest of the element from offset, else the
 * whole next element (whatever it looks like). 0, or the missing-argument result. */
int take_argument(int argc, char *const argv[], const char *optstring, char *element, const char *rest)
{
    if (rest && *rest) {
        qz_optarg = const_cast<char *>(rest);
        return 0;
    }
    // The next element is taken even when it looks like an option: in "-P -n", "-n" becomes the
    // argument of P. Moving qz_optind onto it keeps the next call from reading it as an option.
    if (qz_optind + 1 < argc && argv[qz_optind + 1]) {
        ++qz_optind;
        qz_optarg = argv[qz_optind];
        return 0;
    }
    return missing_argument(argv, optstring, element);
}

// Handles one letter per call and leaves group_position on the next. With optstring "nqP:", the
// element "-nqP8" gives n, then q, then P with the argument "8".
int short_option(int argc, char *const argv[], const char *optstring)
{
    char *element = argv[qz_optind];
    char c = element[group_position++];
    bool last_in_element = element[group_position] == '\0';
    // ':' only marks arguments in optstring, and strchr would find '\0' at the string's end, so
    // neither may count as an option letter.
    const char *option_entry = (c == ':' || c == '\0') ? nullptr : strchr(optstring, c);
    if (!option_entry) {
        // An unknown letter does not end the group: after '?' for the x of "-xn", the next call
        // returns n.
        if (last_in_element)
            group_position = 0;
        complain(argv, "invalid option in", element);
        return '?';
    }
    if (option_entry[1] != ':') {
        if (last_in_element)
            group_position = 0;
        return c;
    }
    /* Taking an argument ends the group. */
    const char *rest = element + group_position;
    // Reset before the argument is looked for, so that the next call starts on a new element even
    // when the argument is missing.
    group_position = 0;
    int missing = take_argument(argc, argv, optstring, element, rest);
    return missing ? missing : c;
}

int long_option(int argc, char *const argv[], const char *optstring, const QzLongOption *longopts,
                int *longindex)
{
    char *element = argv[qz_optind];
    const char *name = element + 2;
    const char *equals = strchr(name, '=');
    size_t length = equals ? size_t(equals - name) : strlen(name);
    for (int i = 0; longopts && longopts[i].name; ++i) {
        const QzLongOption &option = longopts[i];
        // The lengths are compared first because the name may be followed by '=' instead of a NUL;
        // this also rules out abbreviations, so "--time" does not match "timeout".
        if (strlen(option.name) != length || strncmp(option.name, name, length) != 0)
            continue;
        if (!option.has_arg && equals) {
            complain(argv, "option takes no argument", element);
            return '?';
        }
        if (option.has_arg && equals) {
            /* --name=value: the value, also an empty one, is the argument. */
            qz_optarg = const_cast<char *>(equals + 1);
        } else if (option.has_arg) {
            int missing = take_argument(argc, argv, optstring, element, nullptr);
            if (missing)
                return missing;
        }
        if (longindex)
            *longindex = i;
        if (option.flag) {
            *option.flag = option.val;
            return 0;
        }
        return option.val;
    }
    complain(argv, "unrecognized option", element);
    return '?';
}

} // namespace

int qz_getopt_long(int argc, char *const argv[], const char *optstring, const QzLongOption *longopts,
                   int *longindex)
{
    // Element 0, the program's name, is skipped because the parser steps forward before it looks.
    if (restart_pending) {
        qz_optind = 0;
        group_position = 0;
        restart_pending = false;
    }
    qz_optarg = nullptr;
    if (!optstring)
        optstring = "";
    // Letters left in the current group come first; qz_optind must not move until they are used
    // up.
    if (group_position != 0)
        return short_option(argc, argv, optstring);
    // No element is left after the current one. qz_optind becomes argc, so a caller finds no
    // command word there.
    if (qz_optind + 1 >= argc) {
        qz_optind = argc > 0 ? argc : 0;
        restart_pending = true;
        return -1;
    }
    ++qz_optind;
    const char *element = argv[qz_optind];
    // The command word or a lone "-" ends the options, and qz_optind stays on it.
    if (!element || element[0] != '-' || element[1] == '\0') {
        restart_pending = true;
        return -1;
    }
    if (strcmp(element, "--") == 0) {
        ++qz_optind;
        return -1;
    }
    if (element[1] == '-')
        return long_option(argc, argv, optstring, longopts, longindex);
    group_position = 1;
    return short_option(argc, argv, optstring);
}

// Must agree with qz_getopt_long on which options take the next element. optstring must not be
// null here, unlike there.
int qz_option_elements(const char *element, const char *optstring, const QzLongOption *longopts)
{
    if (!element || element[0] != '-' || element[1] == '\0')
        return 1;
    if (element[1] == '-') {
        const char *name = element + 2;
        if (strchr(name, '='))
            return 1;
        for (const QzLongOption *option = longopts; option && option->name; ++option) {
            if (strcmp(option->name, name) == 0)
                return option->has_arg ? 2 : 1;
        }
        return 1;
    }
    for (const char *letter = element + 1; *letter; ++letter) {
        const char *entry = *letter == ':' ? nullptr : strchr(optstring, *letter);
        if (!entry)
            return 1;
        // The first letter that takes an argument decides, as whatever follows it is that
        // argument: with "nP:", "-nP" counts 2 elements and "-nP8" counts 1.
        if (entry[1] == ':')
            return letter[1] == '\0' ? 2 : 1;
    }
    return 1;
}

/* The client's option parser: short options grouped or separate, long
 * options matched by their whole name, no reordering of the arguments. */
#ifndef QZ_CLIENT_GETOPT_H
#define QZ_CLIENT_GETOPT_H

/* One long option. has_arg: 0 none, 1 required. With flag set the parser
 * stores val there and returns 0; otherwise it returns val. */
struct QzLongOption {
    const char *name;
    int has_arg;
    int *flag;
    int val;
};

extern char *qz_optarg; /* argument of the option just returned, or null */
extern int qz_optind;   /* element being looked at; after -1 the first one after the options */
extern int qz_opterr;   /* non-zero: the parser writes its own diagnostics to stderr */

/* The next option character, a long option's value (or 0 with a flag),
 * '?' for an unknown option or an argument given to one that takes none,
 * ':' for a missing argument (when optstring starts with ':', else '?'),
 * or -1 at the end of the options. longopts ends with an entry whose name is null. */
int qz_getopt_long(int argc, char *const argv[], const char *optstring, const QzLongOption *longopts,
                   int *longindex);

/* How many elements of a command line the option element takes: 2 when
 * it needs an argument that is not attached to it (-P 8, --by day), else 1
 * (also for an element the parser would refuse). For rebuilding a command
 * line, not for parsing one. */
int qz_option_elements(const char *element, const char *optstring, const QzLongOption *longopts);

#endif

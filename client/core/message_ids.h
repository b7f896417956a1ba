/* Names of the catalog messages that the client reports. The texts of the
 * result codes (400051 to 400084, 400163) are reached through the result-code
 * table and need no names here. */
#ifndef QZ_CLIENT_MESSAGE_IDS_H
#define QZ_CLIENT_MESSAGE_IDS_H

enum MessageId : unsigned {
    MSG_CALL_FAILED = 400005,   /* "<1> failed (<2>)" */
    MSG_SEARCH_FAILED = 400024, /* "Search failed (<1>)" */
    MSG_UNKNOWN_SEARCH_KEY = 400025,
    MSG_UNKNOWN_SEARCH_ERROR = 400026,
    MSG_DELIVERY_FAILED = 400027,  /* ID, error text */
    MSG_MISSING_ARGUMENT = 400030, /* program path */
    MSG_UNKNOWN_PRODUCT = 400031,  /* argument 0 */
    MSG_REPROCESS_FAILED = 400032, /* ID, error text */
    MSG_USAGE = 400033,            /* program name, description */
    MSG_USAGE_MORE = 400034,
    MSG_DESCRIPTION = 400035,
    MSG_DELETE_FAILED = 400036, /* ID, error text */
    MSG_DELETED = 400037,       /* ID */
    MSG_DELETED_ALL = 400038,
    MSG_DELETE_ALL_FAILED = 400039,  /* error text */
    MSG_VIEW_FAILED = 400040,        /* ID, error text */
    MSG_DATE_PARSE_FAILED = 400041,  /* date text */
    MSG_DATE_DELETE_FAILED = 400042, /* date text, result code */
    MSG_CONFIRM_DELIVERY = 400043,
    MSG_UNRECOGNIZED_OPTION = 400048,   /* element, program path */
    MSG_OPTION_NEEDS_ARGUMENT = 400049, /* element, program path */
    MSG_ALERT_TYPES_FAILED = 400050,    /* code */
    MSG_UNKNOWN_ERROR = 400060,
    MSG_VERSION_MISMATCH = 400082,
    MSG_CONFIRMATION_FAILED = 400150, /* formatter result */
    MSG_DELIVERY_INITIATED = 400151,  /* ID */
    MSG_DAEMON_NOT_RUNNING = 400152,  /* socket path */
    MSG_TOO_MANY_ARGUMENTS = 400153,
    MSG_QUARANTINE_EMPTY = 400154,
    MSG_UNKNOWN_COMMAND = 400155, /* command word */
    MSG_VERSION_CHECK_FAILED = 400156,
    MSG_CONNECT_FAILED = 400157, /* socket path, error text */
    MSG_RECEIVE_ALERTS_FAILED = 400158,
    MSG_RECEIVE_RECIPIENTS_FAILED = 400159,
    MSG_INVALID_ID = 400162,          /* ID */
    MSG_GET_ITEM_IDS_FAILED = 400164, /* error text */
    MSG_NO_SUCH_USER = 400181,        /* user name */
    MSG_OUTPUT_FAILED = 400182,       /* error text */
    MSG_JSON_WITH_TABLE = 400183,     /* program path */
    MSG_STDIN_DELIVER_NEEDS_FORCE = 400184,
    MSG_STDIN_READ_FAILED = 400185, /* error text */
    MSG_PEER_REFUSED = 400186,      /* socket path, peer's user ID, expected user ID */
    MSG_DATE_FORMS = 400187,
    MSG_WOULD_DELETE = 400188,        /* count */
    MSG_WOULD_REPROCESS = 400189,     /* count */
    MSG_WOULD_DELIVER = 400190,       /* count */
    MSG_DELETED_SUMMARY = 400191,     /* done, tried, failed */
    MSG_REPROCESSED_SUMMARY = 400192, /* done, tried, failed */
    MSG_DELIVERED_SUMMARY = 400193,   /* done, tried, failed */
    MSG_INVALID_PARALLEL = 400200,    /* value, option as typed, program path */
    MSG_PROGRESS_ITEMS_RATE = 400201, /* done, total, items per second, time left */
    MSG_PROGRESS_ITEMS = 400202,      /* done, total */
    MSG_PROGRESS_IDS_OF = 400203,     /* done, total */
    MSG_PROGRESS_IDS = 400204,        /* done */
    MSG_EXPORT_TO_TERMINAL = 400205,
    MSG_INVALID_AGE = 400206,             /* value, option as typed, program path */
    MSG_MATCHING_WITHOUT_FILTER = 400207, /* command word, program path */
    MSG_FILTER_NOT_SELECTING = 400208,    /* filter option as typed, command as typed, program path */
    MSG_DELIVER_MATCHING_NEEDS_FORCE = 400209,
    MSG_INVALID_SUMMARY_KEY = 400210, /* value, program path */
    MSG_SUMMARY_TITLES = 400211,      /* the key's name; the column titles parted by tabs */
    MSG_SUMMARY_TOTAL = 400212,
    MSG_OPTION_NOT_FOR_COMMAND = 400213, /* option, the commands that take it, program path */
    MSG_OPTIONS_CONFLICT = 400214,       /* option, option, program path */
    MSG_PAGER_TERMINAL_FAILED = 400215,  /* system's error text */
    MSG_PAGER_PIPE_FAILED = 400216,      /* system's error text */
    MSG_PAGER_PROCESS_FAILED = 400217,   /* system's error text */
    MSG_AUDIT_RECORD = 400218,           /* the record's fields */
    MSG_AUDIT_INTERRUPTED = 400219,      /* signal name */
    MSG_TIMED_OUT = 400220,              /* socket path, seconds */
    MSG_INVALID_TIMEOUT = 400221,        /* value, option as typed, program path */
    MSG_EXPORT_FAILED = 400222,          /* ID, error text */
    MSG_ITEM_UNREADABLE = 400223,        /* database ID, error text */
    MSG_OPTIONS_BEFORE_COMMAND = 400224, /* the command line with its options before the command */
    MSG_RUN_AS_ROOT = 400225,
    MSG_INSPECT_FAILED = 400226,     /* ID, error text */
    MSG_NO_SUCH_PART = 400227,       /* the part asked for, the parts there are */
    MSG_INVALID_LINES = 400228,      /* value, option as typed, program path */
    MSG_INVALID_PART = 400229,       /* value, option as typed, program path */
    MSG_USAGE_INSPECT = 400230,      /* inspect, export --part, --lines and --part */
    MSG_INVALID_TIME = 400231,       /* value, option as typed */
    MSG_TIME_FORMS = 400232,         /* program path */
    MSG_NOT_WITHOUT_FILTER = 400233, /* program path */
    MSG_INVALID_TOP = 400234,        /* value, option as typed, program path */
    MSG_SUMMARY_OTHERS = 400235,     /* the table's row of the groups beyond --top */
    /* The summaries of a batch that a held signal ended with IDs left. */
    MSG_DELETED_INTERRUPTED_OF = 400236,     /* done, tried, failed, IDs acted on, IDs given */
    MSG_DELETED_INTERRUPTED = 400237,        /* done, tried, failed, IDs acted on */
    MSG_REPROCESSED_INTERRUPTED_OF = 400238, /* done, tried, failed, IDs acted on, IDs given */
    MSG_REPROCESSED_INTERRUPTED = 400239,    /* done, tried, failed, IDs acted on */
    MSG_DELIVERED_INTERRUPTED_OF = 400240,   /* done, tried, failed, IDs acted on, IDs given */
    MSG_DELIVERED_INTERRUPTED = 400241,      /* done, tried, failed, IDs acted on */
    MSG_CHECK_ITEMS = 400242,                /* count */
    MSG_CHECK_ITEMS_MATCHING = 400243,       /* count, the filter options as given */
    MSG_CHECK_OLDEST = 400244,               /* seconds */
    MSG_INVALID_RANGE = 400245,              /* value, option as typed, program path */
    MSG_CHECK_COUNT_FAILED = 400246,
    MSG_CHECK_FAILED = 400247, /* exit status */
    MSG_PAGER_EMPTY = 400248,
    MSG_PAGER_NOT_FOUND = 400249,      /* PAGER's value */
    MSG_PAGER_NOT_EXECUTABLE = 400250, /* PAGER's value */
    MSG_PAGER_START_FAILED = 400251,   /* PAGER's value, system's error text */
    MSG_PAGER_PART_STOPPED = 400252,
};

#endif

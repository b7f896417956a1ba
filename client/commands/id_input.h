/* IDs read from standard input (the argument "-" of delete, view, reprocess
 * and deliver): one ID per line, handed out one at a time as soon as its
 * line is complete, so the caller acts on the first ID before the input has
 * ended. Memory stays the same whatever the number or length of the lines. */
#ifndef QZ_CLIENT_ID_INPUT_H
#define QZ_CLIENT_ID_INPUT_H

#include <sys/types.h>

#include <cstddef>
#include <memory>

/* Longest ID taken from a line (after the blanks around it are removed);
 * a longer line is no ID. */
constexpr size_t MAX_ID_LINE_LENGTH = 1024;
/* How much of a line that is no ID its text shows, before "...". */
constexpr size_t SHOWN_PREFIX_LENGTH = 64;

/* One ID line. text is NUL-terminated and valid until the next call of next.
 * usable is false for a line that cannot be an ID (longer than
 * MAX_ID_LINE_LENGTH, or holding a NUL byte): such a line must be reported
 * as an invalid ID and never classified, and its text only shows its start
 * (NUL bytes as "\0", a cut text ended by "..."). */
struct IdLine {
    const char *text;
    bool usable;
};

enum class IdReadResult {
    LINE,   /* *line holds the next ID */
    END,    /* the input has ended; no more IDs */
    FAILED, /* the input could not be read: error_number() tells why */
};

class IdReader {
  public:
    /* Reads at most size bytes into buffer: their count, 0 at the end of the
     * input, or -1 with errno set. */
    using ReadFunction = ssize_t (*)(void *context, char *buffer, size_t size);

    /* Reads the descriptor fd (not closed by the reader). */
    explicit IdReader(int fd);
    IdReader(ReadFunction read, void *context);
    ~IdReader();
    IdReader(const IdReader &) = delete;
    IdReader &operator=(const IdReader &) = delete;

    /* The next ID: blanks (space, tab, CR, VT, FF) around it removed, empty
     * lines and lines whose first non-blank character is '#' passed over. A
     * last line without a newline counts. After END or FAILED every further
     * call gives the same. */
    IdReadResult next(IdLine *line);
    /* The errno of the failed read (ENOMEM when the reader's buffers could
     * not be had); 0 before any failure. */
    int error_number() const { return error_; }

  private:
    struct Buffers;
    bool fill();
    bool take_line(IdLine *line);
    void begin_line();

    ReadFunction read_;
    void *context_;
    int fd_;
    std::unique_ptr<Buffers> buffers_;
    size_t position_ = 0; /* next unread byte of the read buffer */
    size_t filled_ = 0;   /* bytes in the read buffer */
    int error_ = 0;
    bool ended_ = false;
    /* State of the line being read. */
    size_t stored_ = 0; /* bytes kept after the leading blanks */
    bool seen_non_blank_ = false;
    bool comment_ = false;
    bool too_long_ = false;
    bool has_nul_ = false;
};

#endif

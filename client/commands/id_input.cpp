/* IDs from standard input, one per line. The input is read in blocks into a
 * fixed buffer and each line is scanned once: leading blanks and comment
 * lines are never stored, an ID is kept in a buffer of MAX_ID_LINE_LENGTH
 * bytes, and a line that outgrows it is only remembered as too long (its
 * start kept for the message) while the rest of it is skipped. */
#include "client/commands/id_input.h"

#include "client/core/input_wait.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t READ_BLOCK_SIZE = 64 * 1024;
constexpr char CUT_MARKER[] = "...";

bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/* A non-blocking descriptor that has nothing yet is waited for. */
ssize_t read_descriptor(void *context, char *buffer, size_t size)
{
    const int fd = *static_cast<int *>(context);
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return n;
        if (!wait_for_input(fd))
            return -1;
    }
}

} // namespace

struct IdReader::Buffers {
    char block[READ_BLOCK_SIZE];
    char id[MAX_ID_LINE_LENGTH + 1];
    /* The start of a line that is no ID: each byte may become "\0", and the
     * marker and NUL follow. */
    char shown[2 * SHOWN_PREFIX_LENGTH + sizeof CUT_MARKER];
};

IdReader::IdReader(int fd)
    : read_(read_descriptor), context_(&fd_), fd_(fd), buffers_(new (std::nothrow) Buffers)
{
}

IdReader::IdReader(ReadFunction read, void *context)
    : read_(read), context_(context), fd_(-1), buffers_(new (std::nothrow) Buffers)
{
}

IdReader::~IdReader() = default;

/* Reads the next block: true with bytes, false at the end or on failure. */
bool IdReader::fill()
{
    position_ = 0;
    filled_ = 0;
    for (;;) {
        ssize_t n = read_(context_, buffers_->block, sizeof buffers_->block);
        if (n > 0) {
            filled_ = size_t(n);
            return true;
        }
        if (n == 0) {
            ended_ = true;
            return false;
        }
        if (errno != EINTR) {
            error_ = errno != 0 ? errno : EIO;
            return false;
        }
    }
}

void IdReader::begin_line()
{
    stored_ = 0;
    seen_non_blank_ = false;
    comment_ = false;
    too_long_ = false;
    has_nul_ = false;
}

/* Ends the line read so far: true and *line when it holds an ID (usable or
 * not), false for an empty or comment line. Starts the next line. */
bool IdReader::take_line(IdLine *line)
{
    bool holds_id = seen_non_blank_ && !comment_;
    char *id = buffers_->id;
    /* The start of a line too long to be an ID is shown as it stands. */
    while (!too_long_ && stored_ > 0 && is_blank(static_cast<unsigned char>(id[stored_ - 1])))
        --stored_;
    if (holds_id && !too_long_ && !has_nul_) {
        id[stored_] = '\0';
        *line = IdLine{id, true};
    } else if (holds_id) {
        size_t shown_bytes = stored_ < SHOWN_PREFIX_LENGTH ? stored_ : SHOWN_PREFIX_LENGTH;
        char *out = buffers_->shown;
        for (size_t i = 0; i < shown_bytes; ++i) {
            if (id[i] == '\0') {
                *out++ = '\\';
                *out++ = '0';
            } else {
                *out++ = id[i];
            }
        }
        if (too_long_ || shown_bytes < stored_)
            out = stpcpy(out, CUT_MARKER);
        *out = '\0';
        *line = IdLine{buffers_->shown, false};
    }
    begin_line();
    return holds_id;
}

IdReadResult IdReader::next(IdLine *line)
{
    if (!buffers_)
        error_ = ENOMEM;
    if (error_ != 0)
        return IdReadResult::FAILED;
    for (;;) {
        if (position_ == filled_) {
            if (ended_)
                return IdReadResult::END;
            if (!fill()) {
                if (error_ != 0)
                    return IdReadResult::FAILED;
                /* A last line without a newline. */
                return take_line(line) ? IdReadResult::LINE : IdReadResult::END;
            }
        }
        const char *block = buffers_->block;
        while (position_ < filled_) {
            if (comment_ || too_long_) {
                /* Nothing more of this line is kept: skip to its end. */
                const void *newline = memchr(block + position_, '\n', filled_ - position_);
                if (!newline) {
                    position_ = filled_;
                    break;
                }
                position_ = size_t(static_cast<const char *>(newline) - block);
            }
            unsigned char c = static_cast<unsigned char>(block[position_++]);
            if (c == '\n') {
                if (take_line(line))
                    return IdReadResult::LINE;
                continue;
            }
            if (!seen_non_blank_) {
                if (is_blank(c))
                    continue;
                seen_non_blank_ = true;
                if (c == '#') {
                    comment_ = true;
                    continue;
                }
            }
            if (stored_ < MAX_ID_LINE_LENGTH) {
                buffers_->id[stored_++] = char(c);
                has_nul_ |= c == '\0';
            } else if (!is_blank(c)) {
                too_long_ = true; /* blanks past the buffer may still be trailing ones */
            }
        }
    }
}

/* Packs messages for the binary sinks of the logging library and writes the
 * packed record, header and arguments, to the record descriptor. */
#include "qzlogger/record.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <sys/uio.h>

// Turns a message's arguments into bytes and sends them behind a fixed header. A caller first
// packs the list into a PackedArgs and, only when that returned true, hands it to
// qzlog_write_record, which builds the header from the packed size and the current time. The put
// helpers write byte by byte, so the record is the same on a host of either byte order.
bool PackedArgs::pack(const ArgList *args)
{
    ArgList empty{nullptr};
    const ArgList *list = args != nullptr ? args : &empty;
    heap_.reset();
    size_t size = sizeof inline_;
    int result = arglist_pack(list, inline_, &size);
    // -2 means the inline buffer was too small; size then holds the length to allocate for the
    // second try.
    if (result == -2) {
        heap_.reset(new (std::nothrow) unsigned char[size]);
        if (!heap_)
            return false;
        result = arglist_pack(list, heap_.get(), &size);
    }
    if (result != 0) {
        heap_.reset();
        return false;
    }
    size_ = size;
    return true;
}

namespace {

void put_le16(unsigned char *out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

void put_le32(unsigned char *out, uint32_t value)
{
    put_le16(out, value);
    put_le16(out + 2, value >> 16);
}

} // namespace

bool qzlog_record_header(unsigned char (&header)[QZLOG_RECORD_HEADER_SIZE], size_t args_length,
                         unsigned level, uint32_t time, uint32_t message_id)
{
    const size_t following = QZLOG_RECORD_HEADER_SIZE - 2 + args_length;
    // The length field leaves out its own two bytes: 20 argument bytes give 12 - 2 + 20 = 30, and
    // 65525 argument bytes are the most that fit.
    if (following > 0xffff)
        return false;
    put_le16(header, static_cast<uint32_t>(following));
    put_le16(header + 2, level);
    put_le32(header + 4, time);
    put_le32(header + 8, message_id);
    return true;
}

void qzlog_write_record(int fd, unsigned level, unsigned message_id, const PackedArgs &args)
{
    unsigned char header[QZLOG_RECORD_HEADER_SIZE];
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    /* A record whose length does not fit its 16-bit field would garble the
     * stream for its reader: it is left out. */
    if (!qzlog_record_header(header, args.size(), level, now, message_id))
        return;

    iovec parts[2] = {
        {header, sizeof header},
        {const_cast<unsigned char *>(args.data()), args.size()},
    };
    iovec *pending = parts;
    int pending_count = 2;
    while (pending_count > 0) {
        ssize_t written = writev(fd, pending, pending_count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        size_t done = static_cast<size_t>(written);
        // Skips the parts written in full. If 15 bytes went out of a 12-byte header and 20
        // argument bytes, done drops to 3 and the next call starts 3 bytes into the arguments with
        // 17 to go.
        while (pending_count > 0 && done >= pending->iov_len) {
            done -= pending->iov_len;
            ++pending;
            --pending_count;
        }
        if (pending_count > 0) {
            pending->iov_base = static_cast<unsigned char *>(pending->iov_base) + done;
            pending->iov_len -= done;
        }
    }
}

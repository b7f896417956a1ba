/* The binary sinks of the logging library: the packed argument list of a
 * message and the record (12-byte header plus packed arguments) written to a
 * descriptor. */
#ifndef QZ_QZLOGGER_RECORD_H
#define QZ_QZLOGGER_RECORD_H

#include "messages/arglist.h"

#include <cstddef>
#include <cstdint>
#include <memory>

enum { QZLOG_RECORD_HEADER_SIZE = 12, QZLOG_PACK_BUFFER_SIZE = 2048 };

/* An argument list in its packed form: in a 2048-byte buffer of its own, or
 * on the heap when the packed form is longer. A null list packs as an empty one. */
class PackedArgs {
  public:
    /* false when the list cannot be packed (or memory is short). */
    bool pack(const ArgList *args);
    const unsigned char *data() const { return heap_ ? heap_.get() : inline_; }
    size_t size() const { return size_; }

  private:
    unsigned char inline_[QZLOG_PACK_BUFFER_SIZE];
    std::unique_ptr<unsigned char[]> heap_;
    size_t size_ = 0;
};

/* The 12-byte little-endian header: length of what follows the length field,
 * level, time, message id. false when the record is too long for its length field. */
bool qzlog_record_header(unsigned char (&header)[QZLOG_RECORD_HEADER_SIZE], size_t args_length,
                         unsigned level, uint32_t time, uint32_t message_id);

/* Writes header and packed arguments with one gathering write, continuing
 * after interruptions and partial writes; errors are ignored. */
void qzlog_write_record(int fd, unsigned level, unsigned message_id, const PackedArgs &args);

#endif

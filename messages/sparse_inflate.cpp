/* A zlib stream decoder for the catalog loader that leaves runs of zeros
 * unwritten: the output block starts as zeros, bytes are written in order,
 * so everything at or after the write position is still zero. A copy
 * whose source lies wholly inside the run of zeros that ends at the write
 * position copies zeros onto zeros: it only advances the position, and the
 * checksum adds the run with zlib's Adler-32 combination instead of
 * summing its bytes. Every other byte is decoded and written as usual.
 *
 * The checks are those of zlib's inflate (no dictionary, window size at
 * most 32 KiB, stored lengths that agree, complete Huffman codes except a
 * single one-bit literal or distance code, distances within the output,
 * the end-of-block code present, the checksum), so the same streams are
 * accepted and refused. */
#include "messages/sparse_inflate.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned FAST_BITS = 9;
constexpr size_t MAX_LITERAL_SYMBOLS = 288;
constexpr size_t MAX_DISTANCE_SYMBOLS = 32;
constexpr size_t CODE_LENGTH_SYMBOLS = 19;
constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned FIRST_LENGTH_SYMBOL = 257;
constexpr unsigned LENGTH_SYMBOLS = 29;
constexpr unsigned DISTANCE_SYMBOLS = 30;
constexpr unsigned MAX_DYNAMIC_LITERALS = 286;
constexpr unsigned ADLER_MODULUS = 65521;

constexpr uint16_t LENGTH_BASE[LENGTH_SYMBOLS] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[LENGTH_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DISTANCE_BASE[DISTANCE_SYMBOLS] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DISTANCE_EXTRA[DISTANCE_SYMBOLS] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
/* The order in which a dynamic block lists the lengths of the code-length code. */
constexpr uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

/* The stream's bits, least significant first, fetched eight bytes at a
 * time where the input holds them, else a byte at a time. */
class BitReader {
  public:
    BitReader(const uint8_t *data, size_t size) : next_(data), end_(data + size) {}

    /* Buffers at least count (at most 56) bits; false when the input ends first. */
    bool fill(unsigned count)
    {
        if (bit_count_ >= count)
            return true;
        if (end_ - next_ >= 8) {
            /* As many whole bytes as the buffer has room for; the bits above
             * them stay zero. */
            uint64_t word;
            memcpy(&word, next_, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            word = __builtin_bswap64(word);
#endif
            const unsigned bytes = (63 - bit_count_) / 8;
            bits_ |= (word & ((uint64_t{1} << (bytes * 8)) - 1)) << bit_count_;
            next_ += bytes;
            bit_count_ += bytes * 8;
            return true;
        }
        while (bit_count_ < count) {
            if (next_ == end_)
                return false;
            bits_ |= static_cast<uint64_t>(*next_++) << bit_count_;
            bit_count_ += 8;
        }
        return true;
    }

    bool take(unsigned count, uint32_t &value)
    {
        if (!fill(count))
            return false;
        value = static_cast<uint32_t>(bits_ & ((uint64_t{1} << count) - 1));
        drop(count);
        return true;
    }

    /* The next count (at most 56) bits without taking them; bits past the input's end read as 0. */
    uint64_t peek(unsigned count)
    {
        fill(count);
        return bits_ & ((uint64_t{1} << count) - 1);
    }

    /* Bits taken so far. */
    uint64_t consumed() const
    {
        return consumed_;
    }
    unsigned buffered() const
    {
        return bit_count_;
    }
    void drop(unsigned count)
    {
        bits_ >>= count;
        bit_count_ -= count;
        consumed_ += count;
    }
    void align_to_byte()
    {
        drop(bit_count_ % 8);
    }

    /* count whole bytes after a byte alignment, or null when the input holds fewer. */
    const uint8_t *take_bytes_direct(size_t count)
    {
        if (bit_count_ != 0 || static_cast<size_t>(end_ - next_) < count)
            return nullptr;
        const uint8_t *at = next_;
        next_ += count;
        return at;
    }

  private:
    const uint8_t *next_;
    const uint8_t *end_;
    uint64_t bits_ = 0;
    unsigned bit_count_ = 0;
    uint64_t consumed_ = 0;
};

enum class CodeKind { CodeLengths, Literals, Distances };

/* A canonical Huffman code: codes of up to FAST_BITS bits by one table
 * look-up, longer ones bit by bit from the counts per length. */
struct HuffmanCode {
    uint16_t count[MAX_CODE_BITS + 1];
    uint16_t symbols[MAX_LITERAL_SYMBOLS];
    uint16_t fast[1u << FAST_BITS]; /* symbol << 4 | length; 0: not a code of up to FAST_BITS bits */
};

unsigned reversed(unsigned code, unsigned length)
{
    unsigned result = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        result = result << 1 | (code & 1);
    return result;
}

/* Builds the code of the given lengths; false where zlib refuses the set:
 * over-subscribed, or incomplete other than a single one-bit literal or
 * distance code. A code-length code without any code is refused too: zlib
 * reads every length as 0 from it and then misses the end-of-block code. */
bool build_code(HuffmanCode &code, const uint8_t *lengths, size_t symbol_count, CodeKind kind)
{
    memset(&code, 0, sizeof code);
    for (size_t symbol = 0; symbol < symbol_count; ++symbol)
        ++code.count[lengths[symbol]];
    code.count[0] = 0;
    unsigned longest = MAX_CODE_BITS;
    while (longest > 0 && code.count[longest] == 0)
        --longest;
    if (longest == 0)
        return kind == CodeKind::Distances; /* every distance then fails to decode */
    int left = 1;
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        left = left * 2 - code.count[length];
        if (left < 0)
            return false;
    }
    if (left > 0 && (kind == CodeKind::CodeLengths || longest != 1))
        return false;

    uint16_t next_index[MAX_CODE_BITS + 2] = {};
    unsigned next_code[MAX_CODE_BITS + 1] = {};
    unsigned first_code = 0;
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        next_index[length + 1] = static_cast<uint16_t>(next_index[length] + code.count[length]);
        first_code = (first_code + code.count[length - 1]) << 1;
        next_code[length] = first_code;
    }
    for (size_t symbol = 0; symbol < symbol_count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0)
            continue;
        code.symbols[next_index[length]++] = static_cast<uint16_t>(symbol);
        const unsigned value = next_code[length]++;
        if (length > FAST_BITS)
            continue;
        const auto entry = static_cast<uint16_t>(symbol << 4 | length);
        for (unsigned slot = reversed(value, length); slot < (1u << FAST_BITS); slot += 1u << length)
            code.fast[slot] = entry;
    }
    return true;
}

bool decode_symbol(BitReader &in, const HuffmanCode &code, unsigned &symbol)
{
    const uint16_t entry = code.fast[static_cast<uint32_t>(in.peek(FAST_BITS))];
    if (entry != 0) {
        const unsigned length = entry & 15u;
        if (length > in.buffered())
            return false;
        in.drop(length);
        symbol = entry >> 4;
        return true;
    }
    int value = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        uint32_t bit;
        if (!in.take(1, bit))
            return false;
        value |= static_cast<int>(bit);
        const int count = code.count[length];
        if (value - first < count) {
            symbol = code.symbols[index + value - first];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return false;
}

/* The output block and its write position; [zeros_from_, position_) is the
 * run of zeros that ends at the position, and the checksum covers the bytes
 * before summed_to_. */
class SparseOutput {
  public:
    SparseOutput(uint8_t *base, size_t capacity) : base_(base), capacity_(capacity) {}

    size_t size() const { return position_; }

    bool literal(uint8_t byte)
    {
        if (position_ == capacity_)
            return false;
        if (byte != 0) {
            end_run();
            base_[position_] = byte;
            zeros_from_ = position_ + 1;
        }
        ++position_;
        return true;
    }

    /* Whether a copy would only lengthen the run of zeros: its source lies in the run. */
    bool copy_extends_run(size_t length, size_t distance) const
    {
        return distance <= position_ && length <= capacity_ - position_ &&
               position_ - distance >= zeros_from_;
    }

    bool copy(size_t length, size_t distance)
    {
        if (distance > position_ || length > capacity_ - position_)
            return false;
        if (position_ - distance >= zeros_from_) {
            position_ += length; /* zeros onto zeros: the run grows */
            return true;
        }
        end_run();
        uint8_t *to = base_ + position_;
        const uint8_t *from = to - distance;
        if (distance >= length) {
            memcpy(to, from, length);
        } else {
            for (size_t i = 0; i < length; ++i)
                to[i] = from[i];
        }
        written(length);
        return true;
    }

    bool bytes(const uint8_t *data, size_t count)
    {
        if (count > capacity_ - position_)
            return false;
        size_t leading_zeros = 0;
        while (leading_zeros < count && data[leading_zeros] == 0)
            ++leading_zeros;
        position_ += leading_zeros;
        const size_t rest = count - leading_zeros;
        if (rest > 0) {
            end_run();
            memcpy(base_ + position_, data + leading_zeros, rest);
            written(rest);
        }
        return true;
    }

    uLong checksum()
    {
        sum_to_position();
        return adler_;
    }

  private:
    /* Before bytes are written after a run: a long run goes into the
     * checksum as a whole, so that its pages are never read either; a short
     * one is left to be summed with the bytes around it. */
    void end_run()
    {
        constexpr size_t LONG_RUN = 64;
        if (position_ - zeros_from_ >= LONG_RUN)
            sum_to_position();
    }

    void sum_to_position()
    {
        const size_t run_start = zeros_from_ > summed_to_ ? zeros_from_ : summed_to_;
        adler_ = adler32_z(adler_, base_ + summed_to_, run_start - summed_to_);
        const size_t run = position_ - run_start;
        if (run > 0) {
            const uLong run_adler = static_cast<uLong>(run % ADLER_MODULUS) << 16 | 1u;
            adler_ = adler32_combine(adler_, run_adler, static_cast<z_off_t>(run));
        }
        summed_to_ = position_;
    }

    /* count bytes were written at the position: a run now starts after their last non-zero one. */
    void written(size_t count)
    {
        for (size_t i = count; i > 0; --i) {
            if (base_[position_ + i - 1] != 0) {
                zeros_from_ = position_ + i;
                break;
            }
        }
        position_ += count;
    }

    uint8_t *base_;
    size_t capacity_;
    size_t position_ = 0;
    size_t zeros_from_ = 0;
    size_t summed_to_ = 0;
    uLong adler_ = 1;
};

bool inflate_stored(BitReader &in, SparseOutput &out)
{
    in.align_to_byte();
    uint32_t length;
    uint32_t complement;
    if (!in.take(16, length) || !in.take(16, complement) || length != (~complement & 0xFFFFu))
        return false;
    /* Bytes already buffered come first, then the rest straight from the
     * input. The buffer may hold more than the block: an empty block (the
     * mark of a sync or full flush) or a short one leaves bytes of what
     * follows it buffered, and those stay for the next block. */
    while (length > 0 && in.buffered() >= 8) {
        uint32_t value;
        in.take(8, value);
        const auto byte = static_cast<uint8_t>(value);
        if (!out.bytes(&byte, 1))
            return false;
        --length;
    }
    if (length == 0)
        return true;
    const uint8_t *data = in.take_bytes_direct(length);
    return data != nullptr && out.bytes(data, length);
}

/* The most bits one copy can take: a 15-bit code, 5 extra bits, a 15-bit code, 13 extra bits. */
constexpr unsigned MAX_COPY_BITS = 48;
/* The most bits a batch of repeated copies is compared in at once: the
 * reader's 64-bit buffer holds them with up to seven more. */
constexpr unsigned BATCH_BITS = 56;

/* The bits of the last copy that lengthened a run of zeros, and as many of
 * it as fit in BATCH_BITS together. A long run is coded as the same copy
 * over and over (length 258 from distance 1): while the next bits are that
 * copy's bits again, the copy is taken without decoding them anew, with
 * the same checks. */
struct RepeatedCopy {
    uint64_t pattern = 0;
    unsigned bit_count = 0; /* 0: none */
    size_t length = 0;
    size_t distance = 0;
    uint64_t batch_pattern = 0;
    unsigned batch_bits = 0;
    size_t batch_length = 0;
};

RepeatedCopy repeated_copy(uint64_t pattern, unsigned bit_count, size_t length, size_t distance)
{
    RepeatedCopy repeated{pattern, bit_count, length, distance};
    const unsigned batch = BATCH_BITS / bit_count;
    for (unsigned i = 0; i < batch; ++i)
        repeated.batch_pattern |= pattern << (i * bit_count);
    repeated.batch_bits = batch * bit_count;
    repeated.batch_length = batch * length;
    return repeated;
}

/* Takes the copies that repeat the last one bit for bit while they only
 * lengthen the run of zeros, without decoding them: in batches first (a
 * batch lengthens the run exactly when each of its copies would), then one
 * by one. A run of megabytes costs a few thousand steps. Then forgets the
 * copy: the next one that lengthens a run sets it again. */
void take_repeated_copies(BitReader &in, RepeatedCopy &repeated, SparseOutput &out)
{
    if (repeated.bit_count == 0)
        return;
    while (in.fill(repeated.batch_bits) && in.peek(repeated.batch_bits) == repeated.batch_pattern &&
           out.copy_extends_run(repeated.batch_length, repeated.distance)) {
        in.drop(repeated.batch_bits);
        out.copy(repeated.batch_length, repeated.distance);
    }
    while (in.fill(repeated.bit_count) && in.peek(repeated.bit_count) == repeated.pattern &&
           out.copy_extends_run(repeated.length, repeated.distance)) {
        in.drop(repeated.bit_count);
        out.copy(repeated.length, repeated.distance);
    }
    repeated.bit_count = 0;
}

bool inflate_codes(BitReader &in, const HuffmanCode &literals, const HuffmanCode &distances,
                   SparseOutput &out)
{
    RepeatedCopy repeated;
    for (;;) {
        take_repeated_copies(in, repeated, out);
        const uint64_t start = in.consumed();
        const uint64_t upcoming = in.peek(MAX_COPY_BITS);
        unsigned symbol;
        if (!decode_symbol(in, literals, symbol))
            return false;
        if (symbol < END_OF_BLOCK) {
            if (!out.literal(static_cast<uint8_t>(symbol)))
                return false;
            continue;
        }
        if (symbol == END_OF_BLOCK)
            return true;
        const unsigned length_symbol = symbol - FIRST_LENGTH_SYMBOL;
        if (length_symbol >= LENGTH_SYMBOLS)
            return false;
        uint32_t extra;
        if (!in.take(LENGTH_EXTRA[length_symbol], extra))
            return false;
        const size_t length = LENGTH_BASE[length_symbol] + extra;
        unsigned distance_symbol;
        if (!decode_symbol(in, distances, distance_symbol) || distance_symbol >= DISTANCE_SYMBOLS)
            return false;
        if (!in.take(DISTANCE_EXTRA[distance_symbol], extra))
            return false;
        const size_t distance = DISTANCE_BASE[distance_symbol] + extra;
        const bool extends_run = out.copy_extends_run(length, distance);
        if (!out.copy(length, distance))
            return false;
        if (extends_run) {
            const auto used = static_cast<unsigned>(in.consumed() - start);
            repeated = repeated_copy(upcoming & ((uint64_t{1} << used) - 1), used, length, distance);
        }
    }
}

bool inflate_fixed(BitReader &in, SparseOutput &out)
{
    uint8_t lengths[MAX_LITERAL_SYMBOLS];
    memset(lengths, 8, 144);
    memset(lengths + 144, 9, 256 - 144);
    memset(lengths + 256, 7, 280 - 256);
    memset(lengths + 280, 8, MAX_LITERAL_SYMBOLS - 280);
    HuffmanCode literals;
    HuffmanCode distances;
    build_code(literals, lengths, MAX_LITERAL_SYMBOLS, CodeKind::Literals);
    /* All 32 five-bit codes exist; 30 and 31 are refused when they occur. */
    memset(lengths, 5, MAX_DISTANCE_SYMBOLS);
    build_code(distances, lengths, MAX_DISTANCE_SYMBOLS, CodeKind::Distances);
    return inflate_codes(in, literals, distances, out);
}

bool inflate_dynamic(BitReader &in, SparseOutput &out)
{
    uint32_t literal_count;
    uint32_t distance_count;
    uint32_t code_length_count;
    if (!in.take(5, literal_count) || !in.take(5, distance_count) || !in.take(4, code_length_count))
        return false;
    literal_count += FIRST_LENGTH_SYMBOL;
    distance_count += 1;
    code_length_count += 4;
    if (literal_count > MAX_DYNAMIC_LITERALS || distance_count > DISTANCE_SYMBOLS)
        return false;

    uint8_t lengths[MAX_DYNAMIC_LITERALS + DISTANCE_SYMBOLS] = {};
    for (uint32_t i = 0; i < code_length_count; ++i) {
        uint32_t length;
        if (!in.take(3, length))
            return false;
        lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(length);
    }
    HuffmanCode code_lengths;
    if (!build_code(code_lengths, lengths, CODE_LENGTH_SYMBOLS, CodeKind::CodeLengths))
        return false;

    const uint32_t total = literal_count + distance_count;
    memset(lengths, 0, sizeof lengths);
    for (uint32_t filled = 0; filled < total;) {
        unsigned symbol;
        if (!decode_symbol(in, code_lengths, symbol))
            return false;
        if (symbol < 16) {
            lengths[filled++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        uint32_t count;
        if (symbol == 16) {
            if (filled == 0 || !in.take(2, count))
                return false;
            repeated = lengths[filled - 1];
            count += 3;
        } else if (symbol == 17) {
            if (!in.take(3, count))
                return false;
            count += 3;
        } else {
            if (!in.take(7, count))
                return false;
            count += 11;
        }
        if (count > total - filled)
            return false;
        memset(lengths + filled, repeated, count);
        filled += count;
    }
    if (lengths[END_OF_BLOCK] == 0)
        return false;
    HuffmanCode literals;
    HuffmanCode distances;
    if (!build_code(literals, lengths, literal_count, CodeKind::Literals) ||
        !build_code(distances, lengths + literal_count, distance_count, CodeKind::Distances))
        return false;
    return inflate_codes(in, literals, distances, out);
}

/* The two header bytes: method deflate, window of at most 32 KiB, no preset dictionary. */
bool read_header(BitReader &in)
{
    uint32_t method;
    uint32_t flags;
    if (!in.take(8, method) || !in.take(8, flags))
        return false;
    constexpr uint32_t DEFLATE = 8;
    constexpr uint32_t LARGEST_WINDOW_CODE = 7;
    constexpr uint32_t PRESET_DICTIONARY = 0x20;
    return (method << 8 | flags) % 31 == 0 && (method & 15u) == DEFLATE &&
           (method >> 4) <= LARGEST_WINDOW_CODE && (flags & PRESET_DICTIONARY) == 0;
}

} // namespace

bool sparse_inflate(const uint8_t *input, size_t input_size, uint8_t *output, size_t capacity,
                    size_t *produced)
{
    BitReader in(input, input_size);
    if (!read_header(in))
        return false;
    SparseOutput out(output, capacity);
    for (uint32_t last = 0; last == 0;) {
        uint32_t type;
        if (!in.take(1, last) || !in.take(2, type))
            return false;
        bool ok = false;
        if (type == 0)
            ok = inflate_stored(in, out);
        else if (type == 1)
            ok = inflate_fixed(in, out);
        else if (type == 2)
            ok = inflate_dynamic(in, out);
        if (!ok)
            return false;
    }
    in.align_to_byte();
    uint32_t stored_checksum = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte;
        if (!in.take(8, byte))
            return false;
        stored_checksum = stored_checksum << 8 | byte;
    }
    if (stored_checksum != out.checksum())
        return false;
    *produced = out.size();
    return true;
}

/* The loader's zlib decoder against zlib's own uncompress: the same output
 * for streams of every compression level and strategy, the same verdict on
 * every single-bit damage of a stream, on streams flushed on the way and on
 * malformed headers and blocks, and the runs of zeros left unwritten in the
 * output. */
#include "messages/sparse_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/mman.h>

#include <ostream>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* What a decoder made of a stream: refused, or accepted with its output. */
struct Verdict {
    bool accepted = false;
    Bytes output;
    bool operator==(const Verdict &other) const
    {
        return accepted == other.accepted && output == other.output;
    }
};
void PrintTo(const Verdict &v, std::ostream *os)
{
    *os << (v.accepted ? "accepted, " + std::to_string(v.output.size()) + " bytes" : std::string("refused"));
}

/* zlib's uncompress into a buffer of capacity bytes. */
Verdict zlib_verdict(const Bytes &stream, size_t capacity)
{
    Bytes out(capacity > 0 ? capacity : 1);
    uLongf produced = capacity;
    Verdict verdict;
    verdict.accepted = uncompress(out.data(), &produced, stream.data(), stream.size()) == Z_OK;
    if (verdict.accepted)
        verdict.output.assign(out.begin(), out.begin() + static_cast<long>(produced));
    return verdict;
}

/* The decoder under test into a zeroed buffer of capacity bytes. */
Verdict sparse_verdict(const Bytes &stream, size_t capacity)
{
    Bytes out(capacity, 0);
    size_t produced = 0;
    Verdict verdict;
    verdict.accepted = sparse_inflate(stream.data(), stream.size(), out.data(), capacity, &produced);
    if (verdict.accepted)
        verdict.output.assign(out.begin(), out.begin() + static_cast<long>(produced));
    return verdict;
}

Bytes deflated(const Bytes &data, int level, int strategy)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}
Bytes zeros(size_t count)
{
    return Bytes(count, 0);
}
Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes noise(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(count);
    for (uint8_t &b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

struct DataCase {
    const char *name;
    Bytes data;
};
void PrintTo(const DataCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<DataCase> &data_cases()
{
    static const std::vector<DataCase> cases = {
        {"Empty", {}},
        {"OneZero", zeros(1)},
        {"ZerosOnly", zeros(300000)},
        {"ZerosThenText", joined({zeros(200000), text("first message\x01\x02 and its points"), zeros(37)})},
        {"TextThenZerosThenText", joined({text("head"), zeros(100000), text("tail \xC3\xA4")})},
        {"ZerosBetweenRepeats",
         joined({text("abcabc"), zeros(5000), text("abcabcabc"), zeros(70000), text("abc")})},
        {"Noise", noise(70000, 1)},
        {"NoiseWithZeroRuns",
         joined({noise(3000, 2), zeros(40000), noise(3000, 3), zeros(259), noise(10, 4)})},
    };
    return cases;
}

class SameAsZlib : public ::testing::TestWithParam<DataCase> {};

TEST_P(SameAsZlib, AtEveryLevelAndStrategy)
{
    const Bytes &data = GetParam().data;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        for (int level = 0; level <= 9; ++level) {
            const Bytes stream = deflated(data, level, strategy);
            const Verdict got = sparse_verdict(stream, data.size());
            ASSERT_TRUE(got.accepted) << "level " << level << " strategy " << strategy;
            ASSERT_EQ(got.output, data) << "level " << level << " strategy " << strategy;
        }
    }
}

TEST_P(SameAsZlib, CapacityOneShortOrOneMore)
{
    const Bytes stream = deflated(GetParam().data, 9, Z_DEFAULT_STRATEGY);
    const size_t size = GetParam().data.size();
    if (size > 0) {
        EXPECT_FALSE(sparse_verdict(stream, size - 1).accepted);
    }
    const Verdict more = sparse_verdict(stream, size + 1);
    EXPECT_EQ(more, zlib_verdict(stream, size + 1));
    EXPECT_TRUE(more.accepted);
}

INSTANTIATE_TEST_SUITE_P(Data, SameAsZlib, ::testing::ValuesIn(data_cases()),
                         [](const ::testing::TestParamInfo<DataCase> &info) { return info.param.name; });

/* data deflated in pieces, each piece ended with flush, then finished. */
Bytes deflated_in_pieces(const std::vector<Bytes> &pieces, int level, int flush)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out;
    Bytes chunk(1 << 16);
    auto run = [&](const Bytes &input, int mode) {
        stream.next_in = const_cast<Bytef *>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            const int result = deflate(&stream, mode);
            EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR);
            out.insert(out.end(), chunk.data(), stream.next_out);
        } while (stream.avail_out == 0 || stream.avail_in > 0);
    };
    for (const Bytes &piece : pieces)
        run(piece, flush);
    run({}, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

/* A stream flushed on the way holds empty stored blocks (00 00 FF FF after
 * a byte alignment), and stored blocks that begin while bits of the stream
 * are still to be read: zlib accepts them, and so must the decoder. */
TEST(SparseInflate, FlushedStreamsGetZlibsVerdict)
{
    const std::vector<Bytes> pieces = {
        zeros(70000), text("first message\x01"), zeros(300), text("x"), noise(2000, 5), zeros(5000),
    };
    const Bytes data =
        joined({zeros(70000), text("first message\x01"), zeros(300), text("x"), noise(2000, 5), zeros(5000)});
    const struct {
        const char *name;
        int flush;
    } modes[] = {
        {"sync", Z_SYNC_FLUSH}, {"full", Z_FULL_FLUSH}, {"partial", Z_PARTIAL_FLUSH}, {"block", Z_BLOCK}};
    for (const auto &mode : modes) {
        for (int level : {0, 1, 6, 9}) {
            SCOPED_TRACE(std::string(mode.name) + " flush, level " + std::to_string(level));
            const Bytes stream = deflated_in_pieces(pieces, level, mode.flush);
            const Verdict zlib = zlib_verdict(stream, data.size());
            ASSERT_TRUE(zlib.accepted);
            ASSERT_EQ(zlib.output, data);
            EXPECT_EQ(sparse_verdict(stream, data.size()), zlib);
            EXPECT_EQ(sparse_verdict(stream, data.size() - 1), zlib_verdict(stream, data.size() - 1));
        }
    }
}

/* Every single-bit flip of small streams: zlib and the decoder agree on
 * each one, whether it is refused or (rarely) still decodes. */
TEST(SparseInflate, EveryBitFlipGetsZlibsVerdict)
{
    const Bytes table = joined({zeros(3000), text("msg \x01\x00\x00\x00 \x02"), zeros(900), text("last")});
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
        for (int level : {0, 9}) {
            const Bytes stream =
                deflated(level == 0 ? Bytes(table.begin(), table.begin() + 300) : table, level, strategy);
            const size_t capacity = level == 0 ? 300 : table.size();
            for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
                Bytes damaged = stream;
                damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                ASSERT_EQ(sparse_verdict(damaged, capacity), zlib_verdict(damaged, capacity))
                    << "strategy " << strategy << " level " << level << " bit " << bit;
            }
        }
    }
}

/* Truncated at every length, and with bytes after the stream's end. */
TEST(SparseInflate, TruncationsAndTrailingBytes)
{
    const Bytes data = joined({zeros(20000), text("x y z"), zeros(3)});
    const Bytes stream = deflated(data, 9, Z_DEFAULT_STRATEGY);
    for (size_t length = 0; length < stream.size(); ++length) {
        Bytes cut(stream.begin(), stream.begin() + static_cast<long>(length));
        EXPECT_FALSE(sparse_verdict(cut, data.size()).accepted) << length;
    }
    const Verdict trailing = sparse_verdict(joined({stream, text("trailing")}), data.size());
    EXPECT_TRUE(trailing.accepted);
    EXPECT_EQ(trailing.output, data);
}

/* Writes deflate streams bit by bit, for the cases that zlib's compressor
 * never makes: blocks with unusual or malformed codes. */
class StreamWriter {
  public:
    StreamWriter() : bytes_{0x78, 0x01} {}

    void bits(uint32_t value, unsigned count) /* least significant first */
    {
        for (unsigned i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(uint32_t value, unsigned length) /* a Huffman code: most significant first */
    {
        for (unsigned i = length; i > 0; --i)
            bit((value >> (i - 1)) & 1u);
    }
    void fixed_literal(unsigned symbol)
    {
        if (symbol < 144)
            code(0x30 + symbol, 8);
        else if (symbol < 256)
            code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            code(symbol - 256, 7);
        else
            code(0xC0 + symbol - 280, 8);
    }
    /* A dynamic block header; every code length is sent with a 4-bit
     * code-length code (code = the length itself). */
    void dynamic_header(bool last, const std::vector<uint8_t> &literal_lengths,
                        const std::vector<uint8_t> &distance_lengths)
    {
        bits(last ? 1 : 0, 1);
        bits(2, 2);
        bits(static_cast<uint32_t>(literal_lengths.size() - 257), 5);
        bits(static_cast<uint32_t>(distance_lengths.size() - 1), 5);
        bits(19 - 4, 4);
        const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (uint8_t symbol : order)
            bits(symbol < 16 ? 4 : 0, 3);
        for (uint8_t length : literal_lengths)
            code(length, 4);
        for (uint8_t length : distance_lengths)
            code(length, 4);
    }
    /* Closes the stream with the checksum of what it should decode to. */
    Bytes finish(const Bytes &decoded)
    {
        Bytes out = bytes_;
        const uLong adler = adler32(1, decoded.data(), static_cast<uInt>(decoded.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(adler >> shift));
        return out;
    }

  private:
    void bit(uint32_t value)
    {
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        bytes_.back() |= static_cast<uint8_t>(value << used_++);
    }
    Bytes bytes_;
    unsigned used_ = 8;
};

/* The canonical codes of a set of lengths. */
std::vector<uint32_t> canonical(const std::vector<uint8_t> &lengths)
{
    unsigned count[16] = {};
    for (uint8_t length : lengths)
        ++count[length];
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0)
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

/* One dynamic block with the given lengths that sends the given literal and
 * length symbols (a length symbol is followed by distance symbol 0). */
Bytes dynamic_stream(std::vector<uint8_t> literal_lengths, std::vector<uint8_t> distance_lengths,
                     const std::vector<unsigned> &symbols, const Bytes &decoded)
{
    StreamWriter writer;
    writer.dynamic_header(true, literal_lengths, distance_lengths);
    const std::vector<uint32_t> literal_codes = canonical(literal_lengths);
    const std::vector<uint32_t> distance_codes = canonical(distance_lengths);
    for (unsigned symbol : symbols) {
        writer.code(literal_codes[symbol], literal_lengths[symbol]);
        if (symbol > 256)
            writer.code(distance_codes[0], distance_lengths[0]);
    }
    return writer.finish(decoded);
}

std::vector<uint8_t> lengths_with(size_t count, std::initializer_list<std::pair<size_t, uint8_t>> set)
{
    std::vector<uint8_t> lengths(count, 0);
    for (const auto &[symbol, length] : set)
        lengths[symbol] = length;
    return lengths;
}

/* A fixed block: the literals of text, then copies (length symbol, distance symbol). */
Bytes fixed_stream(const std::string &literals, const std::vector<std::pair<unsigned, unsigned>> &copies,
                   const Bytes &decoded)
{
    StreamWriter writer;
    writer.bits(1, 1);
    writer.bits(1, 2);
    for (char c : literals)
        writer.fixed_literal(static_cast<uint8_t>(c));
    for (const auto &[length_symbol, distance_symbol] : copies) {
        writer.fixed_literal(length_symbol);
        writer.code(distance_symbol, 5);
    }
    writer.fixed_literal(256);
    return writer.finish(decoded);
}

struct StreamCase {
    const char *name;
    Bytes stream;
    size_t capacity;
    bool accepted; /* what zlib says, checked too */
};
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class HandMadeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HandMadeStream, GetsZlibsVerdict)
{
    const StreamCase &c = GetParam();
    const Verdict zlib = zlib_verdict(c.stream, c.capacity);
    ASSERT_EQ(zlib.accepted, c.accepted) << "the case does not test what it says";
    EXPECT_EQ(sparse_verdict(c.stream, c.capacity), zlib);
}

/* A stored block holding "ab", with the given header bytes. */
Bytes stored_ab(uint8_t method, uint8_t flags)
{
    return {method, flags, 0x01, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b', 0x01, 0x26, 0x00, 0xC4};
}

const size_t LITERALS = 258; /* symbols 0..257 */
const uint8_t A = 'a';

INSTANTIATE_TEST_SUITE_P(
    Streams, HandMadeStream,
    ::testing::Values(
        StreamCase{"StoredBlock", stored_ab(0x78, 0x01), 2, true},
        StreamCase{"StoredBlockRoomToSpare", stored_ab(0x78, 0x01), 10, true},
        StreamCase{"StoredBlockNoRoom", stored_ab(0x78, 0x01), 1, false},
        StreamCase{"HeaderCheckFails", stored_ab(0x78, 0x02), 2, false},
        StreamCase{"MethodNotDeflate", stored_ab(0x77, 0x09), 2, false}, /* 0x7709 is a multiple of 31 */
        StreamCase{"WindowTooLarge", stored_ab(0x88, 0x1C), 2, false},   /* 0x881C is a multiple of 31 */
        StreamCase{"SmallWindow", stored_ab(0x08, 0x1D), 2, true},       /* 0x081D is a multiple of 31 */
        StreamCase{"PresetDictionary", {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00, 0, 0, 0, 1}, 2, false},
        StreamCase{"StoredLengthsDisagree",
                   {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFE, 'a', 'b', 0x01, 0x26, 0x00, 0xC4},
                   2,
                   false},
        /* "ab" in a fixed block, then a sync flush's empty stored block, whose
         * header and the bytes after it the fixed block has already buffered. */
        StreamCase{
            "SyncFlushAfterFixedBlock",
            {0x78, 0x9C, 0x4A, 0x4C, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x01, 0x26, 0x00, 0xC4},
            2,
            true},
        StreamCase{"BlockTypeThree", {0x78, 0x01, 0x07, 0, 0, 0, 0, 0}, 2, false},
        StreamCase{"EmptyFixedBlock", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, 0, true},
        StreamCase{"TwoBytesIntoRoomForOne", fixed_stream("ab", {}, text("ab")), 1, false},
        StreamCase{"CopyOfAllTheOutput", fixed_stream("ab", {{257, 1}}, text("ababa")), 5, true},
        StreamCase{"DistanceTooFarBack", fixed_stream("a", {{257, 1}}, text("aaba")), 10, false},
        StreamCase{"CopyPastTheCapacity", fixed_stream("ab", {{257, 1}}, text("ababa")), 4, false},
        StreamCase{"LengthSymbol286", fixed_stream("a", {{286, 0}}, text("a")), 10, false},
        StreamCase{"DistanceSymbol30", fixed_stream("a", {{257, 30}}, text("aaaa")), 10, false},
        StreamCase{"WrongChecksum", fixed_stream("ab", {{257, 1}}, text("ababb")), 5, false},
        StreamCase{"SingleOneBitDistanceCode",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 2}, {257, 2}}), {1}, {A, 257, 256},
                                  text("aaaa")),
                   10, true},
        StreamCase{"OnlyTheEndOfBlockCode",
                   dynamic_stream(lengths_with(LITERALS, {{256, 1}}), {0}, {256}, {}), 10, true},
        StreamCase{"NoDistanceCodeUnused",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 1}}), {0}, {A, A, 256}, text("aa")),
                   10, true},
        StreamCase{"NoDistanceCodeUsed",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 2}, {257, 2}}), {0}, {A, 257, 256},
                                  text("aaaa")),
                   10, false},
        StreamCase{"IncompleteLiteralCode",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 2}}), {1}, {A, 256}, text("a")), 10,
                   false},
        StreamCase{
            "OverSubscribedLiteralCode",
            dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 1}, {257, 1}}), {1}, {A, 256}, text("a")),
            10, false},
        StreamCase{"IncompleteDistanceCode",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {256, 2}, {257, 2}}), {2, 2, 2},
                                  {A, 257, 256}, text("aaaa")),
                   10, false},
        StreamCase{"MissingEndOfBlock",
                   dynamic_stream(lengths_with(LITERALS, {{A, 1}, {257, 1}}), {1}, {A}, text("a")), 10,
                   false},
        StreamCase{"TooManyLiteralSymbols",
                   dynamic_stream(lengths_with(287, {{A, 1}, {256, 1}}), {1}, {A, 256}, text("a")), 10,
                   false}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

/* The decoder's point: a long run of zeros costs no writes. The output is
 * a mapping whose run pages are made unreadable; decoding writes nothing
 * there (or it would fault) and still sums the run into the checksum. */
TEST(SparseInflate, RunOfZerosIsNeverWritten)
{
    const size_t page = 4096;
    const size_t run_pages = 256;
    const Bytes data = joined({zeros(run_pages * page + 100), text("occupied part"), zeros(50), text("end")});
    const Bytes stream = deflated(data, 9, Z_DEFAULT_STRATEGY);
    const size_t mapped = (data.size() + page - 1) / page * page;
    void *at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    auto *out = static_cast<uint8_t *>(at);
    ASSERT_EQ(mprotect(out, run_pages * page, PROT_NONE), 0);
    size_t produced = 0;
    EXPECT_TRUE(sparse_inflate(stream.data(), stream.size(), out, data.size(), &produced));
    EXPECT_EQ(produced, data.size());
    ASSERT_EQ(mprotect(out, run_pages * page, PROT_READ), 0);
    EXPECT_EQ(Bytes(out, out + data.size()), data);
    munmap(out, mapped);
}

} // namespace

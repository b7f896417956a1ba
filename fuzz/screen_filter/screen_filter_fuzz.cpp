/* Arbitrary pager output through the screen filter, in one piece and cut
 * into pieces: both give the same bytes, and nothing of them (nor of the
 * reset at the end of the view) lies outside the allow-list, which a
 * recognizer of its own checks here token by token. The first byte holds
 * the flags: the locale (UTF-8 or 8-bit) and where the pieces are cut. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/terminal/screen_filter.h"

namespace {

// Both constants are bits of the input's first byte. That whole byte also seeds the cutter in
// filtered(), so its other bits matter too: with 0x00 and 0x04 the same bytes are cut at different
// places.
constexpr uint8_t UTF8 = 1;
constexpr uint8_t BYTE_BY_BYTE = 2;

[[noreturn]] void outside_the_list()
{
    __builtin_trap();
}

/* The allow-list, as a recognizer of one token at a time. */
class AllowList {
  public:
    // Keeps a reference to the output, not a copy, so the string must outlive this object.
    AllowList(const std::string &out, bool utf8) : s_(out), utf8_(utf8) {}

    // Each token() that succeeds moves at_ by at least one byte, so the loop ends. An empty output
    // holds.
    bool holds()
    {
        while (at_ < s_.size())
            if (!token())
                return false;
        return true;
    }

  private:
    // Past the end this gives 0, which begins or completes no token, so an output ending in a lone
    // ESC fails without a separate length check.
    unsigned char peek(size_t ahead = 0) const
    {
        return at_ + ahead < s_.size() ? static_cast<unsigned char>(s_[at_ + ahead]) : 0;
    }

    /* A printable character: its length, 0 when none begins at `from`. */
    size_t printable(size_t from) const
    {
        const auto c = [&](size_t i) {
            return from + i < s_.size() ? static_cast<unsigned char>(s_[from + i]) : 0;
        };
        const unsigned char b = c(0);
        if (b >= 0x20 && b <= 0x7e)
            return 1;
        if (b < 0xa0 && !(utf8_ && b >= 0xc2))
            return 0;
        if (!utf8_)
            return 1;
        const auto in = [](unsigned char x, unsigned lo, unsigned hi) { return x >= lo && x <= hi; };
        if (b == 0xc2)
            return in(c(1), 0xa0, 0xbf) ? 2 : 0; /* never U+0080..U+009F */
        if (in(b, 0xc3, 0xdf))
            return in(c(1), 0x80, 0xbf) ? 2 : 0;
        // The range of the second byte alone. It is narrowed after e0 and f0 to refuse overlong
        // forms, after ed to refuse surrogates and after f4 to stay within U+10FFFF. So e2 82 ac
        // gives 3, while ed a0 80 gives 0.
        unsigned lo = 0x80, hi = 0xbf;
        size_t length = 0;
        if (in(b, 0xe0, 0xef)) {
            length = 3;
            lo = b == 0xe0 ? 0xa0 : 0x80;
            hi = b == 0xed ? 0x9f : 0xbf;
        } else if (in(b, 0xf0, 0xf4)) {
            length = 4;
            lo = b == 0xf0 ? 0x90 : 0x80;
            hi = b == 0xf4 ? 0x8f : 0xbf;
        } else {
            return 0;
        }
        if (!in(c(1), lo, hi))
            return 0;
        // The remaining bytes have the full continuation range. A character cut off by the end of
        // the output reads as 0 here and is refused.
        for (size_t i = 2; i < length; ++i)
            if (!in(c(i), 0x80, 0xbf))
                return 0;
        return length;
    }

    bool token()
    {
        const unsigned char b = peek();
        if (b == 0x1b)
            return escape();
        if (b == 0x08 || b == 0x09 || b == 0x0a || b == 0x0d || b == 0x07 || b == 0x0f) {
            ++at_;
            return true;
        }
        const size_t length = printable(at_);
        at_ += length;
        return length > 0;
    }

    bool escape()
    {
        const unsigned char next = peek(1);
        if (std::string("78MDE=>").find(static_cast<char>(next)) != std::string::npos && next != 0) {
            at_ += 2;
            return true;
        }
        if ((next == '(' || next == ')') && (peek(2) == 'B' || peek(2) == '0')) {
            at_ += 3;
            return true;
        }
        if (next == '[')
            return control_sequence();
        if (next == ']')
            return title_or_link();
        return false;
    }

    bool title_or_link()
    {
        size_t i = at_ + 2;
        const size_t number_start = i;
        while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9')
            ++i;
        const std::string number = s_.substr(number_start, i - number_start);
        // Four digits at most keep the strtol below far from overflow. Leading zeros count here:
        // 0008 is accepted as 8, 00008 is refused.
        if (number.empty() || number.size() > 4)
            return false;
        const long value = std::strtol(number.c_str(), nullptr, 10);
        if (!(value == 0 || value == 1 || value == 2 || value == 8) || i >= s_.size() || s_[i] != ';')
            return false;
        ++i;
        for (;;) {
            if (i >= s_.size())
                return false; /* never left open */
            if (s_[i] == '\x07') {
                at_ = i + 1;
                return true;
            }
            // Inside the text an ESC is accepted only as the first half of ST (ESC \).
            if (s_[i] == '\x1b') {
                if (i + 1 < s_.size() && s_[i + 1] == '\\') {
                    at_ = i + 2;
                    return true;
                }
                return false;
            }
            // Stepping by whole characters keeps a continuation byte from being judged alone: in
            // UTF-8, e2 80 9c is one character although 0x9c by itself is a C1 control.
            const size_t length = printable(i);
            if (length == 0)
                return false;
            i += length;
        }
    }

    bool control_sequence()
    {
        size_t i = at_ + 2;
        // Only ? is read as a marker. After <, = or > the parameter loop stops at once, the marker
        // is taken for the final byte and the switch refuses it.
        bool private_mode = false;
        if (i < s_.size() && s_[i] == '?') {
            private_mode = true;
            ++i;
        }
        std::vector<long> numbers; /* -1: empty */
        std::string digits;
        bool colon = false;
        while (i < s_.size() && ((s_[i] >= '0' && s_[i] <= '9') || s_[i] == ';' || s_[i] == ':')) {
            if (s_[i] == ';' || s_[i] == ':') {
                colon = colon || s_[i] == ':';
                numbers.push_back(digits.empty() ? -1 : number_of(digits));
                digits.clear();
            } else {
                digits += s_[i];
            }
            ++i;
        }
        // A separator pushes the number before it, so the last one is pushed here: "1;5" gives {1,
        // 5}, ";5" gives {-1, 5} and "5;" gives {5, -1}. With no parameters at all the list stays
        // empty, which the checks below tell apart from one empty parameter.
        const bool any = !numbers.empty() || !digits.empty();
        if (any)
            numbers.push_back(digits.empty() ? -1 : number_of(digits));
        // Done before the final byte is looked at, since SGR has no other check on its numbers.
        for (long n : numbers)
            if (n > static_cast<long>(ScreenFilter::MAX_PARAMETER))
                return false;
        bool space = false;
        if (i < s_.size() && s_[i] == ' ') {
            space = true;
            ++i;
        }
        if (i >= s_.size())
            return false;
        const char final = s_[i];
        at_ = i + 1;
        if (colon && (final != 'm' || private_mode || space))
            return false;
        // Every number must be in the list, so ?1;25h passes and ?1;3h fails. An empty parameter
        // (-1) fails as well, and so does a sequence without numbers.
        const auto each_in = [&](std::initializer_list<long> allowed) {
            if (numbers.empty())
                return false;
            for (long n : numbers) {
                bool found = false;
                for (long a : allowed)
                    found = found || n == a;
                if (!found)
                    return false;
            }
            return true;
        };
        // Unlike each_in, this accepts omitted numbers: an empty list passes, and -1 is below
        // every bound.
        const auto count_and_bound = [&](size_t count, long bound) {
            if (numbers.size() > count)
                return false;
            for (long n : numbers)
                if (n > bound)
                    return false;
            return true;
        };
        if (private_mode)
            return !space && (final == 'h' || final == 'l') &&
                   each_in({1, 7, 12, 25, 47, 1047, 1048, 1049, 1000, 1002, 1006, 2004});
        if (space)
            return final == 'q' && count_and_bound(1, 6);
        const std::string one_number = "ABCDEFG`daeXPLMST@";
        if (final != 0 && one_number.find(final) != std::string::npos)
            return count_and_bound(1, 65535);
        switch (final) {
        case 'm':
            return true;
        case 'H':
        case 'f':
        case 'r':
            return count_and_bound(2, 65535);
        case 'J':
            return count_and_bound(1, 3);
        case 'K':
            return count_and_bound(1, 2);
        case 's':
        case 'u':
            return numbers.empty();
        case 't':
            // The first number must select pushing (22) or popping (23) the title; other window
            // operations are refused. So 22;0;0t passes and 8;24;80t does not.
            if (numbers.empty() || (numbers[0] != 22 && numbers[0] != 23) || numbers.size() > 3)
                return false;
            for (size_t k = 1; k < numbers.size(); ++k)
                if (numbers[k] > 2)
                    return false;
            return true;
        case 'h':
        case 'l':
            return each_in({4, 34});
        default:
            return false;
        }
    }

    static long number_of(const std::string &digits)
    {
        /* Whole: leading zeros aside, more than six digits is beyond any bound. */
        size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos)
            return 0;
        // Returns a value above MAX_PARAMETER instead of converting, so that strtol cannot
        // overflow. "0000065536" has five digits left after its zeros, becomes 65536 and is
        // refused by the bound.
        if (digits.size() - first > 6)
            return 10000000;
        return std::strtol(digits.c_str() + first, nullptr, 10);
    }

    const std::string &s_;
    const bool utf8_;
    // Where the token being judged starts; the helpers scan ahead with an index of their own.
    size_t at_ = 0;
};

// Each call has a new filter, so no state passes from one run to the other. The cuts depend only
// on the flags and the size, so a failing input fails again in the same way.
std::string filtered(bool utf8, const uint8_t *data, size_t size, bool in_pieces, uint8_t flags)
{
    ScreenFilter filter(utf8);
    std::string out;
    // The xorshift steps below would stay at zero for good if they started there; the constant
    // prevents that unless the size is about 2.6 billion.
    uint32_t state = 0x9e3779b9u ^ flags ^ static_cast<uint32_t>(size);
    size_t at = 0;
    while (at < size) {
        size_t piece = size - at;
        if (in_pieces) {
            if (flags & BYTE_BY_BYTE) {
                piece = 1;
            } else {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // From 1 to 9 bytes, never 0, so the loop advances: a state of 20 gives 1 + 2 = 3,
                // or less if less is left.
                piece = std::min<size_t>(size - at, 1 + state % 9);
            }
        }
        filter.pass(reinterpret_cast<const char *>(data + at), piece, out);
        at += piece;
    }
    // The reset goes into the same string, so it is compared and checked along with the rest.
    filter.finish(out);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const bool utf8 = (flags & UTF8) != 0;
    // An input of the flags byte alone still runs, with nothing passed and only finish() called.
    const std::string whole = filtered(utf8, data + 1, size - 1, false, flags);
    const std::string pieces = filtered(utf8, data + 1, size - 1, true, flags);
    if (whole != pieces)
        __builtin_trap(); /* the output depends on how the input was cut */
    // Checking one output is enough, as the two are known to be equal here.
    if (!AllowList(whole, utf8).holds())
        outside_the_list();
    return 0;
}

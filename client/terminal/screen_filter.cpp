/* The pager's screen output on its way to the administrator's terminal: a
 * parser of escape sequences in the manner of a terminal's, which holds each
 * sequence and each character until it is complete, then passes it
 * unchanged when it is on the allow-list (screen_filter.h) or drops it. A
 * sequence that a terminal would abandon (a new ESC, CAN, SUB) is dropped;
 * the controls a terminal runs inside a sequence pass ahead of it when they
 * are on the list. Everything read here is the service account's: nothing
 * of it is trusted, every length and number is bounded. */
#include "client/terminal/screen_filter.h"

#include <algorithm>
#include <initializer_list>

namespace {

constexpr unsigned char BS = 0x08;
constexpr unsigned char HT = 0x09;
constexpr unsigned char LF = 0x0a;
constexpr unsigned char CR = 0x0d;
constexpr unsigned char SI = 0x0f;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1a;
constexpr unsigned char ESC = 0x1b;
constexpr unsigned char DEL = 0x7f;
constexpr unsigned char UTF8_C1_LEAD = 0xc2;

/* The C1 controls by their 8-bit code that introduce a sequence or string. */
constexpr unsigned char C1_DCS = 0x90;
constexpr unsigned char C1_SOS = 0x98;
constexpr unsigned char C1_CSI = 0x9b;
constexpr unsigned char C1_ST = 0x9c;
constexpr unsigned char C1_OSC = 0x9d;
constexpr unsigned char C1_PM = 0x9e;
constexpr unsigned char C1_APC = 0x9f;

/* A control sequence longer than this is none a pager writes. */
constexpr size_t MAX_SEQUENCE = 256;
constexpr size_t MAX_PARAMETERS = 32;
/* A title or link longer than this is dropped. */
constexpr size_t MAX_STRING = 4096;
/* An OSC number of more digits than this is none that passes. */
constexpr unsigned MAX_OSC_DIGITS = 4;

/* The private modes that may be set and reset. */
constexpr long CURSOR_KEYS = 1;
constexpr long AUTOWRAP = 7;
constexpr long CURSOR_BLINK = 12;
constexpr long CURSOR_VISIBLE = 25;
constexpr long PRIVATE_MODES[] = {CURSOR_KEYS, AUTOWRAP, CURSOR_BLINK, CURSOR_VISIBLE, 47,   1047,
                                  1048,        1049,     1000,         1002,           1006, 2004};
/* Of those, the ones put back at the end of a view when still set. */
constexpr long RESET_WHEN_SET[] = {CURSOR_KEYS, 1000, 1002, 1006, 2004, 47, 1047, 1049};
/* The ANSI modes: insert, and screen's cursor visibility. */
constexpr long INSERT_MODE = 4;
constexpr long ANSI_MODES[] = {INSERT_MODE, 34};

bool is_intermediate(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2f;
}

bool is_final(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7e;
}

/* The C0 controls a pager needs. */
bool control_passes(unsigned char byte)
{
    return byte == BS || byte == HT || byte == LF || byte == CR || byte == BEL || byte == SI;
}

bool osc_allowed(unsigned long number)
{
    return number == 0 || number == 1 || number == 2 || number == 8;
}

template <size_t N> bool one_of(long value, const long (&values)[N])
{
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

/* Every parameter given is one of values, and at least one is given. */
template <size_t N> bool all_of(const std::vector<long> &parameters, const long (&values)[N])
{
    if (parameters.empty())
        return false;
    for (long parameter : parameters)
        if (!one_of(parameter, values))
            return false;
    return true;
}

bool at_most(const std::vector<long> &parameters, size_t count, long highest)
{
    if (parameters.size() > count)
        return false;
    for (long parameter : parameters)
        if (parameter > highest)
            return false;
    return true;
}

} // namespace

bool ScreenFilter::Character::begin(unsigned char byte)
{
    bytes.assign(1, static_cast<char>(byte));
    low = 0x80;
    high = 0xbf;
    if (byte >= 0xc2 && byte <= 0xdf) {
        due = 1;
    } else if (byte >= 0xe0 && byte <= 0xef) {
        due = 2;
        if (byte == 0xe0)
            low = 0xa0;
        else if (byte == 0xed)
            high = 0x9f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
        due = 3;
        if (byte == 0xf0)
            low = 0x90;
        else if (byte == 0xf4)
            high = 0x8f;
    } else {
        due = 0;
        return false;
    }
    return true;
}

ScreenFilter::Character::Step ScreenFilter::Character::add(unsigned char byte)
{
    if (byte < low || byte > high) {
        due = 0;
        return Step::INVALID;
    }
    bytes += static_cast<char>(byte);
    low = 0x80;
    high = 0xbf;
    return --due == 0 ? Step::DONE : Step::MORE;
}

bool ScreenFilter::Character::is_c1() const
{
    return bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) == UTF8_C1_LEAD &&
           static_cast<unsigned char>(bytes[1]) <= 0x9f;
}

void ScreenFilter::pass(const char *bytes, size_t length, std::string &out)
{
    for (size_t i = 0; i < length; ++i)
        take(static_cast<unsigned char>(bytes[i]), out);
}

void ScreenFilter::finish(std::string &out)
{
    held_.clear();
    character_.due = 0;
    state_ = State::GROUND;
    if (graphics_set_)
        out += "\x1b(B";
    if (sgr_set_)
        out += "\x1b[0m";
    for (long mode : RESET_WHEN_SET)
        if (std::find(private_modes_set_.begin(), private_modes_set_.end(), mode) != private_modes_set_.end())
            out += "\x1b[?" + std::to_string(mode) + "l";
    if (cursor_hidden_)
        out += "\x1b[?25h";
    if (autowrap_off_)
        out += "\x1b[?7h";
    if (insert_set_)
        out += "\x1b[4l";
    if (keypad_set_)
        out += "\x1b>";
    sgr_set_ = graphics_set_ = keypad_set_ = insert_set_ = autowrap_off_ = cursor_hidden_ = false;
    private_modes_set_.clear();
}

void ScreenFilter::take(unsigned char byte, std::string &out)
{
    switch (state_) {
    case State::GROUND:
        ground(byte, out);
        return;
    case State::CHARACTER:
        character(byte, out);
        return;
    case State::ESCAPE:
    case State::ESCAPE_INTERMEDIATE:
        escape(byte, out);
        return;
    case State::CSI:
        csi(byte, out);
        return;
    case State::OSC_NUMBER:
        osc_number(byte);
        return;
    case State::OSC_TEXT:
        osc_text(byte, out);
        return;
    case State::OSC_ESC:
        if (byte == '\\') {
            out += held_;
            out += "\x1b\\";
            held_.clear();
            state_ = State::GROUND;
            return;
        }
        /* The ESC ended the string unfinished and begins a sequence of its own. */
        held_.assign(1, static_cast<char>(ESC));
        state_ = State::ESCAPE;
        take(byte, out);
        return;
    case State::DROPPED:
    case State::DROPPED_C2:
        dropped(byte);
        return;
    case State::DROPPED_ESC:
        if (byte == '\\') {
            state_ = State::GROUND;
            return;
        }
        held_.assign(1, static_cast<char>(ESC));
        state_ = State::ESCAPE;
        take(byte, out);
        return;
    }
}

void ScreenFilter::ground(unsigned char byte, std::string &out)
{
    if (byte == ESC) {
        held_.assign(1, static_cast<char>(ESC));
        state_ = State::ESCAPE;
        return;
    }
    if (byte >= 0x20 && byte < DEL) {
        out += static_cast<char>(byte);
        return;
    }
    if (byte < 0x20) {
        if (control_passes(byte))
            out += static_cast<char>(byte);
        return;
    }
    if (byte == DEL)
        return;
    if (byte <= 0x9f) {
        /* C1, or in UTF-8 a stray byte that a terminal may take for C1. */
        c1_control(byte);
        return;
    }
    if (!utf8_) {
        out += static_cast<char>(byte);
        return;
    }
    if (character_.begin(byte))
        state_ = State::CHARACTER;
    /* Any other byte from 0xa0 up begins no well-formed character. */
}

void ScreenFilter::character(unsigned char byte, std::string &out)
{
    switch (character_.add(byte)) {
    case Character::Step::MORE:
        return;
    case Character::Step::DONE:
        state_ = State::GROUND;
        if (character_.is_c1())
            c1_control(static_cast<unsigned char>(character_.bytes[1]));
        else
            out += character_.bytes;
        return;
    case Character::Step::INVALID:
        /* The broken character goes whole; the byte stands for itself. */
        state_ = State::GROUND;
        ground(byte, out);
        return;
    }
}

void ScreenFilter::c1_control(unsigned char code)
{
    held_.clear();
    switch (code) {
    case C1_CSI:
        begin_csi(true);
        return;
    case C1_OSC:
    case C1_DCS:
    case C1_SOS:
    case C1_PM:
    case C1_APC:
        state_ = State::DROPPED;
        return;
    default:
        state_ = State::GROUND;
        return;
    }
}

void ScreenFilter::escape(unsigned char byte, std::string &out)
{
    if (state_ == State::ESCAPE) {
        switch (byte) {
        case '[':
            held_ += static_cast<char>(byte);
            begin_csi(false);
            return;
        case ']':
            held_ += static_cast<char>(byte);
            osc_number_ = 0;
            osc_digits_ = 0;
            state_ = State::OSC_NUMBER;
            return;
        case 'P': /* DCS */
        case 'X': /* SOS */
        case '^': /* PM */
        case '_': /* APC */
            held_.clear();
            state_ = State::DROPPED;
            return;
        default:
            break;
        }
    }
    if (is_intermediate(byte)) {
        /* Two intermediate bytes make no sequence that passes. */
        if (held_.size() < 3)
            held_ += static_cast<char>(byte);
        state_ = State::ESCAPE_INTERMEDIATE;
    } else if (byte >= 0x30 && byte < DEL) {
        escape_final(byte, out);
    } else if (byte == DEL) {
        /* ignored inside a sequence, as a terminal does */
    } else if (byte < 0x20 && byte != ESC) {
        control_inside(byte, out);
    } else {
        abandon(byte, out);
    }
}

void ScreenFilter::escape_final(unsigned char byte, std::string &out)
{
    bool passes = false;
    if (held_.size() == 1) {
        passes = byte == '7' || byte == '8' || byte == 'M' || byte == 'D' || byte == 'E' || byte == '=' ||
                 byte == '>';
        if (byte == '=')
            keypad_set_ = true;
        else if (byte == '>')
            keypad_set_ = false;
    } else if (held_.size() == 2 && (held_[1] == '(' || held_[1] == ')')) {
        passes = byte == 'B' || byte == '0';
        if (passes && held_[1] == '(')
            graphics_set_ = byte == '0';
    }
    if (passes) {
        out += held_;
        out += static_cast<char>(byte);
    }
    held_.clear();
    state_ = State::GROUND;
}

void ScreenFilter::begin_csi(bool dropping)
{
    csi_dropping_ = dropping;
    csi_bad_ = false;
    csi_colon_ = false;
    csi_marker_ = 0;
    csi_intermediate_ = 0;
    csi_digits_ = false;
    csi_current_ = 0;
    csi_parameters_.clear();
    state_ = State::CSI;
}

void ScreenFilter::csi(unsigned char byte, std::string &out)
{
    const bool first = held_.size() == 2 && csi_parameters_.empty() && !csi_digits_;
    if (byte >= 0x30 && byte <= 0x3f) {
        if (csi_intermediate_ != 0) {
            csi_bad_ = true; /* a parameter after an intermediate byte */
        } else if (byte >= '0' && byte <= '9') {
            csi_digits_ = true;
            /* Read whole: a number beyond the bound drops the sequence. */
            csi_current_ = csi_current_ * 10 + (byte - '0');
            if (csi_current_ > MAX_PARAMETER) {
                csi_bad_ = true;
                csi_current_ = MAX_PARAMETER + 1;
            }
        } else if (byte == ';' || byte == ':') {
            csi_colon_ = csi_colon_ || byte == ':';
            csi_parameters_.push_back(csi_digits_ ? static_cast<long>(csi_current_) : -1);
            csi_digits_ = false;
            csi_current_ = 0;
            if (csi_parameters_.size() >= MAX_PARAMETERS)
                csi_bad_ = true;
        } else if (first && !csi_dropping_) {
            csi_marker_ = byte;
        } else {
            csi_bad_ = true; /* a marker that is not first */
        }
    } else if (is_intermediate(byte)) {
        if (csi_intermediate_ != 0)
            csi_bad_ = true;
        csi_intermediate_ = byte;
    } else if (is_final(byte)) {
        csi_final(byte, out);
        return;
    } else if (byte == DEL) {
        return; /* ignored inside a sequence, as a terminal does */
    } else if (byte < 0x20 && byte != ESC) {
        control_inside(byte, out);
        return;
    } else {
        abandon(byte, out);
        return;
    }
    if (held_.size() >= MAX_SEQUENCE)
        csi_bad_ = true;
    else
        held_ += static_cast<char>(byte);
}

void ScreenFilter::csi_final(unsigned char byte, std::string &out)
{
    if (csi_digits_ || !csi_parameters_.empty())
        csi_parameters_.push_back(csi_digits_ ? static_cast<long>(csi_current_) : -1);
    if (!csi_dropping_ && !csi_bad_ && csi_allowed(byte)) {
        out += held_;
        out += static_cast<char>(byte);
        note_modes(byte);
    }
    held_.clear();
    state_ = State::GROUND;
}

bool ScreenFilter::csi_allowed(unsigned char final) const
{
    const std::vector<long> &p = csi_parameters_;
    if (csi_colon_ && !(final == 'm' && csi_marker_ == 0 && csi_intermediate_ == 0))
        return false;
    if (csi_marker_ == '?' && csi_intermediate_ == 0)
        return (final == 'h' || final == 'l') && all_of(p, PRIVATE_MODES);
    if (csi_marker_ != 0)
        return false;
    if (csi_intermediate_ == ' ')
        return final == 'q' && at_most(p, 1, 6); /* the cursor's style */
    if (csi_intermediate_ != 0)
        return false;
    switch (final) {
    case 'm': /* SGR */
        return true;
    case 'A': /* cursor up, down, forward, back, next and previous line */
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G': /* to a column, a row; forward to a column, down by rows */
    case '`':
    case 'd':
    case 'a':
    case 'e':
    case 'X': /* erase, delete and insert characters, insert and delete lines */
    case 'P':
    case '@':
    case 'L':
    case 'M':
    case 'S': /* scroll up, down */
    case 'T':
        return at_most(p, 1, static_cast<long>(MAX_PARAMETER));
    case 'H': /* the cursor's position, the scrolling region */
    case 'f':
    case 'r':
        return at_most(p, 2, static_cast<long>(MAX_PARAMETER));
    case 'J': /* erase in display, in line */
        return at_most(p, 1, 3);
    case 'K':
        return at_most(p, 1, 2);
    case 's': /* save and restore the cursor */
    case 'u':
        return p.empty();
    case 't': /* push and pop the title: 22 and 23 with what they apply to */
        return !p.empty() && (p[0] == 22 || p[0] == 23) && at_most(p, 3, 23) &&
               std::all_of(p.begin() + 1, p.end(), [](long v) { return v <= 2; });
    case 'h':
    case 'l':
        return all_of(p, ANSI_MODES);
    default:
        return false;
    }
}

void ScreenFilter::note_modes(unsigned char final)
{
    const std::vector<long> &p = csi_parameters_;
    if (final == 'm') {
        sgr_set_ = !(p.empty() || (p.size() == 1 && p[0] <= 0));
        return;
    }
    if (final != 'h' && final != 'l')
        return;
    const bool set = final == 'h';
    for (long mode : p) {
        if (csi_marker_ == 0) {
            if (mode == INSERT_MODE)
                insert_set_ = set;
            continue;
        }
        if (mode == CURSOR_VISIBLE)
            cursor_hidden_ = !set;
        else if (mode == AUTOWRAP)
            autowrap_off_ = !set;
        auto found = std::find(private_modes_set_.begin(), private_modes_set_.end(), mode);
        if (set && found == private_modes_set_.end() && one_of(mode, RESET_WHEN_SET))
            private_modes_set_.push_back(mode);
        else if (!set && found != private_modes_set_.end())
            private_modes_set_.erase(found);
    }
}

void ScreenFilter::osc_number(unsigned char byte)
{
    if (byte >= '0' && byte <= '9' && osc_digits_ < MAX_OSC_DIGITS) {
        ++osc_digits_;
        osc_number_ = osc_number_ * 10 + (byte - '0');
        held_ += static_cast<char>(byte);
        return;
    }
    if (byte == ';' && osc_digits_ > 0 && osc_allowed(osc_number_)) {
        held_ += static_cast<char>(byte);
        state_ = State::OSC_TEXT;
        return;
    }
    drop_string(byte);
}

void ScreenFilter::osc_text(unsigned char byte, std::string &out)
{
    if (utf8_ && character_.due > 0 && byte < 0x80) {
        /* A broken character: the string goes whole. */
        drop_string(byte);
        return;
    }
    if (byte == BEL) {
        out += held_;
        out += static_cast<char>(BEL);
        held_.clear();
        state_ = State::GROUND;
        return;
    }
    if (byte == ESC) {
        state_ = State::OSC_ESC;
        return;
    }
    bool printable = byte >= 0x20 && byte < DEL;
    if (byte >= 0x80 && !utf8_)
        printable = byte >= 0xa0;
    if (byte >= 0x80 && utf8_) {
        /* A character checked as in GROUND, held with the string. */
        if (character_.due == 0) {
            printable = character_.begin(byte);
        } else {
            const Character::Step step = character_.add(byte);
            printable =
                step != Character::Step::INVALID && !(step == Character::Step::DONE && character_.is_c1());
        }
    }
    if (!printable || held_.size() >= MAX_STRING) {
        /* A control, a broken character or too long: the string goes whole. */
        drop_string(byte);
        return;
    }
    held_ += static_cast<char>(byte);
}

void ScreenFilter::drop_string(unsigned char byte)
{
    character_.due = 0;
    held_.clear();
    state_ = State::DROPPED;
    dropped(byte);
}

void ScreenFilter::dropped(unsigned char byte)
{
    const bool after_c2 = state_ == State::DROPPED_C2;
    state_ = State::DROPPED;
    if (byte == BEL || byte == CAN || byte == SUB || (byte == C1_ST && (after_c2 || !utf8_))) {
        state_ = State::GROUND;
    } else if (byte == ESC) {
        state_ = State::DROPPED_ESC;
    } else if (utf8_ && byte == UTF8_C1_LEAD) {
        state_ = State::DROPPED_C2;
    }
}

bool ScreenFilter::control_inside(unsigned char byte, std::string &out)
{
    if (byte == CAN || byte == SUB) {
        /* The terminal abandons the sequence. */
        held_.clear();
        state_ = State::GROUND;
        return true;
    }
    if (control_passes(byte))
        out += static_cast<char>(byte);
    return false;
}

void ScreenFilter::abandon(unsigned char byte, std::string &out)
{
    held_.clear();
    state_ = State::GROUND;
    ground(byte, out);
}

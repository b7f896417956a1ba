/* The pager's screen output on its way to the administrator's terminal: a
 * parser of escape sequences in the manner of a terminal's, which holds each
 * sequence until it is complete, then passes it unchanged or drops it. A
 * sequence that a terminal would abandon (a new ESC, CAN, SUB) is dropped
 * with no effect lost; C0 controls inside a sequence act at once, as they
 * do on a terminal, and pass ahead of it. */
#include "client/terminal/screen_filter.h"

namespace {

constexpr unsigned char ENQ = 0x05;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1a;
constexpr unsigned char ESC = 0x1b;
constexpr unsigned char DEL = 0x7f;
constexpr unsigned char UTF8_C1_LEAD = 0xc2;

/* The C1 controls by their 8-bit code. */
constexpr unsigned char C1_DCS = 0x90;
constexpr unsigned char C1_SOS = 0x98;
constexpr unsigned char C1_DECID = 0x9a;
constexpr unsigned char C1_CSI = 0x9b;
constexpr unsigned char C1_ST = 0x9c;
constexpr unsigned char C1_OSC = 0x9d;
constexpr unsigned char C1_PM = 0x9e;
constexpr unsigned char C1_APC = 0x9f;

/* A control sequence longer than this is none a pager writes. */
constexpr size_t MAX_SEQUENCE = 256;
/* An OSC number longer than this is none that is let through. */
constexpr unsigned MAX_OSC_DIGITS = 6;

bool is_c0(unsigned char byte)
{
    return byte < 0x20;
}

bool is_intermediate(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x2f;
}

bool is_final(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0x7e;
}

/* OSC strings that only set what the terminal shows: titles and links. */
bool osc_allowed(unsigned number)
{
    return number == 0 || number == 1 || number == 2 || number == 8;
}

/* The parts of a control sequence that decide whether the terminal answers it. */
struct ControlSequence {
    unsigned char private_marker = 0; /* < = > ? before the parameters, else 0 */
    unsigned char intermediate = 0;   /* the last intermediate byte, else 0 */
    unsigned char final = 0;
    long first_parameter = -1; /* -1: none given */
};

ControlSequence parse_control_sequence(const std::string &body, unsigned char final)
{
    ControlSequence sequence;
    sequence.final = final;
    size_t i = 0;
    while (i < body.size() && static_cast<unsigned char>(body[i]) == DEL)
        ++i;
    if (i < body.size() && body[i] >= '<' && body[i] <= '?')
        sequence.private_marker = static_cast<unsigned char>(body[i++]);
    bool in_first = true;
    for (; i < body.size(); ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        if (is_intermediate(byte)) {
            sequence.intermediate = byte;
        } else if (byte >= '0' && byte <= '9' && in_first) {
            const long digit = byte - '0';
            sequence.first_parameter =
                sequence.first_parameter < 0 ? digit : (sequence.first_parameter * 10 + digit) % 100000;
        } else if (byte == ';' || byte == ':') {
            in_first = false;
        }
    }
    return sequence;
}

/* Whether the terminal would answer the sequence on its input. */
bool answered(const ControlSequence &s)
{
    switch (s.final) {
    case 'c': /* device attributes, primary, secondary and tertiary */
    case 'n': /* device status reports, cursor position */
    case 'x': /* DECREQTPARM */
        return true;
    case 't': /* window reports and operations; 22 and 23 push and pop the title */
        return !(s.private_marker == 0 && s.intermediate == 0 &&
                 (s.first_parameter == 22 || s.first_parameter == 23));
    default:
        break;
    }
    switch (s.intermediate) {
    case '$': /* DECRQM, DECRQTSR, DECRQPSR */
        return s.final == 'p' || s.final == 'u' || s.final == 'w';
    case '*': /* DECRQCRA */
        return s.final == 'y';
    case '&': /* DECRQUPSS */
        return s.final == 'u';
    case '"': /* DECRQDE */
        return s.final == 'v';
    case '#': /* XTREPORTSGR */
        return s.final == '|';
    default:
        break;
    }
    if (s.private_marker == '>' && s.final == 'q') /* XTVERSION */
        return true;
    /* XTSMGRAPHICS, XTQMODKEYS, the keyboard protocol's flags */
    return s.private_marker == '?' && (s.final == 'S' || s.final == 'm' || s.final == 'u');
}

} // namespace

void ScreenFilter::pass(const char *bytes, size_t length, std::string &out)
{
    for (size_t i = 0; i < length; ++i)
        take(static_cast<unsigned char>(bytes[i]), out);
}

void ScreenFilter::take(unsigned char byte, std::string &out)
{
    switch (state_) {
    case State::GROUND:
        ground(byte, out);
        return;
    case State::AFTER_C2:
        state_ = State::GROUND;
        if (byte >= 0x80 && byte <= 0x9f) {
            const std::string raw = held_ + static_cast<char>(byte);
            held_.clear();
            c1_control(byte, raw, out);
            return;
        }
        out += held_;
        held_.clear();
        if (byte >= 0xa0 && byte <= 0xbf) {
            out += static_cast<char>(byte);
            return;
        }
        ground(byte, out);
        return;
    case State::ESCAPE:
    case State::ESCAPE_INTERMEDIATE:
        if (is_intermediate(byte)) {
            held_ += static_cast<char>(byte);
            state_ = State::ESCAPE_INTERMEDIATE;
        } else if (state_ == State::ESCAPE && byte == '[') {
            held_ += static_cast<char>(byte);
            csi_intro_ = held_.size();
            state_ = State::CSI;
        } else if (state_ == State::ESCAPE && byte == ']') {
            held_ += static_cast<char>(byte);
            begin_osc();
        } else if (state_ == State::ESCAPE && (byte == 'P' || byte == 'X' || byte == '^' || byte == '_')) {
            begin_string(false);
        } else if (byte >= 0x30 && byte <= 0x7e) {
            escape_final(byte, out);
        } else if (byte == DEL) {
            held_ += static_cast<char>(byte);
        } else if (is_c0(byte) && byte != ESC) {
            control_inside(byte, out);
        } else {
            abandon(byte, out);
        }
        return;
    case State::CSI:
    case State::CSI_OVERLONG:
        if ((byte >= 0x20 && byte <= 0x3f) || byte == DEL) {
            if (state_ == State::CSI) {
                held_ += static_cast<char>(byte);
                if (held_.size() > MAX_SEQUENCE) {
                    held_.clear();
                    state_ = State::CSI_OVERLONG;
                }
            }
        } else if (is_final(byte)) {
            if (state_ == State::CSI)
                csi_final(byte, out);
            held_.clear();
            state_ = State::GROUND;
        } else if (is_c0(byte) && byte != ESC) {
            control_inside(byte, out);
        } else {
            abandon(byte, out);
        }
        return;
    case State::OSC_NUMBER:
        if (byte >= '0' && byte <= '9' && osc_digits_ < MAX_OSC_DIGITS) {
            held_ += static_cast<char>(byte);
            osc_number_ = osc_number_ * 10 + (byte - '0');
            ++osc_digits_;
            return;
        }
        if (byte == ';' && osc_digits_ > 0 && osc_allowed(osc_number_)) {
            out += held_;
            held_.clear();
            begin_string(true);
        } else {
            held_.clear();
            begin_string(false);
        }
        take(byte, out);
        return;
    case State::STRING:
        in_string(byte, out);
        return;
    case State::STRING_AFTER_C2:
        state_ = State::STRING;
        if (byte == C1_ST) {
            if (string_passing_)
                out += "\xc2\x9c";
            state_ = State::GROUND;
            return;
        }
        if (string_passing_)
            out += static_cast<char>(UTF8_C1_LEAD);
        in_string(byte, out);
        return;
    case State::STRING_ESC:
        if (byte == '\\') {
            if (string_passing_)
                out += "\x1b\\";
            state_ = State::GROUND;
            return;
        }
        /* The ESC ended the string and begins a sequence of its own. */
        held_.assign(1, static_cast<char>(ESC));
        state_ = State::ESCAPE;
        take(byte, out);
        return;
    }
}

void ScreenFilter::ground(unsigned char byte, std::string &out)
{
    if (utf8_ && utf8_remaining_ > 0) {
        if (byte >= 0x80 && byte <= 0xbf) {
            out += static_cast<char>(byte);
            --utf8_remaining_;
            return;
        }
        utf8_remaining_ = 0; /* a broken character: the byte stands for itself */
    }
    if (byte == ESC) {
        held_.assign(1, static_cast<char>(ESC));
        state_ = State::ESCAPE;
        return;
    }
    if (byte == ENQ)
        return;
    if (byte < 0x80) {
        out += static_cast<char>(byte);
        return;
    }
    if (!utf8_) {
        if (byte <= 0x9f)
            c1_control(byte, std::string(1, static_cast<char>(byte)), out);
        else
            out += static_cast<char>(byte);
        return;
    }
    if (byte == UTF8_C1_LEAD) {
        held_.assign(1, static_cast<char>(byte));
        state_ = State::AFTER_C2;
        return;
    }
    if (byte <= 0x9f) { /* a stray byte that a terminal may take for C1 */
        c1_control(byte, std::string(1, static_cast<char>(byte)), out);
        return;
    }
    if (byte >= 0xc3 && byte <= 0xdf)
        utf8_remaining_ = 1;
    else if (byte >= 0xe0 && byte <= 0xef)
        utf8_remaining_ = 2;
    else if (byte >= 0xf0 && byte <= 0xf4)
        utf8_remaining_ = 3;
    out += static_cast<char>(byte);
}

void ScreenFilter::c1_control(unsigned char code, const std::string &raw, std::string &out)
{
    switch (code) {
    case C1_CSI:
        held_ = raw;
        csi_intro_ = held_.size();
        state_ = State::CSI;
        return;
    case C1_OSC:
        held_ = raw;
        begin_osc();
        return;
    case C1_DCS:
    case C1_SOS:
    case C1_PM:
    case C1_APC:
        held_.clear();
        begin_string(false);
        return;
    case C1_DECID:
        return;
    default:
        out += raw;
        return;
    }
}

void ScreenFilter::escape_final(unsigned char byte, std::string &out)
{
    if (byte != 'Z' || state_ != State::ESCAPE) { /* ESC Z is DECID */
        out += held_;
        out += static_cast<char>(byte);
    }
    held_.clear();
    state_ = State::GROUND;
}

void ScreenFilter::csi_final(unsigned char byte, std::string &out)
{
    if (answered(parse_control_sequence(held_.substr(csi_intro_), byte)))
        return;
    out += held_;
    out += static_cast<char>(byte);
}

void ScreenFilter::begin_osc()
{
    osc_number_ = 0;
    osc_digits_ = 0;
    state_ = State::OSC_NUMBER;
}

void ScreenFilter::begin_string(bool passing)
{
    string_passing_ = passing;
    state_ = State::STRING;
}

void ScreenFilter::in_string(unsigned char byte, std::string &out)
{
    const bool ends = byte == BEL || byte == CAN || byte == SUB || (!utf8_ && byte == C1_ST);
    if (ends) {
        if (string_passing_)
            out += static_cast<char>(byte);
        state_ = State::GROUND;
    } else if (byte == ESC) {
        state_ = State::STRING_ESC;
    } else if (utf8_ && byte == UTF8_C1_LEAD) {
        state_ = State::STRING_AFTER_C2;
    } else if (string_passing_) {
        out += static_cast<char>(byte);
    }
}

void ScreenFilter::control_inside(unsigned char byte, std::string &out)
{
    if (byte == CAN || byte == SUB) {
        /* The terminal abandons the sequence. */
        held_.clear();
        state_ = State::GROUND;
        out += static_cast<char>(byte);
        return;
    }
    if (byte != ENQ)
        out += static_cast<char>(byte);
}

void ScreenFilter::abandon(unsigned char byte, std::string &out)
{
    held_.clear();
    state_ = State::GROUND;
    utf8_remaining_ = 0;
    take(byte, out);
}

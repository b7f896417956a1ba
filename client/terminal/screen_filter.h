/* What of the pager's screen output may reach the administrator's terminal:
 * everything a pager draws with, but none of the sequences that make a
 * terminal answer on its input, set its clipboard or take its strings. */
#ifndef QZ_CLIENT_SCREEN_FILTER_H
#define QZ_CLIENT_SCREEN_FILTER_H

#include <cstddef>
#include <string>

/* A byte stream filter that keeps its place across pieces: a sequence
 * split between two reads is judged as a whole. Dropped are
 *   - OSC strings other than the window and icon titles (0, 1, 2) and
 *     hyperlinks (8): 52 sets the clipboard, others query colours or fonts;
 *   - DCS, SOS, PM and APC strings (DECRQSS, XTGETTCAP, user-defined keys);
 *   - control sequences that the terminal answers: device attributes (c),
 *     device status (n), DECREQTPARM (x), window reports and window
 *     operations (t, but for pushing and popping the title), DECRQM,
 *     DECRQTSR, DECRQPSR, DECRQCRA, DECRQUPSS, DECRQDE, XTREPORTSGR,
 *     XTVERSION, XTSMGRAPHICS, XTQMODKEYS and the keyboard-protocol query;
 *   - DECID (ESC Z, or its 8-bit form) and ENQ (the answerback).
 * The 8-bit forms of the introducers count as well: any byte from 0x80 to
 * 0x9f in an 8-bit locale, and the characters U+0080 to U+009F (and stray
 * bytes of that range) in a UTF-8 locale. Everything else passes
 * unchanged and in order. */
class ScreenFilter {
  public:
    explicit ScreenFilter(bool utf8) : utf8_(utf8) {}

    /* Appends to out what of bytes may pass. */
    void pass(const char *bytes, size_t length, std::string &out);

  private:
    enum class State {
        GROUND,
        AFTER_C2,            /* UTF-8: a 0xc2 that may begin a C1 character */
        ESCAPE,              /* after ESC */
        ESCAPE_INTERMEDIATE, /* ESC and intermediate bytes */
        CSI,                 /* a control sequence, held until its final byte */
        CSI_OVERLONG,        /* a control sequence too long to hold: dropped */
        OSC_NUMBER,          /* an OSC string's number, held until it is known */
        STRING,              /* the rest of a string: passed or dropped */
        STRING_AFTER_C2,     /* UTF-8: a 0xc2 in a string, maybe ST */
        STRING_ESC           /* an ESC in a string: ST, or a new sequence */
    };

    void take(unsigned char byte, std::string &out);
    void ground(unsigned char byte, std::string &out);
    /* A C1 control (0x80..0x9f) written as raw, which is 1 or 2 bytes. */
    void c1_control(unsigned char code, const std::string &raw, std::string &out);
    void escape_final(unsigned char byte, std::string &out);
    void csi_final(unsigned char byte, std::string &out);
    void begin_osc();
    void begin_string(bool passing);
    void in_string(unsigned char byte, std::string &out);
    /* A C0 control inside a sequence acts at once, as on a terminal. */
    void control_inside(unsigned char byte, std::string &out);
    /* Leaves a sequence that did not complete: held bytes go, byte is taken anew. */
    void abandon(unsigned char byte, std::string &out);

    const bool utf8_;
    State state_ = State::GROUND;
    std::string held_;            /* the sequence so far, not yet judged */
    size_t csi_intro_ = 0;        /* bytes of held_ that introduce the control sequence */
    unsigned osc_number_ = 0;     /* the OSC string's number so far */
    unsigned osc_digits_ = 0;     /* and its digits */
    bool string_passing_ = false; /* the string in STRING passes */
    unsigned utf8_remaining_ = 0; /* continuation bytes still due in GROUND */
};

#endif

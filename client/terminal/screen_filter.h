/* What of the pager's screen output may reach the administrator's terminal:
 * an allow-list of what a pager draws with; everything else is dropped. */
#ifndef QZ_CLIENT_SCREEN_FILTER_H
#define QZ_CLIENT_SCREEN_FILTER_H

#include <cstddef>
#include <string>
#include <vector>

/* A byte stream filter that keeps its place across pieces: a sequence or a
 * character split between two reads is held and judged as a whole, so the
 * output never depends on how the input was split. Passed are only
 *   - printable text: ASCII, and in a UTF-8 locale every well-formed
 *     character but U+0080 to U+009F (a lead byte is held until its
 *     character is complete; a broken character is dropped whole), in an
 *     8-bit locale the bytes from 0xa0 up;
 *   - BS, HT, LF, CR, BEL and SI (in sgr0 of screen, tmux and linux);
 *   - ESC 7 and ESC 8 (save and restore the cursor), ESC M, ESC D and ESC E
 *     (reverse index, index, next line), ESC = and ESC > (the keypad),
 *     ESC ( and ESC ) with B or 0 (the character sets);
 *   - control sequences: SGR; cursor movement and positioning; erase in
 *     line and display, insert and delete of lines and characters,
 *     scrolling and the scrolling region; saving and restoring the cursor;
 *     pushing and popping the title; the cursor's style; insert mode and
 *     screen's cursor visibility (4, 34); the private modes of cursor
 *     keys, autowrap, cursor blinking and visibility, the alternate screen,
 *     mouse reporting (1000, 1002, 1006) and bracketed paste; every number
 *     in them read whole and at most MAX_PARAMETER;
 *   - OSC 0, 1, 2 and 8 whose text is printable only, ended by BEL or ST.
 * Everything else is dropped: other sequences and strings, a string that
 * holds any control, C1 controls in any form (with the sequence or string
 * they introduce), other C0 controls and DEL. A control that a terminal
 * runs inside a sequence (one of those passed, e.g. a line feed) passes
 * ahead of it. */
class ScreenFilter {
  public:
    static constexpr unsigned long MAX_PARAMETER = 65535;

    explicit ScreenFilter(bool utf8) : utf8_(utf8) {}

    /* Appends to out what of bytes may pass. */
    void pass(const char *bytes, size_t length, std::string &out);
    /* At the end of a view: drops what is held and appends to out what puts
     * back the modes passed on and still set (SGR, the character set, the
     * alternate screen, the cursor's visibility, the keypad, cursor keys,
     * autowrap, insert mode, mouse reporting, bracketed paste). A string is
     * never left open on the terminal: only whole strings pass. */
    void finish(std::string &out);

  private:
    enum class State {
        GROUND,
        CHARACTER,           /* UTF-8: a character's bytes, held until complete */
        ESCAPE,              /* after ESC */
        ESCAPE_INTERMEDIATE, /* ESC and intermediate bytes */
        CSI,                 /* a control sequence, held until its final byte */
        OSC_NUMBER,          /* an OSC string's number */
        OSC_TEXT,            /* a passing OSC string's text, held until its end */
        OSC_ESC,             /* an ESC in it: ST, or it is dropped */
        DROPPED,             /* a string that is dropped, up to its end */
        DROPPED_C2,          /* UTF-8: a 0xc2 in it, maybe ST */
        DROPPED_ESC          /* an ESC in it: ST, or a new sequence */
    };

    /* A UTF-8 character read byte by byte along the table of well-formed
     * sequences. */
    struct Character {
        enum class Step { MORE, DONE, INVALID };
        std::string bytes;
        unsigned due = 0;
        unsigned char low = 0x80, high = 0xbf; /* the next byte's range */
        /* Starts with a lead byte; false when it is none. */
        bool begin(unsigned char byte);
        Step add(unsigned char byte);
        /* A complete character of U+0080 to U+009F. */
        bool is_c1() const;
    };

    void take(unsigned char byte, std::string &out);
    void ground(unsigned char byte, std::string &out);
    void character(unsigned char byte, std::string &out);
    void escape(unsigned char byte, std::string &out);
    void escape_final(unsigned char byte, std::string &out);
    void csi(unsigned char byte, std::string &out);
    void csi_final(unsigned char byte, std::string &out);
    bool csi_allowed(unsigned char final) const;
    void note_modes(unsigned char final);
    void osc_number(unsigned char byte);
    void osc_text(unsigned char byte, std::string &out);
    void dropped(unsigned char byte);
    /* Drops the string read so far; byte is taken as part of it. */
    void drop_string(unsigned char byte);
    /* A C1 control (0x80..0x9f): dropped with what it introduces. */
    void c1_control(unsigned char code);
    void begin_csi(bool dropping);
    /* Whether a control inside a sequence stops it (CAN, SUB); one that a
     * terminal runs there passes. */
    bool control_inside(unsigned char byte, std::string &out);
    /* Leaves a sequence that did not complete: held bytes go, byte is taken anew. */
    void abandon(unsigned char byte, std::string &out);

    const bool utf8_;
    State state_ = State::GROUND;
    std::string held_; /* the sequence so far, not yet judged */
    Character character_;

    /* The control sequence being read. */
    bool csi_dropping_ = false;    /* introduced by a C1 control */
    bool csi_bad_ = false;         /* too long, a number too big, misplaced bytes */
    bool csi_colon_ = false;       /* sub-parameters (only in SGR) */
    unsigned char csi_marker_ = 0; /* < = > ? before the parameters, else 0 */
    unsigned char csi_intermediate_ = 0;
    bool csi_digits_ = false; /* the current parameter has digits */
    unsigned long csi_current_ = 0;
    std::vector<long> csi_parameters_; /* -1: empty */
    unsigned long osc_number_ = 0;
    unsigned osc_digits_ = 0;

    /* What passed and is still set on the terminal. */
    bool sgr_set_ = false;
    bool graphics_set_ = false;
    bool keypad_set_ = false;
    bool insert_set_ = false;
    std::vector<long> private_modes_set_;
    bool autowrap_off_ = false;
    bool cursor_hidden_ = false;
};

#endif

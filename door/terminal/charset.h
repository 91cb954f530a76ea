// The caller's character set: code page 437 as the door speaks it, or UTF-8
// for a caller on a Unicode terminal (xterm and its kin, tmux, most SSH
// clients), with the translation both ways and the question start-up asks a
// terminal to find out which of the two it is.
//
// Output: only text is translated, never the codes around it. A text byte
// 128-255 goes out as the UTF-8 form of its glyph; bytes 0-127 (ASCII, the
// control codes, every ANSI escape sequence) go out as they are, and so do
// the parameter bytes of an AVATAR code when AVATAR is on (the attribute
// after ^V ^A, the character and count after ^Y, ...). Input: a UTF-8
// character that has a byte in code page 437 comes in as that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Reads a CallerCharset value, in any letter case: "CP437", "UTF-8" (or
// "UTF8"), "auto". False, and *charset untouched, for anything else.
bool charset_parse(const char* text, uint8_t* charset);

// Where the door's text stands in an AVATAR code, across calls: a code may
// be printed in pieces (the ^V ^A of one print, the attribute the next).
struct CharsetEncoder {
    uint8_t after_command;    // a ^V came; the next byte says which code
    uint8_t pattern_length;   // ^V ^Y came; the next byte is the pattern's length
    uint16_t parameters_left; // parameter bytes of the code still to come, passed as they are
};

// The UTF-8 form of each code page 437 character; bytes 0-127 stand for themselves.
struct Utf8Glyph {
    char bytes[3];
    uint8_t length;
};
const Utf8Glyph& charset_utf8_glyph(uint8_t code);

// The next piece of the caller's bytes for `text`: either a run at the start
// of `text` that goes out unchanged (the view then points into `text`), or
// translated bytes written into `buffer` (at least 3 bytes). *used says how
// many bytes of `text` the piece stands for; it is at least 1 for a text that
// is not empty. `avatar` says whether the caller takes AVATAR codes.
std::string_view charset_encode(CharsetEncoder& state, bool avatar, std::string_view text, std::span<char> buffer,
                                size_t* used);

// A UTF-8 character in the making from the caller's bytes.
struct Utf8Decoder {
    uint32_t code;   // the bits gathered so far
    uint8_t left;    // continuation bytes still to come; 0 = between characters
    uint8_t lowest;  // the range the next continuation byte must lie in, which
    uint8_t highest; // rules out overlong forms, surrogates and values past U+10FFFF
};

// Takes one byte from a UTF-8 caller. Returns the key it completes: an ASCII
// byte (control codes and ESC included) as it is, a character that has a
// code page 437 byte as that byte 128-255; -1 when the byte completes no key
// (the middle of a character, a character code page 437 does not have, a
// byte that cannot stand where it does). A broken sequence is dropped and
// the byte that broke it is taken afresh, so no key after it is lost.
int charset_decode(Utf8Decoder& state, uint8_t byte);

// The door's side keeps the translation state of the running session (the
// encoder's and the decoder's) to itself.

// One piece of the door's text for the UTF-8 caller, as charset_encode gives
// it, with the session's encoder and the caller's AVATAR setting.
std::string_view charset_encode_for_caller(std::string_view text, std::span<char> buffer, size_t* used);
// Drops a character the caller's bytes had begun (its input was thrown away).
void charset_forget_partial_key();

// True while the caller's terminal is a UTF-8 one.
bool charset_caller_utf8();

// A byte from the caller's line on its way to the input queue (the kernel
// poll hands over every byte it reads): decoded for a UTF-8 caller, queued
// as the caller's key when it completes one.
void charset_take_caller_byte(uint8_t byte);
// Decodes a block of the caller's bytes into keys in place (UTF-8 for a UTF-8
// caller; a CP437 caller's bytes are its keys), going on from where the last
// block left a character; how many keys the block gave.
size_t charset_decode_caller_keys(uint8_t* bytes, size_t count);
// Puts keys of the caller, already decoded, into the door's input queue;
// none while the caller's keyboard is off.
void charset_queue_caller_keys(const uint8_t* keys, size_t count);

// How long start-up waits for the caller's terminal to answer the question.
constexpr uint32_t CHARSET_ANSWER_WAIT_MS = 500;

// Asks the caller's terminal whether it is a UTF-8 one: sends a cursor
// position request, one character in UTF-8 (two bytes) and another request,
// and judges by how far the cursor moved between the two answers (one
// column: UTF-8; two: every byte was a character of its own). Waits at most
// `timeout_ms` for the answers, blocking on the line; a terminal that does
// not answer both in time is taken as CP437. The answers are taken out of
// the input; any other byte the caller sent meanwhile is kept and goes to
// the input queue once the character set is known. The cells the question
// wrote on are blanked again. Returns CALLER_CHARSET_UTF8 or _CP437.
uint8_t charset_ask_terminal(uint32_t timeout_ms);

// Start-up, once the caller's line is up: settles CALLER_CHARSET_AUTO, by
// asking the terminal when a caller with ANSI is connected, else as CP437.
void charset_start();

void charset_reset_state();

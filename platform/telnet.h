// The telnet protocol on the caller's line, for lines that reach the door as
// a raw telnet connection: the caller's stream is decoded into keys (commands
// and option negotiation are taken out and answered), and the door's output
// is encoded (a 0xFF data byte is sent doubled).
//
// The door offers to echo and to suppress go-ahead, asks the caller to
// suppress go-ahead, and asks for binary transmission both ways. Everything
// else is refused. Requests are answered only when they change an option's
// state, so two sides can never fall into a negotiation loop.
//
// Pure functions on a plain state record: no descriptors, no allocation
// beyond the replies appended to the caller's string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Command bytes.
inline constexpr uint8_t TELNET_SE = 240;
inline constexpr uint8_t TELNET_NOP = 241;
inline constexpr uint8_t TELNET_DM = 242;
inline constexpr uint8_t TELNET_BRK = 243;
inline constexpr uint8_t TELNET_IP = 244;
inline constexpr uint8_t TELNET_AO = 245;
inline constexpr uint8_t TELNET_AYT = 246;
inline constexpr uint8_t TELNET_EC = 247;
inline constexpr uint8_t TELNET_EL = 248;
inline constexpr uint8_t TELNET_GA = 249;
inline constexpr uint8_t TELNET_SB = 250;
inline constexpr uint8_t TELNET_WILL = 251;
inline constexpr uint8_t TELNET_WONT = 252;
inline constexpr uint8_t TELNET_DO = 253;
inline constexpr uint8_t TELNET_DONT = 254;
inline constexpr uint8_t TELNET_IAC = 255;

// Options the door takes part in.
inline constexpr uint8_t TELNET_OPT_BINARY = 0;
inline constexpr uint8_t TELNET_OPT_ECHO = 1;
inline constexpr uint8_t TELNET_OPT_SGA = 3;

// One side of one option.
enum TelnetOption : uint8_t {
    TELNET_OPTION_NO = 0,
    TELNET_OPTION_YES = 1,
    TELNET_OPTION_WANT_YES = 2,  // asked for, no answer yet
};

// Where the decoder stands in the caller's stream.
enum TelnetParse : uint8_t {
    TELNET_PARSE_DATA = 0,
    TELNET_PARSE_IAC = 1,      // after IAC
    TELNET_PARSE_OPTION = 2,   // after IAC WILL/WONT/DO/DONT, waiting for the option
    TELNET_PARSE_SB = 3,       // inside a subnegotiation
    TELNET_PARSE_SB_IAC = 4,   // IAC inside a subnegotiation
};

struct TelnetState {
    uint8_t parse = TELNET_PARSE_DATA;
    uint8_t verb = 0;        // the WILL/WONT/DO/DONT waiting for its option
    bool after_cr = false;   // the last data byte was CR: an LF or NUL next is part of it
    // Per option: local = the door's side (WILL/WONT), remote = the caller's (DO/DONT).
    std::array<uint8_t, 256> local{};
    std::array<uint8_t, 256> remote{};
};

// A fresh connection: every option off, nothing half read.
void telnet_reset(TelnetState& state);

// Appends the door's opening offers (IAC WILL ECHO, IAC WILL SGA, IAC DO SGA,
// IAC DO BINARY, IAC WILL BINARY) for the options not already on or asked
// for, and records them as asked for.
void telnet_opening(TelnetState& state, std::string& replies_out);

// Decodes `n` bytes of the caller's stream. The keys go to `keys_out`, which
// must have room for `n` bytes (no byte yields more than one key); their
// number is stored in `keys_n`. Answers to the caller's commands are appended
// to `replies_out`, whole commands only. IAC IAC gives one 0xFF key; CR LF
// and CR NUL give one CR, also when split across calls; commands and
// subnegotiations never give keys. The state carries any sequence cut off at
// the end of `in` into the next call.
void telnet_decode(TelnetState& state, const uint8_t* in, size_t n, uint8_t* keys_out, size_t& keys_n,
                   std::string& replies_out);

// Encodes the door's output into `out` (room for `out_room` bytes): 0xFF is
// doubled, everything else passes unchanged. Only whole encoded bytes are
// written, so a doubled 0xFF is never cut in two. `consumed` receives how many
// input bytes were encoded; the result is the number of bytes written.
size_t telnet_encode_output(const uint8_t* in, size_t n, uint8_t* out, size_t out_room, size_t& consumed);

// Telnet decoding of the caller's stream and encoding of the door's output.
#include "platform/telnet.h"

#include <algorithm>

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kNul = 0;

// What the door agrees to, side by side. The door echoes and the caller must
// not, so ECHO is one of the door's options only.
struct OptionSupport {
    uint8_t option;
    bool local;   // the door will do it
    bool remote;  // the door lets the caller do it
};
constexpr std::array<OptionSupport, 3> kSupported = {{
    {TELNET_OPT_BINARY, true, true},
    {TELNET_OPT_ECHO, true, false},
    {TELNET_OPT_SGA, true, true},
}};

bool supported_local(uint8_t option) {
    return std::any_of(kSupported.begin(), kSupported.end(),
                       [option](const OptionSupport& s) { return s.option == option && s.local; });
}

bool supported_remote(uint8_t option) {
    return std::any_of(kSupported.begin(), kSupported.end(),
                       [option](const OptionSupport& s) { return s.option == option && s.remote; });
}

void send_command(std::string& out, uint8_t verb, uint8_t option) {
    out.push_back(static_cast<char>(TELNET_IAC));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

// One side of an option: the caller asked for it on (`on`) or off. The side
// is answered with `yes` / `no` only when its state changes; a request for
// something the door does not take part in is refused.
void negotiate(uint8_t& side, bool supported, bool on, uint8_t yes, uint8_t no, uint8_t option, std::string& out) {
    if (on) {
        if (!supported) {
            // Never on, so a refusal changes nothing the other side relies on.
            send_command(out, no, option);
            return;
        }
        if (side == TELNET_OPTION_NO) send_command(out, yes, option);
        side = TELNET_OPTION_YES;  // an answer to our own offer needs no reply
        return;
    }
    if (side == TELNET_OPTION_YES) send_command(out, no, option);
    side = TELNET_OPTION_NO;
}

void on_option(TelnetState& state, uint8_t option, std::string& out) {
    switch (state.verb) {
        case TELNET_DO:
            negotiate(state.local[option], supported_local(option), true, TELNET_WILL, TELNET_WONT, option, out);
            break;
        case TELNET_DONT:
            negotiate(state.local[option], supported_local(option), false, TELNET_WILL, TELNET_WONT, option, out);
            break;
        case TELNET_WILL:
            negotiate(state.remote[option], supported_remote(option), true, TELNET_DO, TELNET_DONT, option, out);
            break;
        case TELNET_WONT:
            negotiate(state.remote[option], supported_remote(option), false, TELNET_DO, TELNET_DONT, option, out);
            break;
        default: break;
    }
}

// The byte after IAC.
void on_command(TelnetState& state, uint8_t byte, uint8_t* keys, size_t& count) {
    if (byte == TELNET_IAC) {
        keys[count++] = TELNET_IAC;
        state.after_cr = false;
        state.parse = TELNET_PARSE_DATA;
    } else if (byte >= TELNET_WILL) {
        state.verb = byte;
        state.parse = TELNET_PARSE_OPTION;
    } else if (byte == TELNET_SB) {
        state.parse = TELNET_PARSE_SB;
    } else {
        // NOP, data mark, break, interrupt, abort output, are-you-there,
        // erase character or line, go-ahead, a stray SE, or a byte that is
        // no command at all: none of them is a key.
        state.parse = TELNET_PARSE_DATA;
    }
}

}  // namespace

void telnet_reset(TelnetState& state) { state = TelnetState{}; }

void telnet_opening(TelnetState& state, std::string& replies_out) {
    struct Offer {
        uint8_t verb;
        uint8_t option;
    };
    static constexpr std::array<Offer, 5> kOffers = {{
        {TELNET_WILL, TELNET_OPT_ECHO},
        {TELNET_WILL, TELNET_OPT_SGA},
        {TELNET_DO, TELNET_OPT_SGA},
        {TELNET_DO, TELNET_OPT_BINARY},
        {TELNET_WILL, TELNET_OPT_BINARY},
    }};
    for (const Offer& offer : kOffers) {
        uint8_t& side = offer.verb == TELNET_WILL ? state.local[offer.option] : state.remote[offer.option];
        if (side != TELNET_OPTION_NO) continue;
        side = TELNET_OPTION_WANT_YES;
        send_command(replies_out, offer.verb, offer.option);
    }
}

void telnet_decode(TelnetState& state, const uint8_t* in, size_t n, uint8_t* keys_out, size_t& keys_n,
                   std::string& replies_out) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = in[i];
        switch (state.parse) {
            case TELNET_PARSE_DATA:
                if (byte == TELNET_IAC) {
                    state.parse = TELNET_PARSE_IAC;
                } else if (state.after_cr && (byte == kLf || byte == kNul)) {
                    // The rest of the caller's Enter: the CR has gone as the key.
                    state.after_cr = false;
                } else {
                    keys_out[count++] = byte;
                    state.after_cr = byte == kCr;
                }
                break;
            case TELNET_PARSE_IAC:
                on_command(state, byte, keys_out, count);
                break;
            case TELNET_PARSE_OPTION:
                on_option(state, byte, replies_out);
                state.parse = TELNET_PARSE_DATA;
                break;
            case TELNET_PARSE_SB:
                // The door takes part in no option with subnegotiation: the
                // contents are skipped, not kept, so no length can grow memory.
                if (byte == TELNET_IAC) state.parse = TELNET_PARSE_SB_IAC;
                break;
            case TELNET_PARSE_SB_IAC:
                if (byte == TELNET_SE) {
                    state.parse = TELNET_PARSE_DATA;
                } else if (byte == TELNET_IAC) {
                    state.parse = TELNET_PARSE_SB;  // an escaped 0xFF inside the subnegotiation
                } else {
                    // Another command: the subnegotiation was never ended.
                    // Take the command as such, so the stream recovers.
                    on_command(state, byte, keys_out, count);
                }
                break;
            default:
                state.parse = TELNET_PARSE_DATA;
                break;
        }
    }
    keys_n = count;
}

size_t telnet_encode_output(const uint8_t* in, size_t n, uint8_t* out, size_t out_room, size_t& consumed) {
    size_t written = 0;
    size_t i = 0;
    for (; i < n; ++i) {
        const uint8_t byte = in[i];
        const size_t need = byte == TELNET_IAC ? 2 : 1;
        if (out_room - written < need) break;
        out[written++] = byte;
        if (need == 2) out[written++] = TELNET_IAC;
    }
    consumed = i;
    return written;
}

// The telnet decoder and encoder: the caller's bytes in, keys and answers out;
// the door's bytes in, the line's bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/telnet.h"
#include "tests/support/telnet_bytes.h"

namespace {

// Checks the telnet decoder and encoder directly on byte strings, with no line or driver involved.
// The decoding tests run through one helper, which feeds the chunks in turn to a parser state
// owned by the test and gathers the keys and replies into one result. That state carries a
// half-read command, a CR just seen and the options already settled from one chunk to the next, so
// it must be reset before its first use. Encoding is checked by how much it writes and consumes in
// a limited room, and a last test sends encoder output back through the decoder.
struct Decoded {
    std::string keys;
    std::string replies;
};

// Feeds each chunk as one read.
Decoded decode_chunks(TelnetState& state, const std::vector<std::string>& chunks) {
    // One result gathers all the chunks: the same reply string goes into every decode call, so the
    // expected replies hold only if a call adds to it and does not clear it.
    Decoded d;
    for (const std::string& chunk : chunks) {
        // One byte more than the chunk, filled with 0xAA, stands as a marker behind the room the
        // decoder may use. It also gives an empty chunk a real buffer.
        std::vector<uint8_t> keys(chunk.size() + 1, 0xAA);
        // Starts at a wrong value so that a decoder that forgets to set the count is caught, even
        // for an empty chunk.
        size_t keys_n = 12345;
        telnet_decode(state, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), keys.data(), keys_n,
                      d.replies);
        // Decoding never gives more keys than bytes read, even when a pair is split: with IAC held
        // over from the read before, the two bytes IAC 'b' give the two keys 0xFF and 'b'. A
        // buffer as long as the read is therefore enough.
        EXPECT_LE(keys_n, chunk.size());
        EXPECT_EQ(keys[chunk.size()], 0xAA) << "wrote past the room it was given";
        // Appends by count, because a NUL can be a key and would end a plain C string.
        d.keys.append(reinterpret_cast<const char*>(keys.data()), keys_n);
    }
    return d;
}

// One row of the decoding table. The expected keys and replies are those of all chunks joined, so
// a row does not say which read produced them.
struct DecodeCase {
    const char* name;
    bool opened;                      // the door sent its opening first
    std::vector<std::string> chunks;  // one read each
    std::string keys;
    std::string replies;
};

TEST(TelnetDecode, BytesInKeysAndRepliesOut) {
    // Rows with a NUL in the data give the string its length or build it from a byte list, since a
    // plain literal would stop at the NUL and test less than it shows.
    const std::vector<DecodeCase> cases = {
        // Data
        {"plain text", false, {"Hello 123"}, "Hello 123", ""},
        {"control and high bytes pass", false, {b({1, 27, 127, 128, 0xFE})}, b({1, 27, 127, 128, 0xFE}), ""},
        {"IAC IAC is one 0xFF key", false, {b({'a', IAC, IAC, 'b'})}, b({'a', 0xFF, 'b'}), ""},
        {"IAC IAC split across reads", false, {b({'a', IAC}), b({IAC, 'b'})}, b({'a', 0xFF, 'b'}), ""},
        {"two 0xFF keys", false, {b({IAC, IAC, IAC, IAC})}, b({0xFF, 0xFF}), ""},
        // The caller's Enter
        {"CR LF is one CR", false, {"a\r\nb"}, "a\rb", ""},
        {"CR NUL is one CR", false, {std::string("a\r\0b", 4)}, "a\rb", ""},
        {"CR then another byte", false, {"\rx"}, "\rx", ""},
        {"bare CR", false, {"\r"}, "\r", ""},
        {"CR CR LF", false, {"\r\r\n"}, "\r\r", ""},
        {"CR LF LF keeps the second LF", false, {"\r\n\n"}, "\r\n", ""},
        {"LF alone", false, {"\n"}, "\n", ""},
        {"NUL alone", false, {std::string("\0", 1)}, std::string("\0", 1), ""},
        {"CR at the end of a read, LF in the next", false, {"a\r", "\nb"}, "a\rb", ""},
        {"CR at the end of a read, NUL in the next", false, {"a\r", std::string("\0b", 2)}, "a\rb", ""},
        {"a command between CR and LF", false, {b({'\r', IAC, TELNET_NOP, '\n'})}, "\r", ""},
        {"IAC IAC after CR is data", false, {b({'\r', IAC, IAC, '\n'})}, b({'\r', 0xFF, '\n'}), ""},
        // Commands without options are taken out
        {"NOP GA AYT IP BRK DM EC EL AO, stray SE",
         false,
         {b({'a', IAC, TELNET_NOP, IAC, TELNET_GA, IAC, TELNET_AYT, IAC, TELNET_IP, IAC, TELNET_BRK, IAC, TELNET_DM,
             IAC, TELNET_EC, IAC, TELNET_EL, IAC, TELNET_AO, IAC, SE, 'b'})},
         "ab",
         ""},
        {"IAC and a byte that is no command", false, {b({IAC, 'x', 'y'})}, "y", ""},
        {"command split after IAC", false, {b({'a', IAC}), b({TELNET_NOP, 'b'})}, "ab", ""},
        // What the door agrees to
        {"DO ECHO on a fresh line", false, {b({IAC, DO, OPT_ECHO})}, "", b({IAC, WILL, OPT_ECHO})},
        {"DO SGA, DO BINARY", false, {b({IAC, DO, OPT_SGA, IAC, DO, OPT_BINARY})}, "",
         b({IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY})},
        {"WILL SGA, WILL BINARY", false, {b({IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY})}, "",
         b({IAC, DO, OPT_SGA, IAC, DO, OPT_BINARY})},
        {"a repeated request is answered once",
         false,
         {b({IAC, DO, OPT_ECHO, IAC, DO, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, WILL, OPT_SGA})},
         "",
         b({IAC, WILL, OPT_ECHO, IAC, DO, OPT_SGA})},
        {"agreement to the opening needs no answer", true, {kAgreement}, "", ""},
        {"refusal of the opening needs no answer",
         true,
         {b({IAC, DONT, OPT_ECHO, IAC, DONT, OPT_SGA, IAC, WONT, OPT_SGA, IAC, WONT, OPT_BINARY, IAC, DONT,
             OPT_BINARY})},
         "",
         ""},
        {"refused after the opening, asked again later", true, {b({IAC, DONT, OPT_ECHO}), b({IAC, DO, OPT_ECHO})}, "",
         b({IAC, WILL, OPT_ECHO})},
        {"switched off once on",
         false,
         {b({IAC, DO, OPT_ECHO, IAC, DONT, OPT_ECHO, IAC, WILL, OPT_BINARY, IAC, WONT, OPT_BINARY})},
         "",
         b({IAC, WILL, OPT_ECHO, IAC, WONT, OPT_ECHO, IAC, DO, OPT_BINARY, IAC, DONT, OPT_BINARY})},
        {"switched off while off", false, {b({IAC, DONT, OPT_ECHO, IAC, WONT, OPT_SGA, IAC, DONT, OPT_TTYPE})}, "", ""},
        // What the door refuses
        {"the caller may not echo", false, {b({IAC, WILL, OPT_ECHO})}, "", b({IAC, DONT, OPT_ECHO})},
        {"the caller may not echo after the opening either", true, {b({IAC, WILL, OPT_ECHO})}, "",
         b({IAC, DONT, OPT_ECHO})},
        {"DO of an unknown option", false, {b({IAC, DO, OPT_TTYPE})}, "", b({IAC, WONT, OPT_TTYPE})},
        {"WILL of an unknown option", false, {b({IAC, WILL, OPT_NAWS})}, "", b({IAC, DONT, OPT_NAWS})},
        {"option 255", false, {b({IAC, DO, 255, 'k'})}, "k", b({IAC, WONT, 255})},
        {"negotiation split over three reads", false, {b({'a', IAC}), b({DO}), b({OPT_ECHO, 'b'})}, "ab",
         b({IAC, WILL, OPT_ECHO})},
        // Subnegotiations are skipped whole
        {"subnegotiation", false, {b({'a', IAC, SB, OPT_TTYPE, 0, 'v', 't', IAC, SE, 'b'})}, "ab", ""},
        {"subnegotiation with IAC IAC inside", false, {b({IAC, SB, OPT_NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'z'})}, "z",
         ""},
        {"subnegotiation with CR LF and text inside", false,
         {b({IAC, SB, OPT_TTYPE, '\r', '\n', 'q', IAC, SE, 'z'})}, "z", ""},
        {"subnegotiation split across reads", false, {b({IAC, SB}), b({OPT_NAWS, 0, 80, IAC}), b({SE, 'z'})}, "z", ""},
        {"subnegotiation cut short by a command", false, {b({IAC, SB, OPT_NAWS, 0, 80, IAC, DO, OPT_ECHO, 'z'})}, "z",
         b({IAC, WILL, OPT_ECHO})},
        {"subnegotiation cut short by IAC NOP", false, {b({IAC, SB, OPT_NAWS, 1, IAC, TELNET_NOP, 'z'})}, "z", ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own state: an option agreed in one row would otherwise silence the
        // answer that a later row expects.
        TelnetState state;
        telnet_reset(state);
        // The opening records the door's offers as made. After it, the caller's DO ECHO is an
        // agreement and gets no answer, while on a fresh line the same three bytes are a request
        // answered with WILL ECHO.
        if (c.opened) {
            std::string opening;
            telnet_opening(state, opening);
            ASSERT_EQ(hex(opening), hex(kOpening));
        }
        const Decoded d = decode_chunks(state, c.chunks);
        EXPECT_EQ(hex(d.keys), hex(c.keys));
        EXPECT_EQ(hex(d.replies), hex(c.replies));
    }
}

// The state itself remembers that the opening has gone out, so a second call adds nothing until
// the state is reset.
TEST(TelnetDecode, TheOpeningIsOfferedOnce) {
    TelnetState state;
    telnet_reset(state);
    std::string first;
    telnet_opening(state, first);
    EXPECT_EQ(hex(first), hex(kOpening));
    // A new string, so that being empty proves the second call wrote nothing.
    std::string again;
    telnet_opening(state, again);
    EXPECT_EQ(again, "");
    // A reset line is a new connection: the offers go out again.
    telnet_reset(state);
    std::string fresh;
    telnet_opening(state, fresh);
    EXPECT_EQ(hex(fresh), hex(kOpening));
}

TEST(TelnetDecode, AnEndlessSubnegotiationHidesNoKeysAndRecovers) {
    TelnetState state;
    telnet_reset(state);
    // Leaves the state inside a subnegotiation that has no end yet; the 'a' ahead of it shows that
    // keys before it still come through.
    const Decoded start = decode_chunks(state, {b({'a', IAC, SB, OPT_TTYPE})});
    EXPECT_EQ(start.keys, "a");
    // A megabyte inside the subnegotiation, with CRs, IAC IACs and text.
    std::string junk;
    // Each round is 7 bytes, so the block is 28,672 bytes and the 36 passes below make 1,032,192.
    // The IAC IAC pair is there because taking it for the end of the subnegotiation would let the
    // bytes after it through as keys.
    for (int i = 0; i < 4096; ++i) junk += b({'x', '\r', '\n', IAC, IAC, 0, 200});
    Decoded middle;
    for (int i = 0; i < 36; ++i) {
        const Decoded part = decode_chunks(state, {junk});
        middle.keys += part.keys;
        middle.replies += part.replies;
    }
    EXPECT_EQ(middle.keys, "");
    EXPECT_EQ(middle.replies, "");
    // The block ends on an ordinary byte, not on an IAC, so the parser must be back in the plain
    // subnegotiation state here.
    EXPECT_EQ(state.parse, TELNET_PARSE_SB);
    const Decoded end = decode_chunks(state, {b({IAC, SE, 'k'})});
    EXPECT_EQ(end.keys, "k");
}

// A read may end at any byte, so the result must depend on the stream alone and not on where it
// was cut.
TEST(TelnetDecode, AnyCutOfTheStreamGivesTheSameResult) {
    // A caller's session: negotiation, text, Enters, a subnegotiation, 0xFF.
    const std::string stream = b({IAC, DO, OPT_ECHO, 'h', 'i', '\r', 0, IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0, 80,
                                  0, 24, IAC, SE, 'a', IAC, IAC, '\r', '\n', IAC, DO, OPT_TTYPE, '\r', 'x', IAC,
                                  TELNET_NOP, 'y'});
    TelnetState whole_state;
    telnet_reset(whole_state);
    const Decoded whole = decode_chunks(whole_state, {stream});
    // The result in one piece is checked against written-out values first; otherwise a decoder
    // that was wrong in the same way at every cut would pass. CR NUL and CR LF each give one CR,
    // IAC IAC gives 0xFF, and the CR before 'x' leaves the 'x' in place.
    EXPECT_EQ(hex(whole.keys), hex(b({'h', 'i', '\r', 'a', 0xFF, '\r', '\r', 'x', 'y'})));
    EXPECT_EQ(hex(whole.replies), hex(b({IAC, WILL, OPT_ECHO, IAC, DONT, OPT_NAWS, IAC, WONT, OPT_TTYPE})));
    // Tries every pair of cuts with a <= c. The stream is 32 bytes, which makes 561 pairs. Both
    // ends are included, so some chunks are empty and a read of no bytes must change nothing.
    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t c = a; c <= stream.size(); ++c) {
            TelnetState state;
            telnet_reset(state);
            const Decoded cut = decode_chunks(state, {stream.substr(0, a), stream.substr(a, c - a), stream.substr(c)});
            // Stops at the first cut that differs, as one fault in the parser would otherwise be
            // reported for a great many cuts.
            ASSERT_EQ(hex(cut.keys), hex(whole.keys)) << "cut at " << a << " and " << c;
            ASSERT_EQ(hex(cut.replies), hex(whole.replies)) << "cut at " << a << " and " << c;
        }
    }
}

// One row of the encoding table. The room counts output bytes and the consumed figure counts input
// bytes, and the two drift apart by one for each 0xFF.
struct EncodeCase {
    const char* name;
    std::string in;
    size_t room;
    std::string out;
    size_t consumed;
};

// A doubled 0xFF is written whole or not at all. With 'a' 0xFF 'b' and room for 2, only 'a' goes
// out: the one byte left cannot hold the pair, so consumed is 1 and the 0xFF stays with the sender
// for the next call.
TEST(TelnetEncode, DoublesIacAndNeverCutsAPair) {
    const std::vector<EncodeCase> cases = {
        {"plain", "abc\r\n", 64, "abc\r\n", 5},
        {"0xFF doubled", b({'a', 0xFF, 'b'}), 64, b({'a', 0xFF, 0xFF, 'b'}), 3},
        {"only 0xFF", b({0xFF, 0xFF}), 64, b({0xFF, 0xFF, 0xFF, 0xFF}), 2},
        {"other high bytes untouched", b({0xFE, 0xFD, 0xFB, 0xFA, 0xF0}), 64, b({0xFE, 0xFD, 0xFB, 0xFA, 0xF0}), 5},
        {"room ends before a pair", b({'a', 0xFF, 'b'}), 2, "a", 1},
        {"room ends after a pair", b({'a', 0xFF, 'b'}), 3, b({'a', 0xFF, 0xFF}), 2},
        {"no room", "abc", 0, "", 0},
        {"room for half a pair only", b({0xFF}), 1, "", 0},
        {"nothing to encode", "", 8, "", 0},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One marker byte behind the room, as in the decoding helper; with no room at all the
        // buffer still has an address to pass.
        std::vector<uint8_t> out(c.room + 1, 0xAA);
        // Starts at a wrong value because several rows expect 0, which must come from the encoder
        // itself.
        size_t consumed = 999;
        const size_t written = telnet_encode_output(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(),
                                                    out.data(), c.room, consumed);
        EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(out.data()), written)), hex(c.out));
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(out[c.room], 0xAA) << "wrote past the room it was given";
    }
}

TEST(TelnetEncode, WhatTheDoorSendsDecodesBackAsSent) {
    // Every byte value through the encoder and the decoder at the other end;
    // there is no CR in the text, so nothing is joined.
    std::string text;
    // The counter is an int because a byte would wrap before reaching 256 and the loop would not
    // end.
    for (int v = 0; v < 256; ++v)
        if (v != '\r') text.push_back(static_cast<char>(v));
    // Twice the text is the most the encoder can need, when every byte is 0xFF, so room cannot be
    // what stops it here.
    std::vector<uint8_t> line(text.size() * 2);
    size_t consumed = 0;
    const size_t written = telnet_encode_output(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                                line.data(), line.size(), consumed);
    EXPECT_EQ(consumed, text.size());
    // The text holds 255 bytes, and only the single 0xFF among them is doubled, so 256 go on the
    // line.
    EXPECT_EQ(written, text.size() + 1);
    TelnetState state;
    telnet_reset(state);
    const Decoded d = decode_chunks(state, {std::string(reinterpret_cast<const char*>(line.data()), written)});
    EXPECT_EQ(hex(d.keys), hex(text));
    // The doubled 0xFF must come back as data; read as the start of a command, it could have drawn
    // an answer.
    EXPECT_EQ(d.replies, "");
}

}  // namespace

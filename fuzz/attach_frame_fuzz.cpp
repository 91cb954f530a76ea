// Arbitrary bytes from a sysop peer. First as a stream through the frame
// decoder: a frame it accepts encodes back to exactly its bytes (a changes
// frame is applied to a picture instead), never claims more bytes than it
// was given, and a refusal or a request for more is all it ever does with
// the rest. Then as the messages of two peers (cut
// at every 0xFE byte) through the session's attach layer over a driven link:
// nothing crashes, a key reaches the door only from the peer that was
// welcomed as the typist, and every key the door gets is one that peer sent.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "door/attach/attach.h"
#include "door/attach/attach_frame.h"
#include "platform/keyboard.h"
#include "platform/testing/fake_sysop_link.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"
#include "platform/video.h"

namespace {

size_t encode_again(const AttachFrame& f, std::span<uint8_t> out) {
    switch (f.type) {
    case ATTACH_HELLO:
        // The decoder takes any version (the session judges it); the encoder writes its own.
        if (attach_encode_hello(out, f.flags) == 0) return 0;
        out[3] = f.version;
        return ATTACH_HEADER_BYTES + 2;
    case ATTACH_WELCOME: {
        const size_t n = attach_encode_welcome(out, f.role, f.node, f.time_left, f.name);
        if (n != 0) out[3] = f.version;
        return n;
    }
    case ATTACH_SCREEN:
        return attach_encode_screen(out, f.cursor_column, f.cursor_row, f.cursor_shape,
                                    std::span<const uint8_t>(f.cells, ATTACH_SCREEN_CELL_BYTES));
    case ATTACH_CHANGES: {
        // Applied to a picture, every run stays inside the screen (the
        // sanitizers watch the copy). Not encoded again: the encoder
        // chooses its own runs from two pictures.
        std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> picture{};
        attach_apply_changes(f, picture);
        return 0;
    }
    case ATTACH_KEYS: return attach_encode_keys(out, std::span<const uint16_t>(f.keys, f.key_count));
    case ATTACH_SHELL: return attach_encode_shell(out, f.directory);
    case ATTACH_SHELL_DONE: return attach_encode_shell_done(out, f.result);
    default: std::abort();
    }
}

void decode_stream(std::span<const uint8_t> bytes) {
    static AttachFrame frame;
    static std::array<uint8_t, ATTACH_FRAME_MAX> again;
    while (!bytes.empty()) {
        size_t used = 0;
        const AttachDecodeResult result = attach_frame_decode(bytes, frame, used);
        if (result != ATTACH_DECODE_OK) return;
        if (used < ATTACH_HEADER_BYTES || used > bytes.size()) std::abort();
        const size_t n = encode_again(frame, again);
        if (frame.type == ATTACH_CHANGES) {
            bytes = bytes.subspan(used);
            continue;
        }
        if (n != used || std::memcmp(again.data(), bytes.data(), n) != 0) std::abort();
        bytes = bytes.subspan(used);
    }
}

void through_the_session(std::span<const uint8_t> bytes) {
    static HeadlessVideo video;
    static ScriptedKeyboard console_keys;
    static FakeSysopLink link;
    link = FakeSysopLink{};
    plat_set_video(&video);
    plat_set_keyboard(&console_keys);
    plat_set_sysop_link(&link);
    attach_open("", false, true);  // the default path, as door.cfg leaves it, made at once
    link.connect(1);
    link.connect(2);
    // Messages cut at 0xFE, dealt to the peers in turn.
    int turn = 0;
    std::vector<uint8_t> message;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == 0xFE) {
            link.peers[1 + turn].to_door.push_back(message);
            message.clear();
            turn ^= 1;
        } else {
            message.push_back(bytes[i]);
        }
    }
    // What each peer sent as keys once it could be the typist.
    std::vector<uint16_t> sent_keys;
    for (const auto& [id, peer] : link.peers)
        for (const auto& m : peer.to_door) {
            static AttachFrame frame;
            size_t used = 0;
            if (attach_frame_decode(m, frame, used) == ATTACH_DECODE_OK && frame.type == ATTACH_KEYS)
                sent_keys.insert(sent_keys.end(), frame.keys, frame.keys + frame.key_count);
        }
    PlatformKeyboard& keyboard = plat_keyboard();
    for (int round = 0; round < 8; ++round) {
        video.cells[static_cast<size_t>(round) * 2] = static_cast<uint8_t>('a' + round);
        plat_video().present();
        while (keyboard.key_waiting()) {
            const uint16_t code = keyboard.read_key();
            if (code == 0 || !attach_last_key_was_attached()) std::abort();
            if (std::find(sent_keys.begin(), sent_keys.end(), code) == sent_keys.end()) std::abort();
        }
    }
    // Every frame the session sent decodes.
    for (const auto& [id, peer] : link.peers)
        for (const auto& m : peer.to_peer) {
            static AttachFrame frame;
            size_t used = 0;
            if (attach_frame_decode(m, frame, used) != ATTACH_DECODE_OK || used != m.size()) std::abort();
        }
    attach_close();
    plat_set_sysop_link(nullptr);
    plat_set_keyboard(nullptr);
    plat_set_video(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    decode_stream(bytes);
    through_the_session(bytes);
    return 0;
}

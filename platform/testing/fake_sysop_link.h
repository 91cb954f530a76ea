// A sysop link with no socket: the test connects peers, hands them frames and
// reads what the session sent them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sysop_link.h"

class FakeSysopLink : public PlatformSysopLink {
public:
    struct Peer {
        std::deque<std::vector<uint8_t>> to_door;   // frames the peer sends
        std::vector<std::vector<uint8_t>> to_peer;  // frames the session sent
        bool open = true;
        bool hung_up = false;    // the peer closed its end
        size_t room = 1000000;   // frames the peer's buffer still takes
    };

    bool listen(const char* path) override {
        listened_path = path != nullptr ? path : "";
        is_listening = listen_succeeds;
        return is_listening;
    }
    SysopListenError listen_error() const override {
        return is_listening ? SysopListenError{SYSOP_LISTEN_NO_FAILURE, 0} : failure;
    }
    void close() override {
        is_listening = false;
        for (auto& [id, peer] : peers) peer.open = false;
    }
    bool listening() const override { return is_listening; }
    int accept_peer() override {
        ++accept_calls;
        if (!is_listening || waiting.empty()) return -1;
        const int id = waiting.front();
        waiting.pop_front();
        return id;
    }
    SysopLinkResult send(int id, std::span<const uint8_t> frame) override {
        Peer& peer = peers[id];
        if (!peer.open || peer.hung_up) return SYSOP_LINK_GONE;
        if (peer.room == 0) return SYSOP_LINK_NONE;
        --peer.room;
        peer.to_peer.emplace_back(frame.begin(), frame.end());
        return SYSOP_LINK_OK;
    }
    SysopLinkResult receive(int id, std::span<uint8_t> buffer, size_t& got) override {
        Peer& peer = peers[id];
        if (!peer.open) return SYSOP_LINK_GONE;
        if (peer.to_door.empty()) return peer.hung_up ? SYSOP_LINK_GONE : SYSOP_LINK_NONE;
        std::vector<uint8_t> frame = std::move(peer.to_door.front());
        peer.to_door.pop_front();
        if (frame.size() > buffer.size()) return SYSOP_LINK_GONE;
        std::copy(frame.begin(), frame.end(), buffer.begin());
        got = frame.size();
        return SYSOP_LINK_OK;
    }
    void close_peer(int id) override { peers[id].open = false; }
    void wait_for(int id) override {
        ++waits;
        waited_for = id;
        if (on_wait) on_wait();
    }

    // A new peer with the id, waiting to be accepted.
    Peer& connect(int id) {
        peers[id] = Peer{};
        waiting.push_back(id);
        return peers[id];
    }

    bool listen_succeeds = true;
    SysopListenError failure{SYSOP_LISTEN_IN_USE, 0};  // why a listen fails
    bool is_listening = false;
    std::string listened_path;
    std::deque<int> waiting;
    std::map<int, Peer> peers;
    int accept_calls = 0;
    int waits = 0;
    int waited_for = -1;
    std::function<void()> on_wait;  // what arrives while the session waits
};

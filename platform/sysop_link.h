// Sysop link service: the session's own listening socket through which the
// sysop's attach program reaches a running session, and the peers it accepts.
//
// The Linux implementation listens on a Unix sequenced-packet socket: one
// send is one whole frame or nothing, so a peer never sees half a frame and
// a send never waits. Only a peer whose user id (as the kernel reports it for
// the connection, not anything the peer says) is the door's own, or root's,
// is accepted; any other is closed at once, before a byte is read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum SysopLinkResult {
    SYSOP_LINK_OK = 0,
    SYSOP_LINK_NONE = 1,  // nothing waiting (receive), no room now (send)
    SYSOP_LINK_GONE = 2,  // the peer closed, failed, or sent a message too large to be a frame
};

// Why a link could not listen.
enum SysopListenFailure : uint8_t {
    SYSOP_LISTEN_NO_FAILURE = 0,
    SYSOP_LISTEN_BAD_PATH = 1,        // empty, or too long for a socket's address
    SYSOP_LISTEN_NOT_OURS = 2,        // the directory is not a real one of the door's user, or others may write it
    SYSOP_LISTEN_NO_DIRECTORY = 3,    // the directory is missing and cannot be made
    SYSOP_LISTEN_IN_USE = 4,          // another session of the node listens at the path
    SYSOP_LISTEN_OCCUPIED = 5,        // something else is at the path (a link, a file, another user's socket)
    SYSOP_LISTEN_SYSTEM = 6,          // the socket could not be made or bound
};

struct SysopListenError {
    SysopListenFailure failure;
    int system_error;  // the errno behind it, 0 when none
};

class PlatformSysopLink {
public:
    virtual ~PlatformSysopLink() = default;
    // Listens at path: its directory must be ours (owned by the door's user,
    // a real directory, not writable by group or others) or is made with
    // mode 0700. The node is taken by locking "<path>.lock" beside the
    // socket for as long as the link listens: a session already holding it
    // is left alone and never woken. A socket of ours left at path by an
    // earlier run is replaced, anything else there (a symbolic link, a
    // file, another user's socket) is left alone and the link stays closed.
    // The socket is made with mode 0600. False when the link could not be
    // opened. Listening again closes the first.
    virtual bool listen(const char* path) = 0;
    // Why the last listen failed (SYSOP_LISTEN_NO_FAILURE after one that
    // succeeded).
    virtual SysopListenError listen_error() const = 0;
    // Stops listening, closes every peer and removes the socket and its
    // lock file (only when the path is still the one this link made).
    virtual void close() = 0;
    virtual bool listening() const = 0;
    // Takes one waiting connection: its peer id (0 or more) when it was
    // accepted, -1 when none is waiting. Connections of other users are
    // closed here and the next is looked at.
    virtual int accept_peer() = 0;
    // One frame to the peer, never waiting.
    virtual SysopLinkResult send(int peer, std::span<const uint8_t> frame) = 0;
    // One message from the peer into buffer, never waiting; got is its size.
    virtual SysopLinkResult receive(int peer, std::span<uint8_t> buffer, size_t& got) = 0;
    virtual void close_peer(int peer) = 0;
    // Blocks until the peer sent something (or went), a new connection
    // waits or a termination signal came: the wait of a door whose sysop's
    // shell runs on the peer's terminal. Nothing else wakes it, not even the
    // caller's line, whose input nobody reads meanwhile.
    virtual void wait_for(int peer) = 0;
};

// The link in use: the Linux one unless a test installed another.
PlatformSysopLink& plat_sysop_link();
// Installs a link (a test double); nullptr puts the Linux one back.
void plat_set_sysop_link(PlatformSysopLink* link);

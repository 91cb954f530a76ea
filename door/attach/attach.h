// The sysop's way in to a running session from any terminal: the session
// listens on a socket of its own (platform/sysop_link.h), shows whoever
// attaches the local screen with its status line, and takes the keys of the
// one attached sysop who types as the local console's keys.
//
// With nobody attached the session does nothing more than it would without
// the socket: the screen is not looked at and nothing wakes the door but a
// new connection.
#pragma once

#include <cstdint>

constexpr int ATTACH_PEERS_MAX = 4;

// Start-up, once the local console is open: unless `socket_off`
// (NoSysopSocket), puts the attach layer between the door and the console's
// video, keyboard and clock, and listens at `socket_pattern` (door.cfg's
// SysopSocket; empty for the default path) when the door first waits for
// the caller, or at once when `at_start` (SysopSocketAtStart). A run that
// never waits for the caller makes no socket.
void attach_open(const char* socket_pattern, bool socket_off, bool at_start = false);
// Session end, before the console is closed: the last picture goes to the
// watchers, then every peer is closed and the socket removed.
void attach_close();
// Accepts waiting peers and reads what they sent, never waiting. The
// keyboard layer calls it whenever the kernel looks for sysop keys.
void attach_service();
// Whether the socket is made, and how many attached peers look at it.
bool attach_listening();
int attach_watcher_count();
// Whether an attached sysop types, and whether the key the kernel read last
// came from that sysop rather than from the local console.
bool attach_has_typist();
// Keys of the attached typist received and not yet read (the keyboard's
// key_waiting() counts them too): a kernel that acts on one key per look can
// go on while this is above 0, so that every key of one keys frame is acted
// on in the same poll.
int attach_keys_pending();
bool attach_last_key_was_attached();
// Whether somebody came to look since the last ask: the kernel then draws
// the status line anew before the picture goes out, so that the newcomer
// sees it as it is now.
bool attach_take_newcomer();
// The way to run the sysop's shell when the key that asked for it came from
// the attached typist: on that sysop's own terminal, by the attach program.
// nullptr when the shell runs the usual way. (The shape of the shell
// module's SpawnExecutor.)
using AttachShellRunner = int (*)(const char* program, const char* const* arguments,
                                  const char* const* environment);
AttachShellRunner attach_shell_executor();
// Runs the sysop's shell on the typist's terminal and waits (killably) until
// it ends, the typist detaches or the door is told to end. The program,
// arguments and environment are not sent: the attach program runs its own
// user's shell, so that nothing the door says is run with the sysop's rights.
int attach_run_shell(const char* program, const char* const* arguments, const char* const* environment);
void attach_reset_state();

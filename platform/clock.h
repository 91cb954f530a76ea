// Clock service: the 55 ms tick count, calendar time, and the waits that
// every pause of the door goes through.
#pragma once

#include <cstdint>

class PlatformClock {
public:
    virtual ~PlatformClock() = default;
    // Timer ticks (55 ms each) since the program started; monotonic.
    virtual int32_t ticks() = 0;
    // Calendar time in seconds since the epoch.
    virtual int64_t calendar_time() = 0;
    // The two clocks above in milliseconds, read from the same sources:
    // ticks() is tick_ms() / 55 and calendar_time() is calendar_ms() / 1000,
    // so a wait worked out from them ends when the coarse count has moved.
    virtual int64_t tick_ms() = 0;
    virtual int64_t calendar_ms() = 0;
    // Gives the processor away until input may have arrived on one of the
    // registered wake descriptors or a short time (at most 20 ms) passed:
    // for waits on conditions that no descriptor reports (room in a
    // transmitter, output draining).
    virtual void release_time_slice() = 0;
    // Blocks until one of the registered wake descriptors is ready or
    // `timeout_ms` milliseconds have passed on both clocks above (-1: no
    // limit). The bounds registered with plat_wait_set_bound still apply.
    virtual void wait(int64_t timeout_ms) = 0;
    // Sleeps `timeout_ms` milliseconds without looking at the caller's line
    // or the keyboard; a termination signal ends it early. True when it ended
    // early.
    virtual bool sleep(int64_t timeout_ms) = 0;
    // The same sleep, ended early also when `fd` becomes readable: a change
    // that another process makes and a descriptor reports (a lock file given
    // back). True only when a termination signal ended it; the caller looks
    // again at what it waits for either way. A clock without descriptors (a
    // test double) sleeps the whole time.
    virtual bool sleep_watching(int fd, int64_t timeout_ms) {
        (void)fd;
        return sleep(timeout_ms);
    }
};

// The clock in use: the Linux clock unless a test installed another one.
PlatformClock& plat_clock();
// Installs a clock (a test double); nullptr puts the Linux clock back.
void plat_set_clock(PlatformClock* clock);

// Descriptors whose readiness ends a wait early (the caller's line, the
// sysop's keyboard, the signal pipe, the UART model's interrupt event).
// Registering the same descriptor twice is harmless.
void plat_wait_add_fd(int fd);
void plat_wait_remove_fd(int fd);
// A descriptor whose becoming writable ends a wait early: the caller's line
// while output the line did not take waits for room in it. Registered only
// for that long, since a line with room is writable nearly always.
void plat_wait_add_writable(int fd);
void plat_wait_remove_writable(int fd);

// Makes the next wait return at once, as a ready descriptor would. A part
// that takes its descriptor out of the waits because the descriptor went
// dead (a line that hung up) calls it: the hang-up may have been found after
// the door last looked at the line, and the door must look again before it
// blocks, or it would wait for a descriptor that is no longer watched.
void plat_wait_wake_next();

// Whether `fd` is known to have nothing to read: the last wait found it so,
// or a reader took all it had (plat_wait_mark_quiet), and neither was more
// than a few milliseconds and a few looks ago, with no wait since that found
// it ready. A part that would otherwise look at the descriptor at every turn
// of the door (a read that finds nothing, a poll with no events) asks this
// first: between the door's waits the line is not looked at again, and a
// door that never waits still looks at every few of its polls.
bool plat_wait_known_quiet(int fd);
// A reader found `fd` with nothing more to read (a read that came back
// short or with EAGAIN).
void plat_wait_mark_quiet(int fd);

// A longest wait that a part of the platform needs while it is in use (a
// serial device without hang-up signal looks at its carrier once a second),
// keyed by its owner; a negative bound removes the owner's.
void plat_wait_set_bound(const void* owner, int milliseconds);


// A pseudo-terminal pair for a door's standard I/O, as BBS packages give it.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "tests/support/sockets.h"

// A pseudo-terminal left as a new one is: cooked and echoing. The test
// keeps the slave open too, to look at its modes before and after.
struct Pty {
    Fd master, slave;
    Pty() {
        winsize size{25, 80, 0, 0};
        int m = -1, s = -1;
        if (openpty(&m, &s, nullptr, nullptr, &size) == 0) {
            master.fd = m;
            slave.fd = s;
            fcntl(m, F_SETFD, FD_CLOEXEC);
            fcntl(s, F_SETFD, FD_CLOEXEC);
            fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
        }
    }
};


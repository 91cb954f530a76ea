// The Linux sysop link on real sockets: where it agrees to listen and what it
// leaves alone, the socket's mode and its removal, peers by user id, and
// sends that never wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/sysop_link.h"
#include "tests/support/temp_dir.h"

namespace {

// Binds real Unix sockets in temporary directories and checks the link's answers against what the
// file system and a connecting peer see. Small helpers play the other side: a peer that connects,
// a socket file nobody listens on, and a live listener whose descriptor stays in live_fd between a
// row's prepare and after steps. Forked children stand in for a second session or another user and
// report through pipes or exit codes. The fixture closes the link after each test, so a failed
// assertion leaves no listener behind.
int connect_to(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A connect succeeds only against a listener of the same socket type. SOCK_SEQPACKET also
    // keeps message boundaries, which the receive checks rely on.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A socket bound at path and closed again, as a killed run leaves one.
void leave_stale_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket does not remove its file, so the path stays behind with no
    // listener.
    close(fd);
}

// A socket another session listens on.
int live_fd = -1;
// Leaves the listener open in live_fd, so the row that uses it must call close_live_socket() in
// its after step.
void live_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    live_fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(bind(live_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The backlog lets connect_to() succeed although nobody here accepts.
    ASSERT_EQ(listen(live_fd, 4), 0);
}
void close_live_socket() {
    close(live_fd);
    live_fd = -1;
}

// Uses lstat, so a symbolic link is reported as itself and not as its target. 0 means nothing is
// at the path, since an existing file has type bits set.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

class LinuxLink : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, and before `dir` is removed.
    void TearDown() override { link.close(); }
    PlatformSysopLink& link = plat_sysop_link();
    TempDir dir{false};
};

TEST_F(LinuxLink, ListensOnlyWhereNothingCanBeTurnedAgainstIt) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> prepare;
        const char* socket;  // relative to the test directory
        bool listens;
        std::function<void(const TempDir&)> after;
        SysopListenFailure failure = SYSOP_LISTEN_NO_FAILURE;  // what listen_error() says
    } const cases[] = {
        {"a fresh directory", [](const TempDir&) {}, "run/node1.sock", true,
         [](const TempDir& d) { EXPECT_EQ(mode_of(d.file("run")) & 07777, 0700u); }},
        {"a stale socket of ours", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             leave_stale_socket(d.file("run/node1.sock"));
         }, "run/node1.sock", true, [](const TempDir&) {}},
        {"a socket a running session listens on", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             live_socket(d.file("run/node1.sock"));
         }, "run/node1.sock", false, [](const TempDir& d) {
             // A successful connect shows that the path still leads to the listener in live_fd,
             // which must therefore stay open until after this check.
             const int peer = connect_to(d.file("run/node1.sock"));
             EXPECT_GE(peer, 0) << "the running session lost its socket";
             if (peer >= 0) close(peer);
             close_live_socket();
         }, SYSOP_LISTEN_IN_USE},
        {"a symbolic link", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             d.write("target", "keep");
             (void)!symlink(d.file("target").c_str(), d.file("run/node1.sock").c_str());
         }, "run/node1.sock", false, [](const TempDir& d) {
             EXPECT_TRUE(S_ISLNK(mode_of(d.file("run/node1.sock"))));
             EXPECT_EQ(d.read("target"), "keep");
         }, SYSOP_LISTEN_OCCUPIED},
        {"an ordinary file", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             d.write("run/node1.sock", "data");
         }, "run/node1.sock", false, [](const TempDir& d) { EXPECT_EQ(d.read("run/node1.sock"), "data"); },
         SYSOP_LISTEN_OCCUPIED},
        {"a directory others may write", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             // Set by chmod because the umask would strip the write bits from a mode given to
             // mkdir.
             chmod(d.file("run").c_str(), 0733);
         }, "run/node1.sock", false, [](const TempDir& d) { EXPECT_FALSE(d.exists("run/node1.sock")); },
         SYSOP_LISTEN_NOT_OURS},
        {"a directory that is a link", [](const TempDir& d) {
             // The target directory has the same mode as in the accepted rows, so only the link at
             // `run` can be the reason for refusal.
             mkdir(d.file("real").c_str(), 0700);
             (void)!symlink(d.file("real").c_str(), d.file("run").c_str());
         }, "run/node1.sock", false, [](const TempDir& d) { EXPECT_FALSE(d.exists("real/node1.sock")); },
         SYSOP_LISTEN_NOT_OURS},
        {"a directory of another user", [](const TempDir& d) {
             mkdir(d.file("run").c_str(), 0700);
             (void)!chown(d.file("run").c_str(), 65534, 65534);
         }, "run/node1.sock", false, [](const TempDir& d) { EXPECT_FALSE(d.exists("run/node1.sock")); },
         SYSOP_LISTEN_NOT_OURS},
    };
    for (const Case& c : cases) {
        // Only root can give a directory to another user.
        if (std::strcmp(c.label, "a directory of another user") == 0 && geteuid() != 0) continue;
        // Each row gets its own directory, so nothing an earlier row left at run/node1.sock can
        // affect it.
        TempDir d(false);
        c.prepare(d);
        const std::string path = d.file(c.socket);
        EXPECT_EQ(link.listen(path.c_str()), c.listens) << c.label;
        EXPECT_EQ(link.listening(), c.listens) << c.label;
        EXPECT_EQ(link.listen_error().failure, c.failure) << c.label;
        if (c.listens) {
            EXPECT_TRUE(S_ISSOCK(mode_of(path))) << c.label;
            EXPECT_EQ(mode_of(path) & 07777, 0600u) << c.label;
            const int peer = connect_to(path);
            EXPECT_GE(peer, 0) << c.label;
            if (peer >= 0) close(peer);
        }
        // Runs before the close, so it sees the directory as listen() left it and not as close()
        // cleans it up.
        c.after(d);
        link.close();
        if (c.listens) {
            EXPECT_EQ(mode_of(path), 0u) << c.label << ": the socket was not removed";
        }
    }
}

TEST_F(LinuxLink, ClosingLeavesAPathThatIsNoLongerItsSocket) {
    const std::string path = dir.file("node1.sock");
    ASSERT_TRUE(link.listen(path.c_str()));
    // The socket has to go first: a socket file cannot be opened for writing, so the ordinary file
    // could not take its place.
    ASSERT_EQ(unlink(path.c_str()), 0);
    dir.write("node1.sock", "someone else's");
    link.close();
    EXPECT_EQ(dir.read("node1.sock"), "someone else's");
}

// A second session on the same node finds the first one's socket taken
// without waking it (nothing is waiting to be accepted there), leaves it
// alone, and takes the node once the first has ended.
TEST_F(LinuxLink, ASecondSessionOfTheNodeWakesNobody) {
    const std::string path = dir.file("node1.sock");
    // `ready` carries the child's reports to the parent; `go` holds the child back until the
    // parent has tried to listen.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    if (first == 0) {
        PlatformSysopLink& own = plat_sysop_link();
        char byte = own.listen(path.c_str()) ? 'L' : 'F';
        (void)!write(ready[1], &byte, 1);
        (void)!read(go[0], &byte, 1);
        // A connection made by the parent's attempt would be waiting here, and accept_peer() would
        // return its descriptor instead of -1.
        byte = own.accept_peer() >= 0 ? 'W' : 'S';  // woken, or still asleep
        (void)!write(ready[1], &byte, 1);
        own.close();
        // Skips destructors, so the child's copy of `dir` does not remove the directory the parent
        // still uses.
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');
    EXPECT_FALSE(link.listen(path.c_str()));
    EXPECT_EQ(link.listen_error().failure, SYSOP_LISTEN_IN_USE);
    EXPECT_TRUE(S_ISSOCK(mode_of(path))) << "the first session lost its socket";
    ASSERT_EQ(write(go[1], "x", 1), 1);
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 'S') << "the first session was woken by a connection";
    // The child reports 'S' before it closes its link, so only its exit shows that the path has
    // been given up.
    waitpid(first, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

    EXPECT_TRUE(link.listen(path.c_str())) << "the node is still taken after its session ended";
    link.close();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the session left a file behind";
}

TEST_F(LinuxLink, PeersOfOtherUsersAreClosedAndSendsNeverWait) {
    const std::string path = dir.file("node1.sock");
    ASSERT_TRUE(link.listen(path.c_str()));
    EXPECT_EQ(link.accept_peer(), -1) << "nobody is waiting";

    if (geteuid() == 0) {
        // Opened to everyone, the socket still takes only its own user.
        chmod(dir.path().c_str(), 0711);
        // With the directory searchable and the socket writable by everyone, file permissions no
        // longer stop the other user; the refusal has to come from the link.
        chmod(path.c_str(), 0666);
        const pid_t child = fork();
        if (child == 0) {
            // The group changes first, because after setuid the process may no longer change it.
            // Exit codes 2, 3 and 4 tell a failed switch, a failed connect and a missing end of
            // file apart.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            const int fd = connect_to(path);
            if (fd < 0) _exit(3);
            char byte = 0;
            // Closed by the door: end of file, not a wait.
            _exit(recv(fd, &byte, 1, 0) == 0 ? 0 : 4);
        }
        // A refused peer also gives -1, so the loop normally runs all 100 rounds of 10 ms, about a
        // second, for the child to connect and be turned away.
        for (int i = 0; i < 100 && link.accept_peer() < 0; ++i) usleep(10000);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not closed";
    }

    const int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    const int peer = link.accept_peer();
    ASSERT_GE(peer, 0);
    const std::array<uint8_t, 3> frame{'K', 0, 0};
    ASSERT_EQ(send(fd, frame.data(), frame.size(), 0), 3);
    std::array<uint8_t, 8> buffer{};
    size_t got = 0;
    EXPECT_EQ(link.receive(peer, buffer, got), SYSOP_LINK_OK);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(link.receive(peer, buffer, got), SYSOP_LINK_NONE);
    const std::vector<uint8_t> big(64, 'x');
    ASSERT_EQ(send(fd, big.data(), big.size(), 0), 64);
    // 64 bytes do not fit the 8-byte buffer. The descriptor remains usable after this result, as
    // the sends below depend on it.
    EXPECT_EQ(link.receive(peer, buffer, got), SYSOP_LINK_GONE) << "a message larger than any frame";

    // A peer that reads nothing fills up; the send says so at once.
    const std::vector<uint8_t> screen(4007, 's');
    SysopLinkResult result = SYSOP_LINK_OK;
    // The bound keeps a send that never reports a full peer from looping forever: 10000 messages
    // of 4007 bytes are about 40 MB.
    for (int i = 0; i < 10000 && result == SYSOP_LINK_OK; ++i) result = link.send(peer, screen);
    EXPECT_EQ(result, SYSOP_LINK_NONE);
    close(fd);
    // The same send to the same full peer now gives GONE instead of NONE, so a caller can tell a
    // slow peer from one that has left.
    EXPECT_EQ(link.send(peer, screen), SYSOP_LINK_GONE);
}

}  // namespace

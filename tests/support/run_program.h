// Runs a program the way a BBS does: in a working directory, with arguments,
// its standard input and output on a pipe, /dev/null or a pseudo-terminal,
// and collects what it wrote and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

struct ProgramResult {
    int exit_code = -1;      // -1 when it did not exit normally
    int signal = 0;
    std::string output;      // standard output (and, for a pty, everything written to it)
    std::string error;       // standard error
    bool timed_out = false;
};

inline std::string program_path(const char* name) { return std::string(TESSAVANE_BINARY_DIR) + "/" + name; }

namespace run_detail {
inline void read_available(int fd, std::string& into, bool& open) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        open = false;
}
}  // namespace run_detail

// Runs the program with standard input from /dev/null (or `input` through a
// pipe), standard output and standard error captured separately.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::vector<std::string>& env_extra = {}, double timeout_s = 20,
                                 const std::string* input = nullptr) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        if (input != nullptr) {
            dup2(in_pipe[0], 0);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        for (const auto& e : env_extra) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (input != nullptr && !input->empty()) (void)!write(in_pipe[1], input->data(), input->size());
    close(in_pipe[1]);
    ProgramResult result;
    bool out_open = true, err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (out_open || err_open) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(fds, 2, 100);
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP))) run_detail::read_available(out_pipe[0], result.output, out_open);
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP))) run_detail::read_available(err_pipe[0], result.error, err_open);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// A program running with a pseudo-terminal as its standard input, output and
// error, as BBS packages start doors. The test reads and writes the master side.
class PtyProgram {
public:
    PtyProgram(const std::vector<std::string>& argv, const std::string& cwd) {
        winsize size{25, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(127);
            for (int fd = 3; fd < 64; ++fd) close(fd);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyProgram() {
        if (pid_ > 0 && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    int master() const { return master_; }
    pid_t pid() const { return pid_; }
    void send(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }
    // Reads what arrives until `needle` has been seen at or after `from` in
    // the output, or the time is up.
    bool read_until(const std::string& needle, double timeout_s = 10, size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (output.find(needle, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd fd{master_, POLLIN, 0};
            poll(&fd, 1, 50);
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return output.find(needle, from) != std::string::npos;
        }
        return true;
    }
    // Waits for the program to end, collecting output; returns its exit code (-1 if killed or timed out).
    int wait(double timeout_s = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        int status = 0;
        while (true) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(master_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                finished_ = true;
                return -1;
            }
            pollfd fd{master_, POLLIN, 0};
            poll(&fd, 1, 20);
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output;

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
};

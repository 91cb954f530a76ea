// A process service that starts nothing: the test names the program files
// that may be run and what each one ends with, and reads back every child
// the door asked for. Installed for the lifetime of the object.
//
// The terminal is not touched: the system's service hands it to the child
// by itself (the request carries no choice about it), so the double has
// nothing to note there.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

class FakeProcesses : public PlatformProcesses {
public:
    // One child as the door asked for it.
    struct Request {
        std::string path;                      // the program file, a Linux path
        std::vector<std::string> argv;         // argv[0] first
        bool own_environment = false;          // envp was nullptr: the door's own
        std::vector<std::string> environment;  // the "NAME=value" texts given
        PlatChildStdio standard_io = PLAT_CHILD_STDIO_INHERIT;
        std::string working_directory;         // the door's, when the child was asked for
    };

    FakeProcesses() { plat_set_processes(this); }
    ~FakeProcesses() override { plat_set_processes(nullptr); }
    FakeProcesses(const FakeProcesses&) = delete;
    FakeProcesses& operator=(const FakeProcesses&) = delete;

    bool runnable(const char* path) override {
        looked_at.emplace_back(path != nullptr ? path : "");
        return programs.contains(looked_at.back());
    }

    int run(const PlatChild& child) override {
        Request request;
        request.path = child.path != nullptr ? child.path : "";
        if (child.argv != nullptr)
            for (const char* const* argument = child.argv; *argument != nullptr; ++argument)
                request.argv.emplace_back(*argument);
        request.own_environment = child.envp == nullptr;
        if (child.envp != nullptr)
            for (const char* const* text = child.envp; *text != nullptr; ++text) request.environment.emplace_back(*text);
        request.standard_io = child.standard_io;
        plat_getcwd(request.working_directory);
        requests.push_back(std::move(request));
        if (while_running) while_running(requests.back());
        // A file that is not there cannot be started, as with the system's.
        const auto program = programs.find(requests.back().path);
        return program != programs.end() ? program->second : -1;
    }

    // The Linux paths that may be run, each with what it ends with: a DOS
    // return word, or -1 for a program that cannot be started.
    std::map<std::string, int> programs;
    std::vector<std::string> looked_at;  // every path runnable() was asked about
    std::vector<Request> requests;       // every child, in order
    // Called while the child "runs", with its request: the test lets time
    // pass or looks at the door's state here.
    std::function<void(const Request&)> while_running;
};

// A fresh temporary directory that the test works in; the previous working
// directory comes back and the directory is removed when the object goes.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class TempDir {
public:
    explicit TempDir(bool enter = true) : entered_(enter) {
        char pattern[] = "/tmp/tessavane-test-XXXXXX";
        // Without a directory of its own the test must not run: working in
        // (and at the end emptying) /tmp itself is no fallback.
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        path_ = made;
        previous_ = std::filesystem::current_path();
        if (entered_) std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        if (entered_) std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Writes a file (creating directories), bytes as given.
    void write(std::string_view name, std::string_view content) const {
        const std::filesystem::path target = file(name);
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string read(std::string_view name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

private:
    bool entered_;
    std::string path_;
    std::filesystem::path previous_;
};

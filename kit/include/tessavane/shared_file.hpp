// A door's own data that every node reads and changes: a high-score table,
// a one-liners wall.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tessavane {

// What SharedFile::update did.
enum class Update : std::uint8_t {
    changed,      // the new content replaced the file
    unchanged,    // the change left the file as it was
    busy,         // another node held the lock for the whole time-out
    interrupted,  // the door was told to end while it waited
    failed,       // the lock file or the file could not be used (or the file is larger than the limit)
};

// A file of the door's that the nodes share. A change takes the lock (the
// file NAME.lck beside it, shared by every node that uses the file), reads
// the file whole, lets the door change the text and replaces the file in
// one step, as the drop file is written back: a reader, or a node that
// crashes meanwhile, finds the old content or the new, never a part of
// either. A node that waits for the lock waits at most the time-out, and a
// hang-up or termination request ends the wait at once.
class SharedFile {
public:
    explicit SharedFile(std::filesystem::path path, std::chrono::milliseconds lock_timeout = std::chrono::seconds(10),
                        std::size_t limit = std::size_t{1} << 20);

    // The content now, without the lock (a replaced file is always whole);
    // none when the file is missing, not an ordinary file or larger than
    // the limit.
    std::optional<std::string> read() const;
    // Runs `change` on the content (empty for a missing file) under the
    // lock; when it returns true the file is replaced with what it made.
    Update update(const std::function<bool(std::string& content)>& change);

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::chrono::milliseconds lock_timeout_;
    std::size_t limit_;
};

}  // namespace tessavane

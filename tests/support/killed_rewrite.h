// What a rewrite of a file killed between naming its new file and renaming
// it leaves beside the file: the new file under its temporary name, made
// here by a rewrite whose rename (and the clearing up after it) fails.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "door/util/files.h"
#include "platform/testing/failing_file_calls.h"

// The name left beside path, or "" when the rewrite left none. The file
// itself keeps its content (the failed rename makes the rewrite write it in
// place, which is put back). The leftover was last changed `age` ago, as a
// run killed earlier leaves it (0: now, as another rewrite still writing).
inline std::string leave_killed_rewrite(const std::string& path, std::string_view content,
                                        std::chrono::seconds age = std::chrono::hours(1)) {
    std::string old;
    {
        std::ifstream in(path, std::ios::binary);
        old.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    auto names = [&] {
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::vector<std::string> before = names();
    {
        FailingFileCalls calls({{FileCall::rename, 1, EIO}, {FileCall::unlink, 1, EIO}});
        file_replace(path.c_str(), content, false);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << old;
    for (const std::string& name : names()) {
        if (std::binary_search(before.begin(), before.end(), name)) continue;
        const auto left = directory / name;
        std::filesystem::last_write_time(left, std::filesystem::last_write_time(left) - age);
        return name;
    }
    return "";
}

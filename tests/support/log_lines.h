// Reading the door's log in tests: its lines, and one node's texts without
// the date and time.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The texts of the log lines of `node`, in order; a line not of the log's
// form shows as "<malformed: ...>" whatever its node.
inline std::vector<std::string> log_of_node(const std::string& log, int node) {
    static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} node ([0-9]+): (.*)");
    std::vector<std::string> texts;
    for (const std::string& line : lines_of(log)) {
        std::smatch m;
        if (!std::regex_match(line, m, form)) {
            texts.push_back("<malformed: " + line + ">");
            continue;
        }
        if (std::stoi(m[1]) == node) texts.push_back(m[2]);
    }
    return texts;
}

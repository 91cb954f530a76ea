// The runtime's units (a header with its source file, door/kernel/kernel for
// kernel.h and kernel.cpp) include one another without circles. A circle
// fails here with the units it joins; so does an inclusion that puts the
// local console above the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/graph_circles.h"

namespace {

using Graph = UnitGraph;
using Group = UnitGroup;

// Every unit of door/ and the door/ units it includes.
Graph include_graph(const std::filesystem::path& root) {
    Graph graph;
    const std::regex include_line(R"re(^\s*#\s*include\s+"(door/[^"]+)\.h")re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "door")) {
        const auto extension = entry.path().extension();
        if (extension != ".h" && extension != ".cpp") continue;
        const std::string unit = std::filesystem::path(entry.path()).replace_extension().lexically_relative(root).string();
        auto& includes = graph[unit];
        std::ifstream file(entry.path());
        std::smatch match;
        for (std::string line; std::getline(file, line);)
            if (std::regex_search(line, match, include_line) && match[1] != unit) includes.insert(match[1]);
    }
    return graph;
}

std::vector<Group> circles(const Graph& graph) { return unit_circles(graph); }

std::string describe(const Group& group) { return describe_units(group); }

TEST(IncludeCircles, FindsTheGroupsThatReachOneAnother) {
    struct Case {
        const char* name;
        Graph graph;
        std::vector<Group> expected;
    } const cases[] = {
        {"a chain has none", {{"a", {"b"}}, {"b", {"c"}}}, {}},
        {"two that include each other", {{"a", {"b"}}, {"b", {"a"}}}, {{"a", "b"}}},
        {"a ring of three with a tail", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a", "d"}}}, {{"a", "b", "c"}}},
        {"two separate circles", {{"a", {"b"}}, {"b", {"a"}}, {"c", {"d"}}, {"d", {"c", "a"}}}, {{"a", "b"}, {"c", "d"}}},
    };
    for (const Case& c : cases) {
        std::vector<Group> got = circles(c.graph);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(IncludeCircles, NoneInTheRuntime) {
    Graph graph = include_graph(TESSAVANE_SOURCE_DIR);
    ASSERT_TRUE(graph["door/kernel/kernel"].contains("door/terminal/output")) << "the includes were not read";

    for (const Group& group : circles(graph)) ADD_FAILURE() << "a circle of includes: " << describe(group);
}

// The local console is below the door's kernel and terminal: it draws what it
// is told and takes keys from the source it is handed, so a console call
// never runs the kernel (which could end the session inside it).
TEST(IncludeCircles, TheConsoleIncludesNeitherTheKernelNorTheTerminal) {
    const Graph graph = include_graph(TESSAVANE_SOURCE_DIR);
    int console_units = 0;
    for (const auto& [unit, includes] : graph) {
        if (!unit.starts_with("door/console/")) continue;
        ++console_units;
        for (const std::string& included : includes)
            EXPECT_TRUE(included.starts_with("door/console/") || included.starts_with("door/util/"))
                << unit << " includes " << included;
    }
    EXPECT_GE(console_units, 2) << "the console's sources were not found";
}

}  // namespace

// The runtime's units call one another (a function called, a variable read)
// in the directions the layout allows, and without a circle through the
// door's start: read from the symbols of the library's objects, as the
// linker sees them. door.cfg's reader runs the start-up again through the
// routine the start-up hands it, never by calling it. A circle fails here
// with the units it joins, and so does a call that goes up a layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/graph_circles.h"

namespace {

struct Symbols {
    std::set<std::string> defined;    // defined here and only here (not weak, not an inline copy)
    std::set<std::string> undefined;  // used here, defined elsewhere
};

// The symbols in the output of `nm` for one object: "<value> <type> <name>"
// for a symbol defined there, "<blanks> U <name>" for one it uses. Weak
// symbols (inline functions and templates, each object with its own copy)
// tie no object to another.
Symbols read_symbols(std::string_view nm_output) {
    Symbols symbols;
    while (!nm_output.empty()) {
        const size_t end = nm_output.find('\n');
        std::string_view line = nm_output.substr(0, end);
        nm_output = end == std::string_view::npos ? std::string_view{} : nm_output.substr(end + 1);
        const size_t name_at = line.rfind(' ');
        if (name_at == std::string_view::npos || name_at < 2) continue;
        const char type = line[name_at - 1];
        const std::string name(line.substr(name_at + 1));
        if (type == 'U')
            symbols.undefined.insert(name);
        else if (type != 'W' && type != 'w' && type != 'V' && type != 'v' && type != 'u')
            symbols.defined.insert(name);
    }
    return symbols;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    pclose(pipe);
    return out;
}

// Every unit of the library (door/kernel/kernel for kernel.cpp.o) and the
// units whose symbols it uses.
UnitGraph call_graph(const std::filesystem::path& objects) {
    std::map<std::string, Symbols> units;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(objects)) {
        const std::string path = entry.path().string();
        if (!path.ends_with(".cpp.o")) continue;
        const std::string unit = entry.path().lexically_relative(objects).string();
        units[unit.substr(0, unit.size() - std::string_view(".cpp.o").size())] =
            read_symbols(run("nm --no-sort '" + path + "'"));
    }
    std::map<std::string, std::string> definer;
    for (const auto& [unit, symbols] : units)
        for (const std::string& name : symbols.defined) definer.emplace(name, unit);
    UnitGraph graph;
    for (const auto& [unit, symbols] : units) {
        auto& calls = graph[unit];
        for (const std::string& name : symbols.undefined)
            if (auto it = definer.find(name); it != definer.end() && it->second != unit) calls.insert(it->second);
    }
    return graph;
}

bool in(const std::string& unit, std::string_view folder) { return unit.starts_with(folder); }

class CallCircles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        graph = new UnitGraph(call_graph(std::filesystem::path(TESSAVANE_BINARY_DIR) / "CMakeFiles" / "tessavane.dir"));
    }
    static void TearDownTestSuite() {
        delete graph;
        graph = nullptr;
    }
    static UnitGraph* graph;
};

UnitGraph* CallCircles::graph = nullptr;

TEST(CallCirclesSymbols, ReadsWhatAnObjectDefinesAndUses) {
    const Symbols symbols = read_symbols(
        "0000000000000000 T _Z10term_printPKc\n"
        "                 U _Z13door_is_startedv\n"
        "0000000000000010 B kernel_counter\n"
        "0000000000000000 D table\n"
        "0000000000000000 R read_only_table\n"
        "0000000000000000 W _ZN6inline4copyEv\n"
        "0000000000000000 V _ZTV7Inline\n"
        "                 w __weak_hook\n"
        "0000000000000000 u _ZZ4onceE5guard\n"
        "\n");
    EXPECT_EQ(symbols.defined,
              (std::set<std::string>{"_Z10term_printPKc", "kernel_counter", "table", "read_only_table"}));
    EXPECT_EQ(symbols.undefined, (std::set<std::string>{"_Z13door_is_startedv"}));
}

TEST_F(CallCircles, NoneThroughTheStartAndNoneLargerThanFour) {
    const UnitGraph& calls = *graph;
    ASSERT_GE(calls.size(), 40u) << "the library's objects were not found";
    ASSERT_TRUE(calls.at("door/kernel/kernel").contains("door/kernel/kernel_link")) << "the calls were not read";
    ASSERT_TRUE(calls.at("door/core/entry_points").contains("door/core/startup")) << "the calls were not read";
    for (const UnitGroup& group : unit_circles(calls)) {
        EXPECT_FALSE(group.contains("door/core/startup") || group.contains("door/core/entry_points"))
            << "a circle of calls through the start: " << describe_units(group);
        EXPECT_LE(group.size(), 4u) << "a circle of calls: " << describe_units(group);
    }
}

// Which folder may call which (README, "Layout of the source").
TEST_F(CallCircles, EachFolderCallsOnlyWhatItMay) {
    struct Rule {
        const char* folder;
        std::vector<const char*> may_call;  // besides itself
    } const rules[] = {
        {"platform/", {}},
        {"door/util/", {"platform/", "door/kernel/kernel_link"}},
        {"door/console/", {"platform/", "door/util/"}},
        {"door/", {"platform/", "door/"}},
    };
    for (const auto& [unit, called] : *graph) {
        for (const Rule& rule : rules) {
            if (!in(unit, rule.folder)) continue;
            for (const std::string& other : called) {
                bool allowed = in(other, rule.folder);
                for (const char* folder : rule.may_call) allowed = allowed || in(other, folder);
                EXPECT_TRUE(allowed) << unit << " calls " << other;
            }
            break;
        }
    }
    // The start-up runs only from a program's call (the entry points);
    // nothing in the runtime calls an entry point.
    for (const auto& [unit, called] : *graph) {
        if (!in(unit, "door/")) continue;
        if (unit != "door/core/entry_points") {
            EXPECT_FALSE(called.contains("door/core/startup")) << unit << " runs the start-up";
        }
        EXPECT_FALSE(called.contains("door/core/entry_points")) << unit << " calls a program's entry point";
    }
}

}  // namespace

// Graphs of the runtime's units (door/kernel/kernel for kernel.h and
// kernel.cpp) and the groups of units in them that reach one another: what
// the include and call tests look for.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using UnitGraph = std::map<std::string, std::set<std::string>>;
using UnitGroup = std::set<std::string>;

// The groups of two or more units that reach one another (Tarjan).
inline std::vector<UnitGroup> unit_circles(const UnitGraph& graph) {
    std::map<std::string, int> index;
    std::map<std::string, int> low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<UnitGroup> found;
    int next = 0;
    auto visit = [&](auto& self, const std::string& unit) -> void {
        index[unit] = low[unit] = next++;
        stack.push_back(unit);
        on_stack.insert(unit);
        if (auto it = graph.find(unit); it != graph.end()) {
            for (const std::string& other : it->second) {
                if (!index.contains(other)) {
                    self(self, other);
                    low[unit] = std::min(low[unit], low[other]);
                } else if (on_stack.contains(other)) {
                    low[unit] = std::min(low[unit], index[other]);
                }
            }
        }
        if (low[unit] != index[unit]) return;
        UnitGroup group;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            on_stack.erase(member);
            group.insert(member);
        } while (member != unit);
        if (group.size() > 1) found.push_back(group);
    };
    for (const auto& [unit, edges] : graph)
        if (!index.contains(unit)) visit(visit, unit);
    return found;
}

inline std::string describe_units(const UnitGroup& group) {
    std::string text;
    for (const std::string& unit : group) text += (text.empty() ? "" : ", ") + unit;
    return text;
}

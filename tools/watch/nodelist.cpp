#include "tools/watch/nodelist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/cp437.h"
#include "platform/host/consolesocket.h"

namespace {

// node2 gives 2; 0 for a name that is no node's.
long NodeNumber(const std::string& name) {
    // "node" alone and "node2x" give 0. "node-1" gives -1, which is why ListNodes asks for a
    // number above 0.
    if (!name.starts_with("node") || name.size() == 4) return 0;
    char* end = nullptr;
    long number = std::strtol(name.c_str() + 4, &end, 10);
    return *end == '\0' ? number : 0;
}

bool IsSocket(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a link to a socket is not counted as one.
    return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

std::string Field(const NodeInfo& info, const std::string& name) {
    auto found = info.find(name);
    return found == info.end() ? "" : found->second;
}

// What a door says, in code page 437, cut or padded to the column's width
// and shown as UTF-8 glyphs: a control (C0, DEL) is drawn as the PC draws
// it, and bytes 0x80 to 0x9F are letters, never a terminal's C1 controls
// (0x9B would be a CSI).
std::string Column(const std::string& bytes, std::size_t width) {
    std::string cut = bytes.substr(0, width);
    cut.resize(width, ' ');
    return Cp437ToUtf8(cut, Cp437Controls::Glyphs);
}

// 754 seconds as "12:34".
std::string MinutesAndSeconds(const std::string& seconds) {
    // A missing time stays blank instead of showing "0:00". Minutes are not turned into hours:
    // 3700 seconds give "61:40".
    if (seconds.empty()) return "";
    long total = std::atol(seconds.c_str());
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

std::vector<NodeEntry> ListNodes(const std::string& dir) {
    std::vector<NodeEntry> nodes;
    auto add = [&](const std::string& name, const std::string& path) {
        NodeEntry node;
        node.name = name;
        node.path = path;
        nodes.push_back(node);
    };
    if (IsSocket(dir + "/" + console::kDefaultSocketFile)) add(".", dir + "/" + console::kDefaultSocketFile);
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().string();
        if (long number = NodeNumber(name); number > 0 && entry.is_directory(error)) found.push_back({number, name});
    }
    // Sorts by number first, so node10 comes after node2, which sorting by name would reverse.
    std::sort(found.begin(), found.end());
    for (const auto& [number, name] : found) add(name, dir + "/" + name + "/" + console::kDefaultSocketFile);
    for (NodeEntry& node : nodes) {
        if (!IsSocket(node.path)) continue;  // no door has run there, or it removed its socket as it ended
        node.live = QueryInfo(node.path, node.info, node.problem);
    }
    return nodes;
}

std::string FormatNodeList(const std::vector<NodeEntry>& nodes) {
    std::string table;
    char line[256];
    std::snprintf(line, sizeof line, "%3s  %-8s %-28s %-9s %6s %8s\n", "#", "Node", "Caller", "State", "Left", "On");
    table += line;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const NodeEntry& node = nodes[i];
        std::string left = Field(node.info, "minutes_left");
        if (node.live)
            std::snprintf(line, sizeof line, "%3zu  %-8s %s %s %6s %8s\n", i + 1, node.name.c_str(),
                          Column(Field(node.info, "caller"), 28).c_str(), Column(Field(node.info, "state"), 9).c_str(),
                          left.empty() ? "" : (std::to_string(std::atol(left.c_str())) + " m").c_str(),
                          MinutesAndSeconds(Field(node.info, "time_on")).c_str());
        else
            std::snprintf(line, sizeof line, "%3s  %-8s %s\n", "", node.name.c_str(),
                          node.problem.empty() ? "no door running" : node.problem.c_str());
        table += line;
    }
    return table;
}

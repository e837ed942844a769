// The nodes of a host's directory, as a node spy lists them: each door's
// console socket, what its door says about the visit, or that none runs.
#pragma once

#include <string>
#include <vector>

#include "tools/watch/session.h"

struct NodeEntry {
    std::string name;  // "node2", or "." for the directory's own door
    std::string path;  // its console socket
    bool live = false;
    NodeInfo info;
    std::string problem;  // why it is not live, when it has a socket
};

// The directory's own door's socket (as tbqlaunch leaves it) and each
// nodeN/ directory's (as tbqhost makes them), in node order.
std::vector<NodeEntry> ListNodes(const std::string& dir);
// The table the sysop picks from: number, node, caller, state, minutes
// left, time on.
std::string FormatNodeList(const std::vector<NodeEntry>& nodes);

// tbqwatch's side of the console socket's hello: a connection to a door of
// the viewer's own user that speaks this viewer's version of the protocol.
#pragma once

#include <map>
#include <string>

// The connection after both hellos, for watching (keys may be sent) or for
// the node's description alone; -1 with the reason in `error`.
int OpenSession(const std::string& path, bool watch, std::string& error);

// What a door says about its visit: caller, state, minutes_left, time_on...
using NodeInfo = std::map<std::string, std::string>;
NodeInfo ParseInfo(const std::string& text);
// Asks the door at the path for its description; false with the reason.
bool QueryInfo(const std::string& path, NodeInfo& info, std::string& error);

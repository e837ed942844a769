// The web page's files, built into tbqhost: the only things its web server
// sends. A request names one of them exactly or gets nothing; no path from
// a request ever reaches the file system.
#pragma once

#include <string_view>

struct WebFile {
    std::string_view path;  // as requested, "/" for the page itself
    std::string_view type;  // Content-Type
    std::string_view body;
};

// nullptr for any other path.
const WebFile* FindWebFile(std::string_view path);

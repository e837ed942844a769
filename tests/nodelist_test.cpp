// tbqwatch's list of nodes: what a door says of its caller reaches the
// sysop's terminal as glyphs, never as bytes the terminal would act on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "tools/watch/nodelist.h"

namespace {

// The line's code points; empty when it is not well-formed UTF-8.
std::u32string CodePoints(const std::string& line) {
    std::u32string points;
    for (std::size_t at = 0; at < line.size();) {
        char32_t cp = 0;
        std::size_t length = DecodeUtf8(line, at, cp);
        if (length == 0) return {};
        points.push_back(cp);
        at += length;
    }
    return points;
}

TEST(NodeList, AHostileNameIsShownAsGlyphsInItsColumn) {
    // 0x9B is an 8-bit CSI to a terminal that takes C1 controls, ESC [ 2J
    // would clear the screen, BEL rings, DEL rubs out; 0x82 is a letter.
    NodeEntry hostile{.name = "node1", .path = "", .live = true, .info = {}, .problem = ""};
    hostile.info = {{"caller",
                     "Eve\x9B"
                     "2J\x1B[2J\x07\x7F Caf\x82 and a name far longer than the column"},
                    {"state", "playing\x9B"},
                    {"minutes_left", "12"},
                    {"time_on", "754"}};
    NodeEntry plain{.name = "node2", .path = "", .live = true, .info = {}, .problem = ""};
    plain.info = {{"caller", "Ann"}, {"state", "playing"}, {"minutes_left", "30"}, {"time_on", "5"}};
    std::string table = FormatNodeList({hostile, plain});

    std::vector<std::u32string> lines;
    for (std::size_t start = 0, end; (end = table.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(CodePoints(table.substr(start, end - start)));
        ASSERT_FALSE(lines.back().empty()) << "not UTF-8: " << table.substr(start, end - start);
        for (char32_t cp : lines.back())
            EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "control U+" << std::hex << unsigned(cp);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size(), lines[2].size()) << table;  // the columns stay where they are
    EXPECT_NE(table.find("Eve\xC2\xA2"
                         "2J\xE2\x86\x90[2J\xE2\x80\xA2\xE2\x8C\x82 Caf\xC3\xA9 and a"),
              std::string::npos)
        << table;
}

}  // namespace

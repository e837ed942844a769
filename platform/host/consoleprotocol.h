// The messages of the console socket, on which a door shows its PC's screen
// to viewers (tbqwatch) and takes their keys.
//
// Each side opens with a hello line: the door "TBQ-CONSOLE 1\n", the viewer
// "TBQ-WATCH 1 watch\n" (to watch and type) or "TBQ-WATCH 1 info\n" (for
// the node's description alone, after which the door closes). The number is
// the protocol's version; each side refuses another. Binary messages follow:
// a type byte, the payload's length (two bytes, low first), the payload.
//
//   door to viewer
//     'I' info    lines of name=value: caller, state, minutes_left, time_on
//     'S' screen  cursor x, y, window left, top, right, bottom (1-based),
//                 then 25 rows of 80 cells, each a character and an attribute
//     'R' cells   row, column (0-based), then cells from there on in the row
//     'C' cursor  cursor x, y, window left, top, right, bottom
//   viewer to door
//     'K' key     character, scan code: one key of the BIOS buffer
//
// A watching viewer gets the info and a whole screen, then changes only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/screen.h"

namespace console {

constexpr int kVersion = 1;
constexpr std::string_view kDoorHello = "TBQ-CONSOLE";
constexpr std::string_view kViewerHello = "TBQ-WATCH";
// No hello line is longer.
constexpr std::size_t kMaxHelloLine = 64;

enum Type : std::uint8_t { kInfo = 'I', kScreen = 'S', kCells = 'R', kCursor = 'C', kKey = 'K' };

std::string DoorHello();
std::string ViewerHello(bool watch);
// The version of a hello line of that kind ("TBQ-CONSOLE 1"), without its
// newline; -1 when it is no such line. `rest` gets what follows the number.
int HelloVersion(std::string_view line, std::string_view kind, std::string* rest = nullptr);

void AppendMessage(std::string& out, Type type, std::string_view payload);
void AppendScreen(std::string& out, const pc::Screen& screen);
// What changed from one screen to the other: a run of cells for each row
// that differs, and the cursor and window when they moved.
void AppendChanges(std::string& out, const pc::Screen& from, const pc::Screen& to);
void AppendKey(std::string& out, std::uint8_t ascii, std::uint8_t scan);

// Takes messages out of a byte stream as they become whole.
class MessageReader {
   public:
    void Feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message; false when none is whole yet.
    bool Next(Type& type, std::string& payload);
    std::size_t Buffered() const { return buffer_.size(); }

   private:
    std::string buffer_;
};

// Applies a screen, cells or cursor message to the screen; false when the
// payload does not fit one (the peer is broken).
bool ApplyToScreen(pc::Screen& screen, Type type, std::string_view payload);

}  // namespace console

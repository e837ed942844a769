// The PC's 80x25 colour text screen as the display adapter holds it: cells of
// a code page 437 character and an attribute, the text window that output
// stays inside, the cursor and the current attribute. With no terminal this
// model is the whole screen; the operator's terminal only shows it.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
// Light grey on black, what the PC shows at power-on.
constexpr std::uint8_t kStartupAttr = 0x07;

// An attribute: foreground in bits 0 to 3, background in bits 4 to 6, blink in bit 7.
struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = kStartupAttr;
    bool operator==(const Cell&) const = default;
};

// Where the DOS output path stands in an ANSI escape sequence.
enum class EscapeState : std::uint8_t { kNone, kEscape, kSequence };

struct Screen {
    Cell cells[kScreenRows][kScreenColumns];
    // The text window in 1-based screen cells, edges included.
    int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;
    // The cursor in 1-based screen cells; always inside the window.
    int cursorX = 1, cursorY = 1;
    std::uint8_t attr = kStartupAttr;
    std::uint8_t startupAttr = kStartupAttr;
    EscapeState escape = EscapeState::kNone;
    // Counts every change of a cell or of the cursor, so a view can tell
    // cheaply whether it has anything to redraw.
    std::uint64_t changes = 0;
};

// The BIOS teletype, kept inside the window: CR to the window's first column,
// LF one row down (scrolling the window at its last row), BS one column back
// within the row, BEL ignored; every other byte is drawn at the cursor in the
// current attribute and the cursor moves on, wrapping at the window's right edge.
void Teletype(std::uint8_t ch);
// Blanks the window in the current attribute; cursor to its top-left.
void ClearWindow();

// Row 1 to 25 as code page 437 bytes, trailing blanks left out.
std::string ScreenRow(int row);
// All 25 rows as UTF-8 lines, trailing blanks left out: for reading a screen
// in a test's failure message.
std::string ScreenDump();
// The cell at 1-based screen column and row.
Cell ScreenCell(int column, int row);

}  // namespace pc
